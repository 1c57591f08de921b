// The ten result documents in the real window, as a user makes them: a project with its
// forms filled and its parcel on the map, the 成果 section's tabs one after another (the
// Word documents previewed from the static host's templates, 模板2 chosen for one, a
// neighbour typed and a signature drawn in the signature table), 导出 on each, and every
// file found in the download folder and looked at as a printed page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import JSZip from 'jszip';

import { appPaths, launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { clickOn, clickText, inPage, overlayGone, showTab, typeInto, until } from './lib/page.mjs';
import { openRoute } from './lib/web.mjs';
import { down, mouse, moveTo, path as stroke, SIX_POINT_PARCEL as DRAWING, up } from './lib/parcel.mjs';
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

  test('every document exports from its tab and prints as one A4 page with its contents', async () => {
    app = await launch({ name: 'result-documents', settings: services.shellSettings });
    await signInWithSms(app, services, PHONE);
    const project = await app.executeAsync(
      `const [name, records, drawing, invest, sides, done] = arguments;
       const { daos, authManager } = window.__quorvantData;
       (async () => {
         const user = await authManager.getUserInfo();
         const { id } = await daos.projectDao.createFromObject({ name, uid: user.uid, uids: [user.uid], zUid: user.uid });
         for (const [dao, [create, fields]] of Object.entries(records)) await daos[dao][create]({ ...fields, projectId: id });
         await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: id, geoJson: drawing, investData: invest, locationMapNotes: sides });
         return id;
       })().then(done, (e) => done('failed: ' + e));`,
      PROJECT,
      RECORDS,
      DRAWING,
      INVEST,
      SIDES,
    );
    assert.match(project, /^project_/);
    await openRoute(app, '/projectInfo?id=' + project);
    // The first reads of a freshly loaded page take many seconds on a loaded machine, and
    // the sections' overlay only comes up once they start: the project's name on the
    // home section tells that they have read their records.
    await until(app, (name) => document.querySelector('[data-section="首页"]')?.innerText.includes(name), { args: [PROJECT], timeout: 120000 });
    await overlayGone(app);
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
      saved.push(await exportShown(doc));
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
});
