// The document database tried by hostile members and strangers, with the real back end
// behind the gateway: every refused write leaves both companies' documents as they were.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { createRequire } from 'node:module';
import { startServices, PHONES } from '../../../tests/lib/services.mjs';
import { api } from '../../backend/test/backend.mjs';
import { until } from '../../../tests/lib/poll.mjs';

const require = createRequire(import.meta.url);
const PouchDB = require('pouchdb-node').plugin(require('pouchdb-adapter-memory'));

let svc;
const who = {};
const P = 'project_1700000000000_abc123';
const INFO = 'projectInfo_' + P;
const openDbs = [];

// A request sent exactly as written, body streamed in the given chunks.
function send(method, path, { token, body, chunks, headers = {} } = {}) {
  const u = new URL(svc.documentDatabaseUrl);
  return new Promise((resolve) => {
    const h = { ...headers };
    if (token) h.Authorization = token;
    if (body !== undefined || chunks) h['Content-Type'] ??= 'application/json';
    const req = http.request({ host: u.hostname, port: u.port, method, path, headers: h }, (res) => {
      const parts = [];
      res.on('data', (c) => parts.push(c));
      res.on('end', () => {
        const text = Buffer.concat(parts).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, body: json, text });
      });
    });
    // A server that refuses a body may close before all of it is written: its answer
    // still counts.
    req.on('error', (e) => setTimeout(() => resolve({ status: 0, error: e.message }), 1000));
    if (chunks) {
      (async () => {
        for (const c of chunks()) {
          if (!req.write(c)) await new Promise((r) => req.once('drain', r));
          if (req.destroyed) return;
        }
        req.end();
      })().catch(() => {});
    } else req.end(body === undefined ? undefined : typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
  });
}

const DBS = ['varnel_project', 'varnel_projectinfo'];
async function state() {
  const out = {};
  for (const caller of ['admin', 'otherAdmin']) {
    for (const db of DBS) {
      const r = await send('GET', `/${db}/_all_docs?include_docs=true`, { token: who[caller].token });
      out[caller + ' ' + db] = r.body.rows.map((row) => row.doc);
    }
  }
  return out;
}

before(async () => {
  svc = await startServices();
  for (const [name, phone] of Object.entries(PHONES)) if (name !== 'disabled') who[name] = await svc.signIn(phone);
  const project = { _id: P, name: '林地一号', uid: who.admin.uid, zUid: who.leader.uid, gUid: who.chief.uid, uids: [who.admin.uid, who.leader.uid, who.chief.uid, who.surveyor.uid], dUid: [who.surveyor.uid], tUid: [], sUid: [] };
  assert.equal((await send('PUT', `/varnel_project/${P}`, { token: who.admin.token, body: project })).status, 201);
  assert.equal((await send('PUT', `/varnel_projectinfo/${INFO}`, { token: who.admin.token, body: { projectId: P, notes: '' } })).status, 201);
  assert.equal((await send('PUT', '/varnel_project/project_1700000000001_other', { token: who.otherAdmin.token, body: { name: '别家' } })).status, 201);
});
after(async () => {
  await Promise.all(openDbs.map((db) => db.close().catch(() => {})));
  await svc?.cleanup();
});

const rev = async (db, id) => (await send('GET', `/${db}/${id}`, { token: who.admin.token })).body._rev;

