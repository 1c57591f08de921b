import { GEO_JSON_FIELDS, ProjectGeoJson, toReadForm, toStoredForm, type ProjectGeoJsonRead } from '../entities/projectGeoJson';
import type { StoredDoc } from '../pouch';
import { ChangeListeners } from './changeListeners';
import { DaoBase, idRange, type LocalIndex } from './daoBase';
import { mergeMapRecords } from './mapRecordMerge';

const MAP_IDS = idRange('projectgeojson_');
// The map records of a project, by a local index on the project id.
const BY_PROJECT: LocalIndex = {
  name: 'project',
  covers: 'projectgeojson_',
  terms: (doc: { _id: string; projectId?: unknown }) => (doc._id.startsWith('projectgeojson_') ? ['p' + String(doc.projectId)] : []),
};
const TAG = 'ProjectGeoJsonDAO';

export class ProjectGeoJsonDAO extends DaoBase {
  private listeners: ChangeListeners;

  constructor(dbName = 'projectgeojson') {
    super(dbName);
    this.followIndex(BY_PROJECT);
    this.listeners = new ChangeListeners(
      this.database,
      {
      tag: TAG,
      change: '数据变更',
      complete: '同步完成',
      error: '同步错误:',
      callbackError: '通知数据变更时发生错误:',
      },
      () => this.indexCaughtUp(BY_PROJECT),
    );
  }

  addChangeListener(fn: () => void): void {
    this.listeners.add(fn);
  }

  removeChangeListener(fn: () => void): void {
    this.listeners.remove(fn);
  }

  createProjectGeoJson(f: { projectId: string; geoJson?: unknown; mapSetting?: unknown; investData?: unknown; locationMapNotes?: unknown; zoneRange?: unknown }) {
    const record = new ProjectGeoJson(f.projectId, f.geoJson, f.mapSetting, f.investData, f.locationMapNotes, f.zoneRange);
    // What the creation set counts as edited at its creation, like a later save.
    const set = GEO_JSON_FIELDS.filter((field) => record[field] !== null);
    if (set.length > 0) record.editedAt = Object.fromEntries(set.map((field) => [field, record.createdAt]));
    return this.database.insert({ ...record });
  }

  private stored(projectId: string): Promise<StoredDoc[]> {
    return this.byTerm(BY_PROJECT, 'p' + projectId, async () => (await this.database.find({ projectId, _id: MAP_IDS })).docs);
  }

  async findByProjectId(projectId: string, first = false): Promise<ProjectGeoJsonRead[] | ProjectGeoJsonRead | undefined> {
    const read = (await this.stored(projectId)).map(toReadForm);
    return first ? read[0] : read;
  }

  private async readAll(projectId: string): Promise<ProjectGeoJsonRead[]> {
    return (await this.findByProjectId(projectId)) as ProjectGeoJsonRead[];
  }

  update(read: Record<string, unknown>) {
    return this.saveEdit(toStoredForm(read), '更新项目地理信息时发生错误:');
  }

  delete(id: string) {
    return this.removeById(id, '地理信息');
  }

  async deleteByProjectId(projectId: string) {
    try {
      const records = await this.readAll(projectId);
      for (const record of records) await this.delete(record._id);
      return records.length;
    } catch (err) {
      console.error('删除项目地理信息时发生错误:', err);
      throw err;
    }
  }

  // A project that comes back after its deletion gets its map records back, unless one
  // came back with it; records merged into another stay deleted.
  async restoreByProjectId(projectId: string): Promise<number> {
    if ((await this.stored(projectId)).length > 0) return 0;
    let restored = 0;
    for (const id of await this.database.deletedIds('projectgeojson_')) {
      if (await this.database.restoreDeleted(id, (c, deletion) => c.projectId === projectId && deletion.mergedInto === undefined)) restored++;
    }
    return restored;
  }

  // Two machines working offline can each create a map record for one project: merge
  // them field by field into the newest (see mapRecordMerge.ts), so that neither
  // machine's drawing, sides, settings or notes are lost.
  async deduplicateProjectData(projectId: string): Promise<ProjectGeoJsonRead | null> {
    // A record replicated in (an edit, or the other machine's own merge) between the read and
    // a deletion makes the deletion conflict: merge again from what is stored now, so that the
    // newer version is taken in, never deleted unread.
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.deduplicateOnce(projectId);
      } catch (err) {
        if ((err as { status?: number }).status !== 409 || attempt >= 5) {
          console.error('去重项目 ' + projectId + ' 数据时出错:', err);
          throw err;
        }
      }
    }
  }

  private async deduplicateOnce(projectId: string): Promise<ProjectGeoJsonRead | null> {
    const records = await this.stored(projectId);
    if (records.length <= 1) {
      console.log('项目 ' + projectId + ' 无需去重');
      return records[0] ? toReadForm(records[0]) : null;
    }
    console.log('项目 ' + projectId + ' 存在 ' + records.length + ' 条记录，开始去重合并');
    const { survivor, merged, editTimes, changed } = mergeMapRecords(records);
    const others = records.filter((r) => r._id !== survivor._id);
    if (changed) {
      merged.mergeInfo = '合并了 ' + records.length + ' 条记录';
      // The merged record is written before anything is deleted, so a failed write loses nothing.
      const written = await this.saveEdit({ ...toStoredForm(merged as unknown as Record<string, unknown>), _rev: survivor._rev }, '更新项目地理信息时发生错误:', {
        editTimes,
      });
      if (!written) throw new Error('合并记录写入失败');
      for (const record of others) await this.removeMerged(record, survivor._id);
      console.log('项目 ' + projectId + ' 的 ' + records.length + ' 条记录已合并');
      return toReadForm(await this.database.get(survivor._id));
    }
    for (const record of others) await this.removeMerged(record, survivor._id);
    console.log('项目 ' + projectId + ' 保留最新记录，删除了 ' + others.length + ' 条冗余记录');
    return toReadForm(survivor);
  }

  // A record merged into another is deleted with a note of where it went, so that
  // bringing a deleted project back does not bring its merged-away records back too.
  private removeMerged(record: StoredDoc, into: string) {
    return this.database.put({ _id: record._id, _rev: record._rev, _deleted: true, projectId: record.projectId, mergedInto: into });
  }

  override cleanup(): void {
    this.listeners.dispose();
    super.cleanup();
  }
}
