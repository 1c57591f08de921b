// One run each: the page's import (read, encoding, projection, classification, drawing
// and storing the layer) and GDAL's conversion of the same shapefile; then the project
// opened again until the layer is on the map. Beside the times, the web process's
// resident memory (before the import, its peak during it and what it keeps 30 s after
// the save), its CPU time over the import, the page's own steps (its "shp …" measures)
// and how long the project's map took to start before the import. BENCH_TRACE=1 adds
// the map's events, the page thread's stalls and the memory over time.
//
// The peak moves a lot from run to run: +1.13 to +1.77 GB over nine runs at load 6 to
// 106 on 16 cores; in eight of them it came before the layer was on the map, while the
// map's worker cuts its tiles and the layer is already being stored. With the storing
// left out, +1.04 to +1.16 GB (three runs). The engine's own memory-pressure handling
// (memory limits of 0.4 to 2 GB, checked every 0.5 to 1 s, the kill threshold off) did
// not lower it: +1.18 to +1.84 GB over nine runs; and in its six runs at load under 20
// the reopened project's map was ready after 5.1 to 8.0 s, against 1.9 to 2.4 s in the
// five runs without it. Of the peak, about 1 GB is gone within 10 s of the save; 30 s
// after it the process still holds +650 MB (the layer's four tiles at zoom 12 on the map,
// none in the tile cache): the collection in the page, the map worker's parsed copy and
// tile index, and the tiles' buckets.
//
// Without a GPU (this machine), the project's map opened before the import was ready
// after 11.6 to 14.6 s when the page was composited through software GL with the
// rasteriser on one thread, 2.7 to 7.2 s composited on the CPU with the rasteriser's
// threads (four and eight runs at load 1 to 8); the times of the import itself moved
// as much from run to run as between the two. The map fitted to the new layer in a
// flight was drawn after 10.1 to 17.7 s (eleven runs at load 1 to 8), fitted at once
// after 5.8 to 10.0 s (twelve runs at load 1 to 5).
//
// The save alone (the same layer again, the map idle) takes 1.5 to 2.4 s. During the
// import its writes wait for the page's thread, which the maps' frames hold (with the
// layer in view about 125 ms each here, 65 ms without its outline; the hidden survey
// map drew 39 frames beside the layer map's 41 in one run): in traced runs a look-up
// or the one small journal write waited 8 to 10 s, and the chunks were written in 2 to
// 3 s once the map was idle. In one probe of a project loaded as a new document after
// the home page (as this benchmark opened it before), every read of the layer database
// issued in the first 11 s came back together at 11.4 s while the project database
// answered within 2.5 s; opened by the page's own navigation, within 0.55 s.
//
// The maps then came to wait, before each frame, as long as the last one took with its
// painting into the page (which comes after the map's own call, in the page's rendering
// update). Side by side at load 2 to 3: stored after 14.3 and 18.1 s (26.6 and 32.2 s of
// CPU) against 28.4 s (62.6 s) without the wait; at load 1 to 2, 8.9 to 9.8 s (18 to 20
// s of CPU) against 16.0 s (37.6 s). The layer came on the map after 5.7 to 13.1 s over
// eight runs, and the reopened project had it drawn after 8 to 26 s, 4.5 s or so after it
// was handed to the map (the map's worker cutting it into tiles). The hidden survey map
// still draws as many frames as the one on screen (24 against 15 in one run): it follows
// the zoom in a one-second animation and fades its imagery in.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { launch, removeDirs } from '../../tests/e2e/lib/app.mjs';
import { startStandIns } from '../../tests/e2e/lib/standins.mjs';
import { signInWithSms } from '../../tests/e2e/lib/session.mjs';
import { until } from '../../tests/e2e/lib/page.mjs';
import { goTo } from '../../tests/e2e/lib/web.mjs';
import { mapInPage, openLayerSection, pickShapefile } from '../../tests/e2e/lib/map.mjs';

