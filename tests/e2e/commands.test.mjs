// The application's commands called from a page of the real window: one call of
// each result kind, an argument error and a name that is no command. The program
// runs from a folder of its own with the recording stand-in of the native library
// beside it, so the forwarding commands answer what reached the library.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appPaths, launch } from './lib/app.mjs';

const buildDir = process.env.QUORVANT_BUILD_DIR ?? path.join(appPaths.top, 'out/build');
const fakeLibrary = path.join(buildDir, 'shell/tests/support/full/libmorvek.so');
const automation = process.env.QUORVANT_AUTOMATION_BINARY ?? appPaths.automation;
const missing = [automation, fakeLibrary].filter((f) => !fs.existsSync(f));

describe('commands from the page', { skip: missing.length ? `not built: ${missing.join(', ')}` : false }, () => {
  let app;
  let folder;
  before(async () => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvant-commands-'));
    const binary = path.join(folder, 'quorvant-automation');
    fs.copyFileSync(automation, binary);
    fs.chmodSync(binary, 0o755);
    fs.copyFileSync(fakeLibrary, path.join(folder, 'libmorvek.so'));
    app = await launch({ name: 'commands', binary, env: { BUILD_NUMBER: '42' } });
  });
  after(async () => {
    await app?.close();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  test('a text result arrives as the text the library returned', async () => {
    const text = await app.invoke('id_card_ocr', { szBase64Front: 'RlJPTlQ=', szBase64Back: 'QkFDSw==' });
    assert.equal(text, 'id_card_ocr("RlJPTlQ=", "QkFDSw==")');
    const shp = await app.invoke('read_shp', { szFilePath: '/data/宗地.shp' });
    assert.equal(shp, 'read_shp("/data/宗地.shp", 4236)');
  });

  test('flag, double and none results', async () => {
    assert.equal(await app.invoke('upload_file', { szObjectName: 'varnel/u1/2026-12-16/a.png', szFileContent: 'QUJD' }), true);
    assert.equal(await app.invoke('is_debug', {}), false);
    assert.equal(await app.invoke('is_android', { ignored: 1 }), false);
    const scale = await app.invoke('geometry_range_to_scale', { szGeoJson: '{}', nWidth: 800, nHeight: 600, nOffset: 10 });
    assert.equal(scale, 0.5);
    assert.equal(await app.invoke('add_proj_search_path', { szPath: '/usr/share/proj' }), null);
  });

  test('the two records, keys in their order', async () => {
    const keys = await app.executeAsync(`const done = arguments[0];
      Promise.all([window.__quorvant.invoke('get_app_version', {}), window.__quorvant.invoke('get_device_info', {})])
        .then(([app, device]) => done({ app, appKeys: Object.keys(app), device, deviceKeys: Object.keys(device) }),
              (e) => done({ error: String(e) }));`);
    assert.deepEqual(keys.app, { version: '1.1.3', build_number: '42', platform: 'windows' });
    assert.deepEqual(keys.appKeys, ['version', 'build_number', 'platform']);
    assert.deepEqual(keys.deviceKeys, ['uuid', 'hostname', 'os_type', 'version', 'build_number']);
    assert.match(keys.device.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(keys.device.os_type, 'windows');
    assert.equal(keys.device.build_number, '42');
  });

  test('an ill-typed argument fails with its message before the library is called', async () => {
    const r = await app.invokeRaw('read_shp', { szFilePath: '/a.shp', nEpsg: '4326' });
    assert.deepEqual(r, {
      ok: false,
      value: 'invalid args `nEpsg` for command `read_shp`: invalid type: string "4326", expected i32',
    });
    const nul = await app.invokeRaw('id_card_ocr', { szBase64Front: 'a\u0000b', szBase64Back: '' });
    assert.deepEqual(nul, { ok: false, value: null });
  });

  test('a name that is no command fails with the not-found text', async () => {
    for (const name of ['is_debug ', 'IS_DEBUG', 'get_app_versio']) {
      const r = await app.invokeRaw(name, {});
      assert.deepEqual(r, { ok: false, value: `Command ${name} not found` });
    }
  });
});
