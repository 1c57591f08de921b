// The keys of the local databases. The slow, password-hardened derivation runs once
// per signed-in user (the user key); each database's own key comes from it through
// HKDF with the database's random salt, which is instant. The user key is Argon2id
// with the parameters named in each key record (`kdf`); a record without them was made
// with the first, slower ones (4 MiB, 100 passes), which stay readable: such a
// database's key is derived the old way once, then kept in the record wrapped under
// the current user key, so that every later opening needs only the current derivation.
// Key records kept by still earlier versions (a per-database hardened derivation,
// "exportString") are treated the same way.
import nacl from 'tweetnacl';
import Crypt from 'garbados-crypt';

export const KEY_RECORD = '_local/crypto';
const SCHEME = 'hkdf-sha512';
const CHECK_TEXT = 'varnel';
const KEY_LENGTH = 32;
const AES_PREFIX = 'aes:';

type Bytes = Uint8Array;

export interface KeyRecord {
  _id: string;
  _rev?: string;
  scheme?: string;
  salt?: string;
  check?: string;
  kdf?: string;
  exportString?: string;
  wrapped?: string;
  wrappedKdf?: string;
}

interface KeyStore {
  get(id: string): Promise<Record<string, unknown>>;
  put(doc: Record<string, unknown>): Promise<unknown>;
}

const utf8 = (text: string): Bytes => new TextEncoder().encode(text);
const fromUtf8 = (bytes: Bytes): string => new TextDecoder().decode(bytes);
// Our byte arrays are never views of shared memory, which WebCrypto would refuse.
const buffer = (bytes: Bytes) => bytes as Uint8Array<ArrayBuffer>;

// Base64 through byte tables and the native text codecs: building a binary string
// (String.fromCharCode, then btoa) took seconds over the tens of megabytes of a layer.
const ALPHABET = utf8('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 61; // '='
const VALUES = new Uint8Array(256).fill(255);
ALPHABET.forEach((c, i) => (VALUES[c] = i));

// The engine's own codec where it has one (the web view's does): several times faster
// again over a layer's chunks. Same text either way.
interface NativeBase64 {
  fromBase64?: (text: string) => Bytes;
  prototype: { toBase64?: () => string };
}
const native = Uint8Array as unknown as NativeBase64;
const nativeBase64 = typeof native.fromBase64 === 'function' && typeof native.prototype.toBase64 === 'function';

export function toBase64(bytes: Bytes): string {
  return nativeBase64 ? (bytes as unknown as { toBase64(): string }).toBase64() : toBase64InScript(bytes);
}

export function fromBase64(text: string): Bytes {
  if (!nativeBase64 || /\s/.test(text)) return fromBase64InScript(text);
  try {
    return native.fromBase64!(text);
  } catch {
    throw new Error('Invalid base64 text');
  }
}

export function toBase64InScript(bytes: Bytes): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (const whole = bytes.length - (bytes.length % 3); i < whole; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = ALPHABET[n >> 18];
    out[o++] = ALPHABET[(n >> 12) & 63];
    out[o++] = ALPHABET[(n >> 6) & 63];
    out[o++] = ALPHABET[n & 63];
  }
  if (i < bytes.length) {
    const two = i + 1 < bytes.length;
    const n = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
    out[o++] = ALPHABET[n >> 18];
    out[o++] = ALPHABET[(n >> 12) & 63];
    out[o++] = two ? ALPHABET[(n >> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return fromUtf8(out);
}

export function fromBase64InScript(text: string): Bytes {
  const chars = utf8(text);
  let end = chars.length;
  while (end > 0 && chars[end - 1] === PAD) end--;
  const out = new Uint8Array(Math.floor((end * 3) / 4));
  let o = 0;
  let bits = 0;
  let count = 0;
  for (let i = 0; i < end; i++) {
    const v = VALUES[chars[i]];
    if (v === 255) throw new Error('Invalid base64 text');
    bits = (bits << 6) | v;
    if (++count === 4) {
      out[o++] = bits >> 16;
      out[o++] = (bits >> 8) & 255;
      out[o++] = bits & 255;
      bits = 0;
      count = 0;
    }
  }
  if (count === 3) {
    out[o++] = bits >> 10;
    out[o++] = (bits >> 2) & 255;
  } else if (count === 2) {
    out[o++] = bits >> 4;
  } else if (count === 1) {
    throw new Error('Invalid base64 text');
  }
  return out;
}

function concat(...parts: Bytes[]): Bytes {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const BLOCK = 128; // SHA-512 block size

function hmac(key: Bytes, message: Bytes): Bytes {
  let k = key.length > BLOCK ? nacl.hash(key) : key;
  k = concat(k, new Uint8Array(BLOCK - k.length));
  const inner = k.map((b) => b ^ 0x36);
  const outer = k.map((b) => b ^ 0x5c);
  return nacl.hash(concat(outer, nacl.hash(concat(inner, message))));
}

// HKDF (RFC 5869) over HMAC-SHA-512.
export function hkdf(secret: Bytes, salt: Bytes, info: string, length = KEY_LENGTH): Bytes {
  const prk = hmac(salt, secret);
  const out: Bytes[] = [];
  let previous: Bytes = new Uint8Array(0);
  for (let i = 1; out.length * 64 < length; i++) {
    previous = hmac(prk, concat(previous, utf8(info), new Uint8Array([i])));
    out.push(previous);
  }
  return concat(...out).slice(0, length);
}

// A database key, in the stored form of encrypted documents: base64 of nonce + box.
export class BoxKey {
  constructor(private key: Bytes) {}

  // The key's bytes, only to be wrapped under another key.
  get raw(): Bytes {
    return this.key;
  }

  async encrypt(text: string): Promise<string> {
    return this.seal(utf8(text));
  }

  async decrypt(sealed: string): Promise<string> {
    return fromUtf8(this.open(sealed));
  }

  seal(bytes: Bytes): string {
    const nonce = nacl.randomBytes(nacl.secretbox.nonceLength);
    return toBase64(concat(nonce, nacl.secretbox(bytes, nonce, this.key)));
  }

  open(sealed: string): Bytes {
    const all = fromBase64(sealed);
    const opened = nacl.secretbox.open(all.slice(nacl.secretbox.nonceLength), all.slice(0, nacl.secretbox.nonceLength), this.key);
    if (!opened) throw new Error('Could not decrypt!');
    return opened;
  }

  // Large texts (a derived index's buckets, megabytes at 100,000 records) go through
  // WebCrypto's AES-256-GCM under a key of their own from this one: native, where the
  // box runs in script at about 20 MB/s and holds the page meanwhile. Stored form:
  // "aes:" + base64 of IV + ciphertext (":" is not a base64 character, so a box text
  // never starts so).
  async encryptLarge(text: string): Promise<string> {
    const iv = nacl.randomBytes(12);
    const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: buffer(iv) }, await this.aesKey(), buffer(utf8(text))));
    return AES_PREFIX + toBase64(concat(iv, sealed));
  }

  // Either stored form: "aes:" texts, and box texts written before.
  async decryptAny(sealed: string): Promise<string> {
    if (!sealed.startsWith(AES_PREFIX)) return this.decrypt(sealed);
    const all = fromBase64(sealed.slice(AES_PREFIX.length));
    try {
      const opened = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: buffer(all.subarray(0, 12)) }, await this.aesKey(), buffer(all.subarray(12)));
      return fromUtf8(new Uint8Array(opened));
    } catch {
      throw new Error('Could not decrypt!');
    }
  }

  private aes: Promise<CryptoKey> | null = null;

  private aesKey(): Promise<CryptoKey> {
    this.aes ??= crypto.subtle.importKey('raw', buffer(hkdf(this.key, utf8('sub'), 'aes-gcm')), 'AES-GCM', false, ['encrypt', 'decrypt']);
    return this.aes;
  }

  // A key of its own for another use of this database's key.
  subKey(info: string): BoxKey {
    return new BoxKey(hkdf(this.key, utf8('sub'), info));
  }

  // A keyed hash for derived indexes: the same input gives the same text, and the text
  // tells nothing about the input without the key.
  tag(text: string): string {
    return toBase64(hmac(this.key, utf8(text)).slice(0, 18)).replace(/\+/g, '-').replace(/\//g, '.');
  }
}