// In the page: calls `done` once, at the first frame of `m` after every tile of the
// layer's source has loaded with some of the layer drawn (the imagery may still come).
const WHEN_DRAWN = `const whenDrawn = (m, done) => {
    const drawn = () => {
      const cache = m.style?.sourceCaches?.['shp-importcells'];
      if (!cache || !m.isSourceLoaded('shp-importcells') || Object.keys(cache._tiles ?? {}).length === 0) return;
      if (m.queryRenderedFeatures({ layers: ['shp-import-fillcells'] }).length === 0) return;
      m.off('render', drawn);
      done();
    };
    m.on('render', drawn);
  };
`;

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
  const opening = Date.now();
  // Opened by the page's own navigation, as from the project list.
  await goTo(app, '/projectInfo?id=' + project);
  await openLayerSection(app);
  const firstOpen = (Date.now() - opening) / 1000;
  const memory = webProcessMemory(app.dirs.home);
  const rssBefore = memory.rss();
  let peak = rssBefore;
  const sampler = setInterval(() => (peak = Math.max(peak, memory.rss())), 100);
  await mapInPage(app, 'performance.clearMeasures(); performance.clearMarks(); performance.mark("bench start"); return true;');
  await mapInPage(app, WHEN_DRAWN + `const m = map.map(); const start = performance.now(); window.__benchEvents = [];
    const note = (name) => { if (!window.__benchEvents.some((e) => e[0] === name)) window.__benchEvents.push([name, performance.now() - start]); };
    m.on('sourcedata', (e) => { if (e.sourceId !== 'shp-importcells') return; if (e.sourceDataType === 'metadata') note('source data in the worker'); if (e.tile) note('first tile'); });
    m.on('idle', () => { if (m.getSource('shp-importcells')) note('idle'); });
    whenDrawn(m, () => note('layer drawn'));
    // The clock starts at the picked files (a click the panel was not ready for is retried).
    document.addEventListener('change', (e) => { if (e.target?.dataset?.testid === 'shp-file-input') window.__benchPicked ??= performance.now() - start; }, true);
    // The page's thread held for longer than 200 ms, when and how long.
    window.__benchStalls = []; let last = performance.now();
    window.__benchBeat = setInterval(() => { const t = performance.now(); if (t - last > 200) window.__benchStalls.push([last - start, t - last]); last = t; }, 20);
    return true;`);
  const trace = [];
  const tracer = process.env.BENCH_TRACE ? setInterval(() => trace.push([(Date.now() - t0) / 1000, memory.rss()]), 500) : null;
  const t0 = Date.now();
  const cpu0 = memory.cpu();
  await pickShapefile(app, ['shp', 'dbf', 'prj'].map((e) => cells + '.' + e));
  // Read and converted once the map has the layer's data; drawn once the map has
  // rendered it; imported once it is stored too (the message).
  await until(app, () => !!window.__quorvantMap.map().getSource('shp-importcells'), { timeout: 600000, interval: 100 });
  const readAt = (Date.now() - t0) / 1000;
  await until(app, () => window.__benchEvents.some((e) => e[0] === 'layer drawn'), { timeout: 600000, interval: 100 });
  const drawnAt = (Date.now() - t0) / 1000;
  const cpuDrawn = memory.cpu() - cpu0;
  await mapInPage(app, 'return map.idle(600000);');
  const idleAt = (Date.now() - t0) / 1000;
  const peakDrawn = peak;
  await until(app, () => [...document.querySelectorAll('[role="alert"]')].some((t) => /SHP 文件导入成功|失败/.test(t.textContent)), { timeout: 600000, interval: 100 });
  const pageAt = (Date.now() - t0) / 1000;
  const cpuStored = memory.cpu() - cpu0;
  clearInterval(sampler);
  // What the page keeps once its collector has had time (about 1 GB of the peak goes within 10 s).
  await new Promise((r) => setTimeout(r, 30000));
  const kept = memory.rss();
  const outcome = await mapInPage(app, `const s = map.map().getSource('shp-importcells'); return s ? s.serialize().data.features.length : 0;`);
  const messages = await mapInPage(app, `return [...document.querySelectorAll('[role="alert"]')].map((t) => t.textContent.trim());`);

  const importSteps = await steps(app);
  // From the page's clock start to the picked files: the retried clicks, not the import.
  const lag = (await mapInPage(app, 'return window.__benchPicked ?? 0;')) / 1000;
  const [read, drawn, idle, page] = [readAt - lag, drawnAt - lag, idleAt - lag, pageAt - lag];
  for (const s of Object.values(importSteps)) (s.from -= lag * 1000), (s.to -= lag * 1000);
  if (tracer) clearInterval(tracer);
  const mapEvents = await mapInPage(app, 'return window.__benchEvents;');
  const stalls = await mapInPage(app, 'clearInterval(window.__benchBeat); return window.__benchStalls;');

  // Opened again: from the project's page asked for to the whole layer on the map.
  await goTo(app, '/home');
  await mapInPage(app, 'performance.clearMeasures(); performance.clearMarks(); performance.mark("bench start"); return true;');
  const r0 = Date.now();
  await goTo(app, '/projectInfo?id=' + project);
  // The map is there once it has loaded, long before its layer: from then on its frames
  // are watched for the layer drawn.
  await until(app, () => !!window.__quorvantMap?.map(), { timeout: 150000, interval: 20 });
  await mapInPage(app, WHEN_DRAWN + `const since = performance.getEntriesByName('bench start')[0].startTime;
    whenDrawn(map.map(), () => (window.__benchReopenDrawn = performance.now() - since)); return true;`);
  await openLayerSection(app);
  const mapReady = (Date.now() - r0) / 1000;
  await until(app, () => window.__benchReopenDrawn !== undefined, { timeout: 600000, interval: 100 });
  const reopened = (await mapInPage(app, 'return window.__benchReopenDrawn;')) / 1000;
  const features = await mapInPage(app, `return map.map().getSource('shp-importcells')?.serialize().data.features.length ?? 0;`);
  const reopenSteps = await steps(app);

  const ratio = (t) => (t / gdal).toFixed(2);
  console.log(`load: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  console.log(`shapefile: 50,000 polygons, ${mb.toFixed(1)} MB .shp + .dbf`);
  console.log(`ogr2ogr -f GeoJSON -t_srs EPSG:4326: ${gdal.toFixed(2)} s`);
  console.log(`web view import, from the picked files (${outcome} features; ${messages.join(' / ')}):`);
  console.log(`  read and converted: ${read.toFixed(2)} s (${ratio(read)} x ogr2ogr)`);
  console.log(`  on the map:         ${drawn.toFixed(2)} s (${ratio(drawn)} x ogr2ogr; every tile of the layer drawn; the whole map, imagery included, idle after ${idle.toFixed(2)} s)`);
  console.log(`  stored:             ${page.toFixed(2)} s (${ratio(page)} x ogr2ogr)`);
  console.log(`reopened: layer drawn ${reopened.toFixed(2)} s after the project was asked for (${ratio(reopened)} x ogr2ogr; ${features} features; the whole map, imagery included, idle after ${mapReady.toFixed(2)} s)`);
  const rise = (p) => `+${((p - rssBefore) / 1e6).toFixed(0)} MB, ${((p - rssBefore) / 1e6 / mb).toFixed(1)} x the files`;
  console.log('steps of the import in the page (count, total, first start to last end after the pick):');
  printSteps(importSteps);
  if (tracer) {
    console.log('  map: ' + mapEvents.map(([n, t]) => `${n} ${(t / 1000 - lag).toFixed(2)} s`).join(', '));
    console.log('  page thread held: ' + stalls.map(([t, d]) => `${(t / 1000 - lag).toFixed(2)}+${(d / 1000).toFixed(2)}`).join(' '));
    console.log('  memory: ' + trace.map(([t, b]) => `${(t - lag).toFixed(1)}:${((b - rssBefore) / 1e6).toFixed(0)}`).join(' '));
  }
  console.log('steps of reopening:');
  printSteps(reopenSteps);
  console.log(`web process CPU time from the picked files (all its threads; steadier than the clock on a busy machine): ${cpuDrawn.toFixed(2)} s until on the map, ${cpuStored.toFixed(2)} s until stored`);
  console.log(`web process memory: ${(rssBefore / 1e6).toFixed(0)} MB before the import; peak ${(peakDrawn / 1e6).toFixed(0)} MB until on the map (${rise(peakDrawn)}), ${(peak / 1e6).toFixed(0)} MB until stored (${rise(peak)}); 30 s later ${(kept / 1e6).toFixed(0)} MB (${rise(kept)})`);
  console.log(`the project's map, opened before the import: ready after ${firstOpen.toFixed(2)} s`);
} finally {
  await app.close().catch(() => undefined);
  removeDirs(app.dirs);
  await services.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}

