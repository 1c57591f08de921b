// For each latency: a freshly loaded page and an empty tile folder, the 图层制作 section selected at a
// fixed view (102.8329, 24.8801, zoom 15); first full render = the first `idle` after
// selecting; then 10 pans of 300 px, counting new files in the tile folder.
import fs from 'node:fs';
import path from 'node:path';

import { launch, removeDirs } from '../../tests/e2e/lib/app.mjs';
import { startStandIns } from '../../tests/e2e/lib/standins.mjs';
import { signInWithSms } from '../../tests/e2e/lib/session.mjs';
import { clickText, until } from '../../tests/e2e/lib/page.mjs';
import { openRoute } from '../../tests/e2e/lib/web.mjs';
import { mapInPage, tileFiles } from '../../tests/e2e/lib/map.mjs';

const PHONE = '13800000003';
const PROJECT = 'project_1700000000000_bench';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const services = await startStandIns('bench-map');
const control = path.join(services.settings.dataDir, 'webhost', 'tiles-control.json');
const app = await launch({ name: 'bench-map', settings: services.shellSettings });
const folder = path.join(app.dirs.cache, 'com.varnel.app', '127_0_0_1_base_v1_w');
try {
  await signInWithSms(app, services, PHONE);
  const project = await mapInPage(app, `return window.__quorvantData.daos.projectDao.createFromObject({ name: '地图基准' }).then((r) => r.id);`);
  for (const latencyMs of [0, 100]) {
    if (latencyMs) fs.writeFileSync(control, JSON.stringify({ latencyMs }));
    else fs.rmSync(control, { force: true });
    // Each latency starts cold: an empty tile folder and a freshly loaded page.
    fs.rmSync(folder, { recursive: true, force: true });
    await openRoute(app, '/projectInfo?id=' + project);
    await until(app, () => !!document.querySelector('[data-page="projectInfo"]'), { timeout: 30000 });
    // The section mounts with the page; the view is set before it is shown.
    await until(app, () => !!window.__quorvantMap && !!window.__quorvantMap.map(), { timeout: 60000 });
    await until(app, () => !document.querySelector('[data-testid="loading-overlay"]'), { timeout: 60000 });
    await mapInPage(app, 'map.map().jumpTo({ center: [102.8329, 24.8801], zoom: 15 }); return true;');
    const t0 = Date.now();
    await clickText(app, '图层制作');
    await mapInPage(app, 'return map.idle(60000);');
    await until(app, () => window.__quorvantMap.map().areTilesLoaded(), { timeout: 60000, interval: 20 });
    const firstRender = Date.now() - t0;

    await sleep(1000);
    const before = tileFiles(folder).length;
    const p0 = Date.now();
    for (let i = 0; i < 10; i++) {
      await mapInPage(app, 'map.map().panBy([300, 0], { duration: 0 }); return map.idle(60000);');
    }
    await until(app, () => window.__quorvantMap.map().areTilesLoaded(), { timeout: 60000, interval: 20 });
    // Files are written without waiting; give the last writes a moment to land.
    let after = tileFiles(folder).length;
    for (let i = 0; i < 20; i++) {
      await sleep(100);
      const n = tileFiles(folder).length;
      if (n === after) break;
      after = n;
    }
    const seconds = (Date.now() - p0) / 1000;
    const filed = after - before;
    console.log(`latency ${latencyMs} ms: first full render ${firstRender} ms; panning filed ${filed} tiles in ${seconds.toFixed(1)} s = ${(filed / seconds).toFixed(1)} tiles/s`);
  }
} finally {
  fs.rmSync(control, { force: true });
  await app.close().catch(() => undefined);
  removeDirs(app.dirs);
  await services.close();
}
