// The document database through its gateway, with real PouchDB replication.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import http2 from 'node:http2';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { freePorts } from '../../../tests/lib/ports.mjs';
import { until } from '../../../tests/lib/poll.mjs';

const require = createRequire(import.meta.url);
const PouchDB = require('pouchdb-node').plugin(require('pouchdb-adapter-memory'));
const here = path.dirname(fileURLToPath(import.meta.url));
const serviceSh = path.join(here, '..', 'service.sh');

// Test double of the back end's GET /users/profile: token -> user.
const projects = { access: { name: '组长', power: { 项目: { read: true, modify: true, add: true, del: true } } } };
const users = {
  'token-a1': { uid: 11, nickname: 'a1', companyId: 1001, ...projects },
  'token-a2': { uid: 12, nickname: 'a2', companyId: 1001, ...projects },
  'token-b1': { uid: 21, nickname: 'b1', companyId: 2002, ...projects },
  'token-nocompany': { uid: 31, nickname: 'x', companyId: null },
};
const ORIGIN = 'http://127.0.0.1:9';

let tmp, settingsFile, base, tlsPort, profileServer, profileCalls = 0;
const openDbs = [];

// Asynchronous, so that the client side sees the server's sockets close during a restart.
async function svc(action) {
  const { stdout } = await promisify(execFile)('bash', [serviceSh, action, settingsFile], { encoding: 'utf8' });
  return stdout;
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'docdb-test-'));
  const [dbPort, backendPort, securePort] = await freePorts(3);
  tlsPort = securePort;
  profileServer = http.createServer((req, res) => {
    profileCalls++;
    const user = users[req.headers.authorization];
    res.setHeader('Content-Type', 'application/json');
    if (req.headers.authorization === 'token-broken') {
      res.statusCode = 500;
      return res.end('{}');
    }
    if (req.url !== '/users/profile' || !user) {
      res.statusCode = 401;
      return res.end(JSON.stringify({ code: 401, msg: 'token invalid' }));
    }
    res.end(JSON.stringify({ code: 1, msg: 'ok', data: user }));
  });
  await new Promise((r) => profileServer.listen(backendPort, '127.0.0.1', r));
  settingsFile = path.join(tmp, 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify({
    dataDir: 'data',
    cors: { allowedOrigins: ['quorvant://localhost', ORIGIN] },
    backend: { url: `http://127.0.0.1:${backendPort}` },
    documentDatabase: {
      url: `https://127.0.0.1:${tlsPort}/`, host: '127.0.0.1', port: dbPort, tlsPort,
      certificateFile: 'tls/cert.pem', keyFile: 'tls/key.pem',
    },
  }));
  base = `http://127.0.0.1:${dbPort}/`;
  await svc('start');
});

