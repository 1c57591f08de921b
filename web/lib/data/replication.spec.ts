// @vitest-environment node
// Live replication of the local databases through the real document database gateway
// and back end on loopback, with users signed in by SMS code.
import { getEventListeners } from 'node:events';
import http from 'node:http';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { rawHandle, useMemoryPouch } from './testing/memoryPouch';
import { LocalDatabase, cleanupAllDatabases, getLocalDatabase, type SyncEvent } from './localDatabase';
import { setDataSettings } from './dataSettings';
import { fetchWithStallLimit, stallLimit } from './replication';
import { authManager } from './session/authManager';
import { keyValueStore } from './session/keyValueStore';
import type { UserInfo } from './session/userInfo';
import { PHONES, startServices } from '../../../tests/lib/services.mjs';
import { until } from '../../../tests/lib/poll.mjs';
import { wireDataLayer } from './wiring';

wireDataLayer();

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

type Services = Awaited<ReturnType<typeof startServices>>;
type SignedIn = UserInfo & { token: string };

let services: Services;
let userA: SignedIn; // 云南青林地籍测绘有限公司
let userA2: SignedIn; // the same company, another member (the administrator: the remote holds the 项目 rights)
let userB: SignedIn; // 昆明绿野勘测有限公司

beforeAll(async () => {
  services = await startServices();
  [userA, userA2, userB] = (await Promise.all([
    services.signIn(PHONES.leader),
    services.signIn(PHONES.admin),
    services.signIn(PHONES.otherAdmin),
  ])) as SignedIn[];
  useMemoryPouch({ backendUrl: services.backendUrl, documentDatabaseUrl: services.documentDatabaseUrl });
});
afterAll(async () => {
  await cleanupAllDatabases().catch(() => undefined);
  await services?.cleanup();
});

afterEach(async () => {
  await cleanupAllDatabases();
  vi.restoreAllMocks();
});

function quiet() {
  for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  return vi.spyOn(console, 'error').mockImplementation(() => undefined);
}

// What the sign-in page leaves behind: the token and the user, in memory and stored.
async function signInAs(user: SignedIn | null, token = user?.token ?? null) {
  await cleanupAllDatabases();
  authManager.authState.tokenCache = null;
  authManager.authState.userInfoCache = null;
  await keyValueStore.clear();
  if (token) await authManager.setToken(token);
  if (user) {
    const { token: _omit, ...info } = user;
    await authManager.setUserInfo(info as UserInfo);
  }
}


const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
let n = 0;
const uniqueId = (label: string) => `${label}_${Date.now()}_${++n}`;

async function remoteDoc(user: SignedIn, db: string, id: string) {
  const r = await services.remote('GET', `varnel_${db}/${encodeURIComponent(id)}`, user.token);
  return r.status === 200 ? (r.body as Record<string, unknown>) : undefined;
}

async function remoteIds(user: SignedIn, db: string): Promise<string[]> {
  const r = await services.remote('GET', `varnel_${db}/_all_docs`, user.token);
  expect(r.status).toBe(200);
  return (r.body as { rows: { id: string }[] }).rows.map((row) => row.id);
}

async function localDoc(db: LocalDatabase, id: string) {
  return db.db.get(id).catch(() => undefined);
}

async function open(name: string) {
  const db = getLocalDatabase(name);
  await db.ensureDBConnection();
  await db.encryptionReady;
  return db;
}

