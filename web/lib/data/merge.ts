// Field-wise three-way merge of two edits of one record against the version both
// started from. A field changed on one side only takes that side's value; a field
// changed on both sides to different values is a conflict, won by the `prefer` side.
// Lists of plain values (member uids, chosen ids) merge as sets: additions and
// removals of both sides are kept, so two people adding members never lose one.
// A record may carry `editedAt`, the time each field was last edited: where both
// sides changed a field, the later edit of that field wins, whichever record was
// saved later. Values that read back alike (null, "", absent) are one value.
type Doc = Record<string, unknown>;
export type EditTimes = Record<string, number>;

export interface MergeResult {
  merged: Doc;
  conflicts: string[];
}

// Fields the store manages itself; never merged as content.
export const OWN_FIELDS = new Set(['_id', '_rev', '_conflicts', '_revisions', '_deleted', '_attachments', 'updatedAt', 'editedAt']);

export const isBlank = (v: unknown): boolean => v === undefined || v === null || v === '';

export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (isBlank(a) || isBlank(b)) return isBlank(a) && isBlank(b);
  if (typeof a !== 'object' || typeof b !== 'object') return false;
  return stableText(a) === stableText(b);
}

function stableText(value: unknown): string {
  return JSON.stringify(value, (_key, v) =>
    v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.entries(v as Doc).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) : v,
  );
}

const isPlainList = (v: unknown): v is Array<string | number> =>
  Array.isArray(v) && v.every((x) => typeof x === 'string' || typeof x === 'number');

function mergeLists(base: Array<string | number>, ours: Array<string | number>, theirs: Array<string | number>): Array<string | number> {
  const had = new Set(base);
  const removed = new Set([...base.filter((x) => !ours.includes(x)), ...base.filter((x) => !theirs.includes(x))]);
  const out: Array<string | number> = [];
  for (const x of [...ours, ...theirs]) {
    if (out.includes(x)) continue;
    if (had.has(x) && removed.has(x)) continue;
    out.push(x);
  }
  return out;
}

export function editTimes(doc: Doc): EditTimes {
  const times = doc.editedAt;
  return times && typeof times === 'object' && !Array.isArray(times) ? (times as EditTimes) : {};
}

// Per field, the later of the two edit times.
export function laterTimes(a: EditTimes, b: EditTimes): EditTimes {
  const out: EditTimes = { ...a };
  for (const [key, time] of Object.entries(b)) if (typeof time === 'number' && !(out[key] >= time)) out[key] = time;
  return out;
}

// The fields of `edited` whose values differ from `from` (content only).
export function changedFields(from: Doc, edited: Doc): string[] {
  return Object.keys({ ...from, ...edited }).filter((key) => !OWN_FIELDS.has(key) && key !== 'createdAt' && !sameValue(from[key], edited[key]));
}

// base: the version both edits started from (null when it is not known: then every
// differing field counts as changed on both sides; two creations that share no
// version are merged against the record as it is built empty, not against null).
export function mergeFields(base: Doc | null, ours: Doc, theirs: Doc, prefer: 'ours' | 'theirs' = 'ours'): MergeResult {
  const merged: Doc = {};
  const conflicts: string[] = [];
  const oursEdited = editTimes(ours);
  const theirsEdited = editTimes(theirs);
  const keys = new Set([...Object.keys(ours), ...Object.keys(theirs), ...Object.keys(base ?? {})]);
  for (const key of keys) {
    if (OWN_FIELDS.has(key)) continue;
    const o = ours[key];
    const t = theirs[key];
    let value: unknown;
    if (sameValue(o, t)) value = o === undefined ? t : o;
    else if (base && sameValue(o, base[key])) value = t;
    else if (base && sameValue(t, base[key])) value = o;
    else if (isPlainList(o) && isPlainList(t) && (base === null || base[key] === undefined || isPlainList(base[key]))) {
      value = mergeLists(base && isPlainList(base[key]) ? (base[key] as Array<string | number>) : [], o, t);
    } else {
      conflicts.push(key);
      const [to, tt] = [oursEdited[key], theirsEdited[key]];
      const winner = typeof to === 'number' && typeof tt === 'number' && to !== tt ? (to > tt ? 'ours' : 'theirs') : prefer;
      value = winner === 'ours' ? o : t;
    }
    if (value !== undefined) merged[key] = value;
  }
  const times = [ours.updatedAt, theirs.updatedAt].filter((v): v is number => typeof v === 'number');
  if (times.length) merged.updatedAt = Math.max(...times);
  const edited = laterTimes(oursEdited, theirsEdited);
  if (Object.keys(edited).length > 0) merged.editedAt = edited;
  if (ours._id !== undefined) merged._id = ours._id;
  return { merged, conflicts };
}

// Of two versions of one record, the one whose edit counts as later: the newer
// `updatedAt`, then the larger revision. Every machine picks the same one.
export function laterVersion(a: Doc, b: Doc): 'a' | 'b' {
  const ta = typeof a.updatedAt === 'number' ? a.updatedAt : 0;
  const tb = typeof b.updatedAt === 'number' ? b.updatedAt : 0;
  if (ta !== tb) return ta > tb ? 'a' : 'b';
  return revOrder(String(a._rev ?? ''), String(b._rev ?? '')) >= 0 ? 'a' : 'b';
}

export function revOrder(a: string, b: string): number {
  const [na, ha = ''] = a.split('-');
  const [nb, hb = ''] = b.split('-');
  if (Number(na) !== Number(nb)) return Number(na) - Number(nb);
  return ha < hb ? -1 : ha > hb ? 1 : 0;
}
