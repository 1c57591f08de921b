// The project list without reading every project: the member and member-with-status
// index gives a page of ids, and only that page is read and decrypted. Name searches
// run over the names the index keeps, so they read no project either.
import type { LocalDatabase } from '../localDatabase';
import type { DerivedIndex } from '../derivedIndex';
import type { StoredDoc } from '../pouch';

const INDEX = 'members';
const INDEX_VERSION = 2;

function members(doc: StoredDoc): number[] {
  const uids = Array.isArray(doc.uids) ? doc.uids : [];
  return [...new Set([doc.uid, doc.zUid, doc.gUid, ...uids].filter((v) => v !== undefined && v !== null && v !== '').map(Number))];
}

const statusOf = (doc: StoredDoc) => Number(doc.status ?? 0);
const memberTerm = (uid: number) => 'm' + uid;
const statusTerm = (uid: number, status: number) => 's' + uid + '|' + status;

function projectTerms(doc: StoredDoc): string[] {
  if (!doc._id.startsWith('project_')) return [];
  const status = statusOf(doc);
  return members(doc).flatMap((uid) => [memberTerm(uid), statusTerm(uid, status)]);
}

const projectName = (doc: StoredDoc) => (doc._id.startsWith('project_') ? String(doc.name ?? '') : undefined);

// Name search over the names the index keeps beside each project (decrypted in memory
// only), among the ids of the user's (or the user's and status's) term. A search reads
// names only until it has the page asked for, and the next page goes on from there;
// any record the index takes in starts the searches over.
const SEARCHES = 8;

interface Scan {
  ids: string[];
  length: number;
  at: number;
  found: string[];
}

class NameTable {
  private scans = new Map<string, Scan>();

  constructor(private index: DerivedIndex) {}

  get ready(): boolean {
    return this.index.ready;
  }

  forget(): void {
    this.scans.clear();
  }

