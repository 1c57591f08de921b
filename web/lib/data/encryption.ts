// Encryption at rest for a local database, in the stored form of crypto-pouch
// ({_id, _rev, payload}, key material in "_local/crypto"), with one mend: the
// replication metadata (_revisions, _conflicts, _deleted …) never goes into the
// payload and is never taken back out of it. Left inside, a stale _revisions came
// back on every read, so an edit of a replicated document never reached the remote.
import Crypt from 'garbados-crypt';
import cryptoPouch from 'crypto-pouch';

const LOCAL_ID = '_local/crypto';

type Doc = Record<string, unknown> & { _id?: string; payload?: string };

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

async function setupCrypt(db: CryptDb, password: string): Promise<Crypt> {
  try {
    const { exportString } = (await db.get(LOCAL_ID)) as { exportString: string };
    return await Crypt.import(password, exportString);
  } catch (err) {
    if ((err as { status?: number }).status !== 404) throw err;
    const crypt = new Crypt(password);
    const exportString = await crypt.export();
    try {
      await db.put({ _id: LOCAL_ID, exportString });
      return crypt;
    } catch (err2) {
      // Another opener stored the key material first: use theirs.
      if ((err2 as { status?: number }).status === 409) return setupCrypt(db, password);
      throw err2;
    }
  }
}

// Switches encryption on. Until the returned promise settles, writes are stored in
// the clear; reads accept both forms, and those of encrypted documents wait for the key.
export async function enableEncryption(db: CryptDb, password: string): Promise<void> {
  let keyReady: Promise<Crypt> | null = null;
  db.transform({
    incoming: async (doc) => {
      const crypt = db._crypt as Crypt | undefined;
      if (!crypt) return doc;
      const { body, meta } = splitDocument(doc);
      return { ...meta, _id: doc._id, payload: await crypt.encrypt(JSON.stringify(body)) };
    },
    outgoing: async (doc) => {
      if (typeof doc.payload !== 'string') return doc;
      // An encrypted document read while the key is still being derived (just after
      // opening) waits for it: handed out as stored, it would read as an empty record.
      const crypt = (db._crypt as Crypt | undefined) ?? (await keyReady);
      if (!crypt) return doc;
      const decrypted = JSON.parse(await crypt.decrypt(doc.payload)) as Doc;
      return joinDocument(decrypted, doc);
    },
  });
  keyReady = setupCrypt(db, password);
  db._crypt = await keyReady;
}

// The transform plug-in crypto-pouch brings, registered once per PouchDB class.
export const transformPlugin = { transform: (cryptoPouch as { transform: unknown }).transform };
