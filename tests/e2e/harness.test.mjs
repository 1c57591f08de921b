// The harness itself: a page error fails the test during which it came, by name.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));

test('a page error fails the test during which it came, and names it', async () => {
  const fixture = path.join(here, 'fixtures/page-errors.mjs');
  // A test runner of its own: under this one's, the child would report to it instead.
  const { NODE_TEST_CONTEXT: _, ...env } = process.env;
  const run = await promisify(execFile)(process.execPath, ['--test', '--test-reporter=tap', fixture], { env, maxBuffer: 1 << 24 }).catch((err) => err);
  const tap = run.stdout;
  const result = (name) => new RegExp(`^\\s*(not ok|ok) \\d+ - ${name}$`, 'm').exec(tap)?.[1];
  assert.deepEqual(
    [
      'a quiet test before',
      'a test whose page rejects a promise unhandled',
      'a test whose page throws uncaught',
      'a test that takes the error it causes',
      'a quiet test after',
    ].map((name) => [name, result(name)]),
    [
      ['a quiet test before', 'ok'],
      ['a test whose page rejects a promise unhandled', 'not ok'],
      ['a test whose page throws uncaught', 'not ok'],
      ['a test that takes the error it causes', 'ok'],
      ['a quiet test after', 'ok'],
    ],
    tap,
  );
  assert.match(tap, /the page failed during "a test whose page rejects a promise unhandled":\s+Unhandled Promise Rejection: Error: rejected on purpose/);
  assert.match(tap, /the page failed during "a test whose page throws uncaught":\s+.*Error: thrown on purpose/);
  // What came after the last test fails the closing hook.
  assert.match(tap, /the page failed after the last test:\s+Unhandled Promise Rejection: Error: after the tests/);
  assert.equal(run.code, 1);
});