// Argon2id parameters of the user key, by the name a key record keeps. The current
// ones are a standard choice for interactive use (19 MiB, 2 passes, 1 lane): every
// database of a sign-in waits for this derivation before its key is ready.
type Argon2Options = { memorySize: number; iterations: number; parallelism: number };
const KDFS: Record<string, Argon2Options> = {
  'argon2id-m4096-t100-p1': { memorySize: 4096, iterations: 100, parallelism: 1 },
  'argon2id-m19456-t2-p1': { memorySize: 19456, iterations: 2, parallelism: 1 },
};
// A record without `kdf` (or `wrappedKdf` beside `wrapped`) was made with the first ones.
const FIRST_KDF = 'argon2id-m4096-t100-p1';
export const CURRENT_KDF = 'argon2id-m19456-t2-p1';

// Argon2id in a worker where the page can start one; in the page's thread otherwise
// (tests in node, a worker that would not start). Same function, same key either way.
let worker: Worker | null | undefined;
let asked = 0;
const waiting = new Map<number, { resolve: (key: Bytes) => void; reject: (err: Error) => void }>();

function kdfWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === 'undefined') return null;
  try {
    const started = new Worker(new URL('./kdfWorker.ts', import.meta.url), { type: 'module' });
    started.onmessage = (event: MessageEvent<{ id: number; key?: Bytes; error?: string }>) => {
      const { id, key, error } = event.data;
      const asker = waiting.get(id);
      waiting.delete(id);
      if (key) asker?.resolve(key);
      else asker?.reject(new Error(error ?? 'key derivation failed'));
    };
    started.onerror = () => {
      worker = null;
      for (const asker of waiting.values()) asker.reject(new Error('key derivation worker failed'));
      waiting.clear();
    };
    worker = started;
  } catch {
    worker = null;
  }
  return worker;
}

