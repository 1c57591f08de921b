// The offline cache of GET replies, and its encrypted form (AES-GCM, one key kept in
// IndexedDB "crypto-keys"). Kept per signed-in user, so that another user of the
// machine is never answered from the previous user's company data.
import { openDB, type IDBPDatabase } from 'idb';

export interface ApiCacheEntry {
  data: unknown;
  timestamp: number;
}

export interface EncryptedForm {
  iv: number[];
  data: number[];
}

export function cacheKey(path: string, params?: Record<string, unknown> | null): string {
  return path + (params && Object.keys(params).length > 0 ? JSON.stringify(params) : '{}');
}

let cacheOwner: string | number | null = null;
export function setCacheOwner(uid: string | number | null): void {
  cacheOwner = uid;
}

const databases = new Map<string, Promise<IDBPDatabase>>();

function cacheDatabase(): Promise<IDBPDatabase> {
  const name = cacheOwner === null ? 'http-cache' : 'http-cache_u' + cacheOwner;
  let db = databases.get(name);
  if (!db) {
    db = openDB(name, 1, {
      upgrade(d) {
        if (!d.objectStoreNames.contains('api-cache')) d.createObjectStore('api-cache');
      },
    });
    databases.set(name, db);
    db.catch(() => databases.delete(name));
  }
  return db;
}

export async function readCache(key: string): Promise<ApiCacheEntry | undefined> {
  return (await cacheDatabase()).get('api-cache', key);
}

export async function writeCache(key: string, entry: ApiCacheEntry): Promise<void> {
  await (await cacheDatabase()).put('api-cache', entry, key);
}

let keyDb: Promise<IDBPDatabase> | null = null;
let cacheKeyPromise: Promise<CryptoKey> | null = null;

async function encryptionKey(): Promise<CryptoKey> {
  if (!cacheKeyPromise) {
    cacheKeyPromise = (async () => {
      keyDb ??= openDB('crypto-keys', 1, {
        upgrade(d) {
          if (!d.objectStoreNames.contains('keys')) d.createObjectStore('keys');
        },
      });
      const db = await keyDb;
      const stored = (await db.get('keys', 'cache-key')) as CryptoKey | undefined;
      if (stored) return stored;
      const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
      await db.put('keys', key, 'cache-key');
      return key;
    })();
    cacheKeyPromise.catch(() => (cacheKeyPromise = null));
  }
  return cacheKeyPromise;
}

export const cacheCrypto = {
  async encrypt(value: unknown): Promise<EncryptedForm> {
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const plain = new TextEncoder().encode(JSON.stringify(value));
    const cipher = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, await encryptionKey(), plain);
    return { iv: [...iv], data: [...new Uint8Array(cipher)] };
  },
  async decrypt(form: EncryptedForm): Promise<unknown> {
    const plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: new Uint8Array(form.iv) },
      await encryptionKey(),
      new Uint8Array(form.data),
    );
    return JSON.parse(new TextDecoder().decode(plain));
  },
};
