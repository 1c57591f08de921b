// A local-only index of one database, so that a list or a look-up by a field reads a
// few index keys instead of decrypting every record. Its keys are keyed hashes of the
// indexed values (a member uid, a status, a project id) followed by the record id, so
// the index tells nothing without the database's key; it is never replicated. It
// follows the database's changes feed from a checkpoint, and is rebuilt from scratch
// when its key no longer matches or a check finds it out of step.
import { pouchDB, type PouchHandle, type StoredDoc } from './pouch';
import type { BoxKey } from './keyring';

const META = '_local/index_meta';
const BATCH = 500;

// The index terms of a record (an empty list leaves it out of the index).
export type IndexTerms = (doc: StoredDoc) => string[];

interface Entry {
  _id: string;
  _rev?: string;
  keys?: string[];
  _deleted?: boolean;
}

interface Meta {
  _id: string;
  _rev?: string;
  seq: number | string;
  check: string;
  version: number;
}

type Source = Pick<PouchHandle, 'info' | 'changes' | 'allDocs' | 'name'>;

export class DerivedIndex {
  private handle: PouchHandle;
  private seq: number | string = 0;
  private opened: Promise<void> | null = null;
  private pumping: Promise<void> | null = null;
  private again = false;
  private feed: { cancel(): void } | null = null;
  private listeners = new Set<(doc: StoredDoc) => void>();
  closed = false;
  // Whether the index can answer now: it was built before (a checkpoint was found) or
  // has caught up once in this session. Until then callers read as before, while it
  // is built in the background.
  ready = false;

  constructor(
    private source: Source,
    name: string,
    options: object,
    private key: BoxKey,
    private terms: IndexTerms,
    private version = 1,
  ) {
    const PouchDB = pouchDB();
    this.handle = new PouchDB(name, options);
  }

  // The hashed form of one term.
  term(text: string): string {
    return this.key.tag(text);
  }

  // Called with every record the index reads from the feed (name tables follow it);
  // a deleted record comes as {_id, _deleted: true}.
  onRecord(fn: (doc: StoredDoc) => void): void {
    this.listeners.add(fn);
  }

  private open(): Promise<void> {
    this.opened ??= (async () => {
      const check = this.term('index check');
      let meta: Meta | null = null;
      try {
        meta = (await this.handle.get(META)) as unknown as Meta;
      } catch {
        meta = null;
      }
      if (meta && (meta.check !== check || meta.version !== this.version)) await this.clear();
      else if (meta && meta.seq !== 0) {
        this.seq = meta.seq;
        this.ready = true;
      }
      const feed = (this.source.changes as (o: object) => { on(e: string, f: () => void): unknown; cancel(): void })({ since: 'now', live: true });
      feed.on('change', () => void this.caughtUp().catch(() => undefined));
      feed.on('error', () => undefined);
      this.feed = feed;
    })();
    return this.opened;
  }

  private async clear(): Promise<void> {
    const { rows } = await this.handle.allDocs({});
    await this.handle.bulkDocs(rows.map((r) => ({ _id: r.id, _rev: (r as unknown as { value: { rev: string } }).value.rev, _deleted: true })));
    this.seq = 0;
    await this.saveMeta();
  }

  private async saveMeta(): Promise<void> {
    let rev: string | undefined;
    try {
      rev = ((await this.handle.get(META)) as unknown as Meta)._rev;
    } catch {
      rev = undefined;
    }
    await this.handle.put({ _id: META, _rev: rev, seq: this.seq, check: this.term('index check'), version: this.version });
  }

  // Resolves once every change the database holds now is in the index.
  async caughtUp(): Promise<void> {
    await this.open();
    if (this.pumping) {
      this.again = true;
      return this.pumping;
    }
    this.pumping = (async () => {
      try {
        do {
          this.again = false;
          await this.pump();
        } while (this.again);
        this.ready = true;
      } finally {
        this.pumping = null;
      }
    })();
    return this.pumping;
  }

  private async pump(): Promise<void> {
    for (;;) {
      if (this.closed) return;
      const batch = (await (this.source.changes as (o: object) => Promise<{ results: Array<{ id: string; deleted?: boolean; doc?: StoredDoc }>; last_seq: number | string }>)({
        since: this.seq,
        include_docs: true,
        limit: BATCH,
      })) as { results: Array<{ id: string; deleted?: boolean; doc?: StoredDoc }>; last_seq: number | string };
      if (batch.results.length === 0) return;
      await this.apply(batch.results);
      this.seq = batch.last_seq;
      await this.saveMeta();
    }
  }

