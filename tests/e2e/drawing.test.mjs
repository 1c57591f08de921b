// Drawing a parcel in the real window: a polygon placed corner by corner with the
// mouse, its boundary points J1 … Jn, a hole and an erased corner cut with 编辑面, the
// outline clipped to imported sub-compartments, the stored drawing found again after
// reopening the project, and 清除面.
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { area, polygon } from '@turf/turf';

import { launch } from './lib/app.mjs';
import { mapInPage, openLayerSection, pickShapefile } from './lib/map.mjs';
import { at, down, drawing as drawnFeatures, holdStill, moveTo as move, mouse as mouseOf, ORIGIN, path, screen as screenOf, settle, storedWhen as recordWhen, toolSelected as selected, up } from './lib/parcel.mjs';
import { clickOn, clickText, overlayGone, until } from './lib/page.mjs';
import { signInWithSms } from './lib/session.mjs';
import { startStandIns } from './lib/standins.mjs';
import { openRoute } from './lib/web.mjs';

const PHONE = '13800000003'; // 王芳, 组长 of the seeded company
const FIXTURES = resolve(dirname(fileURLToPath(import.meta.url)), '../../web/lib/survey/fixtures');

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

  // Every commit has the location map page picture the map around the parcel (the map
  // moves there and back behind the loading overlay): the next step waits for that.
  const quiet = () => overlayGone(app);
  const click = async (text, options) => {
    await quiet();
    await clickText(app, text, options);
  };
  const screen = async (positions) => {
    await quiet();
    return screenOf(app, positions);
  };
  const drawing = () => drawnFeatures(app);
  const storedWhen = async (check) => (await recordWhen(app, project, (r) => check(r?.geoJson)))?.geoJson;
  // The boundary points drawn on the map (circles never hide each other the way
  // colliding labels do), once they are the expected ones.
  async function pointsShown(expected) {
    const want = [...expected].sort().join(' ');
    let shown;
    for (let i = 0; i < 100; i++) {
      shown = await inMap(`return map.idle().then(() => [...new Set(map.map().queryRenderedFeatures({ layers: ['draw-points'] }).map((f) => f.properties.markNumber))].sort().join(' '));`);
      if (shown === want) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(shown, want, 'the boundary points drawn');
  }
  const toolSelected = (label) => selected(app, label);

  const mouse = (actions) => mouseOf(app, actions);
  const press = [down, up];
  async function strokeThrough(points) {
    const steps = [move(points[0]), down];
    for (let i = 1; i < points.length; i++) steps.push(...path(points[i - 1], points[i], 3, 10));
    await mouse([...steps, up]);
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

    await click('规则多边形绘制');
    await toolSelected('规则多边形绘制');
    // About 100 × 60 m on whole pixels, so the sides follow the meridians and parallels;
    // from the south-west corner clockwise.
    const [[x0, y0], [x1, y1]] = await screen([at([-50, -30]), at([50, 30])]);
    const corners = [[x0, y0], [x0, y1], [x1, y1], [x1, y0]];
    const previewPoints = () => inMap(`return map.map().getSource('drawingPoints').serialize().data.features.length;`);
    for (const [i, corner] of corners.slice(0, 3).entries()) {
      await mouse([move(corner), settle, ...press]);
      // Each click fixes a corner and starts the next rubber band (a loaded machine can
      // take seconds to deliver it).
      await until(app, (n) => window.__quorvantMap.map().getSource('drawingPoints').serialize().data.features.length === n, { args: [i + 2] }).catch(async () => {
        const cover = await inMap(`const e = document.elementFromPoint(...arguments[0]); return e === map.map().getCanvas() ? 'the map' : (e?.outerHTML ?? 'nothing').slice(0, 200);`, corner);
        assert.fail(`click ${i + 1} at ${corner} shows ${await previewPoints()} preview points; the point is on ${cover}`);
      });
    }
    await app.screenshot('drawing-rubber-band');
    // A press held on the last corner completes the polygon (the double click of a
    // mouse is left to the unit tests: WebDriver's clicks are too slow for its window).
    await mouse([move(corners[3]), down, { type: 'pause', duration: 900 }, up]);
    await until(app, () => window.__quorvantMap.map().getSource('draw').serialize().data.features.length > 1, { timeout: 10000 }).catch(async (err) => {
      const state = await inMap(`const m = map.map(); return { draw: m.getSource('draw').serialize().data, preview: m.getSource('drawingPoints').serialize().data.features.length, toasts: [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent) };`);
      throw new Error(err.message + ' ' + JSON.stringify(state));
    });

    const features = await drawing();
    assert.equal(features[0].geometry.type, 'Polygon');
    assert.equal(features[0].geometry.coordinates[0].length, 5);
    const points = features.slice(1);
    assert.deepEqual(points.map((p) => p.properties.markNumber), ['J1', 'J2', 'J3', 'J4']);
    // J1 on the west side (which of its interpolated points wins is floating-point noise),
    // J2 the north-east corner, J4 the south-west corner.
    const [sw, nw, ne] = features[0].geometry.coordinates[0];
    const [j1, j2, , j4] = points.map((p) => p.geometry.coordinates);
    assert.ok(Math.abs(j1[0] - sw[0]) < 1e-9 && j1[1] > sw[1] && j1[1] < nw[1], `J1 ${j1} on the west side ${sw} – ${nw}`);
    assert.deepEqual(j2, ne);
    assert.deepEqual(j4, sw);
    // The location map's capture of the new parcel frames it and puts the camera back.
    await holdStill(app);
    const camera = await inMap('return map.camera();');
    assert.equal(camera.zoom, 18, 'completing the polygon leaves the camera where it was');
    await pointsShown(['J1', 'J2', 'J3', 'J4']);
    await app.screenshot('drawing-boundary-points');

    const polygonTools = await inMap(`return [...document.querySelectorAll('[data-testid="map-tool"] img')].map((i) => i.alt);`);
    assert.deepEqual(polygonTools, ['编辑面', '清除面', '标注界址', '界址标识表', '宗地四至', '设置']);
    const saved = await storedWhen((g) => g?.features?.length > 0);
    assert.equal(saved.features.length, 1, 'the polygon is stored; the silent points wait for the next notifying commit');
  });

  test('编辑面 cuts a hole and erases a corner, each stored, and the tool stays selected', async () => {
    await click('编辑面');
    await toolSelected('编辑面');
    await until(app, () => !!document.querySelector('[data-testid="hole-erase-bar"]'));
    const holeStroke = await screen([at([-20, -10]), at([-20, 10]), at([0, 10]), at([0, -10]), at([-20, -10])]);
    await strokeThrough(holeStroke);
    await until(app, () => window.__quorvantMap.map().getSource('draw').serialize().data.features[0].geometry.coordinates.length === 2, { timeout: 10000 });
    let saved = await storedWhen((g) => g?.features?.[0]?.geometry.coordinates.length === 2);
    assert.equal(saved.features[0].geometry.coordinates.length, 2, 'the hole is stored');
    await toolSelected('编辑面');

    await click('裁剪', { within: '[data-testid="hole-erase-bar"]' });
    const holed = JSON.stringify((await drawing())[0].geometry.coordinates[0]);
    await strokeThrough(await screen([at([35, 15]), at([70, 15]), at([70, 50]), at([35, 50]), at([35, 15])]));
    await until(app, (h) => JSON.stringify(window.__quorvantMap.map().getSource('draw').serialize().data.features[0].geometry.coordinates[0]) !== h, { args: [holed], timeout: 10000 });
    const outline = (await drawing())[0].geometry.coordinates;
    assert.equal(outline.length, 2, 'the hole survives the erase');
    const corner = at([50, 30]);
    assert.ok(outline[0].every(([x, y]) => Math.abs(x - corner[0]) > 1e-5 || Math.abs(y - corner[1]) > 1e-5), 'the north-east corner is cut away');
    const erased = await drawing();
    assert.ok(erased.length - 1 >= 4, 'the new outline has its boundary points');
    await pointsShown(erased.slice(1).map((p) => p.properties.markNumber));
    await app.screenshot('drawing-hole-and-erase');
    await click('结束编辑');
    await toolSelected('编辑面');
    saved = await storedWhen((g) => JSON.stringify(g?.features?.[0]?.geometry.coordinates) === JSON.stringify(outline));
    assert.deepEqual(saved.features[0].geometry.coordinates, outline, 'the erased outline is stored');
  });

  test('一键贴合小班边界 clips the outline to two imported sub-compartments as one piece', async () => {
    const outer = (features) => features[0].geometry.coordinates[0];
    const before_ = outer(await drawing());
    await pickShapefile(app, ['clip.shp', 'clip.dbf', 'clip.prj'].map((f) => join(FIXTURES, f)));
    await until(app, () => [...document.querySelectorAll('[role="alert"]')].some((t) => t.textContent.includes('SHP 文件导入成功')), { timeout: 30000 });
    await until(app, () => (window.__quorvantMap.map().getSource('shp-importclip')?.serialize().data.features.length ?? 0) === 2, { timeout: 20000 });

    // The sub-compartments span 160 × 80 m from 20 m south of the origin: the parcel's
    // south strip goes, and their shared edge leaves no trace in the outline.
    await click('一键贴合小班边界', { within: '[data-testid="hole-erase-bar"]' });
    await until(app, (b) => JSON.stringify(window.__quorvantMap.map().getSource('draw').serialize().data.features[0].geometry.coordinates[0]) !== b, { args: [JSON.stringify(before_)], timeout: 10000 });
    const clipped = await drawing();
    assert.equal(clipped[0].geometry.type, 'Polygon');
    const ring = outer(clipped);
    const [south, shared, low, high] = [at([0, -20])[1], at([0, 0])[0], at([0, -19])[1], at([0, 29])[1]];
    assert.ok(Math.abs(Math.min(...ring.map(([, y]) => y)) - south) < 2e-6, 'the south side moves to the sub-compartments');
    assert.ok(Math.abs(Math.max(...ring.map(([, y]) => y)) - Math.max(...before_.map(([, y]) => y))) < 1e-9, 'the north side stays');
    assert.ok(!ring.some(([x, y]) => Math.abs(x - shared) < 5e-6 && y > low && y < high), 'no vertex on the shared edge inside the parcel');
    const removed = area(polygon([before_])) - area(polygon([ring]));
    assert.ok(Math.abs(removed - 1000) < 60, `a strip of 100 × 10 m is cut away (${removed.toFixed(1)} m²)`);
    const saved = await storedWhen((g) => JSON.stringify(g?.features?.[0]?.geometry.coordinates[0]) === JSON.stringify(ring));
    assert.deepEqual(saved.features[0].geometry.coordinates[0], ring, 'the clipped outline is stored');
    await until(app, () => window.__quorvantMap.map().getSource('draw').serialize().data.features.length > 4, { timeout: 10000 });
    await pointsShown((await drawing()).slice(1).map((p) => p.properties.markNumber));
    await app.screenshot('drawing-clipped');
  });

  // Metres from a point to the nearest side of a ring (flat within a parcel's size).
  function metresToRing(point, ring) {
    const [kx, ky] = [111320 * Math.cos((point[1] * Math.PI) / 180), 110574];
    const xy = ([lon, lat]) => [(lon - point[0]) * kx, (lat - point[1]) * ky];
    let best = Infinity;
    for (let i = 0; i + 1 < ring.length; i++) {
      const [a, b] = [xy(ring[i]), xy(ring[i + 1])];
      const [dx, dy] = [b[0] - a[0], b[1] - a[1]];
      const t = Math.max(0, Math.min(1, -(a[0] * dx + a[1] * dy) / (dx * dx + dy * dy || 1)));
      best = Math.min(best, Math.hypot(a[0] + t * dx, a[1] + t * dy));
    }
    return best;
  }
  // Great-circle metres, the reference for the side labels.
  function haversine([lon1, lat1], [lon2, lat2]) {
    const rad = Math.PI / 180;
    const h = Math.sin(((lat2 - lat1) * rad) / 2) ** 2 + Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(((lon2 - lon1) * rad) / 2) ** 2;
    return 2 * 6371008.8 * Math.asin(Math.sqrt(h));
  }
  const sideLabels = () => inMap(`return map.map().getSource('measurements').serialize().data.features.map((f) => ({ at: f.geometry.coordinates, text: f.properties.measurement }));`);
  // Every side of every ring labelled at its middle with its length, in the settings' unit and decimals.
  async function labelsFollow(geometry, { unit, decimals }) {
    const want = geometry.coordinates.flatMap((ring) =>
      ring.slice(1).map((b, i) => {
        const metres = haversine(ring[i], b);
        return { at: [(ring[i][0] + b[0]) / 2, (ring[i][1] + b[1]) / 2], text: (unit === '千米' ? metres / 1000 : metres).toFixed(decimals) + unit };
      }),
    );
    await until(app, (n) => window.__quorvantMap.map().getSource('measurements')?.serialize().data.features.length === n, { args: [want.length], timeout: 10000 });
    const shown = await sideLabels();
    assert.deepEqual(shown.map((l) => l.text), want.map((l) => l.text));
    shown.forEach((l, i) => assert.ok(Math.abs(l.at[0] - want[i].at[0]) < 1e-9 && Math.abs(l.at[1] - want[i].at[1]) < 1e-9, `label ${i} at the middle of its side`));
  }

  test('显示边长 follows the outline; a hole stroke then 一键贴合小班边界 keeps J1…Jn on the clipped outline and prefills 宗地四至', async () => {
    await quiet();
    await clickOn(app, '[data-testid="layer-row"] input[aria-label="显示边长"]');
    const setting = await inMap('return map.mapSetting();');
    const unit = { unit: setting.lengthUnit === 'kilometers' ? '千米' : '米', decimals: setting.lengthDecimal };
    await labelsFollow((await drawing())[0].geometry, unit);
    let rendered = 0;
    for (let i = 0; i < 100 && rendered === 0; i++) rendered = await inMap(`return map.idle().then(() => map.map().queryRenderedFeatures({ layers: ['measurements'] }).length);`);
    assert.ok(rendered > 0, 'the side lengths are drawn');
    await app.screenshot('drawing-side-lengths');

    // A hole, then at once the clip: mark mode was running from the stroke's commit.
    const rings = (await drawing())[0].geometry.coordinates.length;
    // The clip before ended the edit; 编辑面 again starts it in 挖洞/扩充.
    await click('编辑面');
    await until(app, () => !!document.querySelector('[data-testid="hole-erase-bar"]'));
    await strokeThrough(await screen([at([15, -5]), at([15, 5]), at([30, 5]), at([30, -5]), at([15, -5])]));
    await until(app, (n) => window.__quorvantMap.map().getSource('draw').serialize().data.features[0].geometry.coordinates.length === n, { args: [rings + 1], timeout: 10000 });
    const holed = JSON.stringify((await drawing())[0].geometry.coordinates);
    // The location map captures the holed parcel behind the loading overlay, which can
    // come between the button's press and its release: a click it took goes again.
    const clipped = (h) => JSON.stringify(window.__quorvantMap.map().getSource('draw').serialize().data.features[0].geometry.coordinates) !== h;
    for (let i = 0; i < 3; i++) {
      await click('一键贴合小班边界', { within: '[data-testid="hole-erase-bar"]' });
      if (await until(app, clipped, { args: [holed], timeout: 5000 }).catch(() => false)) break;
    }
    await until(app, clipped, { args: [holed], timeout: 10000 });
    await until(app, () => window.__quorvantMap.map().getSource('draw').serialize().data.features.length >= 5, { timeout: 10000 });
    const [parcel, ...points] = await drawing();
    assert.deepEqual(points.map((p) => p.properties.markNumber), points.map((_, i) => 'J' + (i + 1)));
    for (const p of points) {
      const off = metresToRing(p.geometry.coordinates, parcel.geometry.coordinates[0]);
      assert.ok(off < 0.05, `${p.properties.markNumber} lies on the clipped outline (${off.toFixed(3)} m off)`);
    }
    await pointsShown(points.map((p) => p.properties.markNumber));
    await labelsFollow(parcel.geometry, unit);

    await click('宗地四至');
    await until(app, () => !!document.querySelector('[data-testid="zone-range-dialog"]'));
    const sides = await inMap(`return [...document.querySelectorAll('[data-testid="zone-range-dialog"] input')].map((i) => i.value);`);
    const numbers = new Set(points.map((p) => p.properties.markNumber));
    assert.equal(sides.length, 4);
    // A side without a point of its own keeps its (empty) stored text.
    const filled = sides.filter((text) => text !== '');
    assert.ok(filled.length >= 3, `宗地四至 prefilled: ${JSON.stringify(sides)}`);
    for (const text of filled) {
      const m = /^(J\d+)-(J\d+),$/.exec(text);
      assert.ok(m && numbers.has(m[1]) && numbers.has(m[2]), `宗地四至 prefilled from the new points: ${JSON.stringify(sides)}`);
    }
    await app.screenshot('drawing-clip-after-hole');
    await click('更新四至说明', { within: '[data-testid="zone-range-dialog"]' });
    await until(app, () => !document.querySelector('[data-testid="zone-range-dialog"]'));
  });

  test('a 设置 save that fails is told and the dialog keeps its values; once kept, 显示边长 is in the new unit', async () => {
    await click('设置');
    await until(app, () => !!document.querySelector('[data-testid="settings-dialog"]'));
    await click('千米', { within: '[data-testid="settings-dialog"]' });
    // The record cannot be written for now.
    await inMap(`const db = window.__quorvantData.daos.projectGeoJsonDao.db; db.keptPut = db.put; db.put = () => Promise.reject(new Error('磁盘已满')); return true;`);
    await click('确定', { within: '[data-testid="settings-dialog"]' });
    await until(app, () => [...document.querySelectorAll('[role="alert"]')].some((t) => t.textContent.includes('保存地图设置失败')), { timeout: 10000 }).catch(async (err) => {
      await app.screenshot('drawing-settings-not-told');
      const state = await inMap(
        `return { dialog: !!document.querySelector('[data-testid="settings-dialog"]'), alerts: [...document.querySelectorAll('[role="alert"]')].map((t) => t.textContent), setting: map.mapSetting() };`,
      );
      throw new Error(err.message + ' ; ' + JSON.stringify(state));
    });
    const kept = await inMap(
      `const label = [...document.querySelectorAll('[data-testid="settings-dialog"] label')].find((l) => l.textContent.trim() === '千米'); return !!label && label.querySelector('input').checked;`,
    );
    assert.equal(kept, true, 'the dialog stays open with 千米 chosen');
    assert.equal((await inMap('return map.mapSetting();')).lengthUnit, 'meters', 'nothing is applied that was not kept');
    await app.screenshot('drawing-settings-failed');

    await inMap(`const db = window.__quorvantData.daos.projectGeoJsonDao.db; db.put = db.keptPut; delete db.keptPut; return true;`);
    await click('确定', { within: '[data-testid="settings-dialog"]' });
    await until(app, () => !document.querySelector('[data-testid="settings-dialog"]'), { timeout: 10000 });
    const setting = await inMap('return map.mapSetting();');
    assert.equal(setting.lengthUnit, 'kilometers');
    const stored = await recordWhen(app, project, (r) => JSON.stringify(r?.mapSetting ?? '').includes('kilometers'));
    assert.ok(JSON.stringify(stored.mapSetting).includes('kilometers'), 'the setting is stored');
    await labelsFollow((await drawing())[0].geometry, { unit: '千米', decimals: setting.lengthDecimal });
  });

  test('the reopened project shows the same drawing; 清除面 clears the stored one', async () => {
    const before_ = (await drawing())[0].geometry;
    await openRoute(app, '/home');
    await openProjectMap();
    await until(app, () => (window.__quorvantMap.map().getSource('draw').serialize().data.features || []).length > 1, { timeout: 20000 });
    const reopened = await drawing();
    assert.deepEqual(reopened[0].geometry, before_);
    assert.ok(reopened.slice(1).every((p, i) => p.properties.markNumber === 'J' + (i + 1)), 'points generated again');
    await app.screenshot('drawing-reopened');

    await click('清除面');
    await until(app, () => [...document.querySelectorAll('[data-testid="map-tool"] img')].some((i) => i.alt === '规则多边形绘制'));
    assert.deepEqual(await drawing(), []);
    const saved = await storedWhen((g) => !g);
    assert.ok(!saved, 'the stored drawing is cleared');
    await app.screenshot('drawing-cleared');
  });
});