describe('live replication', () => {
  it('sends the token read at each request, pushes local writes and pulls remote ones', async () => {
    if (!process.env.LOUD) quiet();
    // Signed in as far as the databases know, but no token yet: the remote refuses.
    await signInAs(userA, null);
    const db = await open('project');
    const early = uniqueId('project');
    await db.insert({ _id: early, name: 'written before the token' });
    await sleep(1500);
    expect(await remoteDoc(userA, 'project', early)).toBeUndefined();

    // The same running replication picks the token up at its next request.
    await authManager.setToken(userA.token);
    const pushed = await until('the early write at the remote', () => remoteDoc(userA, 'project', early));
    expect(pushed.name).toBe('written before the token');

    // Another member of the company writes at the remote: it arrives here.
    const theirs = uniqueId('project');
    const put = await services.remote('PUT', `varnel_project/${theirs}`, userA2.token, { name: 'from the office', n: 1 });
    expect(put.status).toBe(201);
    const pulled = await until('the remote write locally', () => localDoc(db, theirs));
    expect(pulled).toMatchObject({ _id: theirs, name: 'from the office', n: 1 });
    expect(db.syncHandler).not.toBeNull();
  });

  it('stores pulled and pushed documents encrypted, while the remote holds plain JSON', async () => {
    if (!process.env.LOUD) quiet();
    await signInAs(userA);
    // Already at the remote when the database opens: pulled at once, while the key is
    // still being derived.
    const theirs = uniqueId('obligee');
    await services.remote('PUT', `varnel_obligee/${theirs}`, userA.token, { name: '李四', idNum: '530102198001015678' });
    const db = await open('obligee');
    const mine = uniqueId('obligee');
    await db.insert({ _id: mine, name: '张三', idNum: '530102198001011234' });
    await until('the local write at the remote', () => remoteDoc(userA, 'obligee', mine));
    await until('the remote write locally', () => localDoc(db, theirs));

    const raw = rawHandle(`u${userA.uid}_varnel_obligee`);
    for (const id of [mine, theirs]) {
      const stored = (await raw.get(id)) as Record<string, unknown>;
      expect(Object.keys(stored).sort(), id).toEqual(['_id', '_rev', 'payload']);
      expect(JSON.stringify(stored)).not.toMatch(/530102|张三|李四/);
      const remote = (await remoteDoc(userA, 'obligee', id))!;
      expect(remote).not.toHaveProperty('payload');
      expect(remote.idNum).toMatch(/^530102/);
    }
  });

  it('sends edits of a pulled document back to the remote, round after round', async () => {
    if (!process.env.LOUD) quiet();
    await signInAs(userA);
    const db = await open('projectinfo');
    const id = uniqueId('projectinfo');
    await services.remote('PUT', `varnel_projectinfo/${id}`, userA2.token, { v: 1 });
    let doc = await until('the remote document locally', () => localDoc(db, id));

    for (const [local, remote] of [[2, 3], [4, 5]]) {
      const written = await db.update({ ...doc, v: local });
      expect(written?.ok).toBe(true);
      const arrived = await until(`local edit ${local} at the remote`, async () => {
        const r = await remoteDoc(userA, 'projectinfo', id);
        return r?.v === local ? r : undefined;
      });
      expect(arrived._rev).toBe(written!.rev);
      // And an edit made at the remote after it comes back.
      await services.remote('PUT', `varnel_projectinfo/${id}`, userA2.token, { ...arrived, v: remote });
      doc = await until(`remote edit ${remote} locally`, async () => {
        const d = await localDoc(db, id);
        return d?.v === remote ? d : undefined;
      });
    }
    expect(doc._rev).toMatch(/^5-/);
    const remote = await services.remote('GET', `varnel_projectinfo/${id}?conflicts=true`, userA.token);
    expect(remote.body).not.toHaveProperty('_conflicts');
  });

  it('carries deletions both ways', async () => {
    if (!process.env.LOUD) quiet();
    await signInAs(userA);
    const db = await open('registration');
    const mine = uniqueId('registration');
    const theirs = uniqueId('registration');
    await db.insert({ _id: mine, reason: '继承' });
    await services.remote('PUT', `varnel_registration/${theirs}`, userA2.token, { reason: '转让' });
    await until('both sides hold both', async () => (await remoteDoc(userA, 'registration', mine)) && (await localDoc(db, theirs)));

    expect(await db.remove(await db.get(mine))).toMatchObject({ ok: true });
    const remoteTheirs = (await remoteDoc(userA, 'registration', theirs))!;
    const gone = await services.remote('DELETE', `varnel_registration/${theirs}?rev=${remoteTheirs._rev}`, userA2.token);
    expect(gone.status).toBe(200);
    await until('the local deletion at the remote', async () => (await remoteDoc(userA, 'registration', mine)) === undefined);
    await until('the remote deletion locally', async () => (await localDoc(db, theirs)) === undefined);
    expect((await db.find({})).docs.map((d) => d._id)).not.toContain(theirs);
  });

  it('stops only the database whose remote answers 403', async () => {
    if (!process.env.LOUD) quiet();
    await signInAs(userA);
    const [layer, audit] = await Promise.all([open('layer'), open('audit')]);
    const events: Record<string, SyncEvent[]> = { layer: [], audit: [] };
    layer.addSyncListener((e) => events.layer.push(e));
    audit.addSyncListener((e) => events.audit.push(e));
    const warmup = uniqueId('layer');
    await layer.insert({ _id: warmup });
    await until('layer replicating', () => remoteDoc(userA, 'layer', warmup));

    // The remote accepts no design documents: this database's push is refused with 403.
    await layer.insert({ _id: '_design/local-only', views: {} });
    await until('the layer replication stopped', async () => layer.syncHandler === null);

    const afterLayer = uniqueId('layer');
    const afterAudit = uniqueId('audit');
    await layer.insert({ _id: afterLayer });
    await audit.insert({ _id: afterAudit });
    await until('audit still replicating', () => remoteDoc(userA, 'audit', afterAudit));
    await services.remote('PUT', `varnel_audit/${afterAudit}_remote`, userA2.token, { from: 'remote' });
    await until('audit still pulling', () => localDoc(audit, afterAudit + '_remote'));
    await sleep(1000);
    expect(await remoteDoc(userA, 'layer', afterLayer)).toBeUndefined();
    expect(audit.syncHandler).not.toBeNull();
    expect(events.layer).toContain('complete');
    expect(events.audit).not.toContain('complete');
    // The refused database still works locally.
    expect(await layer.get(afterLayer)).toMatchObject({ _id: afterLayer });
  });

  it("keeps each company's records apart, and a user's unsynced edits for that user", async () => {
    if (!process.env.LOUD) quiet();
    await signInAs(userA);
    let db = await open('forest');
    const synced = uniqueId('forest');
    await db.insert({ _id: synced, company: 'A' });
    await until('A record at A remote', () => remoteDoc(userA, 'forest', synced));
    // An edit A makes while the remote refuses A's requests (an expired token, say).
    authManager.authState.tokenCache = 'expired';
    await keyValueStore.put('token', 'expired');
    const unsynced = uniqueId('forest');
    await db.insert({ _id: unsynced, company: 'A', note: 'not yet sent' });

    // B of another company signs in on the same machine.
    await signInAs(userB);
    const marker = uniqueId('forest');
    await services.remote('PUT', `varnel_forest/${marker}`, userB.token, { company: 'B' });
    db = await open('forest');
    await until("B's own remote record locally", () => localDoc(db, marker));
    const own = uniqueId('forest');
    await db.insert({ _id: own, company: 'B' });
    await until("B's record at B's remote", () => remoteDoc(userB, 'forest', own));

    const localIds = (await db.find({})).docs.map((d) => d._id);
    expect(localIds).toContain(marker);
    expect(localIds).not.toContain(synced);
    expect(localIds).not.toContain(unsynced);
    const bRemote = await remoteIds(userB, 'forest');
    expect(bRemote).not.toContain(synced);
    expect(bRemote).not.toContain(unsynced);
    expect(await remoteIds(userA, 'forest')).not.toContain(own);

    // A signs in again: the unsynced edit is still here and now reaches A's remote.
    await signInAs(userA);
    db = await open('forest');
    expect(await db.get(unsynced)).toMatchObject({ note: 'not yet sent' });
    await until("A's unsynced edit at A's remote", () => remoteDoc(userA, 'forest', unsynced));
    expect(await remoteIds(userA, 'forest')).not.toContain(marker);
  });

  // A loopback hop in front of the remote: `forward` passes a request on as it came.
  const forward = (req: http.IncomingMessage, res: http.ServerResponse) => {
    const target = new URL(services.documentDatabaseUrl);
    const upstream = http.request({ host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers }, (reply) => {
      res.writeHead(reply.statusCode ?? 502, reply.headers);
      reply.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    res.on('close', () => upstream.destroy());
    req.pipe(upstream);
  };
  // Runs `body` with A's 'grass' database replicating through a loopback hop whose
  // requests `route` sees first. The replication ends before the hop goes, so nothing
  // of it is under way when its connections close.
  async function throughHop(route: http.RequestListener, body: (db: LocalDatabase) => Promise<void>) {
    const proxy = http.createServer(route);
    await new Promise<void>((resolve) => proxy.listen(0, '127.0.0.1', resolve));
    try {
      const { port } = proxy.address() as { port: number };
      await signInAs(userA);
      setDataSettings({ backendUrl: services.backendUrl, documentDatabaseUrl: `http://127.0.0.1:${port}/`, localDatabasePassword: '26457183' });
      await body(await open('grass'));
    } finally {
      await cleanupAllDatabases();
      proxy.closeAllConnections();
      await new Promise((resolve) => proxy.close(resolve));
      useMemoryPouch({ backendUrl: services.backendUrl, documentDatabaseUrl: services.documentDatabaseUrl });
    }
  }

  // A request the remote takes in and never answers must not hold its replication: it
  // is given up and sent again. And none of its requests is a POST, which the web view
  // sends only on a connection of its own (see asRepeatable).
  it.each([
    ['a push', '_bulk_docs'],
    ['a pull', '_bulk_get'],
  ])('%s whose %s request is never answered still delivers the record', async (direction, operation) => {
    if (!process.env.LOUD) quiet();
    const held: http.ServerResponse[] = [];
    const methods = new Set<string>();
    const limit = stallLimit.ms;
    stallLimit.ms = 2000;
    try {
      // The remote behind a hop that swallows the first such request.
      await throughHop(
        (req, res) => {
          if (/\/(_revs_diff|_bulk_get|_bulk_docs)/.test(req.url ?? '')) methods.add(req.method ?? '');
          if (held.length === 0 && req.method !== 'OPTIONS' && req.url?.includes('/' + operation)) {
            req.resume();
            held.push(res);
            return;
          }
          forward(req, res);
        },
        async (db) => {
          const id = uniqueId('grass');
          if (direction === 'a push') {
            await db.insert({ _id: id, from: 'here' });
            await until('the record at the remote', () => remoteDoc(userA, 'grass', id), 30_000);
          } else {
            await services.remote('PUT', `varnel_grass/${id}`, userA2.token, { from: 'remote' });
            await until('the record locally', () => localDoc(db, id), 30_000);
          }
          expect(held).toHaveLength(1);
          expect(db.syncHandler).not.toBeNull();
          expect([...methods]).toEqual(['PUT']);
        },
      );
    } finally {
      stallLimit.ms = limit;
      for (const res of held) res.destroy();
    }
  });

  // Every request watches the replication's signal and a stall timer until its answer
  // is done with: read to the end, dropped unread (a refused token is answered so), or
  // without a body. Left behind, each refused request of a long session kept both.
  it.each([
    ['read to the end', 200, (r: Response) => r.text()],
    ['dropped unread', 401, (r: Response) => r.body!.cancel()],
    ['without a body', 204, async () => undefined],
  ])('lets go of the replication once an answer is %s', async (_, status, finish) => {
    const server = http.createServer((req, res) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      // Part of the answer, the rest a moment later: an answer still arriving when dropped.
      if (status === 204) return void res.end();
      res.write('{"rows":[');
      setTimeout(() => res.end(']}'), 200);
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const limit = stallLimit.ms;
    stallLimit.ms = 500;
    try {
      const { port } = server.address() as { port: number };
      const ended = new AbortController();
      const request = new AbortController();
      const response = await fetchWithStallLimit(`http://127.0.0.1:${port}/varnel_grass/_all_docs`, { signal: request.signal }, ended.signal);
      expect(response.status).toBe(status);
      await finish(response);
      expect(getEventListeners(ended.signal, 'abort')).toHaveLength(0);
      expect(getEventListeners(request.signal, 'abort')).toHaveLength(0);
    } finally {
      stallLimit.ms = limit;
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  });

  // Cancelled (sign-out, another user), a replication ends its requests still under way:
  // PouchDB itself ends only its long poll, and a bulk write in flight would still be
  // answered, or held open, after the replication is over.
  it('ends its requests under way when cancelled', async () => {
    if (!process.env.LOUD) quiet();
    let held: Promise<void> | null = null;
    await throughHop(
      (req, res) => {
        if (!held && req.method !== 'OPTIONS' && req.url?.includes('/_bulk_docs')) {
          req.resume();
          held = new Promise((resolve) => res.on('close', () => resolve()));
          return;
        }
        forward(req, res);
      },
      async (db) => {
        await db.insert({ _id: uniqueId('grass'), from: 'here' });
        await until('the bulk write at the remote', async () => held !== null, 30_000);
        const closed = held!.then(() => 'closed');
        db.cancelSync();
        expect(await Promise.race([closed, sleep(5000).then(() => 'still open')])).toBe('closed');
      },
    );
  });

  // PouchDB asks the remote's info after every pulled batch, for its progress count
  // only, and takes no failure of that request. A remote that refuses the token on it
  // (expired while the pull ran) must leave no unhandled rejection, and the pull goes on.
  it('takes a refused info request after a pulled batch and goes on pulling', async () => {
    if (!process.env.LOUD) quiet();
    const unhandled: unknown[] = [];
    const collect = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', collect);
    let refusing = false;
    let refused = 0;
    try {
      await throughHop(
        (req, res) => {
          const info = req.method === 'GET' && /^\/varnel_grass\/?(\?.*)?$/.test(req.url ?? '');
          if (refusing && info) {
            refused++;
            req.resume();
            res.writeHead(401, { 'Content-Type': 'application/json' }).end('{"error":"unauthorized"}');
            return;
          }
          forward(req, res);
        },
        async (db) => {
          const warmup = uniqueId('grass');
          await services.remote('PUT', `varnel_grass/${warmup}`, userA2.token, { from: 'remote' });
          await until('the first record locally', () => localDoc(db, warmup), 30_000);
          refusing = true;
          for (const round of [1, 2]) {
            const id = uniqueId('grass');
            await services.remote('PUT', `varnel_grass/${id}`, userA2.token, { from: 'remote' });
            await until(`record ${round} locally, its info refused`, async () => refused >= round && (await localDoc(db, id)), 30_000);
          }
          expect(db.syncHandler).not.toBeNull();
        },
      );
    } finally {
      process.off('unhandledRejection', collect);
    }
    expect(unhandled.map(String)).toEqual([]);
  });

  // A remote that speaks only the plain protocol refuses the PUT standing for a bulk
  // POST (405, or 400 as a document id it may not create): the request goes again as the
  // POST, and from then on that remote gets POSTs only.
  it.each([405, 400])('replicates both ways with a remote that answers the standing-in PUT with %i', async (status) => {
    if (!process.env.LOUD) quiet();
    const seen: string[] = [];
    await throughHop(
      (req, res) => {
        const bulk = /\/(_revs_diff|_bulk_get|_bulk_docs|_all_docs)/.test(req.url ?? '');
        if (bulk && req.method !== 'OPTIONS') seen.push(req.method ?? '');
        if (bulk && req.method === 'PUT') {
          req.resume();
          res.writeHead(status, { 'Content-Type': 'application/json' }).end('{"error":"method_not_allowed"}');
          return;
        }
        forward(req, res);
      },
      async (db) => {
        const mine = uniqueId('grass');
        const theirs = uniqueId('grass');
        await db.insert({ _id: mine, from: 'here' });
        await services.remote('PUT', `varnel_grass/${theirs}`, userA2.token, { from: 'remote' });
        await until('the record at the remote', () => remoteDoc(userA, 'grass', mine), 30_000);
        await until('the record locally', () => localDoc(db, theirs), 30_000);
        expect(db.syncHandler).not.toBeNull();
        expect(seen.filter((m) => m === 'PUT').length).toBeLessThanOrEqual(2); // one a direction, before it knew
        expect(seen.at(-1)).toBe('POST');
      },
    );
  });
});
