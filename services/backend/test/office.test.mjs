// The online office editor's token comes from the back end, per signed-in user.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { api, PHONES, signIn, startBackend } from './backend.mjs';

let b;
before(async () => { b = await startBackend(); });
after(async () => { await b?.cleanup(); });

test('a signed-in user gets a fresh editor token and the document id; nobody else does', async () => {
  const user = await signIn(b, PHONES.surveyor);
  const first = await api(b, 'GET', '/v1/office/token', { token: user.token });
  assert.equal(first.status, 200);
  assert.equal(first.body.code, 1);
  assert.match(first.body.data.token, /^[0-9a-f]{32}$/);
  assert.equal(first.body.data.fileId, '8');
  assert.equal(first.headers.get('cache-control'), 'no-store');
  const second = await api(b, 'GET', '/v1/office/token', { token: user.token });
  assert.notEqual(second.body.data.token, first.body.data.token);

  for (const token of [undefined, 'not-a-token']) {
    const refused = await api(b, 'GET', '/v1/office/token', { token });
    assert.equal(refused.status, 401);
    assert.equal(refused.body.data, undefined);
  }
});
