// The survey section in the real window against the stand-in services: the 组长 fills
// the forest and grassland forms and a survey note, reopens the project and finds them
// kept; as 审核员 the audit note shows, and as 总工 nothing can be edited.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { clickOn, clickText, clickThrough, inPage, typeInto, until } from './lib/page.mjs';

const SURVEY = '[data-slide="调查"]';
const FOREST = `${SURVEY} [data-testid="forest-form"]`;
const GRASS = `${SURVEY} [data-testid="grass-form"]`;
const NOTE = '[data-testid="survey-note-dialog"]';

const textOf = (app, css) => inPage(app, (c) => document.querySelector(c)?.innerText ?? '', css);
const shown = (app, form, title) =>
  inPage(app, (f, t) => document.querySelector(`${f} [data-field="${t}"] [data-value]`)?.textContent.trim() ?? null, form, title);
const noteButtons = (app) => inPage(app, (c) => [...document.querySelectorAll(c)].map((b) => b.textContent.trim()), `${SURVEY} [data-testid="survey-notes"] button`);

// Opens the project at the survey slide (afresh, by way of the home page) and waits
// for its map and forms.
async function openSurvey(app, projectId) {
  await app.execute(`window.__quorvantUi.navigate.to('/home'); return true;`);
  await until(app, () => document.querySelector('[data-page="home"]') !== null, { timeout: 30000 });
  await app.execute(`window.__quorvantUi.navigate.to('/projectInfo?id=' + arguments[0]); return true;`, projectId);
  await until(app, (id) => document.querySelector(`[data-page="projectInfo"][data-project-id="${id}"]`) !== null, { args: [projectId], timeout: 30000 });
  await clickThrough(app, '[data-nav-label="调查"]');
  await until(app, (css) => {
    const el = document.querySelector(css);
    const box = document.querySelector('[data-testid="workspace-carousel"]')?.getBoundingClientRect();
    const r = el?.getBoundingClientRect();
    return r && box && Math.abs(r.top - box.top) < 2 && el.querySelector('#map-2 canvas') && el.querySelector('[data-testid="survey-notes"]');
  }, { args: [SURVEY], timeout: 30000 });
}

async function choose(app, form, title, option) {
  await clickOn(app, `${form} [data-select="${title}"] button`);
  await clickText(app, option, { within: '#portal' });
}

async function openNote(app, title) {
  await clickText(app, title, { within: `${SURVEY} [data-testid="survey-notes"]` });
  await until(app, (css) => document.querySelector(css + ' .ql-editor') !== null, { args: [NOTE] });
}

