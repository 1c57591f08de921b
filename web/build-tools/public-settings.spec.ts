import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { pickPublicSettings, readPublicSettings, settingsFilePath } from './public-settings';
import { OSS_BASE_URL, mergeLaunchSettings, ossUrl, settings } from '../lib/webshell/settings';

const full = {
  backend: { url: 'http://127.0.0.1:9001', host: '127.0.0.1', port: 9001, publicKeyFile: 'k/public.pem' },
  documentDatabase: { url: 'http://127.0.0.1:9002', internalPort: 9003 },
  objectStore: {
    publicBase: 'http://127.0.0.1:9004/oss',
    writeBase: 'http://127.0.0.1:9004/oss/',
    writeUser: 'writer',
    writePassword: 'secret-write-password'
  },
  staticHost: { url: 'http://127.0.0.1:9004/static/' },
  tiles: { url: 'http://127.0.0.1:9004/tiles/', token: 'tile-token' },
  localDatabase: { password: 'db-pass' },
  officeEditor: { appId: 'app-1', sdkUrl: 'http://h/static/office/sdk.js' }
};

describe('public settings', () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvant-settings-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('copies only what the page needs and ends base addresses with "/"', () => {
    expect(pickPublicSettings(full)).toEqual({
      backendUrl: 'http://127.0.0.1:9001',
      documentDatabaseUrl: 'http://127.0.0.1:9002/',
      ossBaseUrl: 'http://127.0.0.1:9004/oss/',
      staticHostUrl: 'http://127.0.0.1:9004/static/',
      tilesUrl: 'http://127.0.0.1:9004/tiles/',
      tilesToken: 'tile-token',
      officeEditorAppId: 'app-1',
      officeEditorSdkUrl: 'http://h/static/office/sdk.js',
      localDatabasePassword: 'db-pass'
    });
    const text = JSON.stringify(pickPublicSettings(full));
    for (const secret of ['writer', 'secret-write-password', 'public.pem', 'writeBase']) {
      expect(text).not.toContain(secret);
    }
  });

  it('gives empty texts for missing sections', () => {
    expect(Object.values(pickPublicSettings({}))).toEqual(Array(9).fill(''));
  });

  it('reads QUORVANT_SETTINGS when set, else ./settings.json', () => {
    expect(settingsFilePath({ QUORVANT_SETTINGS: '/x/s.json' }, '/repo')).toBe('/x/s.json');
    expect(settingsFilePath({ QUORVANT_SETTINGS: 'rel/s.json' }, '/repo')).toBe('/repo/rel/s.json');
    expect(settingsFilePath({}, '/repo')).toBe('/repo/settings.json');
  });

  it('names the file when it cannot be read', () => {
    const bad = join(dir, 'bad.json');
    writeFileSync(bad, '{ not json');
    expect(() => readPublicSettings(bad)).toThrow(bad);
    const list = join(dir, 'list.json');
    writeFileSync(list, '[1]');
    expect(() => readPublicSettings(list)).toThrow('does not hold a JSON object');
  });

  it('reaches the web UI from the settings file of the build, all on loopback', () => {
    const built = readPublicSettings(settingsFilePath());
    expect(settings).toEqual(built);
    for (const url of [settings.backendUrl, settings.documentDatabaseUrl, settings.ossBaseUrl, settings.staticHostUrl, settings.tilesUrl]) {
      expect(new URL(url).hostname).toBe('127.0.0.1');
    }
    expect(OSS_BASE_URL.endsWith('/')).toBe(true);
    expect(ossUrl('varnel/u1/2026-01-01/a.png')).toBe(OSS_BASE_URL + 'varnel/u1/2026-01-01/a.png');
  });

  it("takes the launch's texts over the built values and ignores anything else", () => {
    const base = pickPublicSettings(full);
    expect(mergeLaunchSettings(base, { backendUrl: 'http://127.0.0.1:1', tilesToken: 7, extra: 'x' })).toEqual({
      ...base,
      backendUrl: 'http://127.0.0.1:1'
    });
    for (const launch of [undefined, null, 'text', 42]) expect(mergeLaunchSettings(base, launch)).toEqual(base);
  });
});
