// Editing the boundary points and the four sides of a parcel in the real window, with
// the mouse: a point dragged along the outline past its neighbour, a point inserted by
// the outline, the marker dialog 界址标示, the four-sides dialog 宗地四至; then the
// project opened again shows what was stored.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launch } from './lib/app.mjs';
import { mapInPage, openLayerSection } from './lib/map.mjs';
import { clickOn, clickText, typeInto, until } from './lib/page.mjs';
import { at, down, drawing, mouse, moveTo, ORIGIN, path, screen, storedWhen, up } from './lib/parcel.mjs';
import { signInWithSms } from './lib/session.mjs';
import { startStandIns } from './lib/standins.mjs';
import { goTo } from './lib/web.mjs';

const PHONE = '13800000003'; // 王芳, 组长 of the seeded company
// 200 × 150 m around the origin, clockwise from the south-west corner: one point per corner,
// J1 north-west, J2 north-east, J3 south-east, J4 south-west.
const [SW, NW, NE, SE] = [[-100, -75], [-100, 75], [100, 75], [100, -75]];
const parcel = { type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[SW, NW, NE, SE, SW].map(at)] } };
const summary = (features) => features.slice(1).map((p) => `${p.properties.markNumber}:${p.properties.id}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('boundary points and four sides in the real window', () => {
  let services;
  let app;
  let project;
  const inMap = (body, ...args) => mapInPage(app, body, ...args);
  const stored = (check) => storedWhen(app, project, check);
  const toolSelected = (label, pressed = true) =>
    until(app, (l, p) => [...document.querySelectorAll('[data-testid="map-tool"]')].some((b) => b.querySelector('img').alt === l && (b.getAttribute('aria-pressed') === 'true') === p), {
      args: [label, pressed],
    });
  const pointsCommitted = (n) => until(app, (count) => window.__quorvantMap.map().getSource('draw').serialize().data.features.length === count + 1, { args: [n], timeout: 20000 });
  const chooseTool = (label) => clickOn(app, `[data-testid="map-tool"] img[alt="${label}"]`);
  const dialogOpen = (id, open = true) => until(app, (sel, o) => !!document.querySelector(sel) === o, { args: [`[data-testid="${id}"]`, open], timeout: 10000 });

  // The map draws a changed source a frame or two later.
  const shot = async (name) => {
    await inMap('return map.idle();');
    await app.screenshot(name);
  };

  before(async () => {
    services = await startStandIns('boundary-editing');
    app = await launch({ name: 'boundary-editing', settings: services.shellSettings });
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
  });

  // As a user opens it from the project list: the section mounts anew and loads the stored record.
  async function openProjectMap() {
    await goTo(app, '/projectInfo?id=' + project);
    await openLayerSection(app);
    // Pointer work needs the camera, not the tiles; screenshots wait for those.
    await inMap('map.map().jumpTo({ center: arguments[0], zoom: 17 }); return true;', ORIGIN);
  }

  test('a point dragged along the outline past J4 swaps their numbers; a press by the outline inserts one', async () => {
    await signInWithSms(app, services, PHONE);
    project = await inMap(`return window.__quorvantData.daos.projectDao.createFromObject({ name: '界址编辑测试项目' }).then((r) => r.id);`);
    // The parcel arrives as a replicated record would.
    await inMap(
      `return window.__quorvantData.daos.projectGeoJsonDao.createProjectGeoJson({ projectId: arguments[0], geoJson: { type: 'FeatureCollection', features: [arguments[1]] } }).then(() => true);`,
      project,
      parcel,
    );
    await openProjectMap();
    await pointsCommitted(4);
    assert.deepEqual(summary(await drawing(app)), ['J1:boundary-0', 'J2:boundary-1', 'J3:boundary-2', 'J4:boundary-3']);
    const [sw, se, westLow] = await screen(app, [SW, SE, [-100, -45]].map(at));
    const box = await inMap('const r = map.map().getCanvas().getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];');
    assert.ok([sw, se].every(([x, y]) => x > box[0] && x < box[2] && y > box[1] && y < box[3]), 'the parcel is in view');

    await chooseTool('标注界址');
    await toolSelected('标注界址');
    // J3 (south-east) along the south side, round the south-west corner and up the west side.
    await mouse(app, [moveTo(se), down, ...path(se, sw, 12), ...path(sw, westLow, 4), up]);
    const dragged = await stored((r) => r?.geoJson?.features?.length === 5);
    assert.deepEqual(summary(dragged.geoJson.features), ['J1:boundary-0', 'J2:boundary-1', 'J3:boundary-3', 'J4:boundary-2'], 'renumbered clockwise and stored');
    const moved = dragged.geoJson.features[4].geometry.coordinates;
    assert.ok(Math.abs(moved[0] - at(SW)[0]) < 1e-6, `the dragged point stays on the west side (${moved})`);
    await shot('boundary-dragged');

    // A press just inside the north side, between J1 and J2.
    const [northMiddle] = await screen(app, [at([0, 75])]);
    await mouse(app, [moveTo([northMiddle[0], northMiddle[1] + 6]), down, up]);
    await pointsCommitted(5);
    const inserted = await stored((r) => r?.geoJson?.features?.length === 6);
    assert.deepEqual(summary(inserted.geoJson.features), ['J1:boundary-0', 'J2:boundary-5', 'J3:boundary-1', 'J4:boundary-3', 'J5:boundary-2']);
    assert.equal(inserted.geoJson.features[2].properties.isNew, true);
    await sleep(400);
    assert.deepEqual(await inMap(`return !!document.querySelector('[data-testid="boundary-mark-dialog"]');`), false, 'the insertion opens no dialog');
  });

  test('a click on a point opens 界址标示; 其他 with a text is stored', async () => {
    const [westLow] = await screen(app, [at([-100, -45])]);
    await mouse(app, [moveTo(westLow), down, up]);
    await dialogOpen('boundary-mark-dialog');
    assert.equal(await inMap(`return document.querySelector('[data-testid="boundary-mark-number"]').value;`), 'J5');
    await clickText(app, '其他', { within: '[data-testid="boundary-mark-dialog"]' });
    await typeInto(app, '[data-testid="boundary-mark-other"]', '木桩');
    await shot('boundary-mark-dialog');
    await clickText(app, '确定', { within: '[data-testid="boundary-mark-dialog"]' });
    await dialogOpen('boundary-mark-dialog', false);
    const record = await stored((r) => r?.geoJson?.features?.[5]?.properties.markType === 'other');
    assert.deepEqual([record.geoJson.features[5].properties.markType, record.geoJson.features[5].properties.otherDescription], ['other', '木桩']);

    // 取消 after choosing another kind changes nothing.
    await mouse(app, [moveTo(westLow), down, up]);
    await dialogOpen('boundary-mark-dialog');
    await clickText(app, '钢钎', { within: '[data-testid="boundary-mark-dialog"]' });
    await clickText(app, '取消', { within: '[data-testid="boundary-mark-dialog"]' });
    await dialogOpen('boundary-mark-dialog', false);
    await sleep(300);
    assert.equal((await drawing(app))[5].properties.markType, 'other');
  });

  test('宗地四至 prefills from the points; the texts confirmed are stored', async () => {
    await chooseTool('宗地四至');
    await dialogOpen('zone-range-dialog');
    const sides = () => inMap(`return ['north', 'east', 'south', 'west'].map((n) => document.querySelector('[data-testid="zone-range-dialog"] input[name="' + n + '"]').value);`);
    // North J1 J2, east J3, no point to the south, west J4 J5 and J1 closing the ring.
    assert.deepEqual(await sides(), ['J1-J2,', 'J3-J3,', '', 'J4-J1,']);
    await typeInto(app, '[data-testid="zone-range-dialog"] input[name="south"]', '林道');
    await shot('zone-range-dialog');
    await clickText(app, '更新四至说明');
    await dialogOpen('zone-range-dialog', false);
    await toolSelected('宗地四至', false);
    const record = await stored((r) => r?.zoneRange?.south === '林道');
    assert.deepEqual(record.zoneRange, { north: 'J1-J2,', east: 'J3-J3,', south: '林道', west: 'J4-J1,' });
  });

  test('the project opened again shows the stored points, kinds and sides', async () => {
    const before_ = await drawing(app);
    await goTo(app, '/home');
    await until(app, () => !!document.querySelector('[data-page="home"]') && !document.querySelector('[data-testid="layer-production"]'));
    await openProjectMap();
    await pointsCommitted(5);
    assert.deepEqual(await drawing(app), before_, 'the same points, not generated afresh');
    await shot('boundary-reopened');

    await chooseTool('宗地四至');
    await dialogOpen('zone-range-dialog');
    const texts = await inMap(`return ['north', 'east', 'south', 'west'].map((n) => document.querySelector('[data-testid="zone-range-dialog"] input[name="' + n + '"]').value);`);
    assert.deepEqual(texts, ['J1-J2,', 'J3-J3,', '林道', 'J4-J1,']);
    await clickText(app, '✕', { within: '[data-testid="zone-range-dialog"]' });
    await dialogOpen('zone-range-dialog', false);

    await chooseTool('标注界址');
    await toolSelected('标注界址');
    const [westLow] = await screen(app, [at([-100, -45])]);
    await mouse(app, [moveTo(westLow), down, up]);
    await dialogOpen('boundary-mark-dialog');
    const shown = await inMap(
      `const d = document.querySelector('[data-testid="boundary-mark-dialog"]');
       return [d.querySelector('input[type="radio"]:checked').value, d.querySelector('[data-testid="boundary-mark-other"]').value];`,
    );
    assert.deepEqual(shown, ['other', '木桩']);
    // 删除 in the dialog removes the point.
    await app.click(await app.find('[data-testid="boundary-mark-dialog"] img[alt="删除"]'));
    await dialogOpen('boundary-mark-dialog', false);
    const record = await stored((r) => r?.geoJson?.features?.length === 5);
    assert.deepEqual(summary(record.geoJson.features), ['J1:boundary-0', 'J2:boundary-5', 'J3:boundary-1', 'J4:boundary-3']);
    await shot('boundary-deleted');
  });
});
