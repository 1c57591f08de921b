// One run each: the page's import (read, encoding, projection, classification, drawing
// and storing the layer) and GDAL's conversion of the same shapefile.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { launch, removeDirs } from '../../tests/e2e/lib/app.mjs';
import { startStandIns } from '../../tests/e2e/lib/standins.mjs';
import { signInWithSms } from '../../tests/e2e/lib/session.mjs';
import { until } from '../../tests/e2e/lib/page.mjs';
import { openRoute } from '../../tests/e2e/lib/web.mjs';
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
  const t0 = Date.now();
  await pickShapefile(app, ['shp', 'dbf', 'prj'].map((e) => cells + '.' + e));
  // Drawn once the map has the layer; imported once it is stored too (the message).
  await until(app, () => !!window.__quorvantMap.map().getSource('shp-importcells'), { timeout: 600000, interval: 200 });
  const drawn = (Date.now() - t0) / 1000;
  await until(app, () => [...document.querySelectorAll('[role="alert"]')].some((t) => /SHP 文件导入成功|失败/.test(t.textContent)), { timeout: 600000, interval: 200 });
  const page = (Date.now() - t0) / 1000;
  const outcome = await mapInPage(app, `const s = map.map().getSource('shp-importcells'); return s ? s.serialize().data.features.length : 0;`);
  console.log(`shapefile: 50,000 polygons, ${mb.toFixed(1)} MB .shp + .dbf`);
  console.log(`web view import: ${page.toFixed(2)} s (${outcome} features; on the map after ${drawn.toFixed(2)} s, the rest is storing the layer)`);
  console.log(`ogr2ogr -f GeoJSON -t_srs EPSG:4326: ${gdal.toFixed(2)} s`);
  console.log(`ratio web view / ogr2ogr: ${(page / gdal).toFixed(2)}`);
} finally {
  await app.close().catch(() => undefined);
  removeDirs(app.dirs);
  await services.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
