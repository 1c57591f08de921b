// Drawing a parcel in the real window: a polygon placed corner by corner with the
// mouse, its boundary points J1 … Jn, a hole and an erased corner cut with 编辑面,
// the stored drawing found again after reopening the project, and 清除面.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launch } from './lib/app.mjs';
import { mapInPage, openLayerSection } from './lib/map.mjs';
import { clickText, until } from './lib/page.mjs';
import { signInWithSms } from './lib/session.mjs';
import { startStandIns } from './lib/standins.mjs';
import { openRoute } from './lib/web.mjs';

const PHONE = '13800000003'; // 王芳, 组长 of the seeded company
const ORIGIN = [102.8329, 24.8801];
const R = 6371008.8;
const DEG = Math.PI / 180;
// Metres east and north of ORIGIN as [longitude, latitude].
const at = ([x, y]) => [ORIGIN[0] + x / (R * Math.cos(ORIGIN[1] * DEG) * DEG), ORIGIN[1] + y / (R * DEG)];

describe('drawing a parcel in the real window', () => {
  let services;
  let app;
  let project;
  const inMap = (body, ...args) => mapInPage(app, body, ...args);

  before(async () => {
    services = await startStandIns('drawing');
    app = await launch({ name: 'drawing', settings: services.shellSettings });
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
  });

  // Window coordinates of map positions.
  const screen = (positions) =>
    inMap(
      `const m = map.map();
       const r = m.getCanvas().getBoundingClientRect();
       return arguments[0].map((p) => { const s = m.project(p); return [Math.round(r.left + s.x), Math.round(r.top + s.y)]; });`,
      positions,
    );
  const drawing = () => inMap(`return map.map().getSource('draw').serialize().data.features;`);
  const stored = () =>
    inMap('return window.__quorvantData.daos.projectGeoJsonDao.findByProjectId(arguments[0], true).then((r) => (r ? r.geoJson : null));', project);
  // The stored drawing once it satisfies the check (writes follow the commit a moment later).
  async function storedWhen(check) {
    let geoJson;
    for (let i = 0; i < 100; i++) {
      geoJson = await stored();
      if (check(geoJson)) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    return geoJson;
  }
  // Circles never hide each other the way colliding labels do.
  const shownPoints = () =>
    inMap(`return map.idle().then(() => map.map().queryRenderedFeatures({ layers: ['draw-points'] }).map((f) => f.properties.markNumber));`);
  const toolSelected = (label) =>
    until(app, (l) => [...document.querySelectorAll('[data-testid="map-tool"]')].some((b) => b.querySelector('img').alt === l && b.getAttribute('aria-pressed') === 'true'), { args: [label] });

  const mouse = (actions) => app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }]);
  const move = ([x, y], duration = 0) => ({ type: 'pointerMove', duration, x, y, origin: 'viewport' });
  const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  async function strokeThrough(points) {
    const steps = [move(points[0]), { type: 'pointerDown', button: 0 }];
    for (let i = 1; i < points.length; i++) {
      const [a, b] = [points[i - 1], points[i]];
      for (let k = 1; k <= 8; k++) steps.push(move([Math.round(a[0] + ((b[0] - a[0]) * k) / 8), Math.round(a[1] + ((b[1] - a[1]) * k) / 8)], 15));
    }
    steps.push({ type: 'pointerUp', button: 0 });
    await mouse(steps);
  }

  async function openProjectMap() {
    await openRoute(app, '/projectInfo?id=' + project);
    await openLayerSection(app);
    await inMap('map.map().jumpTo({ center: arguments[0], zoom: 18 }); return map.idle();', ORIGIN);
  }

  test('a polygon drawn corner by corner gets its boundary points, clockwise from the north-west', async () => {
    await signInWithSms(app, services, PHONE);
    project = await inMap(`return window.__quorvantData.daos.projectDao.createFromObject({ name: '绘制测试项目' }).then((r) => r.id);`);
    await openProjectMap();
    const tools = await inMap(`return [...document.querySelectorAll('[data-testid="map-tool"] img')].map((i) => i.alt);`);
    assert.deepEqual(tools, ['规则多边形绘制', '自由多边形绘制', '轨迹绘制', '设置']);

    await clickText(app, '规则多边形绘制');
    await toolSelected('规则多边形绘制');
    // 100 × 60 m, from the south-west corner clockwise.
    const corners = await screen([at([-50, -30]), at([-50, 30]), at([50, 30]), at([50, -30])]);
    for (const corner of corners.slice(0, 3)) {
      await mouse([move(corner), ...press]);
      await new Promise((r) => setTimeout(r, 350));
    }
    await app.screenshot('drawing-rubber-band');
    // A double click on the last corner completes the polygon.
    await mouse([move(corners[3]), ...press, ...press]);
    await until(app, () => window.__quorvantMap.map().getSource('draw').serialize().data.features.length > 1, { timeout: 10000 });

    const features = await drawing();
    assert.equal(features[0].geometry.type, 'Polygon');
    assert.equal(features[0].geometry.coordinates[0].length, 5);
    const points = features.slice(1);
    assert.deepEqual(points.map((p) => p.properties.markNumber), ['J1', 'J2', 'J3', 'J4']);
    // J1 on the west side just north of the south-west corner, then the north-east corner.
    const [west, , east, south] = [-50, 30, 50, -30].map((v, i) => (i % 2 ? at([0, v])[1] : at([v, 0])[0]));
    const [j1, j2] = points.map((p) => p.geometry.coordinates);
    assert.ok(Math.abs(j1[0] - west) < 2e-5 && j1[1] > south && j1[1] < at([0, -15])[1], `J1 ${j1}`);
    assert.ok(Math.abs(j2[0] - east) < 2e-5, `J2 ${j2}`);
    await until(app, () => window.__quorvantMap.map().queryRenderedFeatures({ layers: ['draw-points'] }).length === 4, { timeout: 10000 });
    assert.deepEqual((await shownPoints()).sort(), ['J1', 'J2', 'J3', 'J4']);
    await app.screenshot('drawing-boundary-points');

    const polygonTools = await inMap(`return [...document.querySelectorAll('[data-testid="map-tool"] img')].map((i) => i.alt);`);
    assert.deepEqual(polygonTools, ['编辑面', '清除面', '标注界址', '界址标识表', '宗地四至', '设置']);
    const saved = await storedWhen((g) => g?.features?.length > 0);
    assert.equal(saved.features.length, 1, 'the polygon is stored; the silent points wait for the next notifying commit');
  });

  test('编辑面 cuts a hole and erases a corner, each stored, and the tool stays selected', async () => {
    await clickText(app, '编辑面');
    await toolSelected('编辑面');
    await until(app, () => !!document.querySelector('[data-testid="hole-erase-bar"]'));
    await strokeThrough(await screen([at([-20, -10]), at([-20, 10]), at([0, 10]), at([0, -10]), at([-20, -10])]));
    await until(app, () => window.__quorvantMap.map().getSource('draw').serialize().data.features[0].geometry.coordinates.length === 2, { timeout: 10000 });
    let saved = await storedWhen((g) => g?.features?.[0]?.geometry.coordinates.length === 2);
    assert.equal(saved.features[0].geometry.coordinates.length, 2, 'the hole is stored');
    await toolSelected('编辑面');

    await clickText(app, '裁剪', { within: '[data-testid="hole-erase-bar"]' });
    const holed = JSON.stringify((await drawing())[0].geometry.coordinates[0]);
    await strokeThrough(await screen([at([35, 15]), at([70, 15]), at([70, 50]), at([35, 50]), at([35, 15])]));
    await until(app, (h) => JSON.stringify(window.__quorvantMap.map().getSource('draw').serialize().data.features[0].geometry.coordinates[0]) !== h, { args: [holed], timeout: 10000 });
    const outline = (await drawing())[0].geometry.coordinates;
    assert.equal(outline.length, 2, 'the hole survives the erase');
    const corner = at([50, 30]);
    assert.ok(outline[0].every(([x, y]) => Math.abs(x - corner[0]) > 1e-5 || Math.abs(y - corner[1]) > 1e-5), 'the north-east corner is cut away');
    const erased = await drawing();
    await until(app, (n) => window.__quorvantMap.map().queryRenderedFeatures({ layers: ['draw-points'] }).length === n, { args: [erased.length - 1], timeout: 10000 });
    assert.ok(erased.length - 1 >= 4, 'the new outline has its boundary points');
    await app.screenshot('drawing-hole-and-erase');
    await clickText(app, '结束编辑');
    await toolSelected('编辑面');
    saved = await storedWhen((g) => JSON.stringify(g?.features?.[0]?.geometry.coordinates) === JSON.stringify(outline));
    assert.deepEqual(saved.features[0].geometry.coordinates, outline, 'the erased outline is stored');
  });

  test('the reopened project shows the same drawing; 清除面 clears it for good', async () => {
    const before_ = (await drawing())[0].geometry;
    await openRoute(app, '/home');
    await openProjectMap();
    await until(app, () => (window.__quorvantMap.map().getSource('draw').serialize().data.features || []).length > 1, { timeout: 20000 });
    const reopened = await drawing();
    assert.deepEqual(reopened[0].geometry, before_);
    assert.ok(reopened.slice(1).every((p, i) => p.properties.markNumber === 'J' + (i + 1)), 'points generated again');
    await app.screenshot('drawing-reopened');

    await clickText(app, '清除面');
    await until(app, () => [...document.querySelectorAll('[data-testid="map-tool"] img')].some((i) => i.alt === '规则多边形绘制'));
    assert.deepEqual(await drawing(), []);
    const saved = await storedWhen((g) => !g);
    assert.ok(!saved, 'the stored drawing is cleared');
    await openRoute(app, '/home');
    await openProjectMap();
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(await drawing(), []);
    await app.screenshot('drawing-cleared');
  });
});