describe('the attack table', () => {
  test('every row is refused and changes nothing', async () => {
    const pRev = await rev('varnel_project', P);
    const iRev = await rev('varnel_projectinfo', INFO);
    const newProject = { _id: 'project_1700000000002_new', name: '新项目' };
    // [what, caller, method, path, body, status, per-document error]
    const rows = [
      // each 项目 right missing in turn: the chief may not add or delete, the surveyor nothing
      ['chief creates a project', 'chief', 'POST', '/varnel_project', newProject, 403],
      ['chief deletes a project', 'chief', 'DELETE', `/varnel_project/${P}?rev=${pRev}`, undefined, 403],
      ['chief deletes through replication', 'chief', 'POST', '/varnel_project/_bulk_docs', { docs: [{ _id: P, _rev: pRev, _deleted: true }] }, 201, 'forbidden'],
      ['surveyor creates a project', 'surveyor', 'PUT', `/varnel_project/${newProject._id}`, newProject, 403],
      ['surveyor changes a project', 'surveyor', 'PUT', `/varnel_project/${P}`, { _rev: pRev, name: '改名' }, 403],
      ['surveyor creates through replication', 'surveyor', 'POST', '/varnel_project/_bulk_docs', { docs: [newProject] }, 201, 'forbidden'],
      ['surveyor replicates a change', 'surveyor', 'POST', '/varnel_project/_bulk_docs',
        { new_edits: false, docs: [{ _id: P, _rev: '99-' + 'a'.repeat(32), name: '改名' }] }, 201, 'forbidden'],
      ['surveyor adds an attachment to a project', 'surveyor', 'PUT', `/varnel_project/${P}/a.txt?rev=${pRev}`, 'x', 403],
      ['a non-member writes a form record', 'drafter', 'PUT', `/varnel_projectinfo/${INFO}`, { _rev: iRev, projectId: P, notes: '改' }, 403],
      ['a non-member deletes a form record', 'drafter', 'DELETE', `/varnel_projectinfo/${INFO}?rev=${iRev}`, undefined, 403],
      ['a non-member writes a record by its id alone', 'drafter', 'POST', '/varnel_projectinfo/_bulk_docs', { docs: [{ _id: INFO, _rev: iRev, _deleted: true }] }, 201, 'forbidden'],
      // design documents and reserved ids, on every write path
      ['a design document by POST', 'admin', 'POST', '/varnel_project', { _id: '_design/y', views: {} }, 403],
      ['a design document by PUT', 'admin', 'PUT', '/varnel_project/_design/y', { views: {} }, 403],
      ['an encoded design document by PUT', 'admin', 'PUT', '/varnel_project/_design%2Fy', { views: {} }, 403],
      ['a design document in bulk', 'admin', 'POST', '/varnel_project/_bulk_docs', { docs: [{ _id: 'project_1700000000006_ok' }, { _id: '_design/y' }] }, 403],
      ['a design document attachment', 'admin', 'PUT', '/varnel_project/_design/y/a.js', 'x', 403],
      ['a local document by POST', 'admin', 'POST', '/varnel_project', { _id: '_local/y' }, 403],
      ['a local document in bulk', 'admin', 'POST', '/varnel_project/_bulk_docs', { docs: [{ _id: '_local/y' }] }, 403],
      ['an attachment on a local document', 'admin', 'PUT', '/varnel_project/_local/y/a.txt', 'x', 403],
      ['a document copied', 'admin', 'COPY', `/varnel_project/${P}`, undefined, 403],
      // the other company
      ['a stranger reads the project', 'otherAdmin', 'GET', `/varnel_project/${P}`, undefined, 404],
      ['a stranger deletes the project', 'otherAdmin', 'DELETE', `/varnel_project/${P}?rev=${pRev}`, undefined, 404],
      ['a stranger names the internal database', 'otherAdmin', 'GET', `/c${who.admin.companyId}__varnel_project/_all_docs`, undefined, 404],
      ['a stranger climbs out of their database', 'otherAdmin', 'GET', `/varnel_project/../c${who.admin.companyId}__varnel_project/${P}`, undefined, 404],
      ['an encoded climb', 'otherAdmin', 'GET', `/varnel_project%2F..%2Fc${who.admin.companyId}__varnel_project/${P}`, undefined, 404],
      // tokens
      ['no token', null, 'POST', '/varnel_project', newProject, 401],
      ['a made-up token', 'f'.repeat(64), 'POST', '/varnel_project', newProject, 401],
      // bodies
      ['a body that is not JSON', 'admin', 'POST', '/varnel_project/_bulk_docs', '{"docs":', 400],
      ['docs that are not a list', 'admin', 'POST', '/varnel_project/_bulk_docs', { docs: 'x' }, 400],
      ['a document that is not an object', 'admin', 'POST', '/varnel_project/_bulk_docs', { docs: [7] }, 201, 'forbidden'],
      ['invalid UTF-8', 'admin', 'POST', '/varnel_project', Buffer.from([...Buffer.from('{"name":"'), 0xe4, 0xb8, 0x22, 0x7d]), 400],
      ['deep JSON', 'admin', 'POST', '/varnel_project', '{"a":' + '['.repeat(20000) + ']'.repeat(20000) + '}', 400],
      ['deep JSON in bulk', 'admin', 'POST', '/varnel_project/_bulk_docs', '{"docs":[{"a":' + '{"b":'.repeat(5000) + '1' + '}'.repeat(5000) + '}]}', 400],
      ['a document written as something else', 'admin', 'PUT', '/varnel_project/project_1700000000003_x', 'name=x', 415],
    ];
    const before = await state();
    for (const [what, caller, method, path, body, status, docError] of rows) {
      const r = await send(method, path, { token: caller && (who[caller]?.token ?? caller), body, headers: typeof body === 'string' && !body.startsWith('{') ? { 'Content-Type': 'text/plain' } : {} });
      assert.equal(r.status, status, `${what}: ${r.text}`);
      if (docError) assert.equal(r.body[0].error, docError, what);
      assert.deepEqual(await state(), before, `${what}: nothing changed`);
    }
  });

  test('rights that are there let the write through', async () => {
    const pRev = await rev('varnel_project', P);
    assert.equal((await send('PUT', `/varnel_project/${P}`, { token: who.chief.token, body: { ...(await send('GET', `/varnel_project/${P}`, { token: who.admin.token })).body, _rev: pRev, notes: 'chief' } })).status, 201, 'the chief may change');
    const iRev = await rev('varnel_projectinfo', INFO);
    assert.equal((await send('PUT', `/varnel_projectinfo/${INFO}`, { token: who.surveyor.token, body: { _rev: iRev, projectId: P, notes: 'member' } })).status, 201, 'a member writes the form record');
    assert.equal((await send('POST', '/varnel_project', { token: who.leader.token, body: { _id: 'project_1700000000004_lead', name: 'x' } })).status, 201, 'the leader adds');
  });
});

