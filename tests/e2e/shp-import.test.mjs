// Shapefile import in the real window, as a surveyor does it: a GBK shapefile in a
// CGCS2000 3-degree zone picked through the layer panel, drawn on the layer-making
// map, narrowed down by land category and by clicking sub-compartments, the unpicked
// ones deleted; then the project opened again with the layer still there.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { launch } from './lib/app.mjs';
import { mapInPage, openLayerSection, pickShapefile } from './lib/map.mjs';
import { clickOn, clickText, inPage, until } from './lib/page.mjs';
import { holdStill } from './lib/parcel.mjs';
import { signInWithSms } from './lib/session.mjs';
import { startStandIns } from './lib/standins.mjs';
import { clickAt, openRoute } from './lib/web.mjs';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const FIXTURES = path.join(top, 'web/lib/survey/fixtures');
const PHONE = '13800000003'; // 王芳, 组长 of the seeded company
const SOURCE = 'shp-importgbk';
const FILL = 'shp-import-fillgbk';

describe('shapefile import in the real window', () => {
  let services;
  let app;
  let project;

  before(async () => {
    services = await startStandIns('shp-import');
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
  });

  const inMap = (body, ...args) => mapInPage(app, body, ...args);
  const toasts = () => inPage(app, () => [...document.querySelectorAll('[role="alert"]')].map((t) => t.textContent.trim()));
  const sourceFeatures = () => inMap(`const s = map.map().getSource('${SOURCE}'); return s ? s.serialize().data.features.map((f) => f.properties) : null;`);
  const storedLayers = () =>
    inMap(`return window.__quorvantData.daos.projectShpGeoJsonDao.findByProjectId(arguments[0]).then((rs) => rs.map((r) => ({ name: r.shpName, count: r.shpGeoJson.features.length })));`, project);
  const toastsCleared = () => inPage(app, () => window.__quorvantUi.toast.clear());
  const clickImport = () => clickText(app, '导入', { within: '[data-testid="layer-panel"]' });
  // The polygon's centre in window coordinates.
  const centreOf = (dlmc) =>
    inMap(
      `const m = map.map();
       const f = m.getSource('${SOURCE}').serialize().data.features.find((x) => x.properties.dlmc === arguments[0]);
       const ring = f.geometry.coordinates[0];
       const lng = ring.reduce((s, p) => s + p[0], 0) / ring.length, lat = ring.reduce((s, p) => s + p[1], 0) / ring.length;
       const box = m.getCanvas().getBoundingClientRect();
       const p = m.project([lng, lat]);
       return { x: box.left + p.x, y: box.top + p.y };`,
      dlmc,
    );

  test('import, filter, pick, delete the unpicked, reopen', async () => {
    app = await launch({ name: 'shp-import', settings: services.shellSettings });
    await signInWithSms(app, services, PHONE);
    project = await inMap(`return window.__quorvantData.daos.projectDao.createFromObject({ name: '小班导入项目' }).then((r) => r.id);`);
    await openRoute(app, '/projectInfo?id=' + project);
    await openLayerSection(app);

    await pickShapefile(app, ['gbk.shp', 'gbk.dbf', 'gbk.prj'].map((f) => path.join(FIXTURES, f))).catch(async (err) => {
      await app.screenshot('shp-import-failed');
      throw new Error(err.message + ' ; messages: ' + JSON.stringify(await toasts()));
    });
    await until(app, () => [...document.querySelectorAll('[role="alert"]')].some((t) => t.textContent.includes('SHP 文件导入成功')), { timeout: 30000 });

    const imported = await sourceFeatures();
    assert.deepEqual(imported.map((p) => [p.dlmc, p.categoryType, p.subType]), [
      ['乔木林地', '林地', '乔木林地'],
      ['灌木林地', '林地', '灌木林地'],
      ['水田', '耕地', '水田'],
    ]);
    await until(app, () => [...document.querySelectorAll('[data-testid="layer-row"]')].some((r) => r.textContent.includes('gbk')));
    // The camera eases to the layer's box; the pieces are counted once it is there (mid-ease,
    // on a loaded machine, they may not be on screen yet).
    await until(app, () => {
      const c = window.__quorvantMap.camera().center;
      return Math.abs(c[0] - 104.506) < 0.01 && Math.abs(c[1] - 26.502) < 0.01;
    }, { timeout: 20000 }).catch(async (err) => {
      await app.screenshot('shp-import-camera');
      throw new Error(`${err.message} ; camera: ${JSON.stringify(await inMap('return window.__quorvantMap.camera();'))}`);
    });
    let drawn = 0;
    for (const end = Date.now() + 20000; drawn < 3 && Date.now() < end; ) {
      await inMap('return map.idle();');
      drawn = await inMap(`return map.map().queryRenderedFeatures({ layers: ['${FILL}'] }).length;`);
    }
    assert.ok(drawn >= 3, `the three sub-compartments are drawn (${drawn} rendered pieces)`);
    await app.screenshot('shp-imported');
    let stored = [];
    for (let i = 0; i < 50 && stored.length === 0; i++) {
      stored = await storedLayers();
      if (stored.length === 0) await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(stored, [{ name: 'gbk', count: 3 }]);

    await clickImport();
    await until(app, () => [...document.querySelectorAll('[role="alert"]')].some((t) => t.textContent.includes('暂时不支持多个shp文件同时导入')));
    assert.ok((await toasts()).includes('导入 SHP 文件失败: 暂时不支持多个shp文件同时导入'));

    // Land categories: 乔木林地 ticked in the toolbar's 地类筛选 and applied.
    await clickOn(app, '[data-testid="map-tool"][data-tool-id="10"]');
    await until(app, () => !!document.querySelector('[data-testid="land-category-dialog"]'));
    await clickOn(app, '[data-testid="land-category-dialog"] input[aria-label="乔木林地"]');
    await clickText(app, '应用筛选', { within: '[data-testid="land-category-dialog"]' });
    await until(app, (source) => {
      const m = window.__quorvantMap.map();
      return m.getFeatureState({ source, id: 0 }).checked === true && m.getFeatureState({ source, id: 1 }).checked === false;
    }, { args: [SOURCE] });
    const deleteButton = await inPage(app, () => [...document.querySelectorAll('[data-testid="land-category-dialog"] button')].find((b) => b.textContent.trim() === '删除未选小班').disabled);
    assert.equal(deleteButton, false, '删除未选小班 is offered once a category is applied');
    await inMap('return map.idle();');
    await app.screenshot('shp-filtered');
    await clickText(app, '×', { within: '[data-testid="land-category-dialog"]' });
    await until(app, () => !document.querySelector('[data-testid="land-category-dialog"]'));

    // Pick 水田 by clicking it; delete everything else that is not picked.
    await inPage(app, () => [...document.querySelectorAll('[data-testid="layer-row"]')].find((r) => r.textContent.includes('gbk')).click());
    await clickText(app, '启动小班选择');
    await until(app, () => !!document.querySelector('[data-testid="shp-select-bar"]'));
    for (const name of ['水田', '灌木林地', '灌木林地']) {
      const at = await centreOf(name);
      await clickAt(app, at.x, at.y);
    }
    await until(app, () => {
      const f = window.__quorvantMap.map().getSource('shp-importgbk').serialize().data.features;
      return f[2].properties.isSelected === true && f[1].properties.isSelected === false && f[1].properties.color === '#FF9800';
    });
    await inMap('return map.idle();');
    await app.screenshot('shp-picked');
    await clickText(app, '未选删除', { within: '[data-testid="shp-select-bar"]' });
    const expected = ['乔木林地', '水田'];
    await until(app, (want) => {
      const s = window.__quorvantMap.map().getSource('shp-importgbk');
      return s && JSON.stringify(s.serialize().data.features.map((f) => f.properties.dlmc)) === JSON.stringify(want);
    }, { args: [expected] });
    await until(app, () => !document.querySelector('[data-testid="shp-select-bar"]'));
    for (let i = 0; i < 50; i++) {
      stored = await storedLayers();
      if (stored[0]?.count === expected.length) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(stored, [{ name: 'gbk', count: expected.length }], 'the kept sub-compartments are stored');

    // Open the project again: the kept layer is drawn, and still refuses a second one.
    await openRoute(app, '/');
    await openRoute(app, '/projectInfo?id=' + project);
    await openLayerSection(app);
    await until(app, (want) => {
      const s = window.__quorvantMap.map().getSource('shp-importgbk');
      return !!s && JSON.stringify(s.serialize().data.features.map((f) => f.properties.dlmc)) === JSON.stringify(want);
    }, { args: [expected], timeout: 30000 });
    await until(app, () => [...document.querySelectorAll('[data-testid="layer-row"]')].some((r) => r.textContent.includes('gbk')));
    await inMap('return map.idle();');
    assert.ok((await inMap(`return map.map().queryRenderedFeatures({ layers: ['${FILL}'] }).length;`)) >= 1, 'the restored layer is drawn');
    await app.screenshot('shp-reopened');
    await clickImport();
    await until(app, () => [...document.querySelectorAll('[role="alert"]')].some((t) => t.textContent.includes('暂时不支持多个shp文件同时导入')));
  });

  // What the survey section's map holds of a layer, and the 小班 of its forest table.
  const surveyFeatures = (name) =>
    inPage(app, (source) => {
      const s = window.__quorvantSurveyMap?.()?.getSource(source);
      return s ? s.serialize().data.features.map((f) => f.properties.xiao_ban) : null;
    }, 'shp-import' + name);
  const surveyTable = () =>
    inPage(app, () => [...document.querySelectorAll('[data-slide="调查"] [data-testid="small-class-table"] tbody tr')].map((r) => r.children[1].textContent.trim()));
  const waitForMessage = (text) => until(app, (t) => [...document.querySelectorAll('[role="alert"]')].some((a) => a.textContent.includes(t)), { args: [text], timeout: 30000 });
  const noRefusal = async () => assert.ok(!(await toasts()).some((t) => t.includes('暂时不支持多个shp文件同时导入')), 'the import is not refused');
  const openRow = (name) => inPage(app, (n) => [...document.querySelectorAll('[data-testid="layer-row"]')].find((r) => r.textContent.includes(n)).click(), name);
  async function deleteLayer(name) {
    await openRow(name);
    await clickText(app, '删除SHP图层');
  }
  async function storedSoon(want) {
    let stored = [];
    for (let i = 0; i < 100 && JSON.stringify(stored) !== JSON.stringify(want); i++) {
      stored = await storedLayers();
      if (JSON.stringify(stored) !== JSON.stringify(want)) await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(stored, want);
  }
  // Picks the sub-compartment of that name by a click on the map and deletes the rest.
  async function keepOnly(name, dlmc) {
    await openRow(name);
    await clickText(app, '启动小班选择');
    await until(app, () => !!document.querySelector('[data-testid="shp-select-bar"]'));
    // The camera may still be easing to the layer.
    const spot = () => inMap(
      `const m = map.map();
       const f = m.getSource(arguments[0]).serialize().data.features.find((x) => x.properties.dlmc === arguments[1]);
       const ring = f.geometry.coordinates[0];
       const p = m.project([(ring[0][0] + ring[2][0]) / 2, (ring[0][1] + ring[2][1]) / 2]);
       const box = m.getCanvas().getBoundingClientRect();
       return { x: box.left + p.x, y: box.top + p.y, box: [box.left, box.top, box.width, box.height], window: [innerWidth, innerHeight], camera: map.camera(), log: window.__cameraLog };`,
      'shp-import' + name,
      dlmc,
    );
    const onMap = ({ x, y, box: [left, top, width, height], window: [w, h] }) => x >= left && x < left + width && y >= top && y < top + height && x < w && y < h;
    await holdStill(app);
    const at = await spot();
    // The layer map fitted the layer; nothing else (the hidden survey map's own fit of it
    // among them) may move it away before the surveyor clicks.
    if (!onMap(at)) {
      await app.screenshot('shp-keep-only-' + name);
      throw new Error(`${dlmc} of ${name} is not on the map: ${JSON.stringify(at)}`);
    }
    await clickAt(app, at.x, at.y);
    await until(app, (source, d) => window.__quorvantMap.map().getSource(source).serialize().data.features.find((f) => f.properties.dlmc === d).properties.isSelected === true, {
      args: ['shp-import' + name, dlmc],
    });
    await clickText(app, '未选删除', { within: '[data-testid="shp-select-bar"]' });
    await until(app, () => !document.querySelector('[data-testid="shp-select-bar"]'));
  }
  // Imported without a refusal, and the only layer stored.
  async function importedAlone(name) {
    await pickShapefile(app, ['shp', 'dbf', 'prj'].map((e) => path.join(FIXTURES, `${name}.${e}`)));
    await waitForMessage('SHP 文件导入成功');
    await noRefusal();
    await storedSoon([{ name, count: 3 }]);
  }
  // The section clicked in the side navigation, once the carousel has brought it in place.
  async function showSection(label) {
    await clickOn(app, `[data-nav-label="${label}"]`);
    await until(app, (l) => {
      const slide = document.querySelector(`[data-slide="${l}"]`)?.getBoundingClientRect();
      const box = document.querySelector('[data-testid="workspace-carousel"]')?.getBoundingClientRect();
      return !!slide && !!box && Math.abs(slide.top - box.top) < 1;
    }, { args: [label], timeout: 15000 });
  }
  // The one sub-compartment kept on the layer-making map, on the survey map and in its table.
  async function surveyShowsOnly(name, dlmc, xiaoBan, picture) {
    await keepOnly(name, dlmc);
    await showSection('调查');
    await until(app, () => document.querySelectorAll('[data-slide="调查"] [data-testid="small-class-table"] tbody tr').length === 1, { timeout: 30000 });
    assert.deepEqual(await surveyFeatures(name), [xiaoBan]);
    assert.deepEqual(await surveyTable(), [xiaoBan]);
    // The picture once the survey map has ended its moves and drawn its tiles.
    await until(app, () => {
      const m = window.__quorvantSurveyMap();
      return !m.isMoving() && m.loaded() && m.areTilesLoaded();
    }, { timeout: 15000 });
    await app.screenshot(picture);
  }

  test('delete and import at once; an empty set, then a good one; the survey map and its table follow each layer', async () => {
    await toastsCleared();
    // The layer map's moves, for the message when a sub-compartment to click is off the map.
    await inMap(`const m = map.map(); window.__cameraLog = []; const t0 = Date.now();
      const note = (what) => (e) => { const c = m.getCenter(); window.__cameraLog.push([what, Date.now() - t0, +c.lng.toFixed(4), +c.lat.toFixed(4), +m.getZoom().toFixed(2), e && e.followed ? 'f' : '']); if (window.__cameraLog.length > 60) window.__cameraLog.shift(); };
      m.on('movestart', note('start')); m.on('moveend', note('end')); return true;`);
    // Deleted and, at once, another imported: not refused, and only the new one is stored.
    // The stored record takes a while to go, as on a slow disk.
    await inPage(app, () => {
      const db = window.__quorvantData.daos.projectShpGeoJsonDao.db;
      const remove = db.removeStrict;
      db.removeStrict = (...args) => new Promise((r) => setTimeout(r, 2000)).then(() => remove.apply(db, args));
      db.keptRemove = remove;
    });
    await deleteLayer('gbk');
    await importedAlone('utm48n');
    await inPage(app, () => {
      const db = window.__quorvantData.daos.projectShpGeoJsonDao.db;
      db.removeStrict = db.keptRemove;
      delete db.keptRemove;
    });

    await surveyShowsOnly('utm48n', '乔木林地', '小班001', 'shp-survey-first');

    // Deleting the layer empties the survey map and the table.
    await showSection('图层制作');
    await deleteLayer('utm48n');
    await until(app, () => !document.querySelector('[data-slide="调查"] [data-testid="small-class-table"]'));
    assert.equal(await surveyFeatures('utm48n'), null);

    // An empty set is refused with its message and leaves nothing behind.
    await toastsCleared();
    await pickShapefile(app, ['empty.shp', 'empty.dbf', 'empty.prj'].map((f) => path.join(FIXTURES, f)));
    await waitForMessage('SHP 文件内容为空或格式不正确');
    await until(app, () => !document.querySelector('[data-testid="loading-overlay"]'));
    await toastsCleared();
    await importedAlone('gbk');

    // The next picked set reaches the survey map and table in place of the deleted one.
    await surveyShowsOnly('gbk', '水田', '小班003', 'shp-survey-second');
    await showSection('图层制作');
  });

  // The map on screen is the one the surveyor zooms: the other follows it, and a move of
  // the hidden one's own (its fit of a layer both were given) pulls nothing along.
  test('the maps follow the zoom of the one on screen, not the hidden one', async () => {
    const zooms = () => inPage(app, () => [window.__quorvantMap.map().getZoom(), window.__quorvantSurveyMap().getZoom()]);
    await holdStill(app);
    const [layer] = await zooms();
    await inPage(app, (z) => void window.__quorvantSurveyMap().zoomTo(z, { duration: 300 }), layer - 2);
    await new Promise((r) => setTimeout(r, 4000));
    assert.equal((await zooms())[0], layer, 'the hidden survey map pulled the layer map along');

    await showSection('调查');
    await clickOn(app, '[data-slide="调查"] button[aria-label="放大"]');
    await until(app, () => {
      const [l, s] = [window.__quorvantMap.map().getZoom(), window.__quorvantSurveyMap().getZoom()];
      return !window.__quorvantSurveyMap().isMoving() && Math.abs(l - s) < 1e-9;
    }, { timeout: 15000 });
    const [followed] = await zooms();
    assert.ok(Math.abs(followed - layer) > 0.5, `the layer map followed the survey map's zoom: ${followed} after ${layer}`);
    await showSection('图层制作');
  });
});
