// The web UI's only door to its local document databases: one instance per name,
// encrypted at rest, replicating live with the remote database of the same name,
// with chunked storage for values too large for one record.
import { enableEncryption } from './encryption';
import { forgetUserKeys, type BoxKey } from './keyring';
import { DerivedIndex, type IndexTerms } from './derivedIndex';
import { localDatabaseOptions, pouchDB, type PouchHandle, type Replication, type StoredDoc, type WriteResult } from './pouch';
import { dataSettings } from './dataSettings';
import { DEFAULT_CHUNK_SIZE, deleteChunked, retrieveChunked, storeChunked, updateChunked, type ChunkedDocument } from './chunkedStore';
import { loadedVersion, resolveConflicts } from './conflicts';
import { publishNotice } from './notices';

export type SyncEvent = 'change' | 'complete' | 'error';
export type SyncListener = (event: SyncEvent, info: unknown) => void;

export { DEFAULT_CHUNK_SIZE, type ChunkedDocument, type DocumentChunk } from './chunkedStore';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Who the local databases belong to and which token replication sends. Set by the
// session, so that the store does not depend on it.
type TokenSource = () => Promise<string | null>;
let tokenSource: TokenSource = async () => null;
let owner: string | number | null = null;

export function setTokenSource(source: TokenSource): void {
  tokenSource = source;
}

// The local databases are kept per signed-in user: another user of the machine never
// opens (and so never replicates) the previous user's records, and those records,
// synced or not, stay for when that user signs in again.
export function setDatabaseOwner(uid: string | number | null): void {
  if (uid === null || uid === undefined || uid !== owner) forgetUserKeys();
  owner = uid;
}

function ownerPrefix(): string {
  return owner === null || owner === undefined ? '' : `u${owner}_`;
}

export const NO_OWNER = '未登录，无法打开同步数据库';
export const ENCRYPTION_BROKEN = '本地数据加密信息已损坏，已停止保存和同步，服务器上的数据不受影响';

// PouchDB waits up to 10 minutes between attempts after an outage; work done on
// another machine should arrive within half a minute of the network's return.
export const MAX_RETRY_DELAY = 30_000;
export function retryDelay(previous: number): number {
  return previous === 0 ? 1000 : Math.min(previous * 2, MAX_RETRY_DELAY);
}

// Back online: every database that replicates starts again at once.
let onlineHooked = false;
function restartOnOnline(): void {
  if (onlineHooked || typeof globalThis.addEventListener !== 'function') return;
  onlineHooked = true;
  globalThis.addEventListener('online', () => {
    for (const instance of LocalDatabase.instances.values()) instance.restartSync();
  });
}

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : String((err as { message?: unknown })?.message ?? err);
}

export class LocalDatabase {
  static instances = new Map<string, LocalDatabase>();
  static readonly appName = 'varnel_';

  db!: PouchHandle;
  dbName = '';
  isSync = true;
  syncHandler: Replication | null = null;
  syncListeners = new Set<SyncListener>();
  // Settles once the current handle's key is ready, or known to be unobtainable.
  encryptionReady: Promise<void> = Promise.resolve();
  // Set when the key cannot be had: the database then neither writes nor replicates.
  failure: Error | null = null;
  // The database's key once ready (also keys the hashes of derived indexes).
  key: BoxKey | null = null;
  // Counts cancellations, so that a replication still waiting for the key is dropped.
  private syncGeneration = 0;
  // The remote refused this database (400/403): it stays local until opened again.
  private refusedByRemote = false;
  private writes = new Set<Promise<unknown>>();
  private locks = new Map<string, Promise<unknown>>();
  private resolving = new Map<string, Promise<StoredDoc>>();
  private conflictFeed: { cancel(): void } | null = null;
  private indexes = new Map<string, DerivedIndex>();

  static getInstance(name: string, isSync = true): LocalDatabase {
    return LocalDatabase.instances.get(name) ?? new LocalDatabase(name, isSync);
  }

