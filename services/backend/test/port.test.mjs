import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';

import { binary, startBackend } from './backend.mjs';

test('a second back end on a port already taken refuses to start', async () => {
  const first = await startBackend();
  try {
    const second = spawn(binary, ['--settings', first.settingsFile], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    second.stderr.on('data', (d) => (output += d));
    const code = await new Promise((resolve) => second.once('exit', resolve));
    assert.notEqual(code, 0);
    assert.match(output, /cannot listen/);
    assert.equal((await fetch(first.url + '/healthz')).status, 200);
  } finally {
    await first.cleanup();
  }
});
