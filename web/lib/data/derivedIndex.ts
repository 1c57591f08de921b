// A local-only index of one database, so that a list or a look-up by a field reads a
// few ids instead of decrypting every record. It lives in memory (term → record ids,
// and one small value per record, such as a project's name) and is kept on disk as a
// few encrypted bucket records under the database's key, with the changes-feed
// checkpoint they were written at: nothing in the stored form tells a member, a status
// or a name, and it is never replicated. It follows the database's changes feed from
// the moment it opens, in batches, and is rebuilt from scratch when its key no longer
// matches or a check finds it out of step.
//
// One record per index entry in a document store made every change cost three more
// writes, and a first build of 10,000 projects took minutes in the web view; a bucket
// holds the entries of many records and is written once per catch-up.
import { pouchDB, type PouchHandle, type StoredDoc } from './pouch';
import type { BoxKey } from './keyring';
import { timed, timedAsync } from './timings';

const META = 'meta';
const BUCKET = 'bucket_';
const BUCKETS = 64;
const BATCH = 500;
const WRITE_BUCKETS = 8;
// During a long catch-up (a first build, a large replication) the buckets are saved
// at most this often, so that a restart resumes instead of starting over. Each save
// writes every bucket touched (at 100,000 projects, all of them: about 10 MB), so not
// more often.
const SAVE_EVERY = 30_000;
// Otherwise the buckets are saved once the index has been left alone this long (no
// change taken in, no page read): a save of every bucket takes the thread for a good
// while, and must not run between the pages a user is turning. Until then the stored
// checkpoint is older, and an opening after a crash reads the changes since again.
const SAVE_WHEN_QUIET = 3_000;

// The index terms of a record (an empty list leaves it out of the index).
export type IndexTerms = (doc: StoredDoc) => string[];
// The value kept for a record beside its terms (undefined: none).
export type IndexValue = (doc: StoredDoc) => string | undefined;

type Seq = number | string;

interface Entry {
  terms: string[];
  value?: string;
}

interface Meta {
  _id: string;
  _rev?: string;
  seq: Seq;
  check: string;
  version: number;
}

interface Change {
  id: string;
  deleted?: boolean;
  doc?: StoredDoc;
}

type Source = Pick<PouchHandle, 'info' | 'changes' | 'allDocs' | 'name'>;
type Feed = { on(e: string, f: () => void): unknown; cancel(): void };

// Between two buckets encrypted or decrypted in the background (a save, a check), the
// thread is given back: at 100,000 projects the buckets hold about 10 MB, and a page
// asked for meanwhile must not wait for all of them.
// (A message, not a timer: nested timers are held back to 4 ms each.)
const yieldThread = () =>
  new Promise<void>((resolve) => {
    const { port1, port2 } = new MessageChannel();
    port1.onmessage = () => {
      port1.close();
      resolve();
    };
    port2.postMessage(null);
  });

const bucketOf = (id: string): number => {
  let h = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 0x01000193);
  return (h >>> 0) % BUCKETS;
};
const bucketId = (n: number) => BUCKET + String(n).padStart(2, '0');

const reached = (seq: Seq, target: Seq): boolean =>
  typeof seq === 'number' && typeof target === 'number' ? seq >= target : String(seq) === String(target);

// The ids of one term in id order, sorted again only when an id arrives out of order.
class IdList {
  private set = new Set<string>();
  private sorted: string[] | null = [];

  add(id: string): void {
    if (this.set.has(id)) return;
    this.set.add(id);
    if (this.sorted && (this.sorted.length === 0 || this.sorted[this.sorted.length - 1] < id)) this.sorted.push(id);
    else this.sorted = null;
  }

  delete(id: string): void {
    if (this.set.delete(id)) this.sorted = null;
  }

  get size(): number {
    return this.set.size;
  }

  list(): string[] {
    this.sorted ??= [...this.set].sort();
    return this.sorted;
  }
}

