// The project page as its users work in it, in the real window against the stand-in
// services: the 组长 fills every data-entry section (with a real identity card read by
// the native library and a proof PDF), reopens the project and finds it all; the 总工
// then finds every section read-only.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { clickOn, clickText, inPage, typeInto, until, waitForText } from './lib/page.mjs';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const card = (name) => path.join(top, 'morvek/fixtures/idcard', name);
const ALL = ['', '首页', '项目信息', '权利人信息', '义务人信息', '登记原因及证明', '图层制作', '宗地图设计', '调查', '成果'];
const FAILED = '身份证识别失败,请重新上传正确的身份证图片';

const slide = (title) => `[data-slide="${title}"]`;
const slideText = (app, title) => inPage(app, (css) => document.querySelector(css)?.innerText ?? '', slide(title));
const navLabels = (app) => inPage(app, () => [...document.querySelectorAll('[data-nav-label]')].map((b) => b.dataset.navLabel));
const modeOf = (app, title) => inPage(app, (t) => document.querySelector(`[data-section="${t}"]`)?.dataset.mode ?? null, title);
const fieldValue = (app, title, name) => inPage(app, (css, n) => document.querySelector(css)?.querySelector(`[name="${n}"]`)?.value, slide(title), name);
const toasts = (app) => inPage(app, () => [...document.querySelectorAll('[role="alert"]')].map((t) => t.textContent.trim()));

async function open(app, title) {
  await clickOn(app, `[data-nav-label="${title}"]`);
  // The slide is in view once the carousel has settled on it.
  await until(app, (css) => {
    const el = document.querySelector(css);
    const box = document.querySelector('[data-testid="workspace-carousel"]')?.getBoundingClientRect();
    const r = el?.getBoundingClientRect();
    return r && box && Math.abs(r.top - box.top) < 2;
  }, { args: [slide(title)] });
}

async function sendFile(app, css, file) {
  await until(app, (selector) => document.querySelector(selector) !== null, { args: [css] });
  await app.type(await app.find(css), file);
}

// Opening a project mounts all nine sections at once, maps included: on a loaded
// machine their first loads take a while.
async function viewShows(app, title, lines, timeout = 60000) {
  await until(app, (css, want) => {
    const t = document.querySelector(css)?.innerText ?? '';
    return want.every((w) => t.includes(w));
  }, { args: [slide(title), lines], timeout });
}

// Reloads the page and waits for the new document's workspace (a look right after
// location.reload() may still see the old one).
async function reopen(app) {
  await app.execute('window.__beforeReload = true; location.reload(); return true;');
  await until(app, () => !window.__beforeReload && document.querySelector('[data-section="项目信息"]')?.dataset.mode === 'view', { timeout: 120000 });
}