// The page's "shp …" measures since the mark "bench start", summed per name.
function steps(app) {
  return mapInPage(
    app,
    `const start = performance.getEntriesByName('bench start')[0]?.startTime ?? 0;
     const out = {};
     for (const m of performance.getEntriesByType('measure')) {
       if (!m.name.startsWith('shp ')) continue;
       const s = (out[m.name] ??= { count: 0, total: 0, from: Infinity, to: 0 });
       s.count++;
       s.total += m.duration;
       s.from = Math.min(s.from, m.startTime - start);
       s.to = Math.max(s.to, m.startTime + m.duration - start);
     }
     return out;`,
  );
}

function printSteps(found) {
  const rows = Object.entries(found).sort((a, b) => a[1].from - b[1].from);
  for (const [name, s] of rows) {
    const seconds = (ms) => (ms / 1000).toFixed(2);
    console.log(`  ${name.slice(4).padEnd(20)} ${String(s.count).padStart(4)}  ${seconds(s.total).padStart(6)} s  ${seconds(s.from)}-${seconds(s.to)} s`);
  }
}

// Resident memory and CPU time of the web engine's page process of this run (the one
// whose HOME is the run's own), read from /proc.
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
    // User and system time of all its threads, in seconds (/proc counts in 1/100 s).
    cpu() {
      if (pids.length === 0) pids = mine();
      let ticks = 0;
      for (const pid of pids) {
        try {
          const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
          ticks = Math.max(ticks, Number(fields[11]) + Number(fields[12]));
        } catch {
          pids = [];
        }
      }
      return ticks / 100;
    },
  };
}
