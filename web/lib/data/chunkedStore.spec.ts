// @vitest-environment node
// The chunked store over a real (memory) database with its encryption: sizes up to a
// county's layer, a failure at every write of a save, saves cut short by a closed
// store, chunks stored the earlier ways, and what is really on disk at every moment.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { rawHandle, useMemoryPouch } from './testing/memoryPouch';
import { LocalDatabase, cleanupAllDatabases, getLocalDatabase, setDatabaseOwner, type ChunkJournal } from './localDatabase';
import { JOURNAL_PREFIX, SAVE_INTERRUPTED } from './chunkedStore';
import type { StoredDoc } from './pouch';
import { fromBase64, fromBase64InScript, toBase64, toBase64InScript } from './keyring';

// Tens of megabytes through a real store: on a loaded machine, minutes.
vi.setConfig({ testTimeout: 600_000 });
vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

const SECRET = '林班042小班00042';
const CHUNK = 512_000;
let n = 0;

beforeEach(() => {
  useMemoryPouch();
  setDatabaseOwner(++n + 500);
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(async () => {
  await cleanupAllDatabases();
  vi.restoreAllMocks();
});

async function ready(name = 'chunks' + n) {
  const db = getLocalDatabase(name, false);
  await db.ensureDBConnection();
  await db.encryptionReady;
  return db;
}

type Bulk = (docs: unknown, options?: unknown, callback?: unknown) => Promise<unknown>;

// Every write of a handle goes through its bulkDocs: put and remove too, which call it
// with a callback. `before` may fail the write; `after` runs once it is stored.
function onWrites(handle: LocalDatabase['db'], before: (docs: Array<{ _id: string }>) => void, after: () => Promise<void> | void = () => undefined) {
  const bulk = handle.bulkDocs.bind(handle) as unknown as Bulk;
  (handle as unknown as { bulkDocs: Bulk }).bulkDocs = (docs, options, callback) => {
    const done = typeof options === 'function' ? callback ?? options : callback;
    const written = (async () => {
      before((Array.isArray(docs) ? docs : (docs as { docs: Array<{ _id: string }> }).docs) as Array<{ _id: string }>);
      const result = await bulk(docs, typeof options === 'function' ? {} : options ?? {});
      await after();
      return result;
    })();
    if (typeof done === 'function') written.then((r) => done(null, r), (e) => done(e));
    return written;
  };
  return () => {
    (handle as unknown as { bulkDocs: Bulk }).bulkDocs = bulk;
  };
}

const raw = (db: LocalDatabase) => rawHandle('u' + (n + 500) + '_' + db.fullName);

// Every record as stored, but the key record: id → revision.
async function stored(db: LocalDatabase): Promise<Map<string, string>> {
  const { rows } = await raw(db).allDocs();
  return new Map((rows as Array<{ id: string; value: { rev: string } }>).map((r) => [r.id, r.value.rev]));
}

async function storedText(db: LocalDatabase): Promise<string> {
  const { rows } = await raw(db).allDocs({ include_docs: true });
  return JSON.stringify(rows.map((r) => r.doc));
}

// A JSON value of about `size` characters of text, with quotes, non-ASCII and the secret.
function valueOf(size: number): unknown {
  if (size <= 2) return size === 2 ? '' : 0;
  const piece = { dlmc: '乔木林地', xiao_ban: SECRET, ring: [[102.123456, 25.654321], [102.2, 25.7]] };
  const one = JSON.stringify(piece).length + 1;
  return Array.from({ length: Math.max(1, Math.round(size / one)) }, () => piece);
}

describe('chunked store', () => {
  it.each([
    ['empty text value', 2, 1],
    ['one character', 1, 1],
    ['exactly one chunk', CHUNK, 1],
    ['one character over a chunk', CHUNK + 1, 2],
    ['a 5 MB layer', 5e6, 10],
    ['a 50 MB layer', 50e6, 98],
  ])('stores and reads back %s, nothing of it in the clear', async (_label, size, atLeast) => {
    const db = await ready();
    const value = size === 1 ? 7 : size === CHUNK || size === CHUNK + 1 ? 'x'.repeat(size - 2) : valueOf(size);
    const head = await db.saveChunkedText('layer', JSON.stringify(value));
    expect(head.totalChunks).toBeGreaterThanOrEqual(atLeast);
    if (size === CHUNK) expect(head.totalChunks).toBe(1);
    if (size === CHUNK + 1) expect(head.totalChunks).toBe(2);
    expect(await db.retrieveChunkedDocument('layer')).toEqual(value);
    // Only the head and its chunks are left; no journal.
    expect([...(await stored(db)).keys()].sort()).toEqual(['layer', ...head.chunkIds].sort());
    if (size > 100) expect(await storedText(db)).not.toContain(SECRET);
  });

  // The writes of a save of three batches over an earlier value: the journal, each batch
  // of chunks, the head, the caller's record; each fails in turn.
  const earlier = valueOf(300_000);
  const later = valueOf(200_000);
  const steps = ['journal', 'chunks 1', 'chunks 2', 'chunks 3', 'head', 'caller record'];
  it.each(steps.map((step, at) => [step, at]))('leaves the earlier value whole when the %s write fails', async (_step, failAt) => {
    const db = await ready();
    await db.saveChunkedText('layer', JSON.stringify(earlier), { chunkSize: 20_000 });
    const before = await stored(db);
    let writes = 0;
    let leaked = false;
    const restore = onWrites(
      db.db,
      () => {
        if (writes++ === failAt) throw new Error('disk full');
      },
      async () => {
        if ((await storedText(db)).includes(SECRET)) leaked = true;
      },
    );
    const commit = () => db.put({ _id: 'record', names: 'layer' });
    // Three writes of eight chunks each.
    await expect(db.saveChunkedText('layer', JSON.stringify(later), { chunkSize: Math.ceil(JSON.stringify(later).length / 24), commit })).rejects.toThrow('disk full');
    restore();
    expect(leaked).toBe(false);
    expect(await db.retrieveChunkedDocument('layer')).toEqual(earlier);
    const after = await stored(db);
    expect([...after.keys()].sort()).toEqual([...before.keys()].sort());
    // The earlier head is as it was or moved back onto the same chunks.
    const head = (await db.get('layer')) as unknown as { chunkIds: string[] };
    const chunks = [...before.keys()].filter((id) => id.startsWith('layer_chunk_'));
    expect([...head.chunkIds].sort()).toEqual(chunks.sort());
  });

  it('fails a fresh store on every write step without leaving a record', async () => {
    for (let failAt = 0; failAt < 4; failAt++) {
      const db = await ready('fresh' + n + '_' + failAt);
      let writes = 0;
      const restore = onWrites(db.db, () => {
        if (writes++ === failAt) throw new Error('disk full');
      });
      await expect(db.storeChunkedDocument('doc', valueOf(100_000), 10_000)).rejects.toThrow('disk full');
      restore();
      expect([...(await stored(db)).keys()]).toEqual([]);
    }
  });

  it('stops a save whose store was closed, and the next opening undoes it', async () => {
    const db = await ready();
    let closing: Promise<void> | null = null;
    // The store closes (sign-out) once the journal and the first chunks are written.
    let writes = 0;
    onWrites(db.db, () => undefined, () => {
      if (++writes === 2) closing = cleanupAllDatabases();
    });
    await expect(db.saveChunkedText('layer', JSON.stringify(valueOf(200_000)), { chunkSize: 5_000 })).rejects.toThrow(SAVE_INTERRUPTED);
    await closing;
    const again = await ready();
    const [journal] = (await again.withPrefix(JOURNAL_PREFIX)) as unknown as ChunkJournal[];
    expect(journal.parentId).toBe('layer');
    expect((await stored(again)).size).toBeGreaterThan(1);
    expect(await again.recoverChunkedDocument(journal)).toBe('none');
    expect([...(await stored(again)).keys()]).toEqual([]);
  });

  it('finishes, at the next opening, a save cut short after its head was written', async () => {
    const db = await ready();
    await db.saveChunkedText('layer', JSON.stringify(earlier), { chunkSize: 50_000 });
    const old = ((await db.get('layer')) as unknown as { chunkIds: string[] }).chunkIds;
    // The page quits right after the head: the journal and the old chunks are still there.
    let headWritten = false;
    const restore = onWrites(db.db, (docs) => {
      if (headWritten) throw new Error('quit');
      if (docs.some((d) => d._id === 'layer')) headWritten = true;
    });
    await db.saveChunkedText('layer', JSON.stringify(later), { chunkSize: 50_000 });
    restore();
    const [journal] = (await db.withPrefix(JOURNAL_PREFIX)) as unknown as ChunkJournal[];
    expect(journal.previousChunkIds).toEqual(old);
    expect(await db.recoverChunkedDocument(journal)).toBe('whole');
    expect(await db.retrieveChunkedDocument('layer')).toEqual(later);
    const head = (await db.get('layer')) as unknown as { chunkIds: string[] };
    expect([...(await stored(db)).keys()].sort()).toEqual(['layer', ...head.chunkIds].sort());
  });

  it.each([
    ['sealed by the box in script', 'box'],
    ['stored before the key was ready', 'clear'],
  ])('reads back chunks %s, and replaces them', async (_label, form) => {
    const db = await ready();
    const value = valueOf(30_000);
    const text = JSON.stringify(value);
    const parts = [text.slice(0, 10_000), text.slice(10_000, 20_000), text.slice(20_000)];
    const ids = parts.map((_, i) => 'old_chunk_' + i);
    const bodies: StoredDoc[] = [
      { _id: 'old', type: 'chunked_document', totalChunks: 3, chunkIds: ids, timestamp: new Date().toISOString() },
      ...parts.map((data, i) => ({ _id: ids[i], type: 'document_chunk', parentId: 'old', chunkIndex: i, data })),
    ];
    for (const body of bodies) await raw(db).put(form === 'box' ? { _id: body._id, payload: await db.key!.encrypt(JSON.stringify(body)) } : body);
    expect(await db.retrieveChunkedDocument('old')).toEqual(value);
    await db.updateChunkedDocument('old', later);
    expect(await db.retrieveChunkedDocument('old')).toEqual(later);
    for (const id of ids) expect((await stored(db)).has(id)).toBe(false);
  });

  it('seals large records with AES-GCM under a fresh nonce each, small ones with the box', async () => {
    const db = await ready();
    const text = JSON.stringify(valueOf(100_000));
    await db.saveChunkedText('a', text, { chunkSize: 50_000 });
    await db.saveChunkedText('b', text, { chunkSize: 50_000 });
    const { rows } = await raw(db).allDocs({ include_docs: true });
    const payloads = new Map(rows.map((r) => [r.id, String((r.doc as { payload?: string }).payload)]));
    const chunks = [...payloads].filter(([id]) => id.includes('_chunk_')).map(([, p]) => p);
    expect(chunks.length).toBeGreaterThanOrEqual(4);
    expect(chunks.every((p) => p.startsWith('aes:'))).toBe(true);
    // The same text under the same key never gives the same sealed text: a nonce each.
    expect(new Set(chunks.map((p) => p.slice(4, 20))).size).toBe(chunks.length);
    expect(payloads.get('a')!.startsWith('aes:')).toBe(false);
    // Tampered with, a chunk does not open.
    const chunk = rows.find((r) => r.id === 'a_chunk_0')!.doc as StoredDoc & { payload: string };
    const flipped = chunk.payload.slice(0, 40) + (chunk.payload[40] === 'A' ? 'B' : 'A') + chunk.payload.slice(41);
    await raw(db).put({ ...chunk, payload: flipped });
    await expect(db.retrieveChunkedDocument('a')).rejects.toThrow();
  });
});

describe('the base64 of sealed records', () => {
  it.each([0, 1, 2, 3, 4, 5, 100_003])('agrees with the platform on %i random bytes, both ways', (length) => {
    const bytes = new Uint8Array(length).map(() => Math.floor(Math.random() * 256));
    const text = toBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(fromBase64(text)).toEqual(bytes);
    // The codec in script, for engines without their own, gives the same text.
    expect(toBase64InScript(bytes)).toBe(text);
    expect(fromBase64InScript(text)).toEqual(bytes);
  });

  it('refuses a text that is not base64', () => {
    expect(() => fromBase64('ab$d')).toThrow();
    expect(() => fromBase64('ab d')).toThrow();
  });
});
