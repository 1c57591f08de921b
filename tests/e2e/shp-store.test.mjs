// A county-sized shapefile layer stored in the real window: 20,000 sub-compartments
// imported with the progress shown and the map in use while the layer is stored; the
// project closed in the middle of the save and opened again; the program quit in the
// middle of a save and started again; and, after a restart, every feature and
// attribute back as GDAL reads them from the files.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { launch, removeDirs } from './lib/app.mjs';
import { mapInPage, openLayerSection, pickShapefile } from './lib/map.mjs';
import { clickText, inPage, until } from './lib/page.mjs';
import { signInWithSms } from './lib/session.mjs';
import { startStandIns } from './lib/standins.mjs';
import { goTo, openRoute } from './lib/web.mjs';

const run = promisify(execFile);
const PHONE = '13800000003';
const SOURCE = 'shp-importcells';
const COUNT = 20000;
const SAVED = 'SHP 文件导入成功';

describe('a 20,000-polygon layer stored in the real window', () => {
  let services;
  let app;
  let dirs;
  let project;
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'shp-store-'));
  const cells = path.join(tmp, 'cells');
  let reference;

  before(async () => {
    await run('bash', ['bench/lib/make_cells_shp.sh', cells, String(COUNT / 250)]);
    // GDAL's reading of the same files, the reference for what must come back.
    await run('ogr2ogr', ['-f', 'GeoJSON', '-t_srs', 'EPSG:4326', '-oo', 'ENCODING=CP936', cells + '.geojson', cells + '.shp'], { maxBuffer: 1 << 26 });
    reference = JSON.parse(fs.readFileSync(cells + '.geojson', 'utf8')).features;
    // Three sign-ins within a minute, one per start.
    services = await startStandIns('shp-store', { backend: { smsMinIntervalSeconds: 0 } });
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
    if (dirs) removeDirs(dirs);
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  const start = async () => {
    app = await launch({ name: 'shp-store', dirs, settings: services.shellSettings, keepDirs: true });
    dirs = app.dirs;
  };
  const inMap = (body, ...args) => mapInPage(app, body, ...args);
  const toasts = () => inPage(app, () => [...document.querySelectorAll('[role="alert"]')].map((t) => t.textContent.trim()));
  const toastSeen = (text, timeout = 180000) =>
    until(app, (t) => (window.__seenToasts ?? []).some((s) => s.includes(t)), { args: [text], timeout, interval: 200 });
  // What the window showed, noted as it changed: the loading overlay's text, the
  // panel's save progress, and every message.
  const watch = () =>
    inPage(app, () => {
      window.__seen = [];
      window.__seenToasts = [];
      const note = () => {
        const overlay = document.querySelector('[data-testid="loading-overlay"]');
        const progress = document.querySelector('[data-testid="layer-save-progress"]');
        const entry = { overlay: overlay ? overlay.textContent.trim() : null, progress: progress ? progress.textContent.trim() : null };
        const last = window.__seen.at(-1);
        if (!last || last.overlay !== entry.overlay || last.progress !== entry.progress) window.__seen.push(entry);
        for (const t of document.querySelectorAll('[role="alert"]')) if (!window.__seenToasts.includes(t.textContent.trim())) window.__seenToasts.push(t.textContent.trim());
      };
      window.__watcher?.disconnect();
      window.__watcher = new MutationObserver(note);
      window.__watcher.observe(document.body, { subtree: true, childList: true, characterData: true });
      note();
      return true;
    });
  const seen = () => inPage(app, () => window.__seen);
  // After a start: signed in again when the session did not outlive the program.
  const signedInAgain = async () => {
    await until(app, () => !!window.__quorvantUi && !!document.querySelector('[data-page="login"], [data-page="home"]'), { timeout: 60000 });
    if (await inPage(app, () => !!document.querySelector('[data-page="login"]'))) await signInWithSms(app, services, PHONE);
  };
  const openProject = async () => {
    await openRoute(app, '/projectInfo?id=' + project);
    await openLayerSection(app);
  };
  const importCells = async () => {
    await watch();
    await pickShapefile(app, ['shp', 'dbf', 'prj'].map((e) => cells + '.' + e));
  };
  // Some of the layer written: `under way` waits for a share between 1% and 99%.
  const savingShown = (shown = /正在保存图层 \d+%/) =>
    until(app, (re) => new RegExp(re).test(document.querySelector('[data-testid="layer-save-progress"]')?.textContent ?? ''), { args: [shown.source], timeout: 180000, interval: 50 }).catch(async (err) => {
      await app.screenshot('shp-store-no-progress');
      throw new Error(err.message + ' ; messages: ' + JSON.stringify(await inPage(app, () => window.__seenToasts)));
    });
  const deleteLayer = async () => {
    await until(app, () => [...document.querySelectorAll('[data-testid="layer-row"]')].some((r) => r.textContent.includes('cells')), { timeout: 60000 });
    await inPage(app, () => [...document.querySelectorAll('[data-testid="layer-row"]')].find((r) => r.textContent.includes('cells')).click());
    await clickText(app, '删除SHP图层');
    await until(app, (s) => !window.__quorvantMap.map().getSource(s), { args: [SOURCE] });
    // Gone from the store too; only then does the panel take another shapefile.
    for (let ids = await storedRecords(); ids.length > 0; ids = await storedRecords()) await new Promise((r) => setTimeout(r, 200));
    await until(app, () => ![...document.querySelectorAll('[data-testid="layer-row"]')].some((r) => r.textContent.includes('cells')));
  };
  const storedRecords = () => inMap(`return window.__quorvantData.daos.projectShpGeoJsonDao.db.db.allDocs().then((r) => r.rows.map((x) => x.id));`);
  // Each feature as [sub-compartment, land name, land code, forest block, origin, species, kind, first corner].
  const onMap = () =>
    inMap(`const s = map.map().getSource('${SOURCE}');
      if (!s) return null;
      return s.serialize().data.features.map((f) => { const p = f.properties; return [p.xiao_ban, p.dlmc, p.dlbm, p.lin_ban, p.qi_yuan, p.you_shi_sz, p.lin_zhong, f.geometry.coordinates[0][0]]; });`);
  const expectAsGdal = (rows) => {
    assert.equal(rows.length, COUNT);
    const bySub = new Map(rows.map((r) => [r[0], r]));
    for (const f of reference) {
      const p = f.properties;
      const r = bySub.get(p.xiao_ban);
      assert.ok(r, 'feature ' + p.xiao_ban + ' is there');
      assert.deepEqual(r.slice(1, 7), [p.dlmc, p.dlbm, p.lin_ban, p.qi_yuan, p.you_shi_sz, p.lin_zhong], p.xiao_ban);
      const corner = f.geometry.coordinates[0][0];
      assert.ok(Math.abs(r[7][0] - corner[0]) < 1e-7 && Math.abs(r[7][1] - corner[1]) < 1e-7, `${p.xiao_ban}: ${r[7]} vs ${corner}`);
    }
  };

  test('imported with progress, kept whole through a closed project, a quit and a restart', async () => {
    await start();
    await signInWithSms(app, services, PHONE);
    project = await inMap(`return window.__quorvantData.daos.projectDao.createFromObject({ name: '县级小班图层' }).then((r) => r.id);`);
    await openProject();

    // 1. The import says what it does, and the map is free while the layer is stored.
    await importCells();
    await savingShown();
    assert.equal(await inPage(app, () => !!document.querySelector('[data-testid="loading-overlay"]')), false, 'no overlay over the map while storing');
    // The map answers while the layer is stored: a zoom step (the easing to the new
    // layer stopped first) is taken at once.
    const [zoom, zoomed] = await inMap('const m = map.map(); m.stop(); const z = m.getZoom(); m.jumpTo({ zoom: z + 1 }); return [z, m.getZoom()];');
    assert.ok(zoomed > zoom, `zoomed from ${zoom} to ${zoomed}`);
    await app.screenshot('shp-store-saving');
    await toastSeen(SAVED);
    const steps = await seen();
    assert.ok(steps.some((s) => s.overlay === '正在读取…'), 'reading shown: ' + JSON.stringify(steps.slice(0, 5)));
    const percents = steps.map((s) => /正在保存图层 (\d+)%/.exec(s.progress ?? '')?.[1]).filter(Boolean).map(Number);
    assert.ok(percents.length >= 2, 'progress shown: ' + JSON.stringify(percents));
    assert.deepEqual([...percents].sort((a, b) => a - b), percents, 'progress only goes up');
    assert.ok(steps.filter((s) => s.progress).every((s) => s.overlay === null), 'the overlay is gone while storing');
    assert.equal(steps.at(-1).progress, null, 'the progress goes once stored');
    const imported = await onMap();
    expectAsGdal(imported);

    // 2. The project closed in the middle of the save: the save goes on, and the
    // project opened again shows the whole layer.
    await deleteLayer();
    await importCells();
    await savingShown();
    await goTo(app, '/home');
    await until(app, () => !document.querySelector('[data-page="projectInfo"]'));
    await goTo(app, '/projectInfo?id=' + project);
    await openLayerSection(app);
    await toastSeen(SAVED);
    await until(app, (s) => window.__quorvantMap.map().getSource(s)?.serialize().data.features.length === 20000, { args: [SOURCE], timeout: 120000 });
    assert.ok(!(await toasts()).some((t) => t.includes('失败')), JSON.stringify(await toasts()));

    // 3. The program quit in the middle of a save: started again, the project says the
    // layer was not kept, and nothing of it is left behind.
    await deleteLayer();
    await importCells();
    await savingShown(/正在保存图层 [1-9]\d?%/);
    await app.close();
    await start();
    await signedInAgain();
    // Within the page the watch is in: opened as from the project list.
    await watch();
    await goTo(app, '/projectInfo?id=' + project);
    await openLayerSection(app);
    await toastSeen('图层 cells 上次未保存完成，已放弃，请重新导入', 60000).catch(async (err) => {
      throw new Error(err.message + ' ; messages: ' + JSON.stringify(await inPage(app, () => window.__seenToasts)) + ' ; stored: ' + JSON.stringify(await storedRecords()));
    });
    assert.equal(await inMap(`return !!map.map().getSource('${SOURCE}');`), false);
    assert.deepEqual(await storedRecords(), [], 'no chunk, head, record or journal left');

    // 4. Imported again and stored, then a restart: every feature and attribute back.
    await importCells();
    await toastSeen(SAVED);
    await app.close();
    await start();
    await signedInAgain();
    await openProject();
    await until(app, (s) => !!window.__quorvantMap.map().getSource(s), { args: [SOURCE], timeout: 120000 });
    await inMap('return map.idle();');
    await app.screenshot('shp-store-restarted');
    expectAsGdal(await onMap());
  });
});
