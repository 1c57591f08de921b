import { ProjectGeoJson, toReadForm, toStoredForm, type ProjectGeoJsonRead } from '../entities/projectGeoJson';
import { randomDigits } from '../ids';
import { ChangeListeners } from './changeListeners';
import { DaoBase, idRange } from './daoBase';

const MAP_IDS = idRange('projectgeojson_');
// The map records of a project, by a local index on the project id.
const BY_PROJECT = {
  name: 'project',
  terms: (doc: { _id: string; projectId?: unknown }) => (doc._id.startsWith('projectgeojson_') ? ['p' + String(doc.projectId)] : []),
};
const TAG = 'ProjectGeoJsonDAO';

interface Feature {
  id?: string | number;
  [key: string]: unknown;
}

// Part of the drawing: an outline, or a boundary point (which carries its mark number).
function isDrawing(feature: Feature): boolean {
  const geometry = feature.geometry as { type?: string } | null | undefined;
  const type = geometry?.type;
  if (type === 'Polygon' || type === 'MultiPolygon') return true;
  const properties = feature.properties as Record<string, unknown> | null | undefined;
  return type === 'Point' && (properties?.markNumber !== undefined || feature.markNumber !== undefined);
}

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
    return this.database.insert({ ...record });
  }

  async findByProjectId(projectId: string, first = false): Promise<ProjectGeoJsonRead[] | ProjectGeoJsonRead | undefined> {
    const docs = await this.byTerm(BY_PROJECT, 'p' + projectId, async () => (await this.database.find({ projectId, _id: MAP_IDS })).docs);
    const read = docs.map(toReadForm);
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

  // Two machines working offline can each create a map record for one project: merge
  // them into the newest. The drawing (the parcel outline with its boundary points,
  // numbered by position) is one unit and comes whole from the newest record; mixing
  // two drawings would give two outlines and points of both. Features of any other
  // kind merge by id, the newest version of each winning.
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
          if (isDrawing(feature) && index > 0) continue;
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

  override cleanup(): void {
    this.listeners.dispose();
    super.cleanup();
  }
}
