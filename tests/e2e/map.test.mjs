// The layer-making section end to end in the real window: imagery from the stand-in
// tile service, tiles filed in the application cache folder while panning, settings
// stored with the project, a tile layer added from a QR code; then the program again
// with the tile service stopped, drawing the same view from the cache.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { launch, removeDirs } from './lib/app.mjs';
import { startStandIns } from './lib/standins.mjs';
import { signInWithSms } from './lib/session.mjs';
import { clickText, until } from './lib/page.mjs';
import { openRoute } from './lib/web.mjs';
import { mapInPage, openLayerSection, tileFiles, viewColours } from './lib/map.mjs';

const run = promisify(execFile);
const PHONE = '13800000003'; // 王芳, 组长 of the seeded company
const FOLDER = '127_0_0_1_base_v1_w';

describe('layer-making map in the real window', () => {
  let services;
  let app;
  let dirs;
  let PROJECT;

  before(async () => {
    services = await startStandIns('map');
  });
  after(async () => {
    await app?.close().catch(() => undefined);
    await services?.close();
    if (dirs) removeDirs(dirs);
  });

  const cacheDir = () => path.join(dirs.data, 'com.varnel.app', FOLDER);
  const inMap = (body, ...args) => mapInPage(app, body, ...args);

  async function start() {
    app = await launch({ name: 'map', dirs, settings: services.shellSettings, keepDirs: true });
    dirs = app.dirs;
  }

  test('the section shows imagery from the tile service and files every tile it draws', async () => {
    await start();
    await signInWithSms(app, services, PHONE);
    PROJECT = await inMap(`return window.__quorvantData.daos.projectDao.createFromObject({ name: '地图测试项目' }).then((r) => r.id);`);
    await openRoute(app, '/projectInfo?id=' + PROJECT);
    await openLayerSection(app);
    const camera = await inMap('return map.camera();');
    assert.deepEqual({ ...camera, center: camera.center.map((v) => v.toFixed(4)) }, { zoom: 12, center: ['102.8329', '24.8801'], bearing: 0 });
    // 559082264.028 / 4096 = 136,494.69, grouped as the user's locale groups digits.
    const [scale, expected] = await inMap(`return [document.querySelector('[data-testid="map-scale"]').textContent.trim(), '比例 1:' + (136495).toLocaleString()];`);
    assert.equal(scale, expected);
    const ids = await inMap('return map.layerIds();');
    assert.deepEqual(ids.slice(0, 3), ['basemap', 'labels', 'draw']);
    assert.ok(ids.includes('boundary-labels') && ids.includes('draw-screenshot'));

    await inMap('map.map().jumpTo({ center: [102.8329, 24.8801], zoom: 15 }); return map.idle();');
    await until(app, () => window.__quorvantMap.map().areTilesLoaded(), { timeout: 30000 });
    const colours = await viewColours(app);
    assert.ok(colours.distinct > 50, `imagery drawn (${colours.distinct} colours)`);
    await app.screenshot('map-online');

    // Tiles are filed after they are drawn, through the shell: on a loaded machine that lags.
    let before = tileFiles(cacheDir());
    const filed = (files, kind) => files.some((f) => new RegExp(`^${kind}_15_\\d+_\\d+\\.webp$`).test(f));
    for (const end = Date.now() + 30000; !(filed(before, 'img') && filed(before, 'cia')) && Date.now() < end; before = tileFiles(cacheDir())) await new Promise((r) => setTimeout(r, 250));
    assert.ok(filed(before, 'img'), 'imagery tiles filed as img_z_x_y.webp');
    assert.ok(filed(before, 'cia'), 'annotation tiles filed as cia_z_x_y.webp');
    for (let i = 0; i < 4; i++) await inMap('map.map().panBy([300, 0], { duration: 0 }); return map.idle();');
    await until(app, () => window.__quorvantMap.map().areTilesLoaded(), { timeout: 30000 });
    await new Promise((r) => setTimeout(r, 1500));
    const after_ = tileFiles(cacheDir());
    assert.ok(after_.length > before.length, `panning filed more tiles (${before.length} -> ${after_.length})`);
    assert.ok(after_.every((f) => /^(img|cia)_\d+_\d+_\d+\.webp$/.test(f)), after_.join(' '));
    // Back to the first view, for the offline run.
    await inMap('map.map().jumpTo({ center: [102.8329, 24.8801], zoom: 15 }); return map.idle();');
    await until(app, () => window.__quorvantMap.map().areTilesLoaded(), { timeout: 30000 });
  });

  test('settings confirmed in the dialog are applied and stored with the project', async () => {
    await inMap(`map.openDialog('settings'); return true;`);
    await until(app, () => !!document.querySelector('[data-testid="settings-dialog"]'));
    await clickText(app, '亩', { within: '[data-testid="settings-dialog"]' });
    await clickText(app, '万元', { within: '[data-testid="settings-dialog"]' });
    const decimals = await app.find('[data-testid="settings-areaDecimal"]');
    await app.execute(`document.querySelector('[data-testid="settings-areaDecimal"]').value = ''; return true;`);
    await app.type(decimals, '9');
    await app.type(await app.find('[data-testid="settings-zoneCode"]'), '530102001001GB00001');
    await app.screenshot('map-settings');
    await clickText(app, '确定', { within: '[data-testid="settings-dialog"]' });
    await until(app, () => !document.querySelector('[data-testid="settings-dialog"]'));
    const applied = await inMap('return map.mapSetting();');
    assert.equal(applied.areaUnit, 'mu');
    assert.equal(applied.areaDecimal, 6, 'typed 9 decimals are kept at 6');
    assert.equal(applied.moneyUnit, 'tenThousand');
    assert.equal(applied.zoneCode, '530102001001GB00001');
    let record = null;
    for (let i = 0; i < 50 && !record; i++) {
      record = await inMap('return window.__quorvantData.daos.projectGeoJsonDao.findByProjectId(arguments[0], true).then((r) => (r ? r.mapSetting : null));', PROJECT);
      if (!record) await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(record, applied, 'the record is created with the settings');
  });

  test('a tile layer read from a QR code is added and its tiles show', async () => {
    const { url: tilesUrl, token } = services.settings.tiles;
    const b64 = (s) => Buffer.from(s).toString('base64url');
    const host = new URL(tilesUrl).host;
    const payload = `qv://layer?hn=${b64(host)}&na=${b64('二维码影像')}&ul=${b64(`/base/v1/img/{$z}/{$x}/{$y}>tmsIds=qr&format=webp&token=${token}`)}&pt=80`;
    const png = path.join(dirs.root, 'layer-qr.png');
    await run('qrencode', ['-o', png, '-s', '6', '-m', '4', payload]);
    const dataUrl = 'data:image/png;base64,' + fs.readFileSync(png).toString('base64');
    await inMap('return map.setQrImage(arguments[0]).then(() => true);', dataUrl);
    await inMap(`document.querySelector('[data-testid="layer-row"][data-row-id="1"]').click(); return true;`);
    // The popup stays invisible until it is placed beside its row.
    await until(app, () => {
      const popup = document.querySelector('[data-testid="image-layer-selector"]');
      return !!popup && getComputedStyle(popup).visibility === 'visible';
    });
    await clickText(app, '识别二维码', { within: '[data-testid="image-layer-selector"]' });
    await until(app, () => [...document.querySelectorAll('[data-testid="image-layer-item"]')].some((b) => b.textContent.includes('二维码影像')));
    await until(app, () => (window.__quorvantMap.map().getStyle().sources.xintu.tiles || [])[0].includes('tmsIds=qr'), { timeout: 10000 });
    await inMap('return map.idle();');
    await until(app, () => window.__quorvantMap.map().areTilesLoaded(), { timeout: 30000 });
    await app.screenshot('map-qr-layer');
    assert.ok((await viewColours(app)).distinct > 50, 'the QR layer draws imagery');
    const qrFolder = path.join(dirs.data, 'com.varnel.app', '127_0_0_1_base_v1_qr');
    assert.ok(tileFiles(qrFolder).length > 0, 'its tiles go to a folder of their own');
    // Choosing the built-in imagery again swaps the source back, closes the popup and stores the list.
    await inMap(`[...document.querySelectorAll('[data-testid="image-layer-item"]')].find((b) => b.textContent.includes('Pellumo影像')).click(); return true;`);
    await until(app, () => !document.querySelector('[data-testid="image-layer-selector"]'));
    await until(app, () => (window.__quorvantMap.map().getStyle().sources.xintu.tiles || [])[0].includes('tmsIds=w'), { timeout: 10000 });
    await inMap('return map.idle();');
    await until(app, () => window.__quorvantMap.map().areTilesLoaded(), { timeout: 30000 });
    await app.screenshot('map-builtin-again');
    assert.ok((await viewColours(app)).distinct > 50, 'the built-in imagery draws again');
    let items = null;
    for (let i = 0; i < 50 && !items; i++) {
      items = await inMap('return window.__quorvantData.daos.layerInfoDao.getLayerItemsByProjectId(arguments[0]).then((r) => (r[0] ? r[0].layerItems : null));', PROJECT);
      if (!items) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(items, 'the list is stored');
    assert.equal(items.length, 1);
    assert.equal(items[0].label, '二维码影像');
  });

  test('with the tile service stopped, the next run draws the view from the cache and keeps the settings', async () => {
    const filed = tileFiles(cacheDir()).length;
    await app.close();
    app = null;
    await services.stopService('webhost');
    await start();
    await openRoute(app, '/projectInfo?id=' + PROJECT);
    await openLayerSection(app);
    // The record is read after the map has loaded, behind the opening of the databases.
    let setting = null;
    await until(app, () => window.__quorvantMap.recordLoaded(), { timeout: 60000 });
    setting = await inMap('return map.mapSetting();');
    assert.equal(setting.areaUnit, 'mu');
    assert.equal(setting.zoneCode, '530102001001GB00001');

    await inMap('map.map().jumpTo({ center: [102.8329, 24.8801], zoom: 15 }); return map.idle();');
    await until(app, () => window.__quorvantMap.tileCache().isOffline, { timeout: 20000 });
    await new Promise((r) => setTimeout(r, 3000));
    await inMap('return map.idle();');
    await app.screenshot('map-offline-cached');
    const cached = await viewColours(app);
    assert.ok(cached.distinct > 50, `the cached imagery is drawn (${cached.distinct} colours)`);
    assert.ok(cached.placeholderShare < 0.2, `little of the seen view is placeholder (${cached.placeholderShare})`);

    // Far away, nothing was ever seen: the placeholder tile.
    await inMap('map.map().jumpTo({ center: [100.5, 26.5], zoom: 14 }); return map.idle();');
    await new Promise((r) => setTimeout(r, 3000));
    await inMap('return map.idle();');
    await app.screenshot('map-offline-unseen');
    const unseen = await viewColours(app);
    assert.ok(unseen.placeholderShare > 0.5, `unseen tiles show the placeholder (${unseen.placeholderShare})`);
    assert.equal(tileFiles(cacheDir()).length, filed, 'no placeholder is filed');
  });
});