after(async () => {
  await Promise.all(openDbs.map((db) => db.close().catch(() => {})));
  try { await svc('stop'); } catch {}
  profileServer?.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

function remote(name, token) {
  const db = new PouchDB(base + name, {
    fetch: (url, opts) => {
      if (token) opts.headers.set('Authorization', token);
      return PouchDB.fetch(url, opts);
    },
  });
  openDbs.push(db);
  return db;
}
let localSeq = 0;
function local() {
  const db = new PouchDB('local-' + (++localSeq), { adapter: 'memory' });
  openDbs.push(db);
  return db;
}
const get = (url, headers = {}, method = 'GET') => fetch(url, { method, headers });

test('start from an empty data folder reports healthy', async () => {
  assert.match(await svc('status'), /running/);
  assert.ok(fs.existsSync(path.join(tmp, 'data', 'docdb', 'docdb.pid')));
});

test('tokens: missing or bad token is 401, a user without company 403, back end failing 503', async () => {
  const cases = [
    [{}, 401],
    [{ Authorization: 'nope' }, 401],
    [{ Authorization: 'Bearer token-a1' }, 401],
    [{ Authorization: 'token-nocompany' }, 403],
    [{ Authorization: 'token-broken' }, 503],
    [{ Authorization: 'token-a1' }, 200],
  ];
  for (const [headers, status] of cases) {
    const r = await get(base + 'varnel_project', headers);
    assert.equal(r.status, status, JSON.stringify(headers));
  }
  const before = profileCalls;
  for (let i = 0; i < 5; i++) await get(base + 'varnel_project', { Authorization: 'token-a1' });
  assert.equal(profileCalls, before, 'a good token is remembered briefly');
  // A new token's first requests arrive together (ten databases at sign-in): one lookup.
  users['token-a3'] = { uid: 13, companyId: 1001 };
  await Promise.all(Array.from({ length: 10 }, () => get(base + 'varnel_layer', { Authorization: 'token-a3' })));
  assert.equal(profileCalls, before + 1);
});

test('CORS: preflight and replies for allowed origins only', async () => {
  const pre = await fetch(base + 'varnel_project/_bulk_docs', {
    method: 'OPTIONS',
    headers: { Origin: ORIGIN, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type,x-extra' },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers.get('access-control-allow-origin'), ORIGIN);
  assert.match(pre.headers.get('access-control-allow-headers'), /Authorization/);
  assert.match(pre.headers.get('access-control-allow-headers'), /Content-Type/);
  assert.match(pre.headers.get('access-control-allow-headers'), /x-extra/);
  assert.match(pre.headers.get('access-control-allow-methods'), /PUT/);
  const r = await get(base + 'varnel_project', { Origin: ORIGIN, Authorization: 'token-a1' });
  assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN);
  const denied401 = await get(base + 'varnel_project', { Origin: ORIGIN });
  assert.equal(denied401.status, 401);
  assert.equal(denied401.headers.get('access-control-allow-origin'), ORIGIN, 'the page can read a 401');
  const other = await get(base + 'varnel_project', { Origin: 'http://evil.example', Authorization: 'token-a1' });
  assert.equal(other.headers.get('access-control-allow-origin'), null);
  const badPre = await fetch(base + 'varnel_project', { method: 'OPTIONS', headers: { Origin: 'http://evil.example', 'Access-Control-Request-Method': 'PUT' } });
  assert.equal(badPre.headers.get('access-control-allow-origin'), null);
});

test('only the replicated databases and replication operations are reachable', async () => {
  const auth = { Authorization: 'token-a1' };
  const cases = [
    ['GET', '_all_dbs', 404],
    ['GET', '_config', 404],
    ['GET', '_utils/', 404],
    ['GET', 'varnel_projectshpgeojson', 404],
    ['GET', 'c1001__varnel_project', 404],
    ['GET', 'pouch__all_dbs__', 404],
    ['DELETE', 'varnel_project', 403],
    ['PUT', 'varnel_project', 412],
    ['GET', 'varnel_project/_design/x', 403],
    ['GET', 'varnel_project/_design%2Fx', 403],
    ['POST', 'varnel_project/_temp_view', 403],
    ['GET', 'varnel_project/_changes?filter=app%2Fby', 403],
    ['GET', 'varnel_project/_security', 403],
    ['GET', 'varnel_project/_changes?filter=_doc_ids&doc_ids=%5B%5D', 200],
    ['GET', 'varnel_audit/_all_docs', 200],
  ];
  for (const [method, p, status] of cases) {
    const r = await get(base + p, auth, method);
    assert.equal(r.status, status, `${method} ${p}`);
  }
  const ddoc = await fetch(base + 'varnel_project/_bulk_docs', {
    method: 'POST', headers: { ...auth, 'Content-Type': 'application/json' },
    body: JSON.stringify({ docs: [{ _id: '_design/x', views: {} }] }),
  });
  assert.equal(ddoc.status, 403);
  const all = await (await get(base + 'varnel_project/_all_docs', auth)).json();
  assert.ok(!all.rows.some((r) => r.id.startsWith('_design')), 'nothing stored');
});

// The web view's replication sends its bulk requests as PUT standing for POST: they are
// taken as those POSTs, checks included, and no other request is translated.
test('a PUT standing for a bulk POST is that POST, and nothing else is translated', async () => {
  const json = { Authorization: 'token-a1', 'Content-Type': 'application/json', 'X-HTTP-Method-Override': 'POST' };
  const send = (p, body) => fetch(base + p, { method: 'PUT', headers: json, body: JSON.stringify(body) });
  const id = 'override_' + Date.now();
  const written = await send('varnel_audit/_bulk_docs', { docs: [{ _id: id, _rev: '1-abc', n: 1 }], new_edits: false });
  assert.equal(written.status, 201);
  assert.deepEqual(await (await send('varnel_audit/_revs_diff', { [id]: ['1-abc', '2-def'] })).json(), { [id]: { missing: ['2-def'] } });
  const got = await (await send('varnel_audit/_bulk_get', { docs: [{ id, rev: '1-abc' }] })).json();
  assert.equal(got.results[0].docs[0].ok.n, 1);
  const keyed = await (await send('varnel_audit/_all_docs', { keys: [id] })).json();
  assert.equal(keyed.rows[0].id, id);
  // The checks hold as for POST: a design document is refused.
  assert.equal((await send('varnel_audit/_bulk_docs', { docs: [{ _id: '_design/x', _rev: '1-abc' }], new_edits: false })).status, 403);
  // Anywhere else the PUT stays a PUT.
  const doc = await send('varnel_audit/' + id + '_put', { n: 2 });
  assert.equal(doc.status, 201);
  assert.equal((await (await get(base + 'varnel_audit/' + id + '_put', { Authorization: 'token-a1' })).json()).n, 2);
});

test('live sync pushes and pulls between two clients of one company', async () => {
  const a = local(), b = local();
  const syncA = a.sync(remote('varnel_project', 'token-a1'), { live: true, retry: true });
  const syncB = b.sync(remote('varnel_project', 'token-a2'), { live: true, retry: true });
  try {
    await a.put({ _id: 'project_1', name: 'from a' });
    const seen = await until('b to receive a doc', () => b.get('project_1'));
    assert.equal(seen.name, 'from a');
    await b.put({ ...seen, name: 'changed by b' });
    await until('a to receive b\'s change', async () => (await a.get('project_1')).name === 'changed by b');
    await b.put({ _id: '_local/cp', x: 1 }); // local docs stay local
    const r = await get(base + 'varnel_project/project_1', { Authorization: 'token-a1' });
    assert.equal((await r.json()).name, 'changed by b');
  } finally {
    syncA.cancel(); syncB.cancel();
  }
});

test('a document edited on both sides converges', async () => {
  const a = local(), b = local();
  const ra = remote('varnel_obligee', 'token-a1'), rb = remote('varnel_obligee', 'token-a2');
  await a.put({ _id: 'o1', v: 0 });
  await a.replicate.to(ra);
  await b.replicate.from(rb);
  const docA = await a.get('o1'), docB = await b.get('o1');
  await a.put({ ...docA, v: 'a' });
  await b.put({ ...docB, v: 'b' });
  let fa, fb;
  for (let round = 0; round < 5; round++) {
    await a.sync(ra);
    await b.sync(rb);
    [fa, fb] = [await a.get('o1', { conflicts: true }), await b.get('o1', { conflicts: true })];
    if (fa._rev === fb._rev && fa._conflicts?.length && fb._conflicts?.length) break;
  }
  assert.equal(fa._rev, fb._rev);
  assert.equal(fa.v, fb.v);
  assert.deepEqual(fa._conflicts, fb._conflicts);
  assert.equal(fa._conflicts.length, 1);
});

test('companies are kept apart', async () => {
  const a = local(), b = local();
  await a.put({ _id: 'secret', owner: 'company a' });
  await a.replicate.to(remote('varnel_forest', 'token-a1'));
  await b.replicate.from(remote('varnel_forest', 'token-b1'));
  await assert.rejects(b.get('secret'), { status: 404 });
  const direct = await get(base + 'varnel_forest/secret', { Authorization: 'token-b1' });
  assert.equal(direct.status, 404);
  const all = await (await get(base + 'varnel_forest/_all_docs', { Authorization: 'token-b1' })).json();
  assert.equal(all.rows.length, 0);
  // B writing the same id lands in B's own database only.
  await b.put({ _id: 'secret', owner: 'company b' });
  await b.replicate.to(remote('varnel_forest', 'token-b1'));
  const mine = await (await get(base + 'varnel_forest/secret', { Authorization: 'token-a1' })).json();
  assert.equal(mine.owner, 'company a');
  const theirs = await (await get(base + 'varnel_forest/secret', { Authorization: 'token-b1' })).json();
  assert.equal(theirs.owner, 'company b');
});

test('a 20 MB document goes through', async () => {
  const a = local(), b = local();
  const big = 'x'.repeat(20 * 1024 * 1024);
  await a.put({ _id: 'big', data: big });
  await a.replicate.to(remote('varnel_projectgeojson', 'token-a1'));
  await b.replicate.from(remote('varnel_projectgeojson', 'token-a2'));
  const got = await b.get('big');
  assert.equal(got.data.length, big.length);
});

// One HTTP/2 request on `session`: status and parsed body.
function h2(session, method, p, body) {
  return new Promise((resolve, reject) => {
    const headers = { ':method': method, ':path': p, authorization: 'token-a1', origin: 'quorvant://localhost' };
    if (body) headers['content-type'] = 'application/json';
    const stream = session.request(headers);
    let status = 0, text = '';
    stream.on('response', (h) => { status = h[':status']; });
    stream.setEncoding('utf8');
    stream.on('data', (c) => { text += c; });
    stream.on('end', () => resolve({ status, body: text.trim() ? JSON.parse(text) : null }));
    stream.on('error', reject);
    stream.end(body ? JSON.stringify(body) : undefined);
  });
}

test('the TLS front carries held long polls and writes together on one HTTP/2 connection', async () => {
  const certificate = fs.readFileSync(path.join(tmp, 'tls/cert.pem'));
  assert.equal(fs.statSync(path.join(tmp, 'tls/key.pem')).mode & 0o077, 0, 'the key is private');
  const session = http2.connect(`https://127.0.0.1:${tlsPort}`, { ca: certificate });
  try {
    const info = await h2(session, 'GET', '/varnel_layer');
    assert.equal(info.status, 200);
    // More held polls than a browser opens HTTP/1.1 connections to one host.
    const polls = Array.from({ length: 10 }, () =>
      h2(session, 'GET', `/varnel_layer/_changes?feed=longpoll&heartbeat=1000&since=${encodeURIComponent(info.body.update_seq)}`));
    await new Promise((r) => setTimeout(r, 300));
    const put = await h2(session, 'PUT', '/varnel_layer/over-h2', { via: 'h2' });
    assert.equal(put.status, 201);
    const answered = await Promise.all(polls);
    for (const poll of answered) assert.deepEqual(poll.body.results.map((c) => c.id), ['over-h2']);
    const read = await h2(session, 'GET', '/varnel_layer/over-h2');
    assert.equal(read.body.via, 'h2');
    const refused = await new Promise((resolve) => {
      const stream = session.request({ ':method': 'GET', ':path': '/varnel_layer' });
      stream.on('response', (h) => { resolve(h[':status']); stream.close(); });
    });
    assert.equal(refused, 401, 'the token check holds behind the front');
  } finally {
    session.close();
  }
  // Only this certificate is accepted: a client that does not know it is turned away.
  await assert.rejects(fetch(`https://127.0.0.1:${tlsPort}/_up`));
});

test('a restart keeps the documents', async () => {
  await fetch(base + 'varnel_audit/keep', {
    method: 'PUT', headers: { Authorization: 'token-a1', 'Content-Type': 'application/json' },
    body: JSON.stringify({ kept: true }),
  });
  await svc('stop');
  await assert.rejects(svc('status'));
  await svc('start');
  const r = await get(base + "varnel_audit/keep", { Authorization: "token-a1" });
  assert.equal(r.status, 200);
  assert.equal((await r.json()).kept, true);
});

test('a second instance on a port already taken fails to start instead of reporting the other', async () => {
  const other = path.join(tmp, 'other.json');
  const s = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  fs.writeFileSync(other, JSON.stringify({ ...s, dataDir: 'other-data' }));
  const run = (action) => promisify(execFile)('bash', [serviceSh, action, other], { encoding: 'utf8' });
  await assert.rejects(run('start'));
  await assert.rejects(run('status'));
  assert.match(await svc('status'), /running/);
});