describe('the project workspace', () => {
  let services;
  let dir;
  let projectId;
  before(async () => {
    services = await startStandIns('workspace', { backend: { smsMinIntervalSeconds: 0, smsMaxPerHour: 100 } });
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-workspace-'));
    fs.writeFileSync(path.join(dir, '林权证.pdf'), '%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n');
  });
  after(async () => {
    await services?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('the 组长 fills every section, uploads a card and a proof, and finds it all after reopening', async () => {
    const app = await launch({ name: 'workspace-leader', settings: services.shellSettings });
    try {
      await signInWithSms(app, services, '13800000003');
      projectId = await app.executeAsync(`const done = arguments[arguments.length - 1];
        (async () => {
          const { daos, authManager } = window.__quorvantData;
          const user = await authManager.getUserInfo();
          const made = await daos.projectDao.createFromObject({ name: '林区工作台', notes: '东山林场', uid: user.uid, zUid: user.uid, uids: [user.uid] });
          return made.id;
        })().then(done, (e) => done('error ' + e));`);
      assert.match(projectId, /^project_/);
      await waitForText(app, '林区工作台', 20000);
      await clickOn(app, '[data-testid="project-card"]');
      await until(app, (id) => document.querySelector(`[data-page="projectInfo"][data-project-id="${id}"]`) !== null, { args: [projectId] });
      assert.deepEqual(await navLabels(app), ALL);
      await viewShows(app, '首页', ['林区工作台', '东山林场']);
      await app.screenshot('workspace-home');

      // 项目信息: an empty form with 保存.
      await open(app, '项目信息');
      assert.equal(await modeOf(app, '项目信息'), 'form');
      await clickText(app, '林地使用权', { within: slide('项目信息') });
      await clickText(app, '其他', { within: slide('项目信息') });
      await typeInto(app, `${slide('项目信息')} input[placeholder="请输入其他登记类型"]`, 'xyz');
      await clickText(app, '首次登记', { within: slide('项目信息') });
      await typeInto(app, `${slide('项目信息')} [name="maxDebtAmount"]`, '120');
      await typeInto(app, `${slide('项目信息')} [name="landParcel"]`, '东山南坡');
      await clickText(app, '集成版', { within: slide('项目信息') });
      await clickText(app, '是', { within: slide('项目信息') });
      await typeInto(app, `${slide('项目信息')} [name="notes"]`, '第一次登记');
      await app.screenshot('workspace-projectinfo-form');
      await clickText(app, '保存', { within: slide('项目信息') });
      const infoLines = ['林地使用权', 'xyz', '首次登记', '被担保债权数额(最高债权数额): 120万', '需役地坐落: 东山南坡', '集成版', '是', '第一次登记'];
      await viewShows(app, '项目信息', infoLines);
      assert.equal(await inPage(app, (css) => document.querySelector(css + ' [data-testid="view-reasons"] u')?.textContent, slide('项目信息')), 'xyz');
      await app.screenshot('workspace-projectinfo');

      // 权利人信息: a photo that is no card, then an upload that fails, then the card.
      await open(app, '权利人信息');
      assert.equal(await modeOf(app, '权利人信息'), 'form');
      await clickText(app, '买方', { within: slide('权利人信息') });
      await clickText(app, '身份证', { within: slide('权利人信息') });
      const front = `${slide('权利人信息')} [data-testid="obligee-idcard"] input[data-side="font"]`;
      const back = `${slide('权利人信息')} [data-testid="obligee-idcard"] input[data-side="back"]`;
      await sendFile(app, front, card('other_photo.jpg'));
      await sendFile(app, back, card('other_photo.jpg'));
      await waitForText(app, FAILED, 60000);
      await until(app, () => !document.querySelector('[data-testid="loading-overlay"]'));
      assert.equal(await fieldValue(app, '权利人信息', 'obligeeName'), '');

      await services.stopService('webhost');
      await sendFile(app, front, card('clean_front.png'));
      await until(app, () => !document.querySelector('[data-testid="obligee-idcard"] .animate-pulse, [data-testid="obligee-idcard"] span.absolute'), { timeout: 30000 });
      await new Promise((r) => setTimeout(r, 1500));
      assert.ok(!(await toasts(app)).includes('身份证识别成功'), 'a side that did not upload blocks recognition');
      const pending = await app.invoke('plugin:fs|read_dir', { path: 'varnel_saveFile/pending', options: { baseDir: 'AppCache' } });
      assert.ok(pending.some((e) => decodeURIComponent(e.name).endsWith('_clean_front.png')), JSON.stringify(pending));
      await services.startService('webhost');

      await sendFile(app, front, card('clean_front.png'));
      await sendFile(app, back, card('clean_back.jpg'));
      await until(app, (css) => document.querySelector(css)?.value === '王小明', { args: [`${slide('权利人信息')} [name="obligeeName"]`], timeout: 60000 });
      assert.equal(await fieldValue(app, '权利人信息', 'obligeeId'), '110105199003072813');
      await until(app, () => !document.querySelector('[data-testid="loading-overlay"]'), { timeout: 60000 });
      await typeInto(app, `${slide('权利人信息')} [name="obligeePhone"]`, '13912345678');
      await app.screenshot('workspace-obligee-form');
      await clickText(app, '保存', { within: slide('权利人信息') });
      const obligeeLines = ['买方', '权利人名称：王小明', '证件号：110105199003072813', '联系电话：13912345678'];
      await viewShows(app, '权利人信息', obligeeLines);
      await app.screenshot('workspace-obligee');

      // 义务人信息: a passport with one photograph, no card images.
      await open(app, '义务人信息');
      await clickText(app, '卖方', { within: slide('义务人信息') });
      await clickText(app, '护照', { within: slide('义务人信息') });
      await sendFile(app, `${slide('义务人信息')} [data-testid="image-input"]`, card('desk_front.jpg'));
      await until(app, (css) => document.querySelectorAll(css + ' [data-testid="image-upload-list"] img').length === 1, { args: [slide('义务人信息')], timeout: 30000 });
      await typeInto(app, `${slide('义务人信息')} [name="obligorPersonName"]`, '李四');
      await typeInto(app, `${slide('义务人信息')} [name="obligorNotes"]`, '护照持有人');
      await clickText(app, '保存', { within: slide('义务人信息') });
      const obligorLines = ['卖方', '护照', '义务人名称: 李四', '护照持有人'];
      await viewShows(app, '义务人信息', obligorLines);
      await app.screenshot('workspace-obligor');

      // 登记原因及证明: receipt, cause and a 林权证 PDF; it also lists the photographs above.
      await open(app, '登记原因及证明');
      await typeInto(app, `${slide('登记原因及证明')} [name="acceptName"]`, '张收件');
      await clickText(app, '公顷', { within: slide('登记原因及证明') });
      await clickText(app, '其他', { within: slide('登记原因及证明') });
      await until(app, () => document.querySelector('[name="otherTypes"]') !== null);
      await typeInto(app, `${slide('登记原因及证明')} [name="otherTypes"]`, '临时');
      await clickText(app, '林地林木买卖', { within: slide('登记原因及证明') });
      assert.equal(await inPage(app, () => document.querySelector('[name="otherTypes"]')), null);
      await clickText(app, '添加证明文件', { within: slide('登记原因及证明') });
      await clickText(app, '请选择文件类别');
      await clickText(app, '林权证', { within: '[data-testid="select-panel"]' });
      await sendFile(app, '[data-testid="proof-input"]', path.join(dir, '林权证.pdf'));
      await until(app, () => document.querySelector('[data-testid="proof-name-0"]')?.value === '林权证.pdf');
      await typeInto(app, '[data-testid="proof-name-0"]', '林权证正本.pdf');
      await app.screenshot('workspace-proof-dialog');
      await clickText(app, '上传', { within: '[data-testid="proof-dialog"]' });
      await until(app, () => !document.querySelector('[data-testid="proof-dialog"]'), { timeout: 30000 });
      await clickText(app, '提交', { within: slide('登记原因及证明') });
      const reasonLines = ['收件人:张收件', '单位:公顷', '林地林木买卖', '林权证', '林权证正本.pdf', '权利人身份证', '义务人护照'];
      await viewShows(app, '登记原因及证明', reasonLines);
      await app.screenshot('workspace-registration');

      // What was stored: card images without their content, and every object in the store.
      const stored = await app.executeAsync(`const done = arguments[arguments.length - 1];
        const id = arguments[0];
        (async () => {
          const { daos } = window.__quorvantData;
          const [obligee] = await daos.obligeeDao.getObligeeByProjectId(id);
          const [reason] = await daos.reasonAndProofDao.getReasonAndProofByProjectId(id);
          const [info] = await daos.projectInfoDao.findByProjectId(id);
          return { obligee, reason, info };
        })().then(done, (e) => done({ error: String(e) }));`, projectId);
      assert.deepEqual(stored.info.reasonsId, [5, 12]);
      assert.equal(stored.info.otherReason, 'xyz');
      assert.equal(stored.obligee.idcard_imageList.length, 2);
      for (const item of stored.obligee.idcard_imageList) assert.equal(item.imgbase64, undefined);
      const proof = stored.reason.resonList.find((g) => g.type === '林权证');
      assert.equal(proof.hasUpload, true);
      assert.equal(proof.upFileDataArr[0].fileName, '林权证正本.pdf');
      for (const url of [...stored.obligee.idcard_imageList, ...proof.upFileDataArr].map((i) => i.fileUrl)) {
        const res = await fetch(services.settings.objectStore.publicBase + url.split('/').map(encodeURIComponent).join('/'));
        assert.equal(res.status, 200, url);
      }

      // Reopen the project: everything is there.
      await reopen(app);
      await viewShows(app, '项目信息', infoLines);
      await viewShows(app, '权利人信息', obligeeLines);
      await viewShows(app, '义务人信息', obligorLines);
      await viewShows(app, '登记原因及证明', reasonLines);

      // The records are shared once replication has pushed them; the reload above
      // restarted it, so wait for the remote to hold all four before this machine goes.
      const token = await app.executeAsync('const done = arguments[arguments.length - 1]; window.__quorvantData.authManager.getToken().then(done, () => done(null));');
      const onRemote = async () => {
        const held = await Promise.all(['projectinfo', 'obligee', 'obligor', 'registration'].map(async (kind) => {
          const res = await fetch(`${services.documentDatabasePlainUrl}varnel_${kind}/${kind}_${projectId}`, { headers: { Authorization: token } }).catch(() => null);
          return res?.status === 200 ? null : kind;
        }));
        return held.filter(Boolean);
      };
      let notPushed = await onRemote();
      for (const end = Date.now() + 300000; notPushed.length > 0 && Date.now() < end; notPushed = await onRemote()) await new Promise((r) => setTimeout(r, 1000));
      if (notPushed.length > 0) {
        const state = await app.executeAsync(`const done = arguments[arguments.length - 1];
          Promise.all(arguments[0].map(async (name) => {
            const d = window.__quorvantData.LocalDatabase.instances.get(name);
            if (!d) return name + ': not open';
            const doc = await d.getIfAny(name + '_' + arguments[1]).catch((e) => 'read failed ' + e);
            const h = d.syncHandler;
            const seqs = await d.db.changes({ since: 0 }).then((c) => c.results.map((r) => r.id + '@' + r.seq).join(' '), (e) => 'changes failed ' + e);
            return name + ': replicating ' + !!h + ' (push ' + h?.push?.state + (h?.push?.cancelled ? ' cancelled' : '') + ', pull ' + h?.pull?.state + ')' +
              ', failure ' + (d.failure ? String(d.failure) : 'none') + ', local ' + (doc && typeof doc === 'object' ? doc._rev + ' ' + JSON.stringify(doc).length + ' chars' : String(doc)) + ', changes ' + seqs;
          })).then(done, (e) => done(['state failed ' + e]));`, notPushed, projectId);
        console.log('not on the remote after 5 minutes:', state.join('; '));
      }
      assert.deepEqual(notPushed, [], 'the four records at the remote');
    } finally {
      await app.close();
    }
  });

  test('the 总工 finds every section read-only once the records have replicated', async () => {
    assert.ok(projectId, 'the 组长 made the project');
    const app = await launch({ name: 'workspace-engineer', settings: services.shellSettings });
    try {
      await signInWithSms(app, services, '13800000002');
      await app.execute(`window.__quorvantUi.navigate.to('/projectInfo?id=' + arguments[0]); return true;`, projectId);
      await until(app, () => document.querySelector('[data-page="projectInfo"]') !== null);
      assert.deepEqual(await navLabels(app), ALL);
      // Local databases are the user's own: wait until replication has brought all four
      // records, then reopen the page.
      // Five minutes by the clock: on a loaded machine one poll can take seconds.
      const missing = () => app.executeAsync(`const done = arguments[arguments.length - 1];
        const id = arguments[0];
        const d = window.__quorvantData.daos;
        const reads = { projectinfo: d.projectInfoDao.findByProjectId(id), obligee: d.obligeeDao.getObligeeByProjectId(id), obligor: d.obligorDao.getObligorDataByProjectId(id), registration: d.reasonAndProofDao.getReasonAndProofByProjectId(id) };
        Promise.all(Object.entries(reads).map(([name, read]) => read.then((list) => (list.length > 0 ? null : name), (e) => name + ' (' + e + ')')))
          .then((names) => done(names.filter(Boolean)), (e) => done(['all (' + e + ')']));`, projectId);
      let absent = await missing();
      for (const end = Date.now() + 300000; absent.length > 0 && Date.now() < end; absent = await missing()) await new Promise((r) => setTimeout(r, 1000));
      assert.deepEqual(absent, [], 'the four records replicated');
      await reopen(app);
      for (const [title, line] of [
        ['项目信息', '需役地坐落: 东山南坡'],
        ['权利人信息', '权利人名称：王小明'],
        ['义务人信息', '义务人名称: 李四'],
        ['登记原因及证明', '收件人:张收件'],
      ]) {
        await viewShows(app, title, [line]);
        assert.equal(await modeOf(app, title), 'view');
        await open(app, title);
        await app.screenshot('workspace-engineer-' + title);
      }
      assert.equal(await inPage(app, () => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '编辑')), false);
    } finally {
      await app.close();
    }
  });
  // Makes a project of the signed-in user in the page, with records of its sections.
  const makeProject = (app, name, records = {}, surveyors = []) => app.executeAsync(`const done = arguments[arguments.length - 1];
    const [name, records, surveyors] = [arguments[0], arguments[1], arguments[2]];
    (async () => {
      const { daos, authManager } = window.__quorvantData;
      const user = await authManager.getUserInfo();
      const id = (await daos.projectDao.createFromObject({ name, uid: user.uid, zUid: user.uid, dUid: surveyors, uids: [user.uid, ...surveyors] })).id;
      if (records.registration) await daos.reasonAndProofDao.createReasonAndProofData({ ...records.registration, projectId: id });
      return { id, uid: user.uid };
    })().then(done, (e) => done({ error: String(e) }));`, name, records, surveyors);
  // Opens the project page and waits until its sections have loaded (the overlay of a
  // load in progress takes the clicks meant for the menu).
  const openProject = async (app, id, section, name) => {
    await app.execute(`window.__quorvantUi.navigate.to('/projectInfo?id=' + arguments[0]); return true;`, id);
    await until(app, (p) => document.querySelector(`[data-page="projectInfo"][data-project-id="${p}"]`) !== null, { args: [id] });
    if (name) await viewShows(app, '首页', [name]);
    await until(app, (t) => document.querySelector(`[data-section="${t}"]`)?.dataset.mode && !document.querySelector('[data-testid="loading-overlay"]'), { args: [section], timeout: 60000 });
  };
  const pendingEntries = async (app) =>
    (await app.invoke('plugin:fs|read_dir', { path: 'varnel_saveFile/pending', options: { baseDir: 'AppCache' } }).catch(() => [])).map((e) => decodeURIComponent(e.name));

  test('the 组长 replaces a saved proof while the upload command fails: no other device is blamed, and the file is sent when the network returns', async () => {
    const app = await launch({ name: 'workspace-replace', settings: services.shellSettings });
    try {
      await signInWithSms(app, services, '13800000003');
      const old = { fileName: '旧林权证.pdf', type: 'application/pdf', fileUrl: 'varnel/0/2026-01-02/old_旧林权证.pdf', date: '2026-01-02' };
      const made = await makeProject(app, '林区换证', { registration: { acceptName: '王收件', resonList: [{ type: '林权证', hasUpload: true, upFileDataArr: [old] }] } });
      assert.ok(made.id, JSON.stringify(made));
      await openProject(app, made.id, '登记原因及证明', '林区换证');
      await open(app, '登记原因及证明');
      await viewShows(app, '登记原因及证明', ['收件人:王收件', '旧林权证.pdf']);
      await clickText(app, '编辑', { within: slide('登记原因及证明') });
      await until(app, () => document.querySelector('[data-section="登记原因及证明"]')?.dataset.mode === 'form');
      await clickOn(app, `${slide('登记原因及证明')} button:has(img[alt="删除"])`);
      await clickText(app, '确定', { within: '[role="dialog"]' });
      await until(app, (css) => !document.querySelector(css).innerText.includes('旧林权证.pdf') && !document.body.innerText.includes('确定删除？'), { args: [slide('登记原因及证明')] });

      // The upload command fails outright (not "false"): the file must still wait in pending.
      await inPage(app, () => {
        const file = window.__quorvantData.apiService.file;
        window.__realUpload = file.upload_file;
        file.upload_file = () => Promise.reject(null);
      });
      await clickText(app, '添加证明文件', { within: slide('登记原因及证明') });
      await clickText(app, '请选择文件类别');
      await clickText(app, '林权证', { within: '[data-testid="select-panel"]' });
      fs.writeFileSync(path.join(dir, '新林权证.pdf'), '%PDF-1.4\n% 新的\n%%EOF\n');
      await sendFile(app, '[data-testid="proof-input"]', path.join(dir, '新林权证.pdf'));
      await until(app, () => document.querySelector('[data-testid="proof-name-0"]')?.value === '新林权证.pdf');
      await clickText(app, '上传', { within: '[data-testid="proof-dialog"]' });
      await until(app, () => !document.querySelector('[data-testid="proof-dialog"]'), { timeout: 30000 });
      const waiting = (await pendingEntries(app)).filter((n) => n.endsWith('_新林权证.pdf'));
      assert.equal(waiting.length, 1, 'the file waits in pending under its object name');

      await clickText(app, '提交', { within: slide('登记原因及证明') });
      // The notice of a conflict comes before the view: once the view is back, it would show.
      await until(app, (t) => document.querySelector(`[data-section="${t}"]`)?.dataset.mode === 'view', { args: ['登记原因及证明'], timeout: 30000 });
      await viewShows(app, '登记原因及证明', ['新林权证.pdf']);
      const shown = await toasts(app);
      await app.screenshot('workspace-proof-replaced');
      assert.deepEqual(shown.filter((t) => t.includes('其他设备')), [], shown.join(' | '));
      assert.ok(!(await slideText(app, '登记原因及证明')).includes('旧林权证.pdf'));
      const stored = await app.executeAsync(`const done = arguments[arguments.length - 1];
        window.__quorvantData.daos.reasonAndProofDao.getReasonAndProofByProjectId(arguments[0]).then(([r]) => done(r), (e) => done({ error: String(e) }));`, made.id);
      assert.deepEqual(stored.resonList.map((g) => [g.type, g.upFileDataArr.map((f) => f.fileName)]), [['林权证', ['新林权证.pdf']]]);
      const objectName = stored.resonList[0].upFileDataArr[0].fileUrl;
      assert.equal(waiting[0], objectName, 'the pending copy is where the record points');

      // The network returns: the file is sent and leaves the pending folder.
      await inPage(app, () => {
        window.__quorvantData.apiService.file.upload_file = window.__realUpload;
        window.dispatchEvent(new Event('online'));
      });
      for (let i = 0; i < 150 && (await pendingEntries(app)).includes(objectName); i++) await new Promise((r) => setTimeout(r, 200));
      assert.ok(!(await pendingEntries(app)).includes(objectName), 'sent and removed from pending');
      const res = await fetch(services.settings.objectStore.publicBase + objectName.split('/').map(encodeURIComponent).join('/'));
      assert.equal(res.status, 200);
      assert.match(await res.text(), /新的/);
    } finally {
      await app.close();
    }
  });

  test('two windows: the 组长 fills 义务人信息 while the 调查员\'s record replicates in, and the save merges with it', async () => {
    const leader = await launch({ name: 'workspace-merge-leader', settings: services.shellSettings });
    let surveyor;
    try {
      await signInWithSms(leader, services, '13800000003');
      surveyor = await launch({ name: 'workspace-merge-surveyor', settings: services.shellSettings });
      await signInWithSms(surveyor, services, '13800000004');
      // Only a project's members may write its records: the 调查员 is one.
      const surveyorUid = await surveyor.executeAsync('const done = arguments[arguments.length - 1]; window.__quorvantData.authManager.getUserInfo().then((u) => done(u.uid));');
      const made = await makeProject(leader, '林区两窗', {}, [surveyorUid]);
      assert.ok(made.id, JSON.stringify(made));
      await openProject(leader, made.id, '义务人信息', '林区两窗');
      await open(leader, '义务人信息');
      assert.equal(await modeOf(leader, '义务人信息'), 'form');
      await typeInto(leader, `${slide('义务人信息')} [name="obligorPersonName"]`, '李四');

      await openProject(surveyor, made.id, '义务人信息');
      await open(surveyor, '义务人信息');
      await until(surveyor, () => document.querySelector('[data-section="义务人信息"]')?.dataset.mode === 'form');
      await clickText(surveyor, '卖方', { within: slide('义务人信息') });
      await typeInto(surveyor, `${slide('义务人信息')} [name="obligorAddress"]`, '东山路1号');
      await clickText(surveyor, '保存', { within: slide('义务人信息') });
      await until(surveyor, (t) => document.querySelector(`[data-section="${t}"]`)?.dataset.mode === 'view', { args: ['义务人信息'], timeout: 30000 });
      await viewShows(surveyor, '义务人信息', ['通讯地址: 东山路1号']);

      // Until the 调查员's record has reached the 组长's machine (five minutes by the clock).
      const arrived = () => leader.executeAsync(`const done = arguments[arguments.length - 1];
        window.__quorvantData.daos.obligorDao.getObligorDataByProjectId(arguments[0]).then((l) => done(l.length), (e) => done('error ' + e));`, made.id);
      let count = await arrived();
      for (const end = Date.now() + 300000; count !== 1 && Date.now() < end; count = await arrived()) await new Promise((r) => setTimeout(r, 1000));
      assert.equal(count, 1, 'the other member\'s record replicated in');
      assert.equal(await modeOf(leader, '义务人信息'), 'form', 'the open form stays as it is');

      await typeInto(leader, `${slide('义务人信息')} [name="obligorNotes"]`, '组长补充');
      await clickText(leader, '保存', { within: slide('义务人信息') });
      await until(leader, (t) => document.querySelector(`[data-section="${t}"]`)?.dataset.mode === 'view', { args: ['义务人信息'], timeout: 30000 });
      await viewShows(leader, '义务人信息', ['卖方', '义务人名称: 李四', '通讯地址: 东山路1号', '组长补充']);
      await leader.screenshot('workspace-merged-save');
      const shown = await toasts(leader);
      assert.ok(!shown.includes('保存失败'), shown.join(' | '));
      const stored = await leader.executeAsync(`const done = arguments[arguments.length - 1];
        window.__quorvantData.daos.obligorDao.getObligorDataByProjectId(arguments[0]).then((l) => done(l), (e) => done({ error: String(e) }));`, made.id);
      assert.equal(stored.length, 1);
      assert.deepEqual(
        [stored[0].obligorPersonType, stored[0].obligorPersonName, stored[0].obligorAddress, stored[0].obligorNotes],
        ['卖方', '李四', '东山路1号', '组长补充'],
      );
    } finally {
      await surveyor?.close();
      await leader.close();
    }
  });
});