export class DerivedIndex {
  private handle: PouchHandle;
  private seq: Seq = 0;
  private entries = new Map<string, Entry>();
  private byTerm = new Map<string, IdList>();
  private dirty = new Set<number>();
  private opened: Promise<void> | null = null;
  private pumping: Promise<void> | null = null;
  private again = false;
  // Callers waiting for a catch-up: released when the index reaches their target, or
  // when a read of the feed that began after they asked finds nothing new.
  private waiting: Array<{ target: Seq; ticket: number; resolve: () => void }> = [];
  private reads = 0;
  private feed: Feed | null = null;
  private listeners = new Set<(doc: StoredDoc) => void>();
  private lastSave = 0;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private saveDue = false;
  // Set by a check that found the index out of step: the next catch-up starts over.
  private rebuildWanted = false;
  closed = false;
  // Whether the index answers for what the database held when it was last asked to
  // catch up: false only until its first catch-up ends.
  ready = false;

  constructor(
    private source: Source,
    name: string,
    options: object,
    private key: BoxKey,
    private terms: IndexTerms,
    private version = 1,
    private valueOf: IndexValue = () => undefined,
    // Only records whose id starts so can have terms: the others (a layer's chunks,
    // tens of megabytes) are never read, let alone decrypted, to find out.
    private covers?: string,
  ) {
    const PouchDB = pouchDB();
    this.handle = new PouchDB(name, options);
  }

  // The keyed hash of one text (the check that the stored buckets belong to this key).
  term(text: string): string {
    return this.key.tag(text);
  }

  // Called with every record the index reads from the feed; a deleted record comes as
  // {_id, _deleted: true}.
  onRecord(fn: (doc: StoredDoc) => void): void {
    this.listeners.add(fn);
  }

  // Loads the stored buckets and starts following the feed; resolves once loaded.
  open(): Promise<void> {
    this.opened ??= (async () => {
      if (!(await this.load())) await this.clear();
      const feed = (this.source.changes as (o: object) => Feed)({ since: 'now', live: true });
      feed.on('change', () => this.kick());
      feed.on('error', () => undefined);
      this.feed = feed;
      this.kick();
    })();
    return this.opened;
  }

  // Reads the stored index into memory; false when there is none, it was made with
  // another key or version, or a bucket cannot be read.
  private async load(): Promise<boolean> {
    const { rows } = await this.handle.allDocs({ include_docs: true });
    const meta = rows.find((r) => r.id === META)?.doc as Meta | undefined;
    if (!meta || meta.check !== this.term('index check') || meta.version !== this.version) return false;
    const entries = new Map<string, Entry>();
    try {
      for (const row of rows) {
        if (!row.id.startsWith(BUCKET) || typeof row.doc?.payload !== 'string') continue;
        const records = JSON.parse(await this.key.decryptAny(row.doc.payload)) as Array<[string, string[], string?]>;
        for (const [id, terms, value] of records) entries.set(id, value === undefined ? { terms } : { terms, value });
      }
    } catch {
      return false;
    }
    this.entries.clear();
    this.byTerm.clear();
    for (const [id, entry] of entries) this.place(id, entry);
    this.seq = meta.seq;
    this.ready = meta.seq !== 0;
    this.lastSave = Date.now();
    return true;
  }

  private async clear(): Promise<void> {
    const { rows } = await this.handle.allDocs({});
    await this.write(rows.map((r) => ({ _id: r.id, _rev: (r as unknown as { value: { rev: string } }).value.rev, _deleted: true })));
    this.entries.clear();
    this.byTerm.clear();
    this.dirty.clear();
    this.seq = 0;
    this.ready = false;
    await this.save();
  }

