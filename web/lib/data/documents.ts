// Reads and writes of one local database: every write waits for the key and is
// refused when the key cannot be had, writes in flight are known (closing waits for
// them), and records with conflicting versions are resolved into one when read or
// when replication brings the conflict in.
import { lastLiveVersion, loadedVersion, resolveConflicts } from './conflicts';
import { recordRevived } from './revivals';
import type { PouchHandle, StoredDoc, WriteResult } from './pouch';

// What the documents need of their database.
export interface DocumentHost {
  readonly db: PouchHandle;
  readonly dbName: string;
  readonly encryptionReady: Promise<void>;
  readonly failure: Error | null;
  ensureDBConnection(): Promise<void>;
}

export function isClosed(err: unknown): boolean {
  const message = err instanceof Error ? err.message : String((err as { message?: unknown })?.message ?? err);
  return message === 'database is closed' || message.includes('connection is closing');
}

function withoutConflicts(doc: StoredDoc): StoredDoc {
  if (!('_conflicts' in doc)) return doc;
  const { _conflicts: _drop, ...rest } = doc;
  void _drop;
  return rest as StoredDoc;
}

export class Documents {
  private writes = new Set<Promise<unknown>>();
  private locks = new Map<string, Promise<unknown>>();
  private resolving = new Map<string, Promise<StoredDoc>>();
  private conflictFeed: { cancel(): void } | null = null;
  // Deletions already met by an edit and told (record id and deleted revisions).
  private revivals = new Set<string>();
  // The last change the conflict watch has seen (null: not watching yet).
  private feedSeq: number | string | null = null;

  constructor(private host: DocumentHost) {}

  private get db(): PouchHandle {
    return this.host.db;
  }

  // Every write waits for the key and is refused when the key cannot be had.
  private async writable(): Promise<void> {
    await this.host.encryptionReady;
    if (this.host.failure) throw this.host.failure;
  }

  // Runs a write and keeps it in the set that closing waits for.
  private track<T>(write: () => Promise<T>): Promise<T> {
    const running = this.writable().then(write);
    this.writes.add(running);
    const forget = () => this.writes.delete(running);
    running.then(forget, forget);
    return running;
  }

  // Settles once every write started so far has settled.
  async settled(): Promise<void> {
    await Promise.allSettled([...this.writes]);
  }

  // Runs fn after every earlier fn of the same key has settled.
  withLock<T>(key: string, fn: () => Promise<T>): Promise<T> {
    const previous = this.locks.get(key) ?? Promise.resolve();
    const next = previous.then(fn, fn);
    const tail = next.then(
      () => undefined,
      () => undefined,
    );
    this.locks.set(key, tail);
    void tail.then(() => {
      if (this.locks.get(key) === tail) this.locks.delete(key);
    });
    return next;
  }

  // Registered as in flight from the call on, so that closing waits for it.
  async insert(doc: object): Promise<WriteResult> {
    try {
      const result = await this.track(async () => {
        await this.host.ensureDBConnection();
        return this.db.put(doc);
      });
      console.log('Document inserted:', result);
      return result;
    } catch (err) {
      console.error('Error inserting document:', err);
      throw err;
    }
  }

  // A write that fails is thrown to the caller (the DAOs report it to the user).
  put(doc: object): Promise<WriteResult> {
    return this.track(() => this.db.put(doc));
  }

  removeStrict(doc: object): Promise<WriteResult> {
    return this.track(() => this.db.remove(doc));
  }

  // The caller supplies _rev. A failed write is logged and answered with nothing.
  async update(doc: object): Promise<WriteResult | undefined> {
    try {
      const result = await this.put(doc);
      console.log('Document updated:', result);
      return result;
    } catch (err) {
      console.error('Error updating document:', err);
      return undefined;
    }
  }

  async remove(doc: object): Promise<WriteResult | undefined> {
    try {
      const result = await this.removeStrict(doc);
      console.log('Document removed:', result);
      return result;
    } catch (err) {
      console.error('Error removing document:', err);
      return undefined;
    }
  }

  async find(selector: Record<string, unknown>): Promise<{ docs: StoredDoc[] }> {
    await this.host.ensureDBConnection();
    try {
      const skip = selector.$skip;
      const limit = selector.$limit;
      delete selector.$skip;
      delete selector.$limit;
      const request: Record<string, unknown> = { selector, sort: [{ _id: 'asc' }] };
      if (typeof skip === 'number') request.skip = skip;
      if (typeof limit === 'number') request.limit = limit;
      const result = await this.db.find(request);
      console.log('Documents found:', result.docs.length);
      return result;
    } catch (err) {
      console.error('Error finding documents:', err);
      throw err;
    }
  }

  // A record read with conflicting versions is first resolved into one.
  async get(id: string): Promise<StoredDoc> {
    try {
      const result = await this.onOpenHandle(() => this.read(id));
      console.log('Document retrieved:', id);
      return result;
    } catch (err) {
      console.error('Error getting document:', err);
      throw err;
    }
  }

  // As get, but a record that is not there is no failure: null, and nothing logged.
  async getIfAny(id: string): Promise<StoredDoc | null> {
    try {
      return await this.onOpenHandle(() => this.read(id));
    } catch (err) {
      if ((err as { status?: number }).status === 404) return null;
      console.error('Error getting document:', err);
      throw err;
    }
  }

