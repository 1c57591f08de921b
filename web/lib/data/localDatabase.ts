// The web UI's only door to its local document databases: one instance per name,
// encrypted at rest, replicating live with the remote database of the same name,
// with chunked storage for values too large for one record. This file holds the
// instances and their lifecycle; the jobs live beside it: reads and writes in
// documents.ts, replication in replication.ts, chunks in chunkedStore.ts, the key in
// encryption.ts and keyring.ts, derived indexes in derivedIndex.ts.
import { enableEncryption } from './encryption';
import type { BoxKey } from './keyring';
import { DerivedIndex, type IndexTerms, type IndexValue } from './derivedIndex';
import { localDatabaseOptions, pouchDB, type PouchHandle, type Replication, type StoredDoc, type WriteResult } from './pouch';
import { dataSettings } from './dataSettings';
import {
  DEFAULT_CHUNK_SIZE,
  deleteChunked,
  recoverChunked,
  retrieveChunked,
  retrieveChunkedSized,
  saveChunkedText,
  storeChunked,
  updateChunked,
  type ChunkedDocument,
  type ChunkJournal,
  type SaveOptions,
} from './chunkedStore';
import { publishNotice } from './notices';
import { Documents, isClosed } from './documents';
import { ReplicationRunner, restartOnOnline, retryDelay, type SyncListener } from './replication';
import { NO_OWNER, ownerPrefix } from './storeOwner';

export { DEFAULT_CHUNK_SIZE, JOURNAL_PREFIX, SAVE_INTERRUPTED, type ChunkedDocument, type ChunkJournal, type DocumentChunk, type SaveOptions } from './chunkedStore';
export { MAX_RETRY_DELAY, retryDelay, type SyncEvent, type SyncListener } from './replication';
export { NO_OWNER, setDatabaseOwner, setTokenSource } from './storeOwner';

export const ENCRYPTION_BROKEN = '本地数据加密信息已损坏，已停止保存和同步，服务器上的数据不受影响';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : String((err as { message?: unknown })?.message ?? err);
}

export class LocalDatabase {
  static instances = new Map<string, LocalDatabase>();
  static readonly appName = 'varnel_';

