// The map-record DAO over an in-memory list, with hooks to slow or fail writes.
import type { ProjectGeoJsonRead } from '../../data/entities/projectGeoJson';
import type { MapRecordDao } from '../mapRecord';

export function fakeMapRecordDao() {
  const records: ProjectGeoJsonRead[] = [];
  let n = 0;
  const calls: string[] = [];
  const hooks = { beforeWrite: async () => {}, failUpdates: 0 };
  const copy = <T>(v: T): T => structuredClone(v);
  const dao: MapRecordDao = {
    async findByProjectId(projectId, first = false) {
      const found = records.filter((r) => r.projectId === projectId).map(copy);
      return first ? found[0] : found;
    },
    async createProjectGeoJson(fields) {
      calls.push('create');
      await hooks.beforeWrite();
      const now = ++n;
      records.push({ geoJson: '', mapSetting: '', investData: '', locationMapNotes: '', zoneRange: '', ...copy(fields), _id: 'projectgeojson_' + now, createdAt: now, updatedAt: now } as ProjectGeoJsonRead);
      return { ok: true };
    },
    async update(record) {
      calls.push('update');
      await hooks.beforeWrite();
      if (hooks.failUpdates > 0) {
        hooks.failUpdates--;
        return undefined;
      }
      const i = records.findIndex((r) => r._id === record._id);
      if (i < 0) throw new Error('missing');
      records[i] = copy(record) as unknown as ProjectGeoJsonRead;
      return { ok: true };
    },
    async deduplicateProjectData(projectId) {
      return records.find((r) => r.projectId === projectId) ?? null;
    },
  };
  return { dao, records, calls, hooks };
}
