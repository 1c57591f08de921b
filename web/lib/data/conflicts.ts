// Replication conflicts (two machines edited one record offline) resolved the same way
// on every machine: the versions are merged field by field against the version they
// share, a field both changed goes to the later edit, and the losing revisions are
// deleted so that only one version remains, locally and at the remote.
import { emptyRecordFor } from './entities/formRecords';
import { laterVersion, mergeFields, revOrder, sameValue } from './merge';
import type { PouchHandle, StoredDoc } from './pouch';

type Doc = Record<string, unknown>;

interface Revisions {
  start: number;
  ids: string[];
}

function ancestry(doc: Doc): string[] {
  const revs = doc._revisions as Revisions | undefined;
  return revs ? revs.ids.map((hash, i) => revs.start - i + '-' + hash) : [];
}

export function content(doc: Doc): Doc {
  const out: Doc = {};
  for (const [key, value] of Object.entries(doc)) if (!key.startsWith('_') || key === '_id') out[key] = value;
  return out;
}

async function commonVersion(db: PouchHandle, id: string, a: Doc, b: Doc): Promise<Doc | null> {
  const theirs = new Set(ancestry(b));
  const shared = ancestry(a).find((rev) => theirs.has(rev));
  // Made on both machines: each changed what it filled in, not the defaults.
  if (!shared) return { ...emptyRecordFor(id), _id: id };
  try {
    return content(await db.get(id, { rev: shared }));
  } catch {
    return null; // its body was compacted away: merge without it
  }
}

// The version a caller loaded: its revision when it carried one, else the stored
// revision whose `updatedAt` it carries. Null when neither is known any more.
export async function loadedVersion(db: PouchHandle, id: string, loaded: Doc): Promise<Doc | null> {
  if (typeof loaded._rev === 'string') {
    try {
      return content(await db.get(id, { rev: loaded._rev }));
    } catch {
      return null;
    }
  }
  if (typeof loaded.updatedAt !== 'number') return null;
  const current = await db.get(id, { revs: true });
  for (const rev of ancestry(current).slice(0, 50)) {
    try {
      const version = await db.get(id, { rev });
      if (version.updatedAt === loaded.updatedAt) return content(version);
    } catch {
      return null;
    }
  }
  return null;
}

// Resolves the record's conflicts, if it has any, and answers its single version.
export async function resolveConflicts(db: PouchHandle, id: string): Promise<StoredDoc> {
  const winner = await db.get(id, { conflicts: true, revs: true });
  const losing = ((winner._conflicts as string[] | undefined) ?? []).slice().sort(revOrder);
  if (losing.length === 0) return strip(winner);
  let merged: Doc = content(winner);
  for (const rev of losing) {
    const other = await db.get(id, { rev, revs: true });
    const base = await commonVersion(db, id, winner, other);
    const prefer = laterVersion({ ...merged, _rev: winner._rev }, other) === 'a' ? 'ours' : 'theirs';
    merged = mergeFields(base, merged, content(other), prefer).merged;
  }
  merged._id = id;
  let rev = winner._rev as string;
  if (!sameValue(merged, content(winner))) rev = (await db.put({ ...merged, _rev: winner._rev })).rev;
  await db.bulkDocs(losing.map((r) => ({ _id: id, _rev: r, _deleted: true })));
  console.log('已合并冲突版本: ' + id, losing.length);
  return { ...merged, _id: id, _rev: rev } as StoredDoc;
}

function strip(doc: StoredDoc): StoredDoc {
  const { _conflicts: _c, _revisions: _r, ...rest } = doc;
  void _c;
  void _r;
  return rest as StoredDoc;
}

// Of a record deleted (every version of it), its content just before the deletion that
// won and that deletion, or null when it is live, never was, or the content is gone.
export async function lastLiveVersion(db: PouchHandle, id: string): Promise<{ content: Doc; deletion: Doc } | null> {
  let leaves: Array<{ ok?: Doc }>;
  try {
    leaves = (await db.get(id, { open_revs: 'all', revs: true })) as unknown as Array<{ ok?: Doc }>;
  } catch {
    return null;
  }
  const versions = leaves.map((leaf) => leaf.ok).filter((doc): doc is Doc => !!doc);
  if (versions.length === 0 || versions.some((doc) => !doc._deleted)) return null;
  const deletion = versions.sort((a, b) => revOrder(String(b._rev), String(a._rev)))[0];
  const before = ancestry(deletion)[1];
  if (!before) return null;
  try {
    return { content: content(await db.get(id, { rev: before })), deletion };
  } catch {
    return null;
  }
}
