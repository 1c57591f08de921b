// Small persistent values of the session: IndexedDB "app_storage", store "key_value".
import { openDB, type IDBPDatabase } from 'idb';

const DB_NAME = 'app_storage';
const STORE = 'key_value';

class KeyValueStore {
  private db: Promise<IDBPDatabase> | null = null;

  private open(): Promise<IDBPDatabase> {
    if (!this.db) {
      this.db = openDB(DB_NAME, 1, {
        upgrade(db) {
          if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
        },
      });
      this.db.catch(() => (this.db = null));
    }
    return this.db;
  }

  async put(key: IDBValidKey, value: unknown): Promise<void> {
    await (await this.open()).put(STORE, value, key);
  }

  async get<T = unknown>(key: IDBValidKey): Promise<T | undefined> {
    return (await (await this.open()).get(STORE, key)) as T | undefined;
  }

  async remove(key: IDBValidKey): Promise<void> {
    await (await this.open()).delete(STORE, key);
  }

  async clear(): Promise<void> {
    await (await this.open()).clear(STORE);
  }
}

export const keyValueStore = new KeyValueStore();