async function argon2(password: Bytes, salt: Bytes, options: Argon2Options): Promise<Bytes> {
  const inThread = async () => (await Crypt.deriveKey(password, salt, options)).key;
  const off = kdfWorker();
  if (!off) return inThread();
  try {
    return await new Promise<Bytes>((resolve, reject) => {
      const id = ++asked;
      waiting.set(id, { resolve, reject });
      off.postMessage({ id, password, salt, options });
    });
  } catch {
    return inThread();
  }
}

// The user key, derived once per user, password and parameters, and kept for the session.
const userKeys = new Map<string, Promise<Bytes>>();

export function userKey(password: string, owner: string, kdf = CURRENT_KDF): Promise<Bytes> {
  const options = KDFS[kdf];
  if (!options) return Promise.reject(new Error('unknown key derivation: ' + kdf));
  const slot = kdf + '\u0000' + owner + '\u0000' + password;
  const known = userKeys.get(slot);
  if (known) return known;
  const salt = nacl.hash(utf8('varnel local key\u0000' + owner)).slice(0, 16);
  const key = argon2(nacl.hash(utf8(password)), salt, options);
  key.catch(() => userKeys.delete(slot));
  userKeys.set(slot, key);
  return key;
}

// At sign-out the user key leaves memory.
export function forgetUserKeys(): void {
  userKeys.clear();
}

function databaseKey(user: Bytes, salt: Bytes, dbName: string): BoxKey {
  return new BoxKey(hkdf(user, salt, 'database\u0000' + dbName));
}

function wrappingKey(user: Bytes, dbName: string): BoxKey {
  return new BoxKey(hkdf(user, utf8('wrap'), 'legacy\u0000' + dbName));
}

async function checked(key: BoxKey, record: KeyRecord): Promise<BoxKey> {
  if (typeof record.check === 'string' && (await key.decrypt(record.check)) !== CHECK_TEXT) throw new Error('damaged key record');
  return key;
}

// The key of a record not made with the current parameters, the slow way: from the
// first user key (through HKDF or its wrapped copy), or from the record's own
// password-based export.
async function earlierKey(record: KeyRecord, dbName: string, password: string, owner: string): Promise<BoxKey> {
  if (record.scheme === SCHEME) {
    if (typeof record.salt !== 'string' || typeof record.check !== 'string') throw new Error('damaged key record');
    return checked(databaseKey(await userKey(password, owner, record.kdf ?? FIRST_KDF), fromBase64(record.salt), dbName), record);
  }
  if (typeof record.exportString !== 'string') throw new Error('damaged key record');
  if (typeof record.wrapped === 'string' && (record.wrappedKdf ?? FIRST_KDF) !== CURRENT_KDF) {
    try {
      return new BoxKey(wrappingKey(await userKey(password, owner, record.wrappedKdf ?? FIRST_KDF), dbName).open(record.wrapped));
    } catch {
      // Wrapped under another password: derive it from the export below.
    }
  }
  const legacy = (await Crypt.import(password, record.exportString)) as unknown as { _key: Bytes };
  return new BoxKey(legacy._key);
}

// The key of one database: read from its key record, or a new record made. A record
// that exists but cannot give a key (damaged, wrong password) fails: nothing is ever
// written under a new key over data encrypted with the old one.
export async function databaseKeyFor(store: KeyStore, dbName: string, password: string, owner: string): Promise<BoxKey> {
  // Derived while the database opens and its key record is read, not after.
  const userReady = userKey(password, owner);
  userReady.catch(() => undefined);
  let record: KeyRecord | null = null;
  try {
    record = (await store.get(KEY_RECORD)) as unknown as KeyRecord;
  } catch (err) {
    if ((err as { status?: number }).status !== 404) throw err;
  }
  const user = await userReady;
  if (!record) {
    const salt = nacl.randomBytes(16);
    const key = databaseKey(user, salt, dbName);
    try {
      await store.put({ _id: KEY_RECORD, scheme: SCHEME, kdf: CURRENT_KDF, salt: toBase64(salt), check: await key.encrypt(CHECK_TEXT) });
      return key;
    } catch (err) {
      // Another opener stored its key record first: use theirs.
      if ((err as { status?: number }).status === 409) return databaseKeyFor(store, dbName, password, owner);
      throw err;
    }
  }
  if (record.scheme === SCHEME && record.kdf === CURRENT_KDF) {
    if (typeof record.salt !== 'string' || typeof record.check !== 'string') throw new Error('damaged key record');
    return checked(databaseKey(user, fromBase64(record.salt), dbName), record);
  }
  if (typeof record.wrapped === 'string' && record.wrappedKdf === CURRENT_KDF) {
    try {
      return await checked(new BoxKey(wrappingKey(user, dbName).open(record.wrapped)), record);
    } catch {
      // Wrapped under another password: the slow way below.
    }
  }
  const key = await earlierKey(record, dbName, password, owner);
  try {
    // The rest of the record stays as it was, so that what made it still reads it.
    await store.put({ ...record, wrapped: wrappingKey(user, dbName).seal(key.raw), wrappedKdf: CURRENT_KDF });
  } catch {
    // Only a speed-up: the next opening derives the key the slow way again.
  }
  return key;
}