  constructor(name: string, isSync = true) {
    const registered = LocalDatabase.instances.get(name);
    if (registered) return registered;
    // Without an owner the database would be one shared by every user of the machine,
    // and replicate one user's records under the next user's token.
    if (isSync && ownerPrefix() === '') throw new Error(NO_OWNER);
    this.isSync = isSync;
    LocalDatabase.instances.set(name, this);
    restartOnOnline();
    this.initDatabase(name).catch((err) => console.error('Error initializing database:', err));
  }

  // A handle already closed underneath is as good as closed: it must not keep its
  // instance registered (every later sign-in would find it and fail the same way).
  // Writes still running finish first, so that closing loses none of them.
  private static async closeHandle(instance: LocalDatabase): Promise<void> {
    instance.cancelSync();
    instance.stopWatching();
    await Promise.allSettled([...instance.writes]);
    await Promise.allSettled([...instance.indexes.values()].map((index) => index.close()));
    instance.indexes.clear();
    try {
      await instance.db.close();
    } catch (err) {
      if (!errorMessage(err).includes('database is closed')) throw err;
    }
  }

  static async closeDatabase(name: string): Promise<void> {
    const instance = LocalDatabase.instances.get(name);
    if (!instance) return;
    await LocalDatabase.closeHandle(instance);
    LocalDatabase.instances.delete(name);
    console.log('Database ' + name + ' closed');
  }

  static async cleanup(): Promise<void> {
    try {
      await Promise.all(
        [...LocalDatabase.instances.entries()].map(async ([name, instance]) => {
          await LocalDatabase.closeHandle(instance);
          console.log('Database ' + name + ' closed');
        }),
      );
      LocalDatabase.instances.clear();
    } catch (err) {
      console.error('Error during database cleanup:', err);
      throw err;
    }
  }

  get fullName(): string {
    return LocalDatabase.appName + this.dbName;
  }

  remoteAddress(name = this.dbName): string {
    return dataSettings().documentDatabaseUrl + LocalDatabase.appName + name;
  }

  async initDatabase(name: string): Promise<void> {
    if (this.db) {
      try {
        this.cancelSync();
        this.stopWatching();
        // Indexes follow the handle's feed: they go with it and open again on next use.
        await Promise.allSettled([...this.indexes.values()].map((index) => index.close()));
        this.indexes.clear();
        await sleep(100);
        try {
          await this.db.close();
        } catch (err) {
          if (!errorMessage(err).includes('database is closed')) console.error('Error closing database:', err);
        }
      } catch (err) {
        console.error('Error during cleanup:', err);
      }
    }
    this.dbName = name;
    this.refusedByRemote = false;
    const PouchDB = pouchDB();
    this.db = new PouchDB(LocalDatabase.appName + name, { ...localDatabaseOptions(), prefix: ownerPrefix() });
    const handle = this.db;
    this.encryptionReady = enableEncryption(
      handle as unknown as Parameters<typeof enableEncryption>[0],
      dataSettings().localDatabasePassword,
      LocalDatabase.appName + name,
      ownerPrefix(),
    ).then(
      (key) => {
        if (this.db !== handle) return;
        this.failure = null;
        this.key = key;
      },
      (err) => {
        if (this.db !== handle) return;
        console.error('Error enabling encryption:', err);
        this.failure = new Error(ENCRYPTION_BROKEN, { cause: err });
        this.notify('error', this.failure);
        publishNotice({ kind: 'store-stopped', database: name, message: ENCRYPTION_BROKEN });
      },
    );
    // Replication starts once the key is ready: documents pulled before that moment
    // would stay on disk in the clear (at sign-in on a new machine, all of them).
    const generation = this.syncGeneration;
    this.encryptionReady.then(() => {
      if (this.db !== handle || this.syncGeneration !== generation || this.failure) return; // reopened, cancelled or broken
      this.watchConflicts(handle);
      if (this.isSync) this.sync(name).catch(() => undefined);
    });
    if (this.isSync) console.log('远程数据库链接:' + this.remoteAddress(name));
  }