  // A read goes straight to the handle; only when that handle was closed underneath is
  // it opened again and the read repeated. Asking the handle first whether it is open
  // cost every read a second transaction.
  private async onOpenHandle<T>(read: () => Promise<T>): Promise<T> {
    try {
      return await read();
    } catch (err) {
      if (!isClosed(err)) throw err;
      await this.host.ensureDBConnection();
      return read();
    }
  }

  private async read(id: string): Promise<StoredDoc> {
    const doc = await this.db.get(id, { conflicts: true });
    return Array.isArray(doc._conflicts) && doc._conflicts.length > 0 ? this.resolve(id) : withoutConflicts(doc);
  }

  // The version of a record that a caller loaded (see conflicts.ts), or null.
  loadedVersion(id: string, loaded: Record<string, unknown>): Promise<Record<string, unknown> | null> {
    return loadedVersion(this.db, id, loaded);
  }

  async bulkDocs(docs: object[]) {
    try {
      const result = await this.track(() => this.db.bulkDocs(docs));
      console.log('Bulk operation completed:', result.length);
      return result;
    } catch (err) {
      console.error('Error in bulk operation:', err);
      throw err;
    }
  }

  async bulkGet(ids: string[]): Promise<StoredDoc[]> {
    try {
      const result = await this.db.allDocs({ keys: ids, include_docs: true });
      const docs = result.rows.filter((row) => row.doc).map((row) => row.doc as StoredDoc);
      console.log('Bulk get completed:', docs.length);
      return docs;
    } catch (err) {
      console.error('Error in bulk get:', err);
      throw err;
    }
  }

  private resolve(id: string): Promise<StoredDoc> {
    let running = this.resolving.get(id);
    if (!running) {
      running = this.writable()
        .then(() => resolveConflicts(this.db, id))
        .finally(() => this.resolving.delete(id));
      this.resolving.set(id, running);
    }
    return running;
  }

  // Conflicts that replication brings in are resolved as they arrive.
  watchConflicts(handle: PouchHandle): void {
    this.conflictFeed?.cancel();
    const feed = (handle as unknown as { changes(o: object): { on(e: string, f: (c: never) => void): unknown; cancel(): void } }).changes({
      since: 'now',
      live: true,
      style: 'all_docs',
    });
    this.feedSeq = null;
    void handle.info().then(
      (info) => (this.feedSeq ??= (info as { update_seq: number | string }).update_seq),
      () => undefined,
    );
    feed.on('change', (change: { id: string; seq: number | string; deleted?: boolean; changes: unknown[] }) => {
      if (handle !== this.db) return;
      this.feedSeq = change.seq;
      if (change.deleted || change.changes.length < 2) return;
      // Closing waits for this, as for a write.
      void this.track(() => this.resolve(change.id).then((doc) => this.tellRevival(handle, doc))).catch((err) =>
        console.error('合并冲突版本失败: ' + change.id, err),
      );
    });
    feed.on('error', () => undefined);
    this.conflictFeed = feed;
  }

  // A live record that also has a deleted branch: one machine deleted it while another
  // edited it. Told once per deletion.
  private async tellRevival(handle: PouchHandle, doc: StoredDoc): Promise<void> {
    const leaves = (await handle.get(doc._id, { open_revs: 'all' })) as unknown as Array<{ ok?: StoredDoc }>;
    const deleted = leaves.filter((leaf) => leaf.ok?._deleted).map((leaf) => String(leaf.ok!._rev));
    const key = doc._id + ' ' + deleted.join(' ');
    if (deleted.length === 0 || this.revivals.has(key) || handle !== this.db) return;
    this.revivals.add(key);
    console.log('已删除的记录因其他设备的修改而恢复: ' + doc._id);
    recordRevived(this.host.dbName, doc);
  }

  // Writes a deleted record's last content back, when `accept` agrees (given that content
  // and the deletion). True when it was written.
  async restoreDeleted(id: string, accept: (content: Record<string, unknown>, deletion: Record<string, unknown>) => boolean = () => true): Promise<boolean> {
    const found = await lastLiveVersion(this.db, id);
    if (!found || !accept(found.content, found.deletion)) return false;
    await this.put({ ...found.content, _id: id, _rev: found.deletion._rev });
    console.log('已恢复记录: ' + id);
    return true;
  }

  // The ids in the range whose records are deleted.
  async deletedIds(prefix: string): Promise<string[]> {
    await this.host.ensureDBConnection();
    const feed = (await (this.db.changes({ since: 0 }) as Promise<{ results: Array<{ id: string; deleted?: boolean }> }>)).results;
    return feed.filter((row) => row.deleted && row.id.startsWith(prefix)).map((row) => row.id);
  }

  // True once the conflict watch has seen every change stored so far and what it
  // started for them has settled.
  async watchCaughtUp(): Promise<boolean> {
    if (!this.conflictFeed) return true;
    const info = (await this.db.info()) as { update_seq: number | string };
    if (this.feedSeq === null || String(this.feedSeq) !== String(info.update_seq)) return false;
    await this.settled();
    return true;
  }

  stopWatching(): void {
    this.conflictFeed?.cancel();
    this.conflictFeed = null;
  }
}