  // (Re)arms the quiet-time save; it runs inside a catch-up, never beside one.
  private saveLater(): void {
    if (this.closed) return;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.saveDue = true;
      this.kick();
    }, SAVE_WHEN_QUIET);
  }

  // Writes the changed buckets, then the checkpoint: a save cut short leaves buckets
  // newer than the checkpoint, and applying changes again is harmless.
  private async save(): Promise<void> {
    this.saveDue = false;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    const ids = [...this.dirty].map(bucketId).concat(META);
    const records = new Map<number, Array<[string, string[], string?]>>();
    for (const n of this.dirty) records.set(n, []);
    for (const [id, entry] of this.entries) {
      const list = records.get(bucketOf(id));
      if (list) list.push(entry.value === undefined ? [id, entry.terms] : [id, entry.terms, entry.value]);
    }
    this.dirty.clear();
    const { rows } = await this.handle.allDocs({ keys: ids });
    const revs = new Map(rows.map((r) => [r.id, (r as unknown as { value?: { rev: string; deleted?: boolean } }).value]));
    const rev = (id: string) => {
      const found = revs.get(id);
      return found && !found.deleted ? { _rev: found.rev } : {};
    };
    // Written a few buckets at a time: a save cut short is harmless (see above).
    let buckets = [];
    for (const [n, list] of records) {
      await yieldThread();
      buckets.push({ _id: bucketId(n), ...rev(bucketId(n)), payload: await this.key.encryptLarge(JSON.stringify(list)) });
      if (buckets.length === WRITE_BUCKETS) {
        await this.write(buckets);
        buckets = [];
      }
    }
    if (buckets.length > 0) await this.write(buckets);
    await this.write([{ _id: META, ...rev(META), seq: this.seq, check: this.term('index check'), version: this.version } satisfies Meta]);
    this.lastSave = Date.now();
  }

  private async write(docs: object[]): Promise<void> {
    const failed = (await this.handle.bulkDocs(docs)).find((r) => 'error' in r && r.error);
    if (failed) throw new Error('本地索引写入失败: ' + JSON.stringify(failed));
  }

  // Resolves once every change the database held at the call is in the index: a
  // caller waits for what arrived since the checkpoint, not for records still arriving,
  // nor for a catch-up that already holds them and is saving its buckets or reading on.
  async caughtUp(): Promise<void> {
    await this.open();
    if (this.closed) return;
    const target = ((await this.source.info()) as { update_seq?: Seq }).update_seq ?? 0;
    if (this.ready && reached(this.seq, target)) return;
    const done = new Promise<void>((resolve) => this.waiting.push({ target, ticket: this.reads, resolve }));
    this.kick();
    await done;
  }

  // Starts a catch-up, or asks the running one to look again when it ends.
  private kick(): void {
    if (this.closed) return;
    if (this.pumping) this.again = true;
    else this.pumping = this.run();
  }

  private async run(): Promise<void> {
    let failed = false;
    try {
      // Inside the one running catch-up, so that no batch read before it lands after it.
      if (this.rebuildWanted) {
        this.rebuildWanted = false;
        await this.clear();
      }
      do {
        this.again = false;
        await this.pump();
      } while (this.again && !this.closed);
      if (this.dirty.size > 0 && (this.saveDue || Date.now() - this.lastSave > SAVE_EVERY)) await this.save();
      else if (this.dirty.size > 0) this.saveLater();
    } catch (err) {
      failed = true;
      console.warn('本地索引更新失败:', err);
    } finally {
      this.pumping = null;
      // On failure waiters are let go too: the index answers with what it has.
      if (failed || this.closed) this.release(() => true);
      else if (this.waiting.length > 0) this.kick();
    }
  }

  private release(done: (w: { target: Seq; ticket: number }) => boolean): void {
    this.waiting = this.waiting.filter((w) => {
      if (!done(w)) return true;
      w.resolve();
      return false;
    });
  }

  private async pump(): Promise<void> {
    for (;;) {
      if (this.closed) return;
      const read = ++this.reads;
      const batch = await timedAsync('shp index batch', async () => {
        const read = await (this.source.changes as (o: object) => Promise<{ results: Change[]; last_seq: Seq }>)({
          since: this.seq,
          include_docs: this.covers === undefined,
          limit: BATCH,
        });
        if (this.covers !== undefined) await this.readCovered(read.results);
        return read;
      });
      if (batch.results.length === 0) {
        this.ready = true;
        this.release((w) => w.ticket < read);
        return;
      }
      timed('shp index apply', () => this.apply(batch.results));
      this.seq = batch.last_seq;
      this.release((w) => reached(this.seq, w.target));
      if (Date.now() - this.lastSave > SAVE_EVERY) await this.save();
    }
  }

  // The records of the changes that the index covers, read as they are now (a record
  // gone meanwhile counts as deleted; its deletion is a change still to come).
  private async readCovered(changes: Change[]): Promise<void> {
    const prefix = this.covers as string;
    const ids = changes.filter((c) => !c.deleted && c.id.startsWith(prefix)).map((c) => c.id);
    if (ids.length === 0) return;
    const { rows } = await this.source.allDocs({ keys: ids, include_docs: true });
    const docs = new Map(rows.filter((r) => r.doc).map((r) => [r.id, r.doc as StoredDoc]));
    for (const change of changes) if (docs.has(change.id)) change.doc = docs.get(change.id);
  }

  private apply(changes: Change[]): void {
    for (const change of changes) {
      if (this.covers !== undefined && !change.id.startsWith(this.covers)) continue;
      const doc = change.deleted || !change.doc ? null : change.doc;
      for (const fn of this.listeners) fn(doc ?? ({ _id: change.id, _deleted: true } as StoredDoc));
      this.unplace(change.id);
      if (doc) {
        const terms = [...new Set(this.terms(doc))];
        const value = this.valueOf(doc);
        if (terms.length > 0 || value !== undefined) this.place(change.id, value === undefined ? { terms } : { terms, value });
      }
      this.dirty.add(bucketOf(change.id));
    }
  }

  private place(id: string, entry: Entry): void {
    this.entries.set(id, entry);
    for (const term of entry.terms) {
      let list = this.byTerm.get(term);
      if (!list) this.byTerm.set(term, (list = new IdList()));
      list.add(id);
    }
  }

  private unplace(id: string): void {
    const entry = this.entries.get(id);
    if (!entry) return;
    this.entries.delete(id);
    for (const term of entry.terms) {
      const list = this.byTerm.get(term);
      list?.delete(id);
      if (list?.size === 0) this.byTerm.delete(term);
    }
  }

  // Record ids of one term, in id order: `skip` and `limit` page through them, and
  // `after` continues from the last id of the page before.
  async ids(term: string, options: { skip?: number; limit?: number; after?: string } = {}): Promise<string[]> {
    await this.caughtUp();
    if (this.saveTimer && Date.now() - this.lastSave < SAVE_EVERY) this.saveLater();
    const all = this.byTerm.get(term)?.list() ?? [];
    let from = options.skip ?? 0;
    if (options.after !== undefined) {
      const after = options.after;
      let lo = 0;
      let hi = all.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (all[mid] <= after) lo = mid + 1;
        else hi = mid;
      }
      from = lo;
    }
    return all.slice(from, options.limit === undefined ? undefined : from + options.limit);
  }

  // The value kept for a record (a project's name), or undefined.
  value(id: string): string | undefined {
    return this.entries.get(id)?.value;
  }

  // Whether the index holds exactly the database's state at that sequence number, all
  // of it stored: a check compares it with the records only then.
  settledAt(seq: Seq): boolean {
    return !this.pumping && this.dirty.size === 0 && reached(this.seq, seq) && reached(seq, this.seq);
  }

  // Compares the stored index with the records it covers (every record listed, nothing
  // else); rebuilds it when they differ. `recordIds` are the database's record ids at
  // the moment the index caught up with.
  async verify(recordIds: string[]): Promise<boolean> {
    await this.caughtUp();
    await this.pumping;
    if (this.dirty.size > 0 && !this.closed) {
      // Compared with what is stored, so stored first.
      this.saveDue = true;
      this.kick();
      await this.pumping;
    }
    // The memory side at this moment, before the stored side is read (the buckets are
    // decrypted a few at a time, and records may arrive meanwhile).
    const inMemory = this.entries.size === recordIds.length && recordIds.every((id) => this.entries.has(id));
    const { rows } = await this.handle.allDocs({ startkey: BUCKET, endkey: BUCKET + '\uffff', include_docs: true });
    const stored = new Set<string>();
    let readable = true;
    try {
      for (const row of rows) {
        const payload = row.doc?.payload;
        if (typeof payload !== 'string') continue;
        await yieldThread();
        for (const [id] of JSON.parse(await this.key.decryptAny(payload)) as Array<[string]>) stored.add(id);
      }
    } catch {
      readable = false;
    }
    const same = readable && inMemory && stored.size === recordIds.length && recordIds.every((id) => stored.has(id));
    if (!same) {
      console.warn('本地索引与数据不一致，正在重建: ' + this.handle.name);
      this.rebuildWanted = true;
      this.ready = false;
      await this.caughtUp();
    }
    return same;
  }

  async close(): Promise<void> {
    this.closed = true;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.feed?.cancel();
    await this.pumping?.catch(() => undefined);
    if (this.dirty.size > 0) await this.save().catch(() => undefined);
    this.release(() => true);
    await this.handle.close().catch(() => undefined);
  }
}
