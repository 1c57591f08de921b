// Which PouchDB the local databases use: the IndexedDB build in the web view; tests
// put the memory adapter in its place.
import PouchDBBrowser from 'pouchdb-browser';
import PouchFind from 'pouchdb-find';
import { transformPlugin } from './encryption';

export interface WriteResult {
  ok: boolean;
  id: string;
  rev: string;
}

export type StoredDoc = Record<string, unknown> & { _id: string; _rev?: string };

export interface Replication {
  on(event: string, fn: (info: unknown) => void): Replication;
  cancel(): void;
}

// The part of a PouchDB handle the store uses.
export interface PouchHandle {
  name: string;
  info(): Promise<unknown>;
  close(): Promise<void>;
  destroy(): Promise<void>;
  get(id: string, options?: object): Promise<StoredDoc>;
  put(doc: object): Promise<WriteResult>;
  post(doc: object): Promise<WriteResult>;
  remove(doc: object): Promise<WriteResult>;
  bulkDocs(docs: object[], options?: object): Promise<Array<WriteResult | { error: string; id?: string }>>;
  allDocs(options?: object): Promise<{ rows: Array<{ id: string; doc?: StoredDoc; error?: string }> }>;
  find(request: object): Promise<{ docs: StoredDoc[] }>;
  changes(options: object): unknown;
  sync(remote: PouchHandle, options: object): Replication;
  replicate: { from(source: PouchHandle): Promise<unknown>; to(target: PouchHandle): Promise<unknown> };
  transform(config: object): void;
  _crypt?: unknown;
}

export interface PouchCtor {
  new (name: string, options?: object): PouchHandle;
  plugin(plugin: unknown): PouchCtor;
}

let ctor: PouchCtor | null = null;
let localOptions: object = {};

function prepare(base: PouchCtor): PouchCtor {
  base.plugin(PouchFind);
  base.plugin(transformPlugin);
  return base;
}

export function pouchDB(): PouchCtor {
  if (!ctor) ctor = prepare(PouchDBBrowser as unknown as PouchCtor);
  return ctor;
}

export function setPouchDB(base: PouchCtor, options: object = {}): void {
  ctor = prepare(base);
  localOptions = options;
}

// Options for every local handle (adapter, name prefix).
export function localDatabaseOptions(): object {
  return localOptions;
}