  db!: PouchHandle;
  dbName = '';
  isSync = true;
  // Settles once the current handle's key is ready, or known to be unobtainable.
  encryptionReady: Promise<void> = Promise.resolve();
  // Set when the key cannot be had: the database then neither writes nor replicates.
  failure: Error | null = null;
  // The database's key once ready (also keys the derived indexes).
  key: BoxKey | null = null;
  private documents = new Documents(this);
  private replication = new ReplicationRunner(this);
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
    restartOnOnline(() => LocalDatabase.instances.values());
    this.initDatabase(name).catch((err) => console.error('Error initializing database:', err));
  }

  // A handle already closed underneath is as good as closed: it must not keep its
  // instance registered (every later sign-in would find it and fail the same way).
  // Writes still running finish first, so that closing loses none of them.
  private static async closeHandle(instance: LocalDatabase): Promise<void> {
    instance.closing = true;
    instance.cancelSync();
    instance.documents.stopWatching();
    await instance.documents.settled();
    await instance.closeIndexes();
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

  get syncHandler(): Replication | null {
    return this.replication.handler;
  }

  get syncListeners(): Set<SyncListener> {
    return this.replication.listeners;
  }

  remoteAddress(name = this.dbName): string {
    return dataSettings().documentDatabaseUrl + LocalDatabase.appName + name;
  }

  // Indexes follow the handle's feed: they go with it and open again on next use.
  private async closeIndexes(): Promise<void> {
    await Promise.allSettled([...this.indexes.values()].map((index) => index.close()));
    this.indexes.clear();
  }

  async initDatabase(name: string): Promise<void> {
    if (this.db) {
      try {
        this.cancelSync();
        this.documents.stopWatching();
        await this.closeIndexes();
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
    this.replication.refusedByRemote = false;
    const PouchDB = pouchDB();
    // A database that never replicates has no use for revisions made from the content,
    // which cost a hash in script of every record written (tens of megabytes per layer).
    const revs = this.isSync ? {} : { deterministic_revs: false };
    this.db = new PouchDB(LocalDatabase.appName + name, { ...localDatabaseOptions(), ...revs, prefix: ownerPrefix() });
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
        this.replication.notify('error', this.failure);
        publishNotice({ kind: 'store-stopped', database: name, message: ENCRYPTION_BROKEN });
      },
    );
    // Replication starts once the key is ready: documents pulled before that moment
    // would stay on disk in the clear (at sign-in on a new machine, all of them).
    const generation = this.replication.generation;
    this.encryptionReady.then(() => {
      if (this.db !== handle || this.replication.generation !== generation || this.failure) return; // reopened, cancelled or broken
      this.documents.watchConflicts(handle);
      if (this.isSync) this.sync(name).catch(() => undefined);
    });
    if (this.isSync) console.log('远程数据库链接:' + this.remoteAddress(name));
  }

  async ensureDBConnection(): Promise<void> {
    try {
      await this.db.info();
    } catch (err) {
      if (isClosed(err)) {
        await sleep(100);
        await this.initDatabase(this.dbName);
      } else {
        throw err;
      }
    }
  }

  withLock<T>(key: string, fn: () => Promise<T>): Promise<T> {
    return this.documents.withLock(key, fn);
  }

  insert(doc: object): Promise<WriteResult> {
    return this.documents.insert(doc);
  }

  put(doc: object): Promise<WriteResult> {
    return this.documents.put(doc);
  }

  removeStrict(doc: object): Promise<WriteResult> {
    return this.documents.removeStrict(doc);
  }

  update(doc: object): Promise<WriteResult | undefined> {
    return this.documents.update(doc);
  }

  remove(doc: object): Promise<WriteResult | undefined> {
    return this.documents.remove(doc);
  }

  find(selector: Record<string, unknown>): Promise<{ docs: StoredDoc[] }> {
    return this.documents.find(selector);
  }

  get(id: string): Promise<StoredDoc> {
    return this.documents.get(id);
  }

  getIfAny(id: string): Promise<StoredDoc | null> {
    return this.documents.getIfAny(id);
  }

  loadedVersion(id: string, loaded: Record<string, unknown>): Promise<Record<string, unknown> | null> {
    return this.documents.loadedVersion(id, loaded);
  }

  restoreDeleted(id: string, accept?: (content: Record<string, unknown>, deletion: Record<string, unknown>) => boolean): Promise<boolean> {
    return this.documents.restoreDeleted(id, accept);
  }

  // True once conflicts and deletions met by edits that came in so far are dealt with.
  watchCaughtUp(): Promise<boolean> {
    return this.documents.watchCaughtUp();
  }

  deletedIds(prefix: string): Promise<string[]> {
    return this.documents.deletedIds(prefix);
  }

  bulkDocs(docs: object[]) {
    return this.documents.bulkDocs(docs);
  }

  bulkGet(ids: string[]): Promise<StoredDoc[]> {
    return this.documents.bulkGet(ids);
  }

  revisions(ids: string[]): Promise<Map<string, string>> {
    return this.documents.revisions(ids);
  }

  withPrefix(prefix: string): Promise<StoredDoc[]> {
    return this.documents.withPrefix(prefix);
  }

  // False once the database was closed (sign-out, token refresh): this instance then
  // answers no more.
  get isOpen(): boolean {
    return !this.closing && LocalDatabase.instances.get(this.dbName) === this;
  }

  private closing = false;

  // The local-only derived index of that name over this database (see derivedIndex.ts),
  // or null while the key is not to be had or once the database was closed.
  // `covers`: the id prefix of the records that can have terms (see DerivedIndex).
  async index(name: string, terms: IndexTerms, version = 1, value?: IndexValue, covers?: string): Promise<DerivedIndex | null> {
    const open = () => LocalDatabase.instances.get(this.dbName) === this;
    if (!open()) return null;
    let index = this.indexes.get(name);
    // An index still open follows a handle still open (closing the handle closes it).
    if (index && !index.closed && this.key && !this.failure) return index;
    await this.ensureDBConnection();
    await this.encryptionReady;
    if (!this.key || this.failure || !open()) return null;
    index = this.indexes.get(name);
    if (!index || index.closed) {
      const options = { ...localDatabaseOptions(), prefix: ownerPrefix() };
      const fullName = LocalDatabase.appName + 'index_' + this.dbName + '_' + name;
      index = new DerivedIndex(this.db, fullName, options, this.key.subKey('index ' + name), terms, version, value, covers);
      this.indexes.set(name, index);
    }
    return index;
  }

  async storeChunkedDocument(id: string, data: unknown, chunkSize = DEFAULT_CHUNK_SIZE): Promise<ChunkedDocument> {
    await this.ensureDBConnection();
    return this.withLock(id, () => storeChunked(this, id, data, chunkSize));
  }

  async retrieveChunkedDocument(id: string): Promise<unknown> {
    await this.ensureDBConnection();
    return retrieveChunked(this, id);
  }

  // The value and the length of its JSON text.
  async retrieveChunkedDocumentSized(id: string): Promise<{ value: unknown; length: number }> {
    await this.ensureDBConnection();
    return retrieveChunkedSized(this, id);
  }

  // Stores a JSON text as the chunked document `id`, whole or not at all (see chunkedStore.ts).
  async saveChunkedText(id: string, text: string, options: SaveOptions = {}): Promise<ChunkedDocument> {
    await this.ensureDBConnection();
    const stillOpen = () => this.isOpen && (options.stillOpen?.() ?? true);
    return this.withLock(id, async () => (await saveChunkedText(this, id, text, { ...options, stillOpen })).head);
  }

  // Settles a save cut short: "whole" when it was finished, "none" when undone, null
  // when the journal was gone by the time a save of this page still running let go.
  async recoverChunkedDocument(journal: ChunkJournal, committed?: SaveOptions['committed']): Promise<'whole' | 'none' | null> {
    await this.ensureDBConnection();
    return this.withLock(journal.parentId, async () => {
      const current = (await this.getIfAny(journal._id)) as ChunkJournal | null;
      return current ? recoverChunked(this, current, committed) : null;
    });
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
    this.replication.listeners.add(fn);
  }

  removeSyncListener(fn: SyncListener): void {
    this.replication.listeners.delete(fn);
  }

  async sync(name: string, options: object = { live: true, retry: true, back_off_function: retryDelay }): Promise<Replication> {
    return this.replication.start(name, options);
  }

  // Starts the running replication again at once (back online), skipping its back-off.
  restartSync(): void {
    this.replication.restart();
  }

  cancelSync(): void {
    this.replication.cancel();
  }
}

export function getLocalDatabase(name: string, isSync = true): LocalDatabase {
  return LocalDatabase.getInstance(name, isSync);
}

export function cleanupAllDatabases(): Promise<void> {
  return LocalDatabase.cleanup();
}
