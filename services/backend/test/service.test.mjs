import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { freePort } from '../../../tests/lib/ports.mjs';
import { top } from './backend.mjs';

const script = path.join(top, 'services/backend/service.sh');

test('service.sh starts the back end in the background, reports it and stops it', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-backend-svc-'));
  const port = await freePort();
  const settings = path.join(dir, 'conf', 'settings.json');
  fs.mkdirSync(path.dirname(settings));
  fs.writeFileSync(settings, JSON.stringify({
    dataDir: '../data', backend: { host: '127.0.0.1', port, testMode: false, publicKeyFile: '../native/public.pem' },
  }));
  const run = (action) => spawnSync(script, [action, settings], { encoding: 'utf8' });
  try {
    execFileSync(script, ['start', settings]);
    // start returns once the service answers
    assert.equal((await fetch(`http://127.0.0.1:${port}/healthz`)).status, 200);
    const data = path.join(dir, 'data/backend');
    assert.ok(fs.existsSync(path.join(data, 'backend.pid')));
    assert.ok(fs.existsSync(path.join(data, 'backend.db')));
    assert.match(fs.readFileSync(path.join(dir, 'native/public.pem'), 'utf8'), /BEGIN PUBLIC KEY/);
    assert.equal(run('status').status, 0);
    assert.match(run('start').stdout, /already running/);
    const key = fs.readFileSync(path.join(data, 'keys/private.pem'), 'utf8');

    assert.equal(run('stop').status, 0);
    assert.equal(run('status').status, 3);
    assert.ok(!fs.existsSync(path.join(data, 'backend.pid')));
    await assert.rejects(fetch(`http://127.0.0.1:${port}/healthz`));

    execFileSync(script, ['start', settings]);
    assert.equal(fs.readFileSync(path.join(data, 'keys/private.pem'), 'utf8'), key, 'the key pair is kept');
    assert.match(fs.readFileSync(path.join(data, 'backend.log'), 'utf8'), /stopped/);
  } finally {
    run('stop');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