  private async apply(changes: Array<{ id: string; deleted?: boolean; doc?: StoredDoc }>): Promise<void> {
    const latest = new Map<string, StoredDoc | null>();
    for (const c of changes) latest.set(c.id, c.deleted || !c.doc ? null : c.doc);
    const recordIds = [...latest.keys()];
    const reverseIds = recordIds.map((id) => 'r' + this.term(id));
    const reverse = await this.handle.allDocs({ keys: reverseIds, include_docs: true });
    const writes: Entry[] = [];
    const stale: string[] = [];
    recordIds.forEach((id, i) => {
      const doc = latest.get(id) ?? null;
      const seen = doc ?? ({ _id: id, _deleted: true } as StoredDoc);
      for (const fn of this.listeners) fn(seen);
      const previous = (reverse.rows[i]?.doc as Entry | undefined) ?? null;
      const keys = doc ? [...new Set(this.terms(doc).map((t) => 'k' + this.term(t) + '\u0000' + id))] : [];
      const had = new Set(previous?.keys ?? []);
      for (const key of had) if (!keys.includes(key)) stale.push(key);
      for (const key of keys) if (!had.has(key)) writes.push({ _id: key });
      if (keys.length > 0) writes.push(previous ? { _id: reverseIds[i], _rev: previous._rev, keys } : { _id: reverseIds[i], keys });
      else if (previous) writes.push({ _id: reverseIds[i], _rev: previous._rev, _deleted: true });
    });
    if (stale.length > 0) {
      const found = await this.handle.allDocs({ keys: stale });
      for (const row of found.rows as Array<{ id: string; value?: { rev: string; deleted?: boolean } }>) {
        if (row.value && !row.value.deleted) writes.push({ _id: row.id, _rev: row.value.rev, _deleted: true });
      }
    }
    const results = await this.handle.bulkDocs(writes);
    // A key written again after it was deleted conflicts with its tombstone: put it on top.
    const retry = results.filter((r) => 'error' in r && r.error === 'conflict').map((r) => (r as { id: string }).id);
    for (const id of retry) {
      if (id.startsWith('r')) continue;
      const current = await this.handle.get(id).catch(() => null);
      if (!current) await this.handle.put({ _id: id }).catch(() => undefined);
    }
  }

  // Ready now, or building in the background (then false).
  async usable(): Promise<boolean> {
    await this.open();
    if (!this.ready) void this.caughtUp().catch((err) => console.warn('本地索引建立失败:', err));
    return this.ready;
  }

  // Record ids of one term, in id order: `skip` and `limit` page through them, and
  // `after` continues from the last id of the page before.
  async ids(term: string, options: { skip?: number; limit?: number; after?: string } = {}): Promise<string[]> {
    await this.caughtUp();
    const prefix = 'k' + this.term(term) + '\u0000';
    const request: Record<string, unknown> = { startkey: options.after ? prefix + options.after : prefix, endkey: prefix + '\uffff' };
    if (options.after) request.skip = 1;
    else if (options.skip) request.skip = options.skip;
    if (options.limit !== undefined) request.limit = options.limit;
    const { rows } = await this.handle.allDocs(request);
    return rows.map((r) => r.id.slice(prefix.length));
  }

  // Compares the index with the records it covers (every record listed, every key of
  // every record present, nothing else); rebuilds it when they differ.
  async verify(recordIds: string[]): Promise<boolean> {
    await this.caughtUp();
    const expected = new Set(recordIds.map((id) => 'r' + this.term(id)));
    const reverse = await this.handle.allDocs({ startkey: 'r', endkey: 'r\uffff', include_docs: true });
    const keys = reverse.rows.flatMap((r) => (r.doc as Entry | undefined)?.keys ?? []);
    const entries = await this.handle.allDocs({ startkey: 'k', endkey: 'k\uffff' });
    const present = new Set(entries.rows.map((r) => r.id));
    const same =
      reverse.rows.length === expected.size &&
      reverse.rows.every((r) => expected.has(r.id)) &&
      keys.length === present.size &&
      keys.every((key) => present.has(key));
    if (!same) {
      console.warn('本地索引与数据不一致，正在重建: ' + this.handle.name);
      await this.clear();
      await this.caughtUp();
    }
    return same;
  }

  async close(): Promise<void> {
    this.closed = true;
    this.feed?.cancel();
    await this.pumping?.catch(() => undefined);
    await this.handle.close().catch(() => undefined);
  }
}
