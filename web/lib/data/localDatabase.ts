// The web UI's only door to its local document databases: one instance per name,
// encrypted at rest, replicating live with the remote database of the same name,
// with chunked storage for values too large for one record.
import { enableEncryption } from './encryption';
import { localDatabaseOptions, pouchDB, type PouchHandle, type Replication, type StoredDoc, type WriteResult } from './pouch';
import { dataSettings } from './dataSettings';

export type SyncEvent = 'change' | 'complete' | 'error';
export type SyncListener = (event: SyncEvent, info: unknown) => void;

export interface ChunkedDocument {
  _id: string;
  _rev?: string;
  type: 'chunked_document';
  totalChunks: number;
  chunkIds: string[];
  timestamp: string;
  previousRevision?: string;
}

export interface DocumentChunk {
  _id: string;
  _rev?: string;
  type: 'document_chunk';
  parentId: string;
  chunkIndex: number;
  data: string;
}

export const DEFAULT_CHUNK_SIZE = 500 * 1024;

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
  owner = uid;
}

function ownerPrefix(): string {
  return owner === null || owner === undefined ? '' : `u${owner}_`;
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
  // Settles once the current handle's encryption key is ready.
  encryptionReady: Promise<void> = Promise.resolve();
  // Counts cancellations, so that a replication still waiting for the key is dropped.
  private syncGeneration = 0;

  static getInstance(name: string, isSync = true): LocalDatabase {
    return LocalDatabase.instances.get(name) ?? new LocalDatabase(name, isSync);
  }

  constructor(name: string, isSync = true) {
    const registered = LocalDatabase.instances.get(name);
    if (registered) return registered;
    this.isSync = isSync;
    LocalDatabase.instances.set(name, this);
    this.initDatabase(name).catch((err) => console.error('Error initializing database:', err));
  }

  // A handle already closed underneath is as good as closed: it must not keep its
  // instance registered (every later sign-in would find it and fail the same way).
  private static async closeHandle(instance: LocalDatabase): Promise<void> {
    instance.cancelSync();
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
    const PouchDB = pouchDB();
    this.db = new PouchDB(LocalDatabase.appName + name, { ...localDatabaseOptions(), prefix: ownerPrefix() });
    const handle = this.db;
    this.encryptionReady = enableEncryption(handle as unknown as Parameters<typeof enableEncryption>[0], dataSettings().localDatabasePassword).catch((err) =>
      console.error('Error enabling encryption:', err),
    );
    if (this.isSync) {
      // Replication starts once the key is ready: documents pulled before that moment
      // would stay on disk in the clear (at sign-in on a new machine, all of them).
      const generation = this.syncGeneration;
      this.encryptionReady.then(() => {
        if (this.db !== handle || this.syncGeneration !== generation) return; // reopened or cancelled meanwhile
        this.sync(name).catch(() => undefined);
      });
      console.log('远程数据库链接:' + this.remoteAddress(name));
    }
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

  async insert(doc: object): Promise<WriteResult> {
    await this.ensureDBConnection();
    try {
      const result = await this.db.put(doc);
      console.log('Document inserted:', result);
      return result;
    } catch (err) {
      console.error('Error inserting document:', err);
      throw err;
    }
  }

  // The caller supplies _rev. A failed write is logged and answered with nothing.
  async update(doc: object): Promise<WriteResult | undefined> {
    try {
      const result = await this.db.put(doc);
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

  async get(id: string): Promise<StoredDoc> {
    await this.ensureDBConnection();
    try {
      const doc = await this.db.get(id);
      console.log('Document retrieved:', id);
      return doc;
    } catch (err) {
      console.error('Error getting document:', err);
      throw err;
    }
  }

  async remove(doc: object): Promise<WriteResult | undefined> {
    try {
      const result = await this.db.remove(doc);
      console.log('Document removed:', result);
      return result;
    } catch (err) {
      console.error('Error removing document:', err);
      return undefined;
    }
  }

  async bulkDocs(docs: object[]) {
    try {
      const result = await this.db.bulkDocs(docs);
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

  private buildChunks(id: string, text: string, chunkSize: number, suffix: string): DocumentChunk[] {
    const total = Math.max(1, Math.ceil(text.length / chunkSize));
    const chunks: DocumentChunk[] = [];
    for (let i = 0; i < total; i++) {
      chunks.push({
        _id: id + '_chunk_' + i + suffix,
        type: 'document_chunk',
        parentId: id,
        chunkIndex: i,
        data: text.slice(i * chunkSize, Math.min((i + 1) * chunkSize, text.length)),
      });
    }
    return chunks;
  }

  async storeChunkedDocument(id: string, data: unknown, chunkSize = DEFAULT_CHUNK_SIZE): Promise<ChunkedDocument> {
    await this.ensureDBConnection();
    try {
      const text = JSON.stringify(data);
      const chunks = this.buildChunks(id, text, chunkSize, '');
      const head: ChunkedDocument = {
        _id: id,
        type: 'chunked_document',
        totalChunks: chunks.length,
        chunkIds: chunks.map((c) => c._id),
        timestamp: new Date().toISOString(),
      };
      await Promise.all(chunks.map((chunk) => this.insert(chunk)));
      await this.insert(head);
      console.log('Chunked document stored: ' + id, chunks.length);
      return head;
    } catch (err) {
      console.error('Error storing chunked document:', err);
      throw err;
    }
  }

  async retrieveChunkedDocument(id: string): Promise<unknown> {
    await this.ensureDBConnection();
    try {
      const head = (await this.db.get(id)) as unknown as ChunkedDocument;
      if (head.type !== 'chunked_document') throw new Error('Not a chunked document');
      const read = await Promise.all(
        head.chunkIds.map(async (chunkId) => {
          try {
            return (await this.db.get(chunkId)) as unknown as DocumentChunk;
          } catch {
            console.error('获取数据块失败: ' + chunkId);
            return null;
          }
        }),
      );
      const chunks = read.filter((c): c is DocumentChunk => c !== null);
      const missing = head.chunkIds.length - chunks.length;
      if (missing > 0) console.warn('文档 ' + id + ' 有 ' + missing + '/' + head.chunkIds.length + ' 个数据块丢失');
      if (chunks.length === 0) throw new Error('所有数据块都丢失: ' + id);
      chunks.sort((a, b) => a.chunkIndex - b.chunkIndex);
      const text = chunks.map((c) => c.data).join('');
      try {
        const value = JSON.parse(text);
        console.log('分块文档已检索: ' + id, chunks.length, head.chunkIds.length);
        return value;
      } catch (parseError) {
        console.error('解析分块数据失败: ' + id);
        if (missing > 0) throw new Error('由于缺少 ' + missing + ' 个数据块，无法解析文档数据');
        throw parseError;
      }
    } catch (err) {
      console.error('检索分块文档时出错:', err);
      throw err;
    }
  }

  // Writes the new chunks first, then moves the head to them in place, and only then
  // deletes the old chunks: a failure at any step leaves a complete document behind.
  async updateChunkedDocument(id: string, data: unknown, chunkSize = DEFAULT_CHUNK_SIZE): Promise<unknown> {
    await this.ensureDBConnection();
    let oldHead: ChunkedDocument;
    try {
      oldHead = (await this.db.get(id)) as unknown as ChunkedDocument;
    } catch (err) {
      if ((err as { name?: string }).name === 'not_found') {
        console.log('创建新的分块文档: ' + id);
        return this.storeChunkedDocument(id, data, chunkSize);
      }
      console.error('更新分块文档时出错:', err);
      throw err;
    }
    try {
      const text = JSON.stringify(data);
      const chunks = this.buildChunks(id, text, chunkSize, '_' + Date.now());
      const settled = await Promise.allSettled(chunks.map((chunk) => this.insert(chunk)));
      const failed = settled.filter((s) => s.status === 'rejected').length;
      if (failed > 0) {
        console.error(failed + '/' + chunks.length + ' 个数据块存储失败');
        // The old document stays whole; drop the partial new chunks.
        await Promise.all(
          settled.map((s) => (s.status === 'fulfilled' ? this.db.remove({ _id: s.value.id, _rev: s.value.rev }).catch(() => undefined) : undefined)),
        );
        throw new Error('部分数据块存储失败，无法完成更新');
      }
      const head: ChunkedDocument = {
        _id: id,
        _rev: oldHead._rev,
        type: 'chunked_document',
        totalChunks: chunks.length,
        chunkIds: chunks.map((c) => c._id),
        timestamp: new Date().toISOString(),
        previousRevision: oldHead._rev,
      };
      const result = await this.db.put(head);
      const fresh = new Set(head.chunkIds);
      const stale = (oldHead.chunkIds ?? []).filter((chunkId) => !fresh.has(chunkId));
      const deleted = await Promise.all(
        stale.map(async (chunkId) => {
          try {
            const chunk = await this.db.get(chunkId);
            await this.db.remove(chunk);
            return true;
          } catch {
            console.warn('删除数据块失败: ' + chunkId);
            return false;
          }
        }),
      );
      console.log('成功删除 ' + deleted.filter(Boolean).length + '/' + stale.length + ' 个旧数据块');
      console.log('分块文档已更新: ' + id, chunks.length);
      return result;
    } catch (err) {
      console.error('更新分块文档时出错:', err);
      throw err;
    }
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

  async sync(name: string, options: object = { live: true, retry: true }): Promise<Replication> {
    try {
      const PouchDB = pouchDB();
      // The replication this hook belongs to: a late reply of a replication already
      // replaced (reopened database) must not stop the new one.
      let handler: Replication | null = null;
      const stop = () => {
        if (handler && this.syncHandler === handler) this.cancelSync();
        else handler?.cancel();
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

  cancelSync(): void {
    this.syncGeneration++;
    if (this.syncHandler) {
      this.syncHandler.cancel();
      this.syncHandler = null;
    }
  }
}

export function getLocalDatabase(name: string, isSync = true): LocalDatabase {
  return LocalDatabase.getInstance(name, isSync);
}

export function cleanupAllDatabases(): Promise<void> {
  return LocalDatabase.cleanup();
}
