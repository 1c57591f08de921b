// Test wiring: PouchDB on the memory adapter, IndexedDB from fake-indexeddb, settings.
import './nodeShims';
import 'fake-indexeddb/auto';
import PouchDB from 'pouchdb-node';
import MemoryAdapter from 'pouchdb-adapter-memory';
import { setPouchDB, type PouchCtor } from '../pouch';
import { setDataSettings } from '../dataSettings';

const Pouch = PouchDB as unknown as PouchCtor;
Pouch.plugin(MemoryAdapter);

export function useMemoryPouch(settings: Partial<{ backendUrl: string; documentDatabaseUrl: string }> = {}): PouchCtor {
  setPouchDB(Pouch, { adapter: 'memory' });
  setDataSettings({
    backendUrl: settings.backendUrl ?? 'http://127.0.0.1:9',
    documentDatabaseUrl: settings.documentDatabaseUrl ?? 'http://127.0.0.1:9/',
    localDatabasePassword: '26457183',
  });
  return Pouch;
}

// The same database without the store's wrapping: what is really stored.
export function rawHandle(fullName: string) {
  return new Pouch(fullName, { adapter: 'memory' });
}
