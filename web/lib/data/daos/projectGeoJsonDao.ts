import { getLocalDatabase, type LocalDatabase } from '../localDatabase';
import { ProjectGeoJson, toReadForm, toStoredForm, type ProjectGeoJsonRead } from '../entities/projectGeoJson';
import { randomDigits } from '../ids';
import { ChangeListeners } from './changeListeners';
import { liveDatabase } from './liveDatabase';

const MAP_IDS = { $gte: 'projectgeojson_', $lt: 'projectgeojson_\uffff' };
const TAG = 'ProjectGeoJsonDAO';

interface Feature {
  id?: string | number;
  [key: string]: unknown;
}

export class ProjectGeoJsonDAO {
  db: LocalDatabase | null;
  private listeners: ChangeListeners;

  constructor(dbName = 'projectgeojson') {
    this.db = getLocalDatabase(dbName);
    this.listeners = new ChangeListeners(this.db, {
      tag: TAG,
      change: '数据变更',
      complete: '同步完成',
      error: '同步错误:',
      callbackError: '通知数据变更时发生错误:',
    });
  }

  private get database(): LocalDatabase {
    return liveDatabase(this.db);
  }

  addChangeListener(fn: () => void): void {
    this.listeners.add(fn);
  }

  removeChangeListener(fn: () => void): void {
    this.listeners.remove(fn);
  }

  createProjectGeoJson(f: { projectId: string; geoJson?: unknown; mapSetting?: unknown; investData?: unknown; locationMapNotes?: unknown; zoneRange?: unknown }) {
    const record = new ProjectGeoJson(f.projectId, f.geoJson, f.mapSetting, f.investData, f.locationMapNotes, f.zoneRange);
    return this.database.insert({ ...record });
  }

  async findByProjectId(projectId: string, first = false): Promise<ProjectGeoJsonRead[] | ProjectGeoJsonRead | undefined> {
    const { docs } = await this.database.find({ projectId, _id: MAP_IDS });
    const read = docs.map(toReadForm);
    return first ? read[0] : read;
  }

  private async readAll(projectId: string): Promise<ProjectGeoJsonRead[]> {
    return (await this.findByProjectId(projectId)) as ProjectGeoJsonRead[];
  }

  async update(read: Record<string, unknown>) {
    try {
      const stored = await this.database.get(read._id as string);
      return await this.database.update({ ...toStoredForm(read), _rev: stored._rev, updatedAt: Date.now() });
    } catch (err) {
      console.error('更新项目地理信息时发生错误:', err);
      throw err;
    }
  }

  async delete(id: string) {
    let doc;
    try {
      doc = await this.database.get(id);
    } catch (err) {
      if ((err as { status?: number }).status === 404) throw new Error('地理信息不存在或已被删除');
      console.error('删除地理信息时发生错误:', err);
      throw err;
    }
    const result = await this.database.remove(doc);
    if (!result) throw new Error('删除地理信息失败');
    return result;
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

  // Two machines working offline can each create a map record for one project: merge
  // them into the newest, which wins for every feature it has.
  async deduplicateProjectData(projectId: string): Promise<ProjectGeoJsonRead | null> {
    try {
      const records = await this.readAll(projectId);
      if (records.length <= 1) {
        console.log('项目 ' + projectId + ' 无需去重');
        return records[0] ?? null;
      }
      console.log('项目 ' + projectId + ' 存在 ' + records.length + ' 条记录，开始去重合并');
      const ordered = [...records].sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0));
      const newest = ordered[0];
      const merged: ProjectGeoJsonRead = { ...newest };
      const seen = new Set<string | number>();
      const features: Feature[] = [];
      let changed = false;
      ordered.forEach((record, index) => {
        const list = record.geoJson && Array.isArray(record.geoJson.features) ? (record.geoJson.features as Feature[]) : [];
        for (const feature of list) {
          if (feature.id === undefined || feature.id === null || feature.id === '') {
            feature.id = 'feature_' + Date.now() + '_' + randomDigits();
          }
          if (seen.has(feature.id)) continue;
          seen.add(feature.id);
          features.push(feature);
          if (index > 0) changed = true;
        }
      });
      const others = ordered.slice(1);
      if (changed) {
        const geoJson = merged.geoJson && typeof merged.geoJson === 'object' ? merged.geoJson : { type: 'FeatureCollection', features: [] };
        merged.geoJson = { ...geoJson, features };
        merged.updatedAt = Date.now();
        merged.mergeInfo = '合并了 ' + records.length + ' 条记录';
        // The merged record is written before anything is deleted, so a failed write loses nothing.
        const written = await this.update(merged as unknown as Record<string, unknown>);
        if (!written) throw new Error('合并记录写入失败');
        for (const record of others) await this.delete(record._id);
        console.log('项目 ' + projectId + ' 的 ' + records.length + ' 条记录已合并');
        return merged;
      }
      for (const record of others) await this.delete(record._id);
      console.log('项目 ' + projectId + ' 保留最新记录，删除了 ' + others.length + ' 条冗余记录');
      return newest;
    } catch (err) {
      console.error('去重项目 ' + projectId + ' 数据时出错:', err);
      throw err;
    }
  }

  cleanup(): void {
    this.listeners.dispose();
    this.db = null;
  }
}