describe('the survey section', () => {
  let services;
  before(async () => {
    services = await startStandIns('survey');
  });
  after(async () => {
    await services?.close();
  });

  test('the forms and notes are kept with the project; the audit note is the reviewer\'s; the 总工 only reads', async () => {
    const app = await launch({ name: 'survey', settings: services.shellSettings });
    try {
      await signInWithSms(app, services, '13800000003');
      const projectId = await app.executeAsync(`const done = arguments[arguments.length - 1];
        (async () => {
          const { daos, authManager } = window.__quorvantData;
          const user = await authManager.getUserInfo();
          const made = await daos.projectDao.createFromObject({ name: '林区调查', notes: '西山', uid: user.uid, zUid: user.uid, uids: [user.uid] });
          return made.id;
        })().then(done, (e) => done('error ' + e));`);
      assert.match(projectId, /^project_/);
      await openSurvey(app, projectId);
      assert.deepEqual(await noteButtons(app), ['界址点位说明', '界址线走向说明', '权属调查记事', '不动产测绘记事']);
      assert.equal(await shown(app, FOREST, '坐落'), '--');

      // 森林调查
      await clickText(app, '编辑', { within: FOREST });
      await typeInto(app, `${FOREST} [name="leavel"]`, '一级');
      await typeInto(app, `${FOREST} [name="zuoluo"]`, '西山林场');
      await typeInto(app, `${FOREST} [name="totalVolume"]`, '120.5');
      await choose(app, FOREST, '所有权', '集体');
      await clickText(app, '部分按份共有(所占比例%)', { within: FOREST });
      await typeInto(app, `${FOREST} [name="forest-shared-shares"]`, '张三60%');
      await app.screenshot('survey-forest-edit');
      await clickText(app, '保存', { within: FOREST });
      await until(app, (css) => document.querySelector(css)?.dataset.mode === 'view', { args: [FOREST] });
      assert.equal(await shown(app, FOREST, '所有权'), '集体');
      assert.equal(await shown(app, FOREST, '共有情况'), '部分按份共有(所占比例%)(张三60%)');

      // 草原调查
      await clickText(app, '草原调查', { within: SURVEY });
      await clickText(app, '编辑', { within: GRASS });
      await typeInto(app, `${GRASS} [name="location"]`, '北坡草场');
      await choose(app, GRASS, '草原质量等级', '良');
      await clickText(app, '保存', { within: GRASS });
      await until(app, (css) => document.querySelector(css)?.dataset.mode === 'view', { args: [GRASS] });

      // 权属调查记事, typed into the editor.
      await openNote(app, '权属调查记事');
      await inPage(app, (css) => {
        const editor = document.querySelector(css + ' .ql-editor');
        editor.focus();
        const range = document.createRange();
        range.selectNodeContents(editor);
        range.collapse(false);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
      }, NOTE);
      await app.type(await app.find(`${NOTE} .ql-editor`), '现场核实无争议');
      await until(app, (css) => document.querySelector(css + ' .ql-editor').innerText.includes('现场核实无争议'), { args: [NOTE] });
      await app.screenshot('survey-note');
      await clickText(app, '确定', { within: NOTE });
      await until(app, (css) => !document.querySelector(css), { args: [NOTE] });
      // The note reaches the project's map record.
      const storedNote = () =>
        app.executeAsync(`const done = arguments[arguments.length - 1];
          window.__quorvantData.daos.projectGeoJsonDao.findByProjectId(arguments[0], true)
            .then((r) => done(r?.investData?.quanshu_Data?.notes ?? ''), (e) => done('error ' + e));`, projectId);
      for (let i = 0; i < 100 && !(await storedNote()).includes('现场核实无争议'); i++) await new Promise((r) => setTimeout(r, 200));
      assert.match(await storedNote(), /现场核实无争议/);

      // Reopened, everything is there.
      await openSurvey(app, projectId);
      await until(app, (css) => document.querySelector(css)?.innerText.includes('西山林场'), { args: [FOREST], timeout: 20000 });
      assert.equal(await shown(app, FOREST, '等级'), '一级');
      assert.equal(await shown(app, FOREST, '总蓄积量'), '120.5');
      assert.equal(await shown(app, FOREST, '共有情况'), '部分按份共有(所占比例%)(张三60%)');
      assert.equal(await shown(app, GRASS, '坐落'), '北坡草场');
      assert.equal(await shown(app, GRASS, '草原质量等级'), '良');
      await openNote(app, '权属调查记事');
      assert.match(await textOf(app, `${NOTE} .ql-editor`), /现场核实无争议/);
      await app.screenshot('survey-reopened');
      await clickText(app, '取消', { within: NOTE });

      // The same user seen as 审核员 and as 总工 (the role is the permission group's name).
      const asRole = (role) =>
        app.executeAsync(`const done = arguments[arguments.length - 1];
          const { authManager } = window.__quorvantData;
          authManager.getUserInfo().then((u) => authManager.setUserInfo({ ...u, access: { ...(u.access ?? {}), name: arguments[0] } }))
            .then(() => done(true), (e) => done('error ' + e));`, role);
      assert.equal(await asRole('审核员'), true);
      await openSurvey(app, projectId);
      assert.deepEqual(await noteButtons(app), ['界址点位说明', '界址线走向说明', '权属调查记事', '不动产测绘记事', '审核']);
      await openNote(app, '审核');
      await clickText(app, '驳回', { within: NOTE });
      await clickText(app, '确定', { within: NOTE });
      await until(app, (css) => !document.querySelector(css), { args: [NOTE] });

      assert.equal(await asRole('总工'), true);
      await openSurvey(app, projectId);
      await until(app, (css) => document.querySelector(css)?.innerText.includes('西山林场'), { args: [FOREST], timeout: 20000 });
      const buttons = await inPage(app, (css) => [...document.querySelectorAll(css + ' button')].map((b) => b.textContent.trim()), SURVEY);
      assert.ok(!buttons.includes('编辑'), 'no 编辑 for the 总工: ' + buttons.join(','));
      await openNote(app, '权属调查记事');
      const dialogButtons = await inPage(app, (css) => [...document.querySelectorAll(css + ' button')].map((b) => b.textContent.trim()), NOTE);
      assert.ok(!dialogButtons.includes('确定'));
      assert.match(await textOf(app, `${NOTE} .ql-editor`), /现场核实无争议/);
      assert.equal(await inPage(app, (css) => document.querySelector(css + ' .ql-editor').isContentEditable, NOTE), false);
      await app.screenshot('survey-readonly');
    } catch (err) {
      await app.screenshot('survey-failure').catch(() => {});
      throw err;
    } finally {
      await app.close();
    }
  });
});
