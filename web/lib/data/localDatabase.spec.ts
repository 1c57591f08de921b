// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rawHandle, useMemoryPouch } from './testing/memoryPouch';
import Crypt from 'garbados-crypt';
import { ENCRYPTION_BROKEN, LocalDatabase, NO_OWNER, getLocalDatabase, cleanupAllDatabases, retryDelay, setDatabaseOwner } from './localDatabase';
import { BoxKey, CURRENT_KDF, KEY_RECORD, hkdf, toBase64, userKey } from './keyring';
import { until } from '../../../tests/lib/poll.mjs';

// Real databases with key derivation: slower than a unit of pure logic.
vi.setConfig({ testTimeout: 30_000 });

vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

let n = 0;
const freshName = () => 'store' + ++n + '_' + Date.now();

beforeEach(() => {
  useMemoryPouch();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(async () => {
  await cleanupAllDatabases();
  vi.restoreAllMocks();
});

async function ready(name = freshName()) {
  const db = getLocalDatabase(name, false);
  await db.ensureDBConnection();
  await db.encryptionReady;
  return db;
}

describe('chunked documents', () => {
  it('cuts 1,024,001 characters into 512,000 / 512,000 / 1 and writes the head last', async () => {
    const db = await ready();
    const value = 'x'.repeat(1_024_001 - 2); // JSON text adds the two quotes
    const inserted: string[] = [];
    const insert = db.insert.bind(db);
    db.insert = async (doc: object) => {
      inserted.push((doc as { _id: string })._id);
      return insert(doc);
    };
    const head = await db.storeChunkedDocument('big', value);
    expect(head.totalChunks).toBe(3);
    expect(inserted.at(-1)).toBe('big');
    const chunks = await Promise.all(head.chunkIds.map((id) => db.get(id)));
    expect(chunks.map((c) => (c.data as string).length)).toEqual([512_000, 512_000, 1]);
    expect(await db.retrieveChunkedDocument('big')).toBe(value);
  });

  it('fails with the missing-chunk message when the middle chunk is gone', async () => {
    const db = await ready();
    // {"k1":"aaaa","k2":"bbbb"}: the middle third carries the structure.
    const head = await db.storeChunkedDocument('gap', { k1: 'aaaa', k2: 'bbbb' }, 9);
    expect(head.totalChunks).toBe(3);
    await db.remove(await db.get(head.chunkIds[1]));
    await expect(db.retrieveChunkedDocument('gap')).rejects.toThrow('由于缺少 1 个数据块，无法解析文档数据');
  });

  it('refuses a record that is not a chunk head', async () => {
    const db = await ready();
    await db.insert({ _id: 'plain', a: 1 });
    await expect(db.retrieveChunkedDocument('plain')).rejects.toThrow('Not a chunked document');
  });

  it('stores afresh, without a time part, when updating a document that does not exist', async () => {
    const db = await ready();
    const head = (await db.updateChunkedDocument('new', { a: 1 }, 4)) as { chunkIds: string[] };
    expect(head.chunkIds.every((id) => /^new_chunk_\d+$/.test(id))).toBe(true);
    expect(await db.retrieveChunkedDocument('new')).toEqual({ a: 1 });
  });

  it('keeps the old value readable when an update fails half way', async () => {
    const db = await ready();
    await db.storeChunkedDocument('layer', { v: 'old'.repeat(20) }, 16);
    const put = db.db.put.bind(db.db);
    db.db.put = async (doc: object) => {
      if ((doc as { _id: string })._id === 'layer') throw new Error('disk full');
      return put(doc);
    };
    await expect(db.updateChunkedDocument('layer', { v: 'new'.repeat(20) }, 16)).rejects.toThrow('disk full');
    db.db.put = put;
    expect(await db.retrieveChunkedDocument('layer')).toEqual({ v: 'old'.repeat(20) });
  });

  it('replaces the chunks and drops the old ones on a successful update', async () => {
    const db = await ready();
    const first = await db.storeChunkedDocument('doc', { v: 'a'.repeat(40) }, 16);
    await db.updateChunkedDocument('doc', { v: 'b'.repeat(50) }, 16);
    expect(await db.retrieveChunkedDocument('doc')).toEqual({ v: 'b'.repeat(50) });
    const head = (await db.get('doc')) as unknown as { previousRevision: string; chunkIds: string[] };
    expect(head.previousRevision).toBeTruthy();
    expect(head.chunkIds.every((id) => /^doc_chunk_\d+_\d+$/.test(id))).toBe(true);
    for (const old of first.chunkIds) await expect(db.get(old)).rejects.toMatchObject({ status: 404 });
  });
});

describe('encryption at rest', () => {
  it('stores only _id, _rev and payload, and reads back the document', async () => {
    const name = freshName();
    const db = await ready(name);
    await db.insert({ _id: 'p1', name: '林场', area: 12.5 });
    const stored = await rawHandle('varnel_' + name).get('p1');
    expect(Object.keys(stored).sort()).toEqual(['_id', '_rev', 'payload']);
    expect(JSON.stringify(stored)).not.toContain('林场');
    expect(await db.get('p1')).toMatchObject({ _id: 'p1', name: '林场', area: 12.5 });
  });

  it('seals large texts with AES-GCM, reads them and box texts back, and refuses an altered one', async () => {
    const key = new BoxKey(new Uint8Array(32).fill(5)).subKey('index members');
    const text = JSON.stringify([['project_1', ['m3'], '西山林场']]);
    const sealed = await key.encryptLarge(text);
    expect(sealed.startsWith('aes:')).toBe(true);
    expect(sealed).not.toContain('西山');
    expect(await key.decryptAny(sealed)).toBe(text);
    expect(await key.decryptAny(await key.encrypt(text))).toBe(text);
    const altered = sealed.slice(0, -6) + (sealed.at(-6) === 'A' ? 'B' : 'A') + sealed.slice(-5);
    await expect(key.decryptAny(altered)).rejects.toThrow('Could not decrypt!');
    await expect(new BoxKey(new Uint8Array(32).fill(6)).subKey('index members').decryptAny(sealed)).rejects.toThrow('Could not decrypt!');
  });

  it('reads a document written before the key was ready', async () => {
    const name = freshName();
    await rawHandle('varnel_' + name).put({ _id: 'early', note: 'clear' });
    const db = await ready(name);
    expect(await db.get('early')).toMatchObject({ note: 'clear' });
  });

  it('reads an encrypted document asked for while the key is still being derived', async () => {
    const name = freshName();
    const first = await ready(name);
    await first.insert({ _id: 'kept', name: '西山林场' });
    await LocalDatabase.closeDatabase(name);
    const reopened = getLocalDatabase(name, false);
    await reopened.ensureDBConnection();
    let derived = false;
    void reopened.encryptionReady.then(() => (derived = true));
    const read = reopened.get('kept');
    expect(derived).toBe(false);
    expect(await read).toMatchObject({ _id: 'kept', name: '西山林场' });
    expect(await reopened.find({})).toMatchObject({ docs: [{ _id: 'kept', name: '西山林场' }] });
  });

  it('sends a local edit of a pulled document back to the remote', async () => {
    const name = freshName();
    const remote = rawHandle('remote_' + name);
    await remote.put({ _id: 'rec', v: 1 });
    const db = await ready(name);
    await db.db.replicate.from(remote);
    const pulled = await db.get('rec');
    await db.update({ ...pulled, v: 2 });
    await db.db.replicate.to(remote);
    expect(await remote.get('rec')).toMatchObject({ v: 2 });
    const again = await db.get('rec');
    expect(again).not.toHaveProperty('_revisions');
  });
});

describe('queries and instances', () => {
  it('pages with $skip/$limit in _id order and takes both keys out of the selector', async () => {
    const db = await ready();
    for (let i = 0; i < 25; i++) await db.insert({ _id: 'r' + String(i).padStart(2, '0'), kind: i % 2 });
    const selector: Record<string, unknown> = { kind: 0, $skip: 3, $limit: 4 };
    const { docs } = await db.find(selector);
    expect(docs.map((d) => d._id)).toEqual(['r06', 'r08', 'r10', 'r12']);
    expect(selector).toEqual({ kind: 0 });
  });

  it('gives one instance per name until cleanup, then a new one', async () => {
    const name = freshName();
    const a = getLocalDatabase(name, false);
    expect(new LocalDatabase(name, false)).toBe(a);
    await cleanupAllDatabases();
    const b = getLocalDatabase(name, false);
    expect(b).not.toBe(a);
    await b.ensureDBConnection();
  });

  it('starts replication only once the key is ready, and not at all when closed before', async () => {
    setDatabaseOwner(1);
    const db = getLocalDatabase(freshName());
    expect(db.syncHandler).toBeNull();
    await db.encryptionReady;
    await new Promise((r) => setTimeout(r, 0));
    expect(db.syncHandler).not.toBeNull();

    const early = getLocalDatabase(freshName());
    await cleanupAllDatabases();
    await early.encryptionReady;
    await new Promise((r) => setTimeout(r, 0));
    expect(early.syncHandler).toBeNull();
  });

  it('reads through a handle closed underneath by opening it again', async () => {
    const db = await ready();
    await db.insert({ _id: 'kept', name: '林场' });
    await db.db.close();
    expect(await db.get('kept')).toMatchObject({ name: '林场' });
    await db.db.close();
    expect(await db.getIfAny('kept')).toMatchObject({ name: '林场' });
    expect(await db.getIfAny('none')).toBeNull();
  });

  it('unregisters a database whose handle was closed underneath', async () => {
    const name = freshName();
    const a = await ready(name);
    await a.db.close();
    await cleanupAllDatabases();
    expect(LocalDatabase.instances.size).toBe(0);
    const b = await ready(name);
    expect(b).not.toBe(a);
    await LocalDatabase.closeDatabase(name);
    await b.db.close().catch(() => undefined);
    await expect(LocalDatabase.closeDatabase(name)).resolves.toBeUndefined();
  });
});

describe('encryption that fails closed', () => {
  const IDENTITY = '530102199001011234';

  // Every stored value of the database, as the adapter holds it.
  async function rawValues(fullName: string): Promise<string> {
    const { rows } = await rawHandle(fullName).allDocs({ include_docs: true });
    return JSON.stringify(rows.map((r) => r.doc));
  }

  it('never stores a record in the clear, however early it is written', async () => {
    const name = freshName();
    const db = getLocalDatabase(name, false);
    // Written before the key is derived: these wait for it.
    const writes = [db.insert({ _id: 'first', idNumber: IDENTITY }), db.bulkDocs([{ _id: 'bulk', idNumber: IDENTITY }])];
    await Promise.all(writes);
    await db.update({ ...(await db.get('first')), again: IDENTITY });
    await db.storeChunkedDocument('layer', { idNumber: IDENTITY }, 8);
    expect(await rawValues('varnel_' + name)).not.toContain(IDENTITY);
    expect(await db.get('first')).toMatchObject({ idNumber: IDENTITY, again: IDENTITY });
  });

  it('refuses writes and replication over a damaged key record, and keeps what is stored', async () => {
    setDatabaseOwner(7);
    const name = freshName();
    const first = await ready(name);
    await first.insert({ _id: 'kept', idNumber: IDENTITY });
    await LocalDatabase.closeDatabase(name);
    const raw = rawHandle('u7_varnel_' + name);
    const record = await raw.get(KEY_RECORD);
    await raw.put({ ...record, salt: undefined, check: 'garbage' });
    const before = await rawValues('u7_varnel_' + name);

    const db = getLocalDatabase(name);
    await db.encryptionReady;
    expect(db.failure?.message).toBe(ENCRYPTION_BROKEN);
    await new Promise((r) => setTimeout(r, 10));
    expect(db.syncHandler).toBeNull();
    await expect(db.insert({ _id: 'new', idNumber: IDENTITY })).rejects.toThrow(ENCRYPTION_BROKEN);
    expect(await db.update({ _id: 'other' })).toBeUndefined();
    await expect(db.db.put({ _id: 'direct', idNumber: IDENTITY })).rejects.toThrow();
    expect(await rawValues('u7_varnel_' + name)).toBe(before);
  });

  it('refuses to open a replicating database before its owner is known', () => {
    setDatabaseOwner(null);
    expect(() => getLocalDatabase(freshName())).toThrow(NO_OWNER);
    expect(getLocalDatabase(freshName(), false)).toBeInstanceOf(LocalDatabase);
  });

  it('derives the user key once for all databases of a sign-in', async () => {
    setDatabaseOwner(8);
    const derive = vi.spyOn(Crypt, 'deriveKey');
    const dbs = Array.from({ length: 4 }, () => getLocalDatabase(freshName()));
    await Promise.all(dbs.map((db) => db.encryptionReady));
    expect(dbs.every((db) => db.key)).toBe(true);
    expect(derive).toHaveBeenCalledTimes(1);
    expect(derive.mock.calls[0][2]).toMatchObject({ memorySize: 19456, iterations: 2, parallelism: 1 });
    const record = await rawHandle('u8_' + dbs[0].fullName).get(KEY_RECORD);
    expect(record).toMatchObject({ scheme: 'hkdf-sha512', kdf: CURRENT_KDF });
  });

  it('still reads a database keyed with the first user key parameters, and needs only the current derivation afterwards', async () => {
    setDatabaseOwner(10);
    const name = freshName();
    const raw = rawHandle('u10_varnel_' + name);
    const salt = new Uint8Array(16).fill(3);
    const first = new BoxKey(hkdf(await userKey('26457183', 'u10_', 'argon2id-m4096-t100-p1'), salt, 'database\u0000varnel_' + name));
    const made = { _id: KEY_RECORD, scheme: 'hkdf-sha512', salt: toBase64(salt), check: await first.encrypt('varnel') };
    await raw.put(made);
    await raw.put({ _id: 'old', payload: await first.encrypt(JSON.stringify({ _id: 'old', name: '旧林场' })) });
    expect(await (await ready(name)).get('old')).toMatchObject({ name: '旧林场' });
    await LocalDatabase.closeDatabase(name);
    // What made the record still reads it: its fields are as they were.
    expect(await rawHandle('u10_varnel_' + name).get(KEY_RECORD)).toMatchObject({ ...made, _rev: expect.any(String), wrappedKdf: CURRENT_KDF });

    // The next sign-in derives the current user key only.
    setDatabaseOwner(null);
    setDatabaseOwner(10);
    const derive = vi.spyOn(Crypt, 'deriveKey');
    const again = await ready(name);
    expect(await again.get('old')).toMatchObject({ name: '旧林场' });
    expect(derive).toHaveBeenCalledTimes(1);
    expect(derive.mock.calls[0][2]).toMatchObject({ memorySize: 19456, iterations: 2 });
  });

  it('refuses a key record made with parameters it does not know', async () => {
    setDatabaseOwner(11);
    const name = freshName();
    const first = await ready(name);
    await LocalDatabase.closeDatabase(name);
    const raw = rawHandle('u11_' + first.fullName);
    await raw.put({ ...(await raw.get(KEY_RECORD)), kdf: 'argon2id-m1-t1-p1' });
    const db = getLocalDatabase(name);
    await db.encryptionReady;
    expect(db.failure?.message).toBe(ENCRYPTION_BROKEN);
  });

  it('still reads a database keyed the earlier way, and opens it without the slow derivation afterwards', async () => {
    setDatabaseOwner(9);
    const name = freshName();
    const raw = rawHandle('u9_varnel_' + name);
    const crypt = new Crypt('26457183');
    await raw.put({ _id: KEY_RECORD, exportString: await crypt.export() });
    await raw.put({ _id: 'old', payload: await crypt.encrypt(JSON.stringify({ _id: 'old', name: '旧林场' })) });
    const db = await ready(name);
    expect(await db.get('old')).toMatchObject({ name: '旧林场' });
    await db.insert({ _id: 'new', name: '新林场' });
    await LocalDatabase.closeDatabase(name);

    const derive = vi.spyOn(Crypt, 'deriveKey');
    const again = await ready(name);
    expect(derive).not.toHaveBeenCalled();
    expect((await again.find({})).docs.map((d) => d.name).sort()).toEqual(['新林场', '旧林场'].sort());
    // The earlier code reads what this code wrote.
    const stored = await rawHandle('u9_varnel_' + name).get('new');
    expect(JSON.parse(await crypt.decrypt(stored.payload as string))).toMatchObject({ name: '新林场' });
  });
});

describe('writes and chunks under concurrency', () => {
  it('lets a closing database finish its writes in flight', async () => {
    const name = freshName();
    const db = await ready(name);
    const write = db.insert({ _id: 'late', v: 1 });
    await cleanupAllDatabases();
    await expect(write).resolves.toMatchObject({ ok: true });
    expect(await (await ready(name)).get('late')).toMatchObject({ v: 1 });
  });

  async function chunkIds(db: LocalDatabase) {
    const { rows } = await db.db.allDocs({ include_docs: true });
    return rows.filter((r) => r.doc?.type === 'document_chunk').map((r) => r.id).sort();
  }

  it('leaves only the chunks the head names after overlapping updates', async () => {
    const db = await ready();
    await db.storeChunkedDocument('doc', { v: 'a'.repeat(100) }, 10);
    await Promise.all([1, 2, 3].map((n) => db.updateChunkedDocument('doc', { v: String(n).repeat(100 + n * 10) }, 10)));
    const head = (await db.get('doc')) as unknown as { chunkIds: string[] };
    expect(await chunkIds(db)).toEqual([...head.chunkIds].sort());
    expect(await db.retrieveChunkedDocument('doc')).toEqual({ v: '3'.repeat(130) });
  });

  it('drops its new chunks when the head cannot be written', async () => {
    const db = await ready();
    const before = await db.storeChunkedDocument('doc', { v: 'a'.repeat(50) }, 10);
    const put = db.db.put.bind(db.db);
    db.db.put = async (doc: object) => {
      if ((doc as { _id: string })._id === 'doc') throw new Error('disk full');
      return put(doc);
    };
    await expect(db.updateChunkedDocument('doc', { v: 'b'.repeat(90) }, 10)).rejects.toThrow('disk full');
    await expect(db.storeChunkedDocument('doc2', { v: 'c'.repeat(90) }, 10)).resolves.toBeDefined();
    db.db.put = put;
    expect((await chunkIds(db)).filter((id) => id.startsWith('doc_'))).toEqual([...before.chunkIds].sort());
  });

  it('starts a running replication again at once when the network returns', async () => {
    setDatabaseOwner(2);
    const db = getLocalDatabase(freshName());
    await db.encryptionReady;
    await until('replication running', async () => db.syncHandler !== null);
    const first = db.syncHandler;
    db.restartSync();
    expect(db.syncHandler).not.toBe(first);
    expect(db.syncHandler).not.toBeNull();
  });

  it('waits at most half a minute between replication attempts', () => {
    expect([0, 1000, 8000, 16_000, 30_000, 600_000].map(retryDelay)).toEqual([1000, 2000, 16_000, 30_000, 30_000, 30_000]);
  });
});
