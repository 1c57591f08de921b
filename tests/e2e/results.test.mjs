// The results section in the real window, as a reviewer uses it: a project whose map
// record already holds a parcel (as replication brings it), the ten tabs, the boundary
// tables built from the parcel, an audit stored with the project, and the
// boundary-point results table exported into the download folder and read back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import ExcelJS from 'exceljs';

import { launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { clickThrough, inPage, showTab, typeInto, until } from './lib/page.mjs';
import { openRoute } from './lib/web.mjs';
import { SIX_CORNERS as CORNERS, SIX_POINT_PARCEL as drawing } from './lib/parcel.mjs';

const REVIEWER = '13800000006'; // 杨磊, 审核员 of the seeded company
const TABS = ['项目位置图', '宗地图', '界址签章表', '界址标示表', '界址说明表', '界址点成果表', '调查审核表', '林权调查表', '不动产登记申请书', '宗地基本信息表'];

const panelText = (app, label) => inPage(app, (l) => document.querySelector(`[data-panel="${l}"]`)?.innerText ?? '', label);

describe('the results section', () => {
  let services;
  let app;
  before(async () => {
    services = await startStandIns('results');
    app = await launch({ name: 'results', settings: services.shellSettings });
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
  });

  test('a reviewer opens the documents of a parcel, audits one and exports the boundary-point table', async () => {
    await signInWithSms(app, services, REVIEWER);
    const projectId = await app.executeAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const { daos, authManager } = window.__quorvantData;
        const user = await authManager.getUserInfo();
        const made = await daos.projectDao.createFromObject({ name: '成果测试项目', uid: user.uid, uids: [user.uid], sUid: user.uid });
        await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: made.id, geoJson: arguments[0] });
        return made.id;
      })().then(done, (e) => done('error ' + e));`, drawing);
    assert.match(projectId, /^project_/);
    await openRoute(app, '/projectInfo?id=' + projectId);
    await until(app, () => !document.querySelector('[data-testid="loading-overlay"]'), { timeout: 60000 });
    // The project's sections load behind overlays first; the click goes through once they are gone.
    await clickThrough(app, '[data-nav-label="成果"]');
    await until(app, () => document.querySelectorAll('[data-section="成果"] [role="tab"]').length === 10, { timeout: 30000 });
    assert.deepEqual(await inPage(app, () => [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent.trim())), TABS);
    // Only the first tab and its neighbour are created.
    assert.deepEqual(await inPage(app, () => [...document.querySelectorAll('[data-panel][data-created="true"]')].map((p) => p.dataset.panel)), TABS.slice(0, 2));
    await app.screenshot('results-open');

    await showTab(app, '界址签章表', { inside: '[data-testid="boundary-sign-table"]' });
    const sign = await inPage(app, () => [...document.querySelectorAll('[data-testid="boundary-sign-table"] tr')].slice(3).map((r) => [...r.querySelectorAll('input')].slice(0, 3).map((i) => i.value)));
    assert.equal(sign[0][0], 'J1', 'the north side starts at J1');
    assert.equal(sign[3][2], 'J1', 'the west side ends at J1');
    assert.ok(sign.flat().every((v) => !/J4[9]|J5\d|J6\d|J7\d/.test(v)), 'no sample points once the parcel is there');
    await app.screenshot('results-sign-table');

    await showTab(app, '界址标示表', { inside: '[data-testid="boundary-marker-table"]' });
    const marker = await panelText(app, '界址标示表');
    for (const n of ['J1', 'J6', '界标种类', '界址线类别']) assert.ok(marker.includes(n), n);
    await app.screenshot('results-marker-table');

    await showTab(app, '界址点成果表', { inside: '[data-testid="boundary-point-table"]' });
    const table = await panelText(app, '界址点成果表');
    assert.match(table, /界址点点数\s+6/);
    assert.match(table, /CGCS2000坐标系 3度带/);
    await app.screenshot('results-point-table');

    // The reviewer rejects 宗地图 with a reason.
    await clickThrough(app, '[data-tab="宗地图"]');
    await clickThrough(app, '[data-testid="audit-button"]');
    await until(app, () => !!document.querySelector('[data-testid="audit-dialog"]'));
    await clickThrough(app, '[data-testid="audit-dialog"] input[name="type"][value="1"]');
    await typeInto(app, '[data-testid="audit-notes"]', '四至与图不符');
    await app.screenshot('results-audit-dialog');
    await inPage(app, () => [...document.querySelectorAll('[data-testid="audit-dialog"] button')].find((b) => b.textContent.trim() === '确定').click());
    await until(app, () => document.querySelector('[data-tab="宗地图"]')?.dataset.rejected === 'true', { timeout: 15000 });
    assert.match(await inPage(app, () => document.querySelector('[data-testid="audit-notice"]')?.textContent ?? ''), /四至与图不符/);
    const stored = await app.executeAsync(`const done = arguments[arguments.length - 1];
      window.__quorvantData.daos.achievementAuditDao.getAchievementDataByProjectId(arguments[0]).then((r) => done(r.map((x) => ({ auditor: x.auditor, auditList: x.auditList }))), (e) => done(String(e)));`, projectId);
    assert.deepEqual(stored, [{ auditor: '杨磊', auditList: [{ title: '宗地图', status: 1, notes: '四至与图不符' }] }]);
    await app.screenshot('results-rejected');

    // 导出 on the boundary-point table lands the file in the download folder.
    await showTab(app, '界址点成果表', { inside: '[data-testid="boundary-point-table"]' });
    await app.execute(`window.__resultsDownloads = [];
      window.addEventListener('quorvant-download', (e) => window.__resultsDownloads.push(e.detail));`);
    await inPage(app, () => [...document.querySelectorAll('[data-section="成果"] button')].find((b) => b.textContent.trim() === '导出').click());
    const done = await until(app, () => window.__resultsDownloads.find((d) => d.state !== 'started'), { timeout: 30000 });
    const downloads = path.join(app.dirs.home, 'Downloads');
    assert.deepEqual(done, { state: 'finished', fileName: '界址点成果表.xlsx', path: path.join(downloads, '界址点成果表.xlsx') });
    const wb = new ExcelJS.Workbook();
    await wb.xlsx.load(fs.readFileSync(done.path));
    const ws = wb.getWorksheet('界址点成果表');
    assert.equal(ws.getCell('B7').value, 'J1');
    // J1 as PROJ puts it: x is the northing, y the easting.
    const [east, north] = execFileSync('cs2cs', ['-f', '%.3f', '+proj=longlat +ellps=GRS80', '+to', '+proj=tmerc', '+lat_0=0', '+lon_0=105', '+k=1', '+x_0=500000', '+y_0=0', '+ellps=GRS80', '+units=m'], { input: CORNERS[0].join(' ') + '\n' })
      .toString()
      .trim()
      .split(/\s+/);
    assert.deepEqual([ws.getCell('C7').value, ws.getCell('D7').value], [north, east]);
    assert.equal(ws.getCell('C19').value, 6, 'the footer of six points is row 19');
    assert.equal(ws.getCell('A20').value, '2000国家大地坐标系');
    const sides = [8, 10, 12, 14, 16, 18].map((r) => Number(ws.getCell('E' + r).value));
    assert.ok(sides.every((s) => s > 40 && s < 100), sides.join(' '));
    assert.equal(ws.getCell('E19').value, sides.reduce((a, b) => a + b, 0).toFixed(2), 'the total is the whole perimeter');
  });
});