  async ensureDBConnection(): Promise<void> {
    try {
      await this.db.info();
    } catch (err) {
      const message = errorMessage(err);
      if (message === 'database is closed' || message.includes('connection is closing')) {
        await sleep(100);
        await this.initDatabase(this.dbName);
      } else {
        throw err;
      }
    }
  }

  // Every write waits for the key and is refused when the key cannot be had.
  private async writable(): Promise<void> {
    await this.encryptionReady;
    if (this.failure) throw this.failure;
  }

  // Runs a write and keeps it in the set that closing waits for.
  private track<T>(write: () => Promise<T>): Promise<T> {
    const running = this.writable().then(write);
    this.writes.add(running);
    const forget = () => this.writes.delete(running);
    running.then(forget, forget);
    return running;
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
        await this.ensureDBConnection();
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

  async find(selector: Record<string, unknown>): Promise<{ docs: StoredDoc[] }> {
    await this.ensureDBConnection();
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
    await this.ensureDBConnection();
    try {
      const doc = await this.db.get(id, { conflicts: true });
      const result = Array.isArray(doc._conflicts) && doc._conflicts.length > 0 ? await this.resolve(id) : withoutConflicts(doc);
      console.log('Document retrieved:', id);
      return result;
    } catch (err) {
      console.error('Error getting document:', err);
      throw err;
    }
  }

  // The local-only derived index of that name over this database (see derivedIndex.ts),
  // or null while the key is not to be had.
  async index(name: string, terms: IndexTerms, version = 1): Promise<DerivedIndex | null> {
    await this.ensureDBConnection();
    await this.encryptionReady;
    if (!this.key || this.failure) return null;
    let index = this.indexes.get(name);
    if (!index || index.closed) {
      const options = { ...localDatabaseOptions(), prefix: ownerPrefix() };
      index = new DerivedIndex(this.db, LocalDatabase.appName + 'index_' + this.dbName + '_' + name, options, this.key.subKey('index ' + name), terms, version);
      this.indexes.set(name, index);
    }
    return index;
  }

  // As get, but a record that is not there is no failure: null, and nothing logged.
  async getIfAny(id: string): Promise<StoredDoc | null> {
    await this.ensureDBConnection();
    try {
      const doc = await this.db.get(id, { conflicts: true });
      return Array.isArray(doc._conflicts) && doc._conflicts.length > 0 ? await this.resolve(id) : withoutConflicts(doc);
    } catch (err) {
      if ((err as { status?: number }).status === 404) return null;
      console.error('Error getting document:', err);
      throw err;
    }
  }

  // The version of a record that a caller loaded (see conflicts.ts), or null.
  loadedVersion(id: string, loaded: Record<string, unknown>): Promise<Record<string, unknown> | null> {
    return loadedVersion(this.db, id, loaded);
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
  private watchConflicts(handle: PouchHandle): void {
    this.conflictFeed?.cancel();
    const feed = (handle as unknown as { changes(o: object): { on(e: string, f: (c: never) => void): unknown; cancel(): void } }).changes({
      since: 'now',
      live: true,
      style: 'all_docs',
    });
    feed.on('change', (change: { id: string; deleted?: boolean; changes: unknown[] }) => {
      if (change.deleted || change.changes.length < 2 || handle !== this.db) return;
      this.resolve(change.id).catch((err) => console.error('合并冲突版本失败: ' + change.id, err));
    });
    feed.on('error', () => undefined);
    this.conflictFeed = feed;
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

  async storeChunkedDocument(id: string, data: unknown, chunkSize = DEFAULT_CHUNK_SIZE): Promise<ChunkedDocument> {
    await this.ensureDBConnection();
    return this.withLock(id, () => storeChunked(this, id, data, chunkSize));
  }

  async retrieveChunkedDocument(id: string): Promise<unknown> {
    await this.ensureDBConnection();
    return retrieveChunked(this, id);
  }

  async updateChunkedDocument(id: string, data: unknown, chunkSize = DEFAULT_CHUNK_SIZE): Promise<unknown> {
    await this.ensureDBConnection();
    return this.withLock(id, () => updateChunked(this, id, data, chunkSize));
  }

  // True when the document and all its chunks are gone.
  async deleteChunkedDocument(id: string): Promise<boolean> {
    await this.ensureDBConnection();
    return this.withLock(id, () => deleteChunked(this, id));
  }

  addSyncListener(fn: SyncListener): void {
    this.syncListeners.add(fn);
  }

  removeSyncListener(fn: SyncListener): void {
    this.syncListeners.delete(fn);
  }

  private notify(event: SyncEvent, info: unknown): void {
    for (const listener of this.syncListeners) {
      try {
        listener(event, info);
      } catch (err) {
        console.error('Error in sync listener:', err);
      }
    }
  }

  async sync(name: string, options: object = { live: true, retry: true, back_off_function: retryDelay }): Promise<Replication> {
    try {
      if (this.failure) throw this.failure;
      const PouchDB = pouchDB();
      // The replication this hook belongs to: a late reply of a replication already
      // replaced (reopened database) must not stop the new one.
      let handler: Replication | null = null;
      const stop = () => {
        if (handler && this.syncHandler === handler) {
          this.refusedByRemote = true;
          this.cancelSync();
        } else handler?.cancel();
      };
      const remote = new PouchDB(this.remoteAddress(name), {
        fetch: async (url: string | Request, init: RequestInit = {}) => {
          let request: RequestInit;
          let response: Response;
          try {
            const token = await tokenSource();
            const headers = new Headers(init.headers);
            if (token) headers.set('Authorization', token);
            request = { ...init, headers };
          } catch (err) {
            console.error('Fetch setup error:', err);
            throw err;
          }
          try {
            response = await fetch(url, request);
          } catch (err) {
            console.error('Fetch error:', err);
            throw err;
          }
          if (response.status === 403 || response.status === 400) stop();
          // PouchDB ends a replication for good on 401, even with retry on. The token is
          // read anew for every request, so a refused token (expired, not yet stored) is
          // a passing failure: report it as one, and the replication retries with backoff.
          if (response.status === 401) throw new Error('remote refused the token (401)');
          return response;
        },
      });
      handler = this.db.sync(remote, options);
      const started = handler;
      const on = (event: SyncEvent, label: string) =>
        started.on(event, (info: unknown) => {
          try {
            console.log(label, event === 'change' ? (info as { direction?: string })?.direction ?? '' : '');
            this.notify(event, info);
          } catch (err) {
            console.error('Error in sync event handler:', err);
            this.notify('error', err);
          }
        });
      on('change', 'Change:');
      on('complete', 'Complete:');
      on('error', 'Error:');
      this.syncHandler = started;
      return started;
    } catch (err) {
      console.error('Error during sync setup:', err);
      this.notify('error', err);
      throw err;
    }
  }

  // Starts the running replication again at once (back online), skipping its back-off.
  restartSync(): void {
    if (!this.isSync || !this.syncHandler || this.failure || this.refusedByRemote) return;
    this.syncHandler.cancel();
    this.syncHandler = null;
    this.sync(this.dbName).catch(() => undefined);
  }

  private stopWatching(): void {
    this.conflictFeed?.cancel();
    this.conflictFeed = null;
  }

  cancelSync(): void {
    this.syncGeneration++;
    if (this.syncHandler) {
      this.syncHandler.cancel();
      this.syncHandler = null;
    }
  }
}

function withoutConflicts(doc: StoredDoc): StoredDoc {
  if (!('_conflicts' in doc)) return doc;
  const { _conflicts: _drop, ...rest } = doc;
  void _drop;
  return rest as StoredDoc;
}

export function getLocalDatabase(name: string, isSync = true): LocalDatabase {
  return LocalDatabase.getInstance(name, isSync);
}

export function cleanupAllDatabases(): Promise<void> {
  return LocalDatabase.cleanup();
}