describe('replication and limits', () => {
  test('a refused document does not stop replication of the others', async () => {
    const local = new PouchDB('svc-attack-' + Date.now(), { adapter: 'memory' });
    openDbs.push(local);
    const remote = new PouchDB(svc.documentDatabaseUrl + 'varnel_projectinfo', {
      fetch: (url, opts) => { opts.headers.set('Authorization', who.drafter.token); return PouchDB.fetch(url, opts); },
    });
    openDbs.push(remote);
    // A record of a project the drafter is not in, and one of a project not arrived yet.
    await local.bulkDocs([{ _id: INFO, projectId: P, notes: 'drafter' }, { _id: 'projectInfo_project_1700000000009_gone', projectId: 'project_1700000000009_gone' }]);
    const result = await local.replicate.to(remote);
    assert.equal(result.doc_write_failures, 1);
    assert.equal(result.docs_written, 1);
    assert.equal((await send('GET', `/varnel_projectinfo/${INFO}`, { token: who.admin.token })).body.notes, 'member');
  });

  test('a chunked body is stopped at the limit', async () => {
    const mb = Buffer.alloc(1024 * 1024, 'a');
    const r = await send('PUT', '/varnel_project/project_1700000000005_big', {
      token: who.admin.token,
      chunks: function* () { yield Buffer.from('{"name":"'); for (let i = 0; i < 80; i++) yield mb; yield Buffer.from('"}'); },
    });
    assert.equal(r.status, 413);
    assert.equal((await send('GET', '/varnel_project/project_1700000000005_big', { token: who.admin.token })).status, 404);
    assert.equal((await send('GET', '/_up')).status, 200, 'the gateway is still there');
  });

  test('a revoked token or a disabled account is refused within a few seconds', async () => {
    const s = await svc.signIn(PHONES.reviewer);
    assert.equal((await send('GET', '/varnel_project', { token: s.token })).status, 200);
    await api({ url: svc.backendUrl }, 'POST', '/logout', { token: s.token });
    const t0 = Date.now();
    await until('the revoked token refused', async () => (await send('GET', '/varnel_project', { token: s.token })).status === 401, 6000);
    assert.ok(Date.now() - t0 < 6000);
    const d = await svc.signIn(PHONES.drafter);
    assert.equal((await send('GET', '/varnel_project', { token: d.token })).status, 200);
    await api({ url: svc.backendUrl }, 'PUT', '/company/user', { token: who.admin.token, body: { uid: d.uid, status: -1 } });
    await until('the disabled account refused', async () => (await send('GET', '/varnel_project', { token: d.token })).status === 401, 6000);
  });
});
