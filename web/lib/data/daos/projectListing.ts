// The project list without reading every project: the member and member-with-status
// index gives a page of ids, and only that page is read and decrypted. Name searches
// run over an in-memory table of the projects' names, members and status, built once
// in the background and kept current from the index's feed; until it is ready, a
// search falls back to reading the projects.
import type { LocalDatabase } from '../localDatabase';
import type { DerivedIndex } from '../derivedIndex';
import type { StoredDoc } from '../pouch';

const INDEX = 'members';
const INDEX_VERSION = 1;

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

interface NameRow {
  name: string;
  members: Set<number>;
  status: number;
}

class NameTable {
  rows = new Map<string, NameRow>();
  ready = false;
  private touched = new Set<string>();

  constructor(index: DerivedIndex, db: LocalDatabase) {
    index.onRecord((doc) => {
      if (!doc._id.startsWith('project_')) return;
      this.touched.add(doc._id);
      if (doc._deleted) this.rows.delete(doc._id);
      else this.set(doc);
    });
    void this.build(index, db);
  }

  private set(doc: StoredDoc): void {
    this.rows.set(doc._id, { name: String(doc.name ?? ''), members: new Set(members(doc)), status: statusOf(doc) });
  }

  // Also checks the index against the projects once per session (rebuilding it when
  // it drifted), as the full read is being made anyway.
  private async build(index: DerivedIndex, db: LocalDatabase): Promise<void> {
    try {
      const { rows } = await db.db.allDocs({ startkey: 'project_', endkey: 'project_\uffff', include_docs: true });
      for (const row of rows) if (row.doc && !this.touched.has(row.id)) this.set(row.doc);
      this.ready = true;
      await index.verify(rows.map((r) => r.id));
    } catch (err) {
      console.warn('项目名称表建立失败:', err);
    }
  }

  // Ids of the user's projects whose name matches, in id order; deleted projects are
  // left out by the caller's look-up.
  search(uid: number, status: number | undefined, pattern: RegExp): string[] {
    const ids: string[] = [];
    for (const [id, row] of this.rows) {
      if (!row.members.has(uid) || (status !== undefined && row.status !== status) || !pattern.test(row.name)) continue;
      ids.push(id);
    }
    return ids.sort();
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
    listing = db.index(INDEX, projectTerms, INDEX_VERSION).then((index) => {
      if (!index) return null;
      const made: Listing = { index, names: new NameTable(index, db), cursors: new Map() };
      index.onRecord(() => made.cursors.clear());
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
  const listing = await projectListing(db).catch(() => null);
  if (!listing || !(await listing.index.usable())) return null;
  const skip = (page - 1) * size;
  if (pattern) {
    if (!listing.names.ready) return null;
    await listing.index.caughtUp();
    return listing.names.search(uid, status, pattern).slice(skip, skip + size);
  }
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
