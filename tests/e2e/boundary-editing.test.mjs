// Editing the boundary points and the four sides of a parcel in the real window, with
// the mouse: a point dragged along the outline past its neighbour, a point inserted by
// the outline, the marker dialog 界址标示, the four-sides dialog 宗地四至, the marker
// table 界址标识表 with its export; then the project opened again shows what was stored.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import ExcelJS from 'exceljs';

import { launch } from './lib/app.mjs';
import { mapInPage, openLayerSection } from './lib/map.mjs';
import { clickOn, clickText, typeInto, until } from './lib/page.mjs';
import { at, down, drawing, holdStill, mouse, moveTo, ORIGIN, path, screen, storedWhen, toolSelected as selected, up } from './lib/parcel.mjs';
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
  const toolSelected = (label, pressed = true) => selected(app, label, pressed);
  const pointsCommitted = (n) => until(app, (count) => window.__quorvantMap.map().getSource('draw').serialize().data.features.length === count + 1, { args: [n], timeout: 20000 });
  const chooseTool = (label) => clickOn(app, `[data-testid="map-tool"] img[alt="${label}"]`);
  const inTable = (label) => `[data-testid="boundary-marker-table-dialog"] [aria-label="${label}"]`;
  const pressed = (labels) => inMap(`return arguments[0].map((l) => document.querySelector('[data-testid="boundary-marker-table-dialog"] [aria-label="' + l + '"]').getAttribute('aria-pressed'));`, labels);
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
    await holdStill(app);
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
    // Nothing put an older camera back: not the survey map following this one, nor a capture.
    assert.equal(await inMap('return map.map().getZoom();'), 17, 'the map keeps the zoom it was given');

    await chooseTool('标注界址');
    await toolSelected('标注界址');
    // J3 (south-east) along the south side, round the south-west corner and up the west side,
    // as the user sees the points drawn.
    await inMap('return map.idle();');
    await mouse(app, [moveTo(se), down, ...path(se, sw, 12), ...path(sw, westLow, 4), up]);
    const dragged = await stored((r) => r?.geoJson?.features?.[3]?.properties.id === 'boundary-3');
    const swapped = ['J1:boundary-0', 'J2:boundary-1', 'J3:boundary-3', 'J4:boundary-2'];
    const storedOrder = summary(dragged?.geoJson?.features ?? []);
    // Where the point and the camera are, asked only when the drag was lost.
    const where = storedOrder.join() === swapped.join() ? '' : `drawn ${summary(await drawing(app))}; pressed at ${se}, J3 now at ${(await screen(app, [at(SE)]))[0]}, zoom ${await inMap('return map.map().getZoom();')}`;
    assert.deepEqual(storedOrder, swapped, `renumbered clockwise and stored (${where})`);
    const moved = dragged.geoJson.features[4].geometry.coordinates;
    assert.ok(Math.abs(moved[0] - at(SW)[0]) < 1e-6, `the dragged point stays on the west side (${moved})`);
    await shot('boundary-dragged');

    // A press just inside the north side, between J1 and J2.
    const [northMiddle] = await screen(app, [at([0, 75])]);
    await inMap('return map.idle();');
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

  test('界址标识表 sets a kind and neighbours, exports them, and 保存修改 stores them', async () => {
    await chooseTool('界址标识表');
    await dialogOpen('boundary-marker-table-dialog');
    await toolSelected('界址标识表');
    const rows = await inMap(`return [...document.querySelectorAll('[data-testid="boundary-marker-table-dialog"] [data-point-row]')].map((td) => [td.textContent.trim(), td.className.includes('text-0A9CED')]);`);
    assert.deepEqual(rows, [['J1', false], ['J2', true], ['J3', false], ['J4', false], ['J5', false]], 'the inserted point in blue');
    assert.equal(await inMap(`return document.querySelector(arguments[0]).value;`, inTable('J5 其他')), '木桩');

    await clickOn(app, inTable('J3 混凝土桩'));
    await clickOn(app, inTable('J1-J2 围墙'));
    await typeInto(app, inTable('J1-J2 相邻宗地权利人'), '李四');
    // Leaving the field offers its text in the other neighbour fields.
    await clickOn(app, inTable('J3-J4 相邻宗地权利人'));
    await clickText(app, '李四', { within: '[data-testid="select-panel"]' });
    await until(app, (css) => document.querySelector(css).value === '李四' && !document.querySelector('[data-testid="select-panel"]'), { args: [inTable('J3-J4 相邻宗地权利人')] });
    assert.deepEqual(await pressed(['J3 混凝土桩', 'J3 无标志', 'J1-J2 围墙', 'J1-J2 软界']), ['true', 'false', 'true', 'false']);
    await app.screenshot('boundary-marker-table');

    await app.execute(`window.__markerDownloads = [];
      window.addEventListener('quorvant-download', (e) => window.__markerDownloads.push(e.detail));`);
    await clickText(app, '导出Excel', { within: '[data-testid="boundary-marker-table-dialog"]' });
    const done = await until(app, () => window.__markerDownloads.find((d) => d.state !== 'started'), { timeout: 30000 });
    assert.deepEqual([done.state, done.fileName], ['finished', '界址标识表.xlsx']);
    const wb = new ExcelJS.Workbook();
    await wb.xlsx.load(fs.readFileSync(done.path));
    const ws = wb.getWorksheet('界址标识表');
    const cell = (ref) => String(ws.getCell(ref).value ?? '');
    // J3 in rows 7–8 with √ under 混凝土桩; J1–J2 in rows 3–5, J3–J4 from row 8.
    assert.deepEqual(['A7', 'C7', 'E7', 'J3', 'O3', 'T3', 'T8'].map(cell), ['J3', '√', '', '√', '', '李四', '李四']);

    await clickText(app, '保存修改', { within: '[data-testid="boundary-marker-table-dialog"]' });
    await dialogOpen('boundary-marker-table-dialog', false);
    await toolSelected('界址标识表', false);
    const record = await stored((r) => r?.geoJson?.features?.[3]?.properties.markType === 'concrete');
    const [, j1, , j3] = record.geoJson.features.map((f) => f.properties);
    assert.deepEqual([j3.markType, j1.lineData[0].neighbor, j1.lineData[0].lineType.wall, j3.lineData[0].neighbor], ['concrete', '李四', true, '李四'], 'stored with the drawing');

    // The point editor goes on from the table's points: its next commit (J1 made 钢钎 in
    // 界址标示) keeps what the table stored.
    await chooseTool('标注界址');
    await toolSelected('标注界址');
    const [nw] = await screen(app, [at(NW)]);
    await mouse(app, [moveTo(nw), down, up]);
    await dialogOpen('boundary-mark-dialog');
    assert.equal(await inMap(`return document.querySelector('[data-testid="boundary-mark-number"]').value;`), 'J1');
    await clickText(app, '钢钎', { within: '[data-testid="boundary-mark-dialog"]' });
    await clickText(app, '确定', { within: '[data-testid="boundary-mark-dialog"]' });
    await dialogOpen('boundary-mark-dialog', false);
    const after_ = await stored((r) => r?.geoJson?.features?.[1]?.properties.markType === 'steel');
    const [, k1, , k3] = after_.geoJson.features.map((f) => f.properties);
    assert.deepEqual([k1.markType, k3.markType, k1.lineData[0].neighbor, k3.lineData[0].neighbor], ['steel', 'concrete', '李四', '李四']);
    await chooseTool('标注界址');
    await toolSelected('标注界址', false);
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

    // The table shows what was stored; ✕ after an edit leaves the points as they were.
    await chooseTool('界址标识表');
    await dialogOpen('boundary-marker-table-dialog');
    assert.deepEqual(await pressed(['J3 混凝土桩', 'J1-J2 围墙']), ['true', 'true']);
    assert.equal(await inMap(`return document.querySelector(arguments[0]).value;`, inTable('J1-J2 相邻宗地权利人')), '李四');
    await clickOn(app, inTable('J1 喷涂'));
    await clickText(app, '✕', { within: '[data-testid="boundary-marker-table-dialog"]' });
    await dialogOpen('boundary-marker-table-dialog', false);
    await sleep(300);
    assert.deepEqual(await drawing(app), before_, 'closing without saving changes nothing');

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
    await clickOn(app, '[data-testid="boundary-mark-dialog"] img[alt="删除"]');
    await dialogOpen('boundary-mark-dialog', false);
    const record = await stored((r) => r?.geoJson?.features?.length === 5);
    assert.deepEqual(summary(record.geoJson.features), ['J1:boundary-0', 'J2:boundary-5', 'J3:boundary-1', 'J4:boundary-3']);
    assert.equal(record.geoJson.features[3].properties.markType, 'concrete', 'the table\'s kinds survive the editor\'s commit');
    await shot('boundary-deleted');
  });
});
