// What every DAO does the same way: hold its database, read an id range, remove a
// record by id, and save an edit without losing what replication brought in meanwhile.
import { getLocalDatabase, type LocalDatabase } from '../localDatabase';
import { changedFields, editTimes, laterTimes, mergeFields, type EditTimes } from '../merge';
import { publishNotice } from '../notices';
import type { StoredDoc, WriteResult } from '../pouch';
import { liveDatabase } from './liveDatabase';
import type { IndexTerms } from '../derivedIndex';

type Fields = Record<string, unknown>;

export type SaveResult = WriteResult & { conflicts?: string[] };

export const idRange = (prefix: string) => ({ $gte: prefix, $lt: prefix + '\uffff' });

// A local index of a DAO: its terms, and the id prefix of the records that have any
// (the index reads no other record).
export interface LocalIndex {
  name: string;
  terms: IndexTerms;
  covers?: string;
}

const isMissing = (err: unknown) => (err as { status?: number }).status === 404;

export class DaoBase {
  db: LocalDatabase | null;

  constructor(dbName: string, isSync = true) {
    this.db = getLocalDatabase(dbName, isSync);
  }

  protected get database(): LocalDatabase {
    return liveDatabase(this.db);
  }

  protected async inRange(prefix: string, selector: Fields = {}): Promise<StoredDoc[]> {
    const { docs } = await this.database.find({ ...selector, _id: idRange(prefix) });
    return docs;
  }

  private openIndex(index: LocalIndex) {
    return this.database.index(index.name, index.terms, 1, undefined, index.covers);
  }

  // Opens the named index as the database opens, so that it follows the records as
  // they arrive instead of being built at the first read.
  protected followIndex(index: LocalIndex): void {
    void this.openIndex(index)
      .then((found) => found?.open())
      .catch((err) => console.warn('本地索引打开失败:', err));
  }

  // The records of one term of a local index, in id order; by a query over the id
  // range (`fallback`) while the index cannot be had.
  protected async byTerm(index: LocalIndex, term: string, fallback: () => Promise<StoredDoc[]>): Promise<StoredDoc[]> {
    const found = await this.openIndex(index).catch(() => null);
    if (!found) return fallback();
    // The ids wait for the index's catch-up; an index closed meanwhile answers no more.
    const ids = await found.ids(term);
    if (found.closed) return fallback();
    return ids.length > 0 ? this.database.bulkGet(ids) : [];
  }

  // Waits until the named index holds every change of the database (before telling
  // listeners of a change, so that what they read already shows it).
  protected async indexCaughtUp(index: LocalIndex): Promise<void> {
    const found = await this.openIndex(index).catch(() => null);
    if (found?.ready) await found.caughtUp();
  }

  // The record of that id, or null when there is none.
  protected getIfAny(id: string): Promise<StoredDoc | null> {
    return this.database.getIfAny(id);
  }

  // "Get, then remove": a missing record fails with the record's name and "不存在或已被删除";
  // a failed removal is thrown, never answered as success.
  protected async removeById(id: string, name: string, logLabel = '删除' + name + '时发生错误:'): Promise<WriteResult> {
    let doc: StoredDoc;
    try {
      doc = await this.database.get(id);
    } catch (err) {
      if (isMissing(err)) throw new Error(name + '不存在或已被删除');
      console.error(logLabel, err);
      throw err;
    }
    if (!doc) throw new Error(name + '不存在');
    try {
      return await this.database.removeStrict(doc);
    } catch (err) {
      console.error(logLabel, err);
      throw err;
    }
  }

  // "Re-read, then put", against the version the caller loaded (its `_rev`, else its
  // `updatedAt`): when the stored record changed since, the edit is merged into it
  // field by field, so a field changed only elsewhere keeps that value; a field both
  // changed takes this edit's value and the user is told. A failed write is thrown.
  // Each field this edit changed gets its edit time in `editedAt`, which decides
  // between two machines that both changed it; `editTimes` given instead are written
  // as they are (a merge of records moves values, it edits none).
  protected async saveEdit(record: Fields, readError: string, options: { editTimes?: EditTimes } = {}): Promise<SaveResult> {
    const id = record._id as string;
    for (let attempt = 0; ; attempt++) {
      let stored: StoredDoc;
      try {
        stored = await this.database.get(id);
      } catch (err) {
        console.error(readError, err);
        throw err;
      }
      let doc: Fields = { ...record, _rev: stored._rev };
      let conflicts: string[] = [];
      let loaded: Fields = stored;
      const loadedRev = typeof record._rev === 'string' ? record._rev : null;
      const changed = loadedRev ? loadedRev !== stored._rev : record.updatedAt !== undefined && record.updatedAt !== stored.updatedAt;
      if (changed) {
        const base = await this.database.loadedVersion(id, record);
        if (base) loaded = base;
        // Without the loaded version (no revision carried, history compacted), only
        // a caller that carried its revision is known to be stale.
        if (base || loadedRev) {
          const result = mergeFields(base, record, stored, 'ours');
          doc = { ...result.merged, _id: id, _rev: stored._rev };
          conflicts = result.conflicts;
        }
      }
      const now = Date.now();
      doc.updatedAt = now;
      const times = laterTimes(editTimes(stored), options.editTimes ?? editTimes(record));
      if (!options.editTimes) for (const field of changedFields(loaded, record)) times[field] = now;
      if (Object.keys(times).length > 0) doc.editedAt = times;
      else delete doc.editedAt;
      try {
        const written = await this.database.put(doc);
        if (conflicts.length > 0) publishNotice({ kind: 'edit-conflict', id, fields: conflicts });
        return conflicts.length > 0 ? { ...written, conflicts } : written;
      } catch (err) {
        // Another write landed between the read and this one: merge again.
        if ((err as { status?: number }).status === 409 && attempt < 5) {
          record = { ...doc, _rev: stored._rev };
          continue;
        }
        console.error('Error updating document:', err);
        throw err;
      }
    }
  }

  cleanup(): void {
    this.db = null;
  }
}