  // The first `want` matching ids (fewer when there are no more).
  async search(uid: number, status: number | undefined, pattern: RegExp, want: number): Promise<string[]> {
    const term = status === undefined ? memberTerm(uid) : statusTerm(uid, status);
    const ids = await this.index.ids(term);
    const key = term + '\u0000' + pattern.flags + '\u0000' + pattern.source;
    let scan = this.scans.get(key);
    if (!scan || scan.ids !== ids || scan.length !== ids.length) {
      if (this.scans.size >= SEARCHES) this.scans.clear();
      scan = { ids, length: ids.length, at: 0, found: [] };
      this.scans.set(key, scan);
    }
    while (scan.found.length < want && scan.at < ids.length) {
      const id = ids[scan.at++];
      pattern.lastIndex = 0;
      if (pattern.test(this.index.value(id) ?? '')) scan.found.push(id);
    }
    return scan.found.slice(0, want);
  }
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const updateSeq = async (db: LocalDatabase) => ((await db.db.info()) as { update_seq: number | string }).update_seq;

// Every project id (keys only), a slice at a time with the thread given back between
// slices: at 100,000 projects one read of them all held the page for over a second.
// A store may also hold a read that comes in while a slice is read until that slice
// ends (PouchDB's LevelDB adapter lets reads started together run together, and the
// next ones only after them), so a slice is small: a page asked meanwhile waits for
// one slice at most (at 5,000 ids that was 50-90 ms quiet, 200-400 ms under load).
const ID_SLICE = 500;
export async function projectIds(db: LocalDatabase): Promise<string[]> {
  const ids: string[] = [];
  for (;;) {
    const from = ids.length > 0 ? { startkey: ids[ids.length - 1], skip: 1 } : { startkey: 'project_' };
    const { rows } = await db.db.allDocs({ ...from, endkey: 'project_\uffff', limit: ID_SLICE });
    for (const row of rows) ids.push(row.id);
    if (rows.length < ID_SLICE) return ids;
    await sleep(0);
  }
}

// Once per session, when the projects are quiet, the index is checked against their
// ids (a read of keys only), and rebuilt when it drifted. Not at once: the first pages
// after opening must not wait behind the check. A first replication of many projects
// keeps them busy for many minutes, so the check waits for the quiet after it, however
// long it takes, trying again at most a minute apart.
export const indexCheck = { after: 5000, longest: 60_000 };
async function checkOnce(index: DerivedIndex, db: LocalDatabase): Promise<void> {
  try {
    for (let attempt = 1; !index.closed; attempt++) {
      await sleep(Math.min(indexCheck.after * attempt, indexCheck.longest));
      if (index.closed) return;
      await index.caughtUp();
      const seq = await updateSeq(db);
      // Not quiet yet (records arriving, buckets not saved): no read of every id now.
      if (!index.settledAt(seq)) continue;
      const ids = await projectIds(db);
      if (seq === (await updateSeq(db)) && index.settledAt(seq)) {
        await index.verify(ids);
        return;
      }
    }
  } catch (err) {
    if (!index.closed) console.warn('项目索引检查失败:', err);
  }
}

interface Listing {
  index: DerivedIndex;
  names: NameTable;
  // Last id of each page already listed, per list: the next page continues from it.
  cursors: Map<string, string[]>;
}

const listings = new WeakMap<LocalDatabase, Promise<Listing | null>>();

export async function projectListing(db: LocalDatabase): Promise<Listing | null> {
  const known = await listings.get(db)?.catch(() => null);
  // The database was reopened underneath: its index went with the old handle.
  if (known?.index.closed) listings.delete(db);
  let listing = listings.get(db);
  if (!listing) {
    listing = db.index(INDEX, projectTerms, INDEX_VERSION, projectName).then((index) => {
      if (!index) return null;
      const made: Listing = { index, names: new NameTable(index), cursors: new Map() };
      index.onRecord(() => {
        made.cursors.clear();
        made.names.forget();
      });
      void checkOnce(index, db);
      return made;
    });
    listing.catch(() => listings.delete(db));
    listings.set(db, listing);
  }
  return listing;
}

// Waits until the index holds every change the database holds now.
export async function listingCaughtUp(db: LocalDatabase): Promise<void> {
  const listing = await projectListing(db);
  if (listing?.index.ready) await listing.index.caughtUp();
}

function searchPattern(value: unknown): RegExp | null {
  if (value === undefined) return null;
  const spec = (value as { $regex?: unknown })?.$regex;
  if (spec instanceof RegExp) return spec;
  if (typeof spec === 'string') return new RegExp(spec);
  return null;
}

// The ids of one page, or null when the selector asks for more than the index knows
// (the caller then reads the projects as before).
export async function pageIds(db: LocalDatabase, page: number, size: number, selector: Record<string, unknown>, uid: number): Promise<string[] | null> {
  const { status, name, ...rest } = selector;
  if (Object.keys(rest).length > 0 || !Number.isFinite(uid)) return null;
  if (status !== undefined && typeof status !== 'number') return null;
  const pattern = searchPattern(name);
  if (name !== undefined && !pattern) return null;
  // The index's reads below wait for its catch-up.
  const listing = await projectListing(db).catch(() => null);
  if (!listing || listing.index.closed) return null;
  const skip = (page - 1) * size;
  if (pattern) return (await listing.names.search(uid, status, pattern, skip + size)).slice(skip);
  const term = status === undefined ? memberTerm(uid) : statusTerm(uid, status);
  const key = term + '|' + size;
  const cursors = listing.cursors.get(key) ?? [];
  const after = page > 1 ? cursors[page - 2] : undefined;
  const ids = after ? await listing.index.ids(term, { after, limit: size }) : await listing.index.ids(term, { skip, limit: size });
  if (ids.length > 0) {
    cursors[page - 1] = ids[ids.length - 1];
    listing.cursors.set(key, cursors);
  }
  return ids;
}
