// Two users of one company in two real windows, the remote document database stopped
// while both work on one project that has no map yet: 张伟 draws a triangle and sets
// the four sides (宗地四至), 王芳 draws the parcel after him. Each machine makes its own
// map record. Back online, both windows show 王芳's parcel with 张伟's four sides, and
// the result documents show both.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launch } from './lib/app.mjs';
import { mapInPage, openLayerSection } from './lib/map.mjs';
import { at, down, drawing, holdStill, moveTo, mouse, ORIGIN, screen, settle, storedWhen, toolSelected, up } from './lib/parcel.mjs';
import { clickOn, clickText, clickThrough, inPage, overlayGone, showTab, typeInto, until } from './lib/page.mjs';
import { signInWithSms } from './lib/session.mjs';
import { startStandIns } from './lib/standins.mjs';
import { openRoute } from './lib/web.mjs';

const LEADER = '13800000003'; // 王芳, 组长
const ADMIN = '13800000001'; // 张伟, system administrator
const SIDES = { north: '东山林场', east: '清水河', south: '乡道', west: '集体林地' };

describe('a map made in two windows offline', () => {
  let services;
  let a; // 王芳
  let b; // 张伟
  let project;
  let parcelPoints; // the boundary points of 王芳's parcel, as the first window shows them
  const errors = [];

  before(async () => {
    services = await startStandIns('offline-merge');
    [a, b] = await Promise.all([
      launch({ name: 'offline-merge-a', settings: services.shellSettings }),
      launch({ name: 'offline-merge-b', settings: services.shellSettings }),
    ]);
  });
  after(async () => {
    await Promise.all([a, b].map((app) => app?.close().catch(() => undefined)));
    await services?.close();
  });

  const data = (app, body, ...args) => mapInPage(app, `const data = window.__quorvantData; ${body}`, ...args);
  const mapRecords = (app) => data(app, 'return data.daos.projectGeoJsonDao.findByProjectId(arguments[0]);', project);
  // Page errors and unhandled rejections the windows saw.
  const watchErrors = (app) =>
    app.execute(`window.__offlineErrors = [];
      window.addEventListener('error', (e) => window.__offlineErrors.push(String(e.message)));
      window.addEventListener('unhandledrejection', (e) => window.__offlineErrors.push(String(e.reason && (e.reason.message || e.reason))));`);
  const collectErrors = async (app) => errors.push(...((await app.execute('return window.__offlineErrors || [];')) ?? []));

  async function openMap(app) {
    await openRoute(app, '/projectInfo?id=' + project);
    await watchErrors(app);
    await openLayerSection(app);
    await mapInPage(app, `const m = map.map(); window.__zoomSeen = [];
      m.on('zoomend', (e) => window.__zoomSeen.push({ z: Math.round(m.getZoom() * 100) / 100, t: Math.round(performance.now()), followed: !!e.followed, user: !!e.originalEvent }));
      m.jumpTo({ center: arguments[0], zoom: 17 }); return map.idle(60000);`, ORIGIN);
  }

  const tool = (app, label) => clickOn(app, `[data-testid="map-tool"] img[alt="${label}"]`);

  // What the pointer did on the page, for a corner the tool did not take: each press,
  // release and cancel with what lay under it, and the last move before each.
  const recordPointer = (app) =>
    inPage(app, () => {
      window.__pointerSeen = [];
      const canvas = () => window.__quorvantMap.map().getCanvas();
      const log = (e) => {
        const c = canvas();
        const r = c.getBoundingClientRect();
        const t = e.target;
        window.__pointerSeen.push({
          type: e.type, x: e.clientX, y: e.clientY, id: e.pointerId, buttons: e.buttons, t: Math.round(e.timeStamp),
          target: t === c ? 'canvas' : `${t.tagName}.${t.className?.baseVal ?? t.className}`,
          canvas: [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height), c.style.touchAction],
        });
      };
      let lastMove = null;
      window.addEventListener('pointermove', (e) => (lastMove = e), true);
      for (const type of ['pointerdown', 'pointerup', 'pointercancel', 'lostpointercapture'])
        window.addEventListener(type, (e) => {
          if (lastMove) log(lastMove);
          lastMove = null;
          log(e);
        }, true);
      return true;
    });

  // A polygon through the corners (metres around the origin), corner by corner; a press
  // held on the last one completes it (held well past the tool's half second, so that a
  // window busy with its other map still sees it as held).
  async function drawPolygon(app, corners) {
    await tool(app, '规则多边形绘制');
    await toolSelected(app, '规则多边形绘制');
    await overlayGone(app);
    const points = await screen(app, corners.map(at));
    await recordPointer(app);
    for (const [i, point] of points.slice(0, -1).entries()) {
      await mouse(app, [moveTo(point), settle, down, up]);
      await until(app, (n) => window.__quorvantMap.map().getSource('drawingPoints').serialize().data.features.length === n, { args: [i + 2] }).catch(async (err) => {
        await app.screenshot('offline-merge-corner-lost');
        throw new Error(`${err.message}; corner ${i + 1} at ${point}: ${JSON.stringify(await inPage(app, () => window.__pointerSeen))}; zooms: ${JSON.stringify(await inPage(app, () => [window.__zoomSeen, performance.now()]))}`);
      });
    }
    await mapInPage(app, 'return map.idle(60000);');
    await mouse(app, [moveTo(points[points.length - 1]), settle, down, { type: 'pause', duration: 2000 }, up]);
    await until(app, () => window.__quorvantMap.map().getSource('draw').serialize().data.features.length > 1, { timeout: 20000 }).catch(async (err) => {
      await app.screenshot('offline-merge-drawing-failed');
      const state = await mapInPage(app, `const m = map.map(); return { draw: m.getSource('draw').serialize().data.features.length, preview: m.getSource('drawingPoints').serialize().data.features.length, toasts: document.body.innerText.slice(0, 300) };`);
      throw new Error(err.message + ' ' + JSON.stringify(state));
    });
    await storedWhen(app, project, (r) => r?.geoJson?.features?.[0]?.geometry?.coordinates?.[0]?.length === corners.length + 1);
  }

  test('both sign in and see the shared project', async () => {
    await Promise.all([signInWithSms(a, services, LEADER), signInWithSms(b, services, ADMIN)]);
    const uidOf = (app) => data(app, 'return data.authManager.getUserInfo().then((u) => u.uid);');
    const [ua, ub] = await Promise.all([uidOf(a), uidOf(b)]);
    project = await data(a, `return data.daos.projectDao.createFromObject({ name: '两机离线测试项目', uids: [arguments[0], arguments[1]] }).then((r) => r.id);`, ua, ub);
    await until(b, (id) => window.__quorvantData.daos.projectDao.findById(id).then((r) => r.length === 1), { args: [project], timeout: 60000 });
  });

  test('offline, 张伟 draws a triangle and sets the four sides; 王芳 draws the parcel between', async () => {
    await services.stopService('docdb');
    await openMap(b);
    await drawPolygon(b, [[-60, -40], [0, 50], [60, -40]]);
    await openMap(a);
    await drawPolygon(a, [[-50, -30], [-50, 30], [50, 30], [50, -30]]);
    await b.screenshot('offline-merge-b-triangle');
    await tool(b, '宗地四至');
    await until(b, () => !!document.querySelector('[data-testid="zone-range-dialog"]'), { timeout: 10000 });
    for (const [side, text] of Object.entries(SIDES)) await typeInto(b, `[data-testid="zone-range-dialog"] input[name="${side}"]`, text);
    await clickText(b, '更新四至说明');
    await storedWhen(b, project, (r) => r?.zoneRange?.south === SIDES.south);
    await a.screenshot('offline-merge-a-parcel');
    // Each machine holds its own map record.
    assert.equal((await mapRecords(a)).length, 1);
    assert.equal((await mapRecords(b)).length, 1);
  });

  test('online again, both windows show the parcel and the four sides, and so do the documents', async () => {
    await services.startService('docdb');
    for (const app of [a, b]) await until(app, (id) => window.__quorvantData.daos.projectGeoJsonDao.findByProjectId(id).then((r) => r.length === 2), { args: [project], timeout: 120000 });
    for (const app of [a, b]) {
      await collectErrors(app);
      // Opened again, the map merges the two records into one.
      await openMap(app);
      const features = await until(app, () => {
        const f = window.__quorvantMap.map().getSource('draw').serialize().data.features;
        return f.length > 1 ? f : null;
      }, { timeout: 60000 });
      assert.equal(features[0].geometry.coordinates[0].length, 5, 'the parcel of four corners');
      parcelPoints ??= features.length - 1;
      assert.equal(features.length - 1, parcelPoints, 'the same boundary points in both windows');
      assert.equal((await drawing(app)).length, features.length);
      await overlayGone(app);
      await holdStill(app);
      await mapInPage(app, 'return map.idle(60000);');
      await app.screenshot(app === a ? 'offline-merge-a-merged' : 'offline-merge-b-merged');
    }
    for (const app of [a, b]) {
      const records = await until(app, (id) => window.__quorvantData.daos.projectGeoJsonDao.findByProjectId(id).then((r) => (r.length === 1 ? r : null)), { args: [project], timeout: 120000 });
      assert.deepEqual(records[0].zoneRange, SIDES);
      assert.equal(records[0].geoJson.features[0].geometry.coordinates[0].length, 5);
      await clickThrough(app, '[data-nav-label="成果"]');
      await showTab(app, '界址点成果表', { inside: '[data-testid="boundary-point-table"]' });
      const points = await inPage(app, () => document.querySelector('[data-panel="界址点成果表"]')?.innerText ?? '');
      assert.match(points, new RegExp('界址点点数\\s+' + parcelPoints));
      await showTab(app, '宗地基本信息表');
      // The document is filled from its template once that is fetched.
      const basicText = () => inPage(app, () => document.querySelector('[data-panel="宗地基本信息表"]')?.innerText ?? '');
      await until(app, (sides) => sides.every((t) => (document.querySelector('[data-panel="宗地基本信息表"]')?.innerText ?? '').includes(t)), {
        args: [Object.values(SIDES)],
        timeout: 60000,
      }).catch(async (err) => {
        await app.screenshot('offline-merge-basic-info');
        throw new Error(`宗地基本信息表 does not show the four sides: ${(await basicText()).slice(0, 600)} (${err.message})`);
      });
      await app.screenshot(app === a ? 'offline-merge-a-documents' : 'offline-merge-b-documents');
      await collectErrors(app);
    }
    assert.deepEqual(errors, []);
  });
});
