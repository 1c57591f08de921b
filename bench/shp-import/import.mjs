// One run each: the page's import (read, encoding, projection, classification, drawing
// and storing the layer) and GDAL's conversion of the same shapefile; then the project
// opened again until the layer is on the map. Beside the times, the web process's
// resident memory: before the import and its peak during it.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { launch, removeDirs } from '../../tests/e2e/lib/app.mjs';
import { startStandIns } from '../../tests/e2e/lib/standins.mjs';
import { signInWithSms } from '../../tests/e2e/lib/session.mjs';
import { until } from '../../tests/e2e/lib/page.mjs';
import { goTo, openRoute } from '../../tests/e2e/lib/web.mjs';
import { mapInPage, openLayerSection, pickShapefile } from '../../tests/e2e/lib/map.mjs';

const run = promisify(execFile);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-shp-'));
const cells = path.join(tmp, 'cells');
await run('bash', ['bench/lib/make_cells_shp.sh', cells]);
const mb = (fs.statSync(cells + '.shp').size + fs.statSync(cells + '.dbf').size) / 1e6;

const g0 = Date.now();
await run('ogr2ogr', ['-f', 'GeoJSON', '-t_srs', 'EPSG:4326', path.join(tmp, 'cells.geojson'), cells + '.shp'], { maxBuffer: 1 << 26 });
const gdal = (Date.now() - g0) / 1000;

const services = await startStandIns('bench-shp-import');
const app = await launch({ name: 'bench-shp-import', settings: services.shellSettings });
try {
  await signInWithSms(app, services, '13800000003');
  const project = await mapInPage(app, `return window.__quorvantData.daos.projectDao.createFromObject({ name: '导入基准' }).then((r) => r.id);`);
  await openRoute(app, '/projectInfo?id=' + project);
  await openLayerSection(app);
  const memory = webProcessMemory(app.dirs.home);
  const rssBefore = memory.rss();
  let peak = rssBefore;
  const sampler = setInterval(() => (peak = Math.max(peak, memory.rss())), 100);
  const t0 = Date.now();
  await pickShapefile(app, ['shp', 'dbf', 'prj'].map((e) => cells + '.' + e));
  // Read and converted once the map has the layer's data; drawn once the map has
  // rendered it; imported once it is stored too (the message).
  await until(app, () => !!window.__quorvantMap.map().getSource('shp-importcells'), { timeout: 600000, interval: 100 });
  const read = (Date.now() - t0) / 1000;
  await mapInPage(app, 'return map.idle(600000);');
  const drawn = (Date.now() - t0) / 1000;
  const peakDrawn = peak;
  await until(app, () => [...document.querySelectorAll('[role="alert"]')].some((t) => /SHP 文件导入成功|失败/.test(t.textContent)), { timeout: 600000, interval: 100 });
  const page = (Date.now() - t0) / 1000;
  clearInterval(sampler);
  const outcome = await mapInPage(app, `const s = map.map().getSource('shp-importcells'); return s ? s.serialize().data.features.length : 0;`);
  const messages = await mapInPage(app, `return [...document.querySelectorAll('[role="alert"]')].map((t) => t.textContent.trim());`);

  // Opened again: from the project's page asked for to the whole layer on the map.
  await goTo(app, '/home');
  const r0 = Date.now();
  await goTo(app, '/projectInfo?id=' + project);
  await openLayerSection(app);
  const mapReady = (Date.now() - r0) / 1000;
  await until(app, () => window.__quorvantMap.map().getSource('shp-importcells')?.serialize().data.features.length === 50000, { timeout: 600000, interval: 100 });
  const reopened = (Date.now() - r0) / 1000;

  const ratio = (t) => (t / gdal).toFixed(2);
  console.log(`load: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  console.log(`shapefile: 50,000 polygons, ${mb.toFixed(1)} MB .shp + .dbf`);
  console.log(`ogr2ogr -f GeoJSON -t_srs EPSG:4326: ${gdal.toFixed(2)} s`);
  console.log(`web view import, from the picked files (${outcome} features; ${messages.join(' / ')}):`);
  console.log(`  read and converted: ${read.toFixed(2)} s (${ratio(read)} x ogr2ogr)`);
  console.log(`  on the map:         ${drawn.toFixed(2)} s (${ratio(drawn)} x ogr2ogr)`);
  console.log(`  stored:             ${page.toFixed(2)} s (${ratio(page)} x ogr2ogr)`);
  console.log(`reopened: layer on the map ${reopened.toFixed(2)} s after the project was asked for (${ratio(reopened)} x ogr2ogr; the map itself ready after ${mapReady.toFixed(2)} s, the layer ${(reopened - mapReady).toFixed(2)} s later)`);
  const rise = (p) => `+${((p - rssBefore) / 1e6).toFixed(0)} MB, ${((p - rssBefore) / 1e6 / mb).toFixed(1)} x the files`;
  console.log(`web process memory: ${(rssBefore / 1e6).toFixed(0)} MB before the import; peak ${(peakDrawn / 1e6).toFixed(0)} MB until on the map (${rise(peakDrawn)}), ${(peak / 1e6).toFixed(0)} MB until stored (${rise(peak)})`);
} finally {
  await app.close().catch(() => undefined);
  removeDirs(app.dirs);
  await services.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}

// Resident memory of the web engine's page process of this run (the one whose HOME is
// the run's own), read from /proc.
function webProcessMemory(home) {
  const mine = () =>
    fs.readdirSync('/proc').filter((pid) => {
      if (!/^\d+$/.test(pid)) return false;
      try {
        return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces') && fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes('HOME=' + home);
      } catch {
        return false;
      }
    });
  let pids = mine();
  return {
    rss() {
      if (pids.length === 0) pids = mine();
      let bytes = 0;
      for (const pid of pids) {
        try {
          bytes = Math.max(bytes, Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024);
        } catch {
          // Gone: the page's process changed.
          pids = [];
        }
      }
      return bytes;
    },
  };
}
