// Encryption at rest for a local database, in the stored form of crypto-pouch
// ({_id, _rev, payload}, key material in "_local/crypto"), with one mend: the
// replication metadata (_revisions, _conflicts, _deleted …) never goes into the
// payload and is never taken back out of it. Left inside, a stale _revisions came
// back on every read, so an edit of a replicated document never reached the remote.
// Large documents (the chunks of a chunked document) are sealed with AES-GCM through
// WebCrypto instead of the box in script, which held the page for tens of seconds over
// an imported layer; their payload says so ("aes:"), and box payloads still open.
import cryptoPouch from 'crypto-pouch';
import { databaseKeyFor, type BoxKey } from './keyring';
import { timedAsync } from './timings';

type Doc = Record<string, unknown> & { _id?: string; payload?: string };

// Bodies from this many characters on go through WebCrypto.
export const LARGE_BODY = 32 * 1024;

interface CryptDb {
  get(id: string): Promise<Doc>;
  put(doc: Doc): Promise<unknown>;
  transform(config: { incoming: (d: Doc) => Promise<Doc>; outgoing: (d: Doc) => Promise<Doc> }): void;
  _crypt?: unknown;
}

function isMeta(key: string): boolean {
  return key.startsWith('_') && key !== '_id';
}

// Splits a document into what is encrypted (the body, with its _id) and the metadata kept beside it.
export function splitDocument(doc: Doc): { body: Doc; meta: Doc } {
  const body: Doc = {};
  const meta: Doc = {};
  for (const [key, value] of Object.entries(doc)) {
    if (isMeta(key)) meta[key] = value;
    else body[key] = value;
  }
  return { body, meta };
}

export function joinDocument(decrypted: Doc, stored: Doc): Doc {
  const out: Doc = {};
  for (const [key, value] of Object.entries(decrypted)) if (!isMeta(key)) out[key] = value;
  for (const [key, value] of Object.entries(stored)) if (isMeta(key)) out[key] = value;
  if (stored._id !== undefined) out._id = stored._id;
  return out;
}

// Switches encryption on. Writes wait for the key and reads of encrypted documents
// too; when the key cannot be had (damaged key record), both fail from then on: nothing
// is ever stored in the clear, and nothing stored is overwritten.
export async function enableEncryption(db: CryptDb, password: string, dbName: string, owner: string): Promise<BoxKey> {
  let keyReady: Promise<BoxKey> | null = null;
  const key = async (): Promise<BoxKey> => (db._crypt as BoxKey | undefined) ?? (await keyReady!);
  db.transform({
    incoming: async (doc) => {
      const crypt = await key();
      const { body, meta } = splitDocument(doc);
      const text = JSON.stringify(body);
      const payload = text.length >= LARGE_BODY ? await timedAsync('shp encrypt', () => crypt.encryptLarge(text)) : await crypt.encrypt(text);
      return { ...meta, _id: doc._id, payload };
    },
    outgoing: async (doc) => {
      if (typeof doc.payload !== 'string') return doc;
      const crypt = await key();
      const payload = doc.payload;
      const decrypted = (payload.length >= LARGE_BODY ? await timedAsync('shp decrypt', async () => JSON.parse(await crypt.decryptAny(payload))) : JSON.parse(await crypt.decryptAny(payload))) as Doc;
      return joinDocument(decrypted, doc);
    },
  });
  keyReady = databaseKeyFor(db, dbName, password, owner);
  // Settled here so that a write waiting on a failed key does not also report an
  // unhandled rejection; the caller still sees the failure.
  keyReady.catch(() => undefined);
  db._crypt = await keyReady;
  return db._crypt as BoxKey;
}
// The transform plug-in crypto-pouch brings, registered once per PouchDB class.
export const transformPlugin = { transform: (cryptoPouch as { transform: unknown }).transform };
