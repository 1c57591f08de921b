// The ten result documents in the real window, as a user makes them: a project with its
// forms filled and its parcel on the map, the 成果 section's tabs one after another (the
// Word documents previewed from the static host's templates, 模板2 chosen for one, a
// neighbour typed and a signature drawn in the signature table), 导出 on each, and every
// file found in the download folder and looked at as a printed page. The project keeps
// its area in 亩 with 4 decimals; after a change to 公顷 in the settings dialog the
// documents that carry the area are exported again, and every figure and its unit are
// checked against the area computed here from the corners.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import ExcelJS from 'exceljs';
import JSZip from 'jszip';

import { appPaths, launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { clickOn, clickText, clickThrough, inPage, overlayGone, showTab, typeInto, until } from './lib/page.mjs';
import { openRoute } from './lib/web.mjs';
import { down, mouse, moveTo, path as stroke, SIX_CORNERS, SIX_POINT_PARCEL as DRAWING, up } from './lib/parcel.mjs';
import { openLayerSection } from './lib/map.mjs';
import { DARK_SHARE, pageFacts, toPdfs } from '../lib/office.mjs';

const PHONE = '13800000003'; // 王芳, 组长 of the seeded company
const PROJECT = '文书测试项目';

// The forms of the project, as the data-entry sections store them.
const RECORDS = {
  obligeeDao: ['createObligeeData', { obligeeName: '王五林业合作社', selectedType: '买方', selectedIdType: '统一社会信用代码证', obligeeId: '91530100MA6K000000', obligeePhone: '13800000000', obligeeAddress: '某县某乡某村12号', directorName: '王五', agentName: '赵六' }],
  obligorDao: ['createObligorData', { obligorPersonName: '某村民委员会', obligorPersonType: '卖方', obligorCardType: '身份证', obligorPersonIdcard: '530102199001010000' }],
  reasonAndProofDao: ['createReasonAndProofData', { acceptName: '李收件', acceptCode: 'SJ-0001', acceptDate: '2025-03-07', unitLabel: '亩', registrationTypes: '林地林木买卖', resonList: [] }],
  projectInfoDao: ['createProjectData', { reasonsId: [5], typesId: [0], startDate: '2025-01-02', endDate: '2030-12-31', certificateType: '0', isSeparateCertificate: '1' }],
  forestInvestigateDao: ['createForestInvestigateData', { zuoluo: '某县某乡某村', mainTreeSpecies: '思茅松', origin: '人工林', area: '12.35' }],
};
// The survey notes, with entities the documents must decode.
const INVEST = {
  jiezhi_Data: { notes: '<p>J1位于本宗地西北角&amp;山脊</p>' },
  jiezhi_from_Data: { notes: '<p>J1沿林道向东到J3&nbsp;，J6沿山脊向北到J1</p>' },
  shehe_data: { notes: '<p>经审核&amp;复核，权源明确</p>', selectedType: true },
};
const SIDES = { top: '北至林道', bottom: '南至河沟', left: '西至山脊', right: '东至公路' };
// The project's stored map settings: areas in 亩 with 4 decimals, lengths with 3.
const SETTINGS = { lengthUnit: 'meters', lengthDecimal: 3, areaUnit: 'mu', areaDecimal: 4, moneyUnit: 'yuan', minDistance: 10, maxDistance: 150, zoneCode: '530102001001GB00001', preZoneCode: '', propertyCode: '', scale: '1:5000' };

// The parcel's area from its corners: the spherical excess of the triangles J1 Ji Ji+1
// (Oosterom and Strackee) on the sphere of mean radius 6371008.8 m, the model of the
// documents' geodesic area. It is independent of the product's computation and agrees
// with it to a few cm², far below the last decimal shown.
function sphericalArea(corners) {
  const R = 6371008.8;
  const D = Math.PI / 180;
  const v = ([lon, lat]) => [Math.cos(lat * D) * Math.cos(lon * D), Math.cos(lat * D) * Math.sin(lon * D), Math.sin(lat * D)];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const a = v(corners[0]);
  let excess = 0;
  for (let i = 1; i < corners.length - 1; i++) {
    const [b, c] = [v(corners[i]), v(corners[i + 1])];
    excess += 2 * Math.atan2(dot(a, cross(b, c)), 1 + dot(a, b) + dot(b, c) + dot(c, a));
  }
  return Math.abs(excess) * R * R;
}
const AREA_M2 = sphericalArea(SIX_CORNERS);
const MU = 666.67;
// The figure a document shows in a unit, with the settings' decimals.
const shown = (unit, decimals) => ({ unit, value: String(Number((AREA_M2 / (unit === '亩' ? MU : unit === '公顷' ? 10000 : 1)).toFixed(decimals))) });
// 界址点成果表 gives square metres and 亩 with 2 decimals, whatever the settings' unit.
const TABLE_AREA = { A2: '林地面积（平方米）' + AREA_M2.toFixed(2), D2: '折合亩 ' + (AREA_M2 / MU).toFixed(2) };
const NEIGHBOUR = '李四林场';

// Each tab: what shows once its page is ready, the file its 导出 saves, and what the file
// must show as a printed page (image-only PDFs carry no text; the parcel sheet is a line
// drawing, with less ink than a form).
const DOCUMENTS = [
  { tab: '项目位置图', ready: () => (document.getElementById('project-zpngdi')?.src ?? '').startsWith('data:image/png'), file: '项目位置图.pdf', orientation: 'landscape' },
  { tab: '宗地图', ready: () => (document.getElementById('project-zongditu-img')?.src ?? '').startsWith('data:image/png'), file: '宗地图.pdf', orientation: 'portrait', dark: 0.004 },
  { tab: '界址签章表', ready: () => document.querySelector('[data-testid="boundary-sign-table"] input')?.value === 'J1', file: '界址签章表.xlsx', orientation: 'landscape', shows: ['界址签章表', NEIGHBOUR, 'J1'] },
  { tab: '界址标示表', ready: () => document.querySelector('[data-testid="boundary-marker-table"]')?.innerText.includes('J6'), file: '界址标识表.xlsx', orientation: 'landscape', shows: ['界址点号', 'J6'] },
  { tab: '界址说明表', ready: () => document.querySelector('[data-testid="boundary-description"]')?.innerText.includes('山脊'), file: '界址说明表.docx', orientation: 'portrait', shows: ['界址说明表', 'J1位于本宗地西北角&山脊'] },
  { tab: '界址点成果表', ready: () => /界址点点数\s+6/.test(document.querySelector('[data-testid="boundary-point-table"]')?.innerText ?? ''), file: '界址点成果表.xlsx', orientation: 'portrait', shows: ['界址点成果表', '王五林业合作社'] },
  { tab: '调查审核表', word: 'diaocha', file: '调查审核表.docx', orientation: 'portrait', shows: ['调查审核表', '审核通过：经审核&复核'] },
  { tab: '林权调查表', word: 'linquan', file: '林权调查表.docx', orientation: 'portrait', shows: ['林权调查表', '王五林业合作社', '一、不动产单元'], template2: '一、不动产单元' },
  { tab: '不动产登记申请书', word: 'budongchan', file: '不动产登记申请书.docx', orientation: 'portrait', shows: ['不动产登记申请书', '2025年03月07日'] },
  { tab: '宗地基本信息表', word: 'zongdi', file: '宗地基本信息表.docx', orientation: 'portrait', shows: ['宗地基本信息表', '91530100MA6K000000'] },
];

// The unit after "单位：" and the figure after "宗地面积：" on a document's page, as it is
// printed into the PDF.
function areaOnPage(id) {
  const texts = [...(document.getElementById(id)?.querySelectorAll('span, div') ?? [])].map((e) => e.textContent.replace(/\s+/g, ''));
  const after = (prefix) => texts.filter((t) => t.startsWith(prefix)).sort((a, b) => a.length - b.length)[0]?.slice(prefix.length) ?? null;
  return { unit: after('单位：'), value: after('宗地面积：') };
}
const AREA_PAGES = { 项目位置图: 'project-location-map', 宗地图: 'project-zongditu' };

const wordText = (app, id) => inPage(app, (el) => document.querySelector(`#${el} section.word-docx`)?.innerText ?? '', id);

describe('the ten result documents in the real window', () => {
  let services;
  let app;
  let work;

  before(async () => {
    services = await startStandIns('result-documents');
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-results-'));
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  // The tab shown and its page ready. The location map's capture covers the window
  // with the loading overlay for a moment.
  async function openTab(doc) {
    await showTab(app, doc.tab);
    if (doc.ready) await until(app, doc.ready, { timeout: 60000 });
  }

  // 导出 of the shown tab; resolves with the download it causes once that has ended.
  async function exportShown(doc) {
    const before = await inPage(app, () => window.__downloads.length);
    await overlayGone(app);
    await clickText(app, '导出', { within: '[data-testid="result-viewer"]' });
    const done = await until(app, (n) => window.__downloads.slice(n).find((d) => d.state !== 'started'), { args: [before], timeout: 60000 });
    assert.equal(done.state, 'finished', `${doc.file}: ${JSON.stringify(done)}`);
    const [stem, ext] = doc.file.split('.');
    assert.match(done.fileName, new RegExp(`^${stem}( \\(\\d+\\))?\\.${ext}$`));
    return done.path;
  }

  // The design section's header: "宗地面积：", the figure, a blank and the unit.
  async function designArea() {
    await clickThrough(app, '[data-nav-label="宗地图设计"]');
    const text = await until(app, () => /宗地面积：[\d.]+ \S+/.test(document.querySelector('[data-testid="sheet-area"]')?.textContent ?? '') && document.querySelector('[data-testid="sheet-area"]').textContent.trim(), { timeout: 60000 });
    const [, value, unit] = text.match(/宗地面积：([\d.]+) (\S+)/);
    return { unit, value };
  }

  // The area cells of an exported 界址点成果表.
  async function tableArea(file) {
    const wb = new ExcelJS.Workbook();
    await wb.xlsx.readFile(file);
    const ws = wb.getWorksheet('界址点成果表');
    return { A2: ws.getCell('A2').text, D2: ws.getCell('D2').text };
  }

  test('every document exports from its tab and prints as one A4 page with its contents', async () => {
    app = await launch({ name: 'result-documents', settings: services.shellSettings });
    await signInWithSms(app, services, PHONE);
    const project = await app.executeAsync(
      `const [name, records, drawing, invest, sides, mapSetting, done] = arguments;
       const { daos, authManager } = window.__quorvantData;
       (async () => {
         const user = await authManager.getUserInfo();
         const { id } = await daos.projectDao.createFromObject({ name, uid: user.uid, uids: [user.uid], zUid: user.uid });
         for (const [dao, [create, fields]] of Object.entries(records)) await daos[dao][create]({ ...fields, projectId: id });
         await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: id, geoJson: drawing, investData: invest, locationMapNotes: sides, mapSetting });
         return id;
       })().then(done, (e) => done('failed: ' + e));`,
      PROJECT,
      RECORDS,
      DRAWING,
      INVEST,
      SIDES,
      SETTINGS,
    );
    assert.match(project, /^project_/);
    await openRoute(app, '/projectInfo?id=' + project);
    // The first reads of a freshly loaded page take many seconds on a loaded machine, and
    // the sections' overlay only comes up once they start: the project's name on the
    // home section tells that they have read their records.
    await until(app, (name) => document.querySelector('[data-section="首页"]')?.innerText.includes(name), { args: [PROJECT], timeout: 120000 });
    await overlayGone(app);
    // Opened with its own settings, the design section shows the area in 亩.
    assert.deepEqual(await designArea(), shown('亩', 4), 'design section');
    await inPage(app, () => {
      window.__downloads = [];
      window.addEventListener('quorvant-download', (e) => window.__downloads.push(e.detail));
    });
    await clickOn(app, '[data-nav-label="成果"]');
    await until(app, () => document.querySelectorAll('[data-section="成果"] [role="tab"]').length === 10, { timeout: 30000 });

    const saved = [];
    for (const doc of DOCUMENTS) {
      await openTab(doc);
      if (doc.tab === '界址签章表') {
        // The north side's neighbour, typed; its neighbour's signature, drawn.
        await typeInto(app, '[data-testid="boundary-sign-table"] input[placeholder="请输入邻宗地权利人(宗地号)"]', NEIGHBOUR);
        await clickOn(app, '[data-testid="boundary-sign-table"] [data-sign]');
        await until(app, () => document.getElementById('signatureCanvas')?.getBoundingClientRect().width > 100, { timeout: 30000 });
        const box = await inPage(app, () => {
          const r = document.getElementById('signatureCanvas').getBoundingClientRect();
          return [r.left, r.top, r.width, r.height].map(Math.round);
        });
        const [x, y, w, h] = box;
        const a = [x + w * 0.2, y + h * 0.3].map(Math.round);
        const b = [x + w * 0.5, y + h * 0.7].map(Math.round);
        const c = [x + w * 0.8, y + h * 0.3].map(Math.round);
        await mouse(app, [moveTo(a), down, ...stroke(a, b), ...stroke(b, c), up]);
        await clickOn(app, '#saveButton');
        await until(app, () => document.querySelector('[data-testid="boundary-sign-table"] [data-sign] img[src^="data:image/png"]'), { timeout: 15000 });
      }
      if (doc.word) {
        await until(app, (el, shows) => {
          const t = document.querySelector(`#${el} section.word-docx`)?.innerText ?? '';
          return shows.every((s) => t.includes(s));
        }, { args: [doc.word, doc.shows.filter((s) => s !== doc.template2)], timeout: 60000 });
        assert.doesNotMatch(await wordText(app, doc.word), /undefined|\{/, doc.tab);
        if (doc.template2) {
          await clickOn(app, `[data-testid="word-page-${doc.word}"] [data-testid="template-picker"]`);
          await clickText(app, '模板2', { within: '#portal' });
          await until(app, (el, want) => document.querySelector(`#${el} section.word-docx`)?.innerText.includes(want), { args: [doc.word, doc.template2], timeout: 60000 });
        }
      }
      await app.screenshot('result-documents-' + doc.file.split('.')[0]);
      if (AREA_PAGES[doc.tab]) assert.deepEqual(await inPage(app, areaOnPage, AREA_PAGES[doc.tab]), shown('亩', 4), doc.tab);
      saved.push(await exportShown(doc));
      if (doc.tab === '界址点成果表') assert.deepEqual(await tableArea(saved.at(-1)), TABLE_AREA, doc.file);
    }
    const failures = await inPage(app, () => [...document.querySelectorAll('[role="alert"]')].map((t) => t.textContent).filter((t) => /失败|不能/.test(t)));
    assert.deepEqual(failures, []);

    // Every file is in the download folder; the Word files carry no raw tag.
    const downloads = path.join(app.dirs.home, 'Downloads');
    for (const file of saved) {
      assert.equal(path.dirname(file), downloads);
      assert.ok(fs.statSync(file).size > 1000, file);
      if (file.endsWith('.docx')) {
        const xml = await (await JSZip.loadAsync(fs.readFileSync(file))).file('word/document.xml').async('string');
        assert.doesNotMatch(xml.replace(/<[^>]+>/g, ''), /undefined|\{/, file);
      }
    }
    // Each as a printed page: the office files through LibreOffice, all in one run.
    const office = saved.filter((f) => !f.endsWith('.pdf'));
    const converted = toPdfs(office, work);
    const pdfOf = (f) => (f.endsWith('.pdf') ? f : converted[office.indexOf(f)]);
    const pages = DOCUMENTS.map((doc, i) => ({ doc, page: pageFacts(pdfOf(saved[i]), path.join(appPaths.screenshots, 'result-documents-' + doc.file.replace('.', '-'))) }));
    assert.deepEqual(
      pages.map(({ doc, page }) => ({ file: doc.file, pages: page.pages, a4: page.a4, orientation: page.orientation })),
      DOCUMENTS.map(({ file, orientation }) => ({ file, pages: 1, a4: true, orientation })),
    );
    for (const { doc, page } of pages) {
      assert.ok(page.dark > (doc.dark ?? DARK_SHARE), `${doc.file} is not blank (${page.dark})`);
      for (const s of doc.shows ?? []) assert.ok(page.text.includes(s.replace(/\s+/g, '')), `${doc.file} shows ${s}`);
      assert.doesNotMatch(page.text, /undefined|\{/, doc.file);
    }
  });

  test('after the settings change to 公顷 the area follows in every document that carries it', async () => {
    await openLayerSection(app);
    // The toolbar takes the parcel's tools once the stored drawing is back on the map; a
    // click before that lands on whichever tool moved under it.
    // The stored drawing and settings may be applied more than once as the section opens,
    // so the tools must have stood still a while, not merely have come.
    await until(
      app,
      () => {
        const tools = [...document.querySelectorAll('[data-testid="map-tool"]')];
        const settings = tools.find((b) => b.dataset.toolId === '7');
        const now = tools.map((b) => b.dataset.toolId).join() + '@' + (settings ? Math.round(settings.getBoundingClientRect().top) : '');
        const seen = window.__toolbarSeen;
        if (!seen || seen.now !== now) window.__toolbarSeen = { now, since: Date.now() };
        return tools.some((b) => b.dataset.toolId === '9') && !!seen && seen.now === now && Date.now() - seen.since > 1500;
      },
      { timeout: 30000 },
    );
    await clickThrough(app, '[data-testid="map-tool"][data-tool-id="7"]');
    await until(app, () => !!document.querySelector('[data-testid="settings-dialog"]')).catch(async (err) => {
      await app.screenshot('result-documents-no-settings-dialog').catch(() => undefined);
      const state = await inPage(app, () => ({ dialogs: window.__quorvantMap?.dialogs(), tools: [...document.querySelectorAll('[data-testid="map-tool"]')].map((b) => b.dataset.toolId + ':' + b.getAttribute('aria-pressed') + ':' + b.getClientRects().length) }));
      throw new Error(`${err.message}; ${JSON.stringify(state)}`);
    });
    await clickText(app, '公顷', { within: '[data-testid="settings-dialog"]' });
    await inPage(app, () => (document.querySelector('[data-testid="settings-areaDecimal"]').value = ''));
    await app.type(await app.find('[data-testid="settings-areaDecimal"]'), '3');
    await clickText(app, '确定', { within: '[data-testid="settings-dialog"]' });
    await until(app, () => !document.querySelector('[data-testid="settings-dialog"]'));

    assert.deepEqual(await designArea(), shown('公顷', 3), 'design section');
    await clickThrough(app, '[data-nav-label="成果"]');
    for (const doc of DOCUMENTS.filter((d) => AREA_PAGES[d.tab] || d.tab === '界址点成果表')) {
      await openTab(doc);
      if (AREA_PAGES[doc.tab]) assert.deepEqual(await inPage(app, areaOnPage, AREA_PAGES[doc.tab]), shown('公顷', 3), doc.tab);
      await app.screenshot('result-documents-hectare-' + doc.file.split('.')[0]);
      const file = await exportShown(doc);
      if (doc.tab === '界址点成果表') assert.deepEqual(await tableArea(file), TABLE_AREA, doc.file);
    }
  });
});
