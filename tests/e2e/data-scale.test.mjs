// Many projects in the real window: the 组长 signs in, another machine's projects
// (DATA_SCALE_PROJECTS, 1,000 by default) arrive by replication, the list pages,
// filters and searches them as a query over all of them would, and a project opens
// with its nine sections and its records. (10,000 are in bench/data/window.mjs.)
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launch } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { clickOn, clickText, inPage, typeInto, until, waitForNoText } from './lib/page.mjs';
import { seedForms, seedProjects, seededName, seededStatus } from './lib/seed.mjs';

const PROJECTS = Number(process.env.DATA_SCALE_PROJECTS ?? 1000);
const SECTIONS = ['首页', '项目信息', '权利人信息', '义务人信息', '登记原因及证明', '图层制作', '宗地图设计', '调查', '成果'];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Waits until the list's first cards are these projects.
const listShows = (app, names) =>
  until(app, (want) => {
    const shown = [...document.querySelectorAll('[data-testid="project-name"]')].map((n) => n.textContent.trim());
    return JSON.stringify(shown.slice(0, want.length)) === JSON.stringify(want);
  }, { args: [names], timeout: 60_000 });

describe('many replicated projects in the real window', () => {
  let services;
  let app;
  before(async () => {
    services = await startStandIns('data-scale');
    app = await launch({ name: 'data-scale', settings: services.shellSettings });
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
  });

  test('they replicate in, list, filter, search, and one opens with its nine sections', async (t) => {
    await signInWithSms(app, services, '13800000003');
    const { token, uid } = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const { authManager } = window.__quorvantData;
      Promise.all([authManager.getToken(), authManager.getUserInfo()]).then(([token, user]) => done({ token, uid: user.uid }));`);
    const ids = await seedProjects(services, token, uid, PROJECTS);
    await seedForms(services, token, ids[0]);
    const seeded = performance.now();

    // Every project arrives, and the list shows the oldest first.
    const state = () =>
      app.executeAsync(`const done = arguments[arguments.length - 1];
        const db = window.__quorvantData.getLocalDatabase('project');
        db.db.info().then((i) => done({ count: i.doc_count, replicating: db.syncHandler !== null, failure: db.failure && db.failure.message }), (e) => done({ error: String(e) }));`);
    let arrived = await state();
    for (const end = Date.now() + 600_000; !(arrived.count >= PROJECTS) && Date.now() < end; arrived = await state()) await sleep(1000);
    assert.ok(arrived.count >= PROJECTS, 'every project replicated: ' + JSON.stringify(arrived));
    t.diagnostic(`${PROJECTS} projects replicated into the window in ${((performance.now() - seeded) / 1000).toFixed(1)} s`);
    const firstPage = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map(seededName);
    await listShows(app, firstPage);

    // Pages, a status and a search, each as a filter over every project would give.
    const expected = (page, status, search) =>
      ids
        .map((id, i) => ({ id, i }))
        .filter(({ i }) => (status === undefined || seededStatus(i) === status) && (!search || seededName(i).includes(search)))
        .map(({ id }) => id)
        .slice((page - 1) * 10, page * 10);
    const last = Math.ceil(PROJECTS / 10);
    for (const [page, status, search] of [[2], [last], [3, 20], [1, undefined, '林场'], [Math.ceil(last / 2) - 1, undefined, '林场'], [2, 20, '林场'], [1, 40]]) {
      const got = await app.executeAsync(`const done = arguments[arguments.length - 1];
        const [page, status, search, uid] = arguments;
        const selector = {};
        if (status !== null) selector.status = status;
        if (search) selector.name = { $regex: new RegExp(search, 'i') };
        window.__quorvantData.daos.projectDao.findByPage(page, 10, selector, uid).then((list) => done(list.map((p) => p._id)), (e) => done(String(e)));`,
      page, status ?? null, search ?? null, uid);
      assert.deepEqual(got, expected(page, status, search), `page ${page}, status ${status}, search ${search}`);
    }

    // What the user does: the 待调查 tab, then a search in it.
    await clickText(app, '待调查', { within: '[data-testid="project-tab"]' });
    const statusNames = expected(1, 20).map((id) => seededName(ids.indexOf(id)));
    await listShows(app, statusNames);
    await typeInto(app, 'input[placeholder="输入项目名称关键字"]', '林场');
    const searched = expected(1, 20, '林场').map((id) => seededName(ids.indexOf(id)));
    await listShows(app, searched);
    await app.screenshot('data-scale-list');
    await clickText(app, '全部', { within: '[data-testid="project-tab"]' });
    await inPage(app, () => {
      const input = document.querySelector('input[placeholder="输入项目名称关键字"]');
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await listShows(app, firstPage);

    // The oldest project opens with its nine sections, its four forms read back.
    await until(app, (id) =>
      Promise.all([window.__quorvantData.daos.obligeeDao.getObligeeByProjectId(id), window.__quorvantData.daos.reasonAndProofDao.getReasonAndProofByProjectId(id)])
        .then((lists) => lists.every((l) => l.length === 1)), { args: [ids[0]], timeout: 120_000, interval: 500 });
    await clickOn(app, '[data-testid="project-card"]');
    await until(app, (id) => document.querySelector(`[data-page="projectInfo"][data-project-id="${id}"]`) !== null, { args: [ids[0]], timeout: 30_000 });
    assert.deepEqual((await inPage(app, () => [...document.querySelectorAll('[data-nav-label]')].map((b) => b.dataset.navLabel))).filter(Boolean), SECTIONS);
    for (const [title, line] of [
      ['首页', seededName(0)],
      ['项目信息', '需役地坐落: 东山南坡'],
      ['权利人信息', '权利人名称：王小明'],
      ['义务人信息', '义务人名称: 李四'],
      ['登记原因及证明', '收件人:张收件'],
    ]) {
      await until(app, (css, want) => (document.querySelector(css)?.innerText ?? '').includes(want), { args: [`[data-slide="${title}"]`, line], timeout: 30_000 });
    }
    await waitForNoText(app, '加载项目信息', 60_000);
    await app.screenshot('data-scale-project');
  });
});
