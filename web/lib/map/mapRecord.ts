// The one writer of a project's map record. The drawing, the settings, the four
// sides, the survey notes and the location-map notes all go through here: each write
// re-reads the record inside a per-project queue, so no writer overwrites another's
// field with a stale copy.
import { projectGeoJsonDao } from '../data/daos';
import type { ProjectGeoJsonRead } from '../data/entities/projectGeoJson';

export type MapRecordField = 'geoJson' | 'mapSetting' | 'investData' | 'locationMapNotes' | 'zoneRange';
export type MapRecordPatch = Partial<Record<MapRecordField, unknown>>;

export interface MapRecordDao {
  findByProjectId(projectId: string, first?: boolean): Promise<ProjectGeoJsonRead[] | ProjectGeoJsonRead | undefined>;
  createProjectGeoJson(fields: { projectId: string } & MapRecordPatch): Promise<unknown>;
  update(record: Record<string, unknown>): Promise<unknown>;
  deduplicateProjectData(projectId: string): Promise<ProjectGeoJsonRead | null>;
}

export interface UpdateOptions {
  /** Create the record when the project has none (clearing a drawing does not). */
  create?: boolean;
}

export class MapRecordWriteError extends Error {
  constructor(message = '保存地理信息失败') {
    super(message);
    this.name = 'MapRecordWriteError';
  }
}

const sameText = (a: unknown, b: unknown) => JSON.stringify(a ?? '') === JSON.stringify(b ?? '');

export function createMapRecordWriter(dao: () => MapRecordDao) {
  const queues = new Map<string, Promise<unknown>>();

  async function readFirst(projectId: string): Promise<ProjectGeoJsonRead | undefined> {
    return (await dao().findByProjectId(projectId, true)) as ProjectGeoJsonRead | undefined;
  }

  async function write(projectId: string, patch: MapRecordPatch, options: UpdateOptions): Promise<ProjectGeoJsonRead | null> {
    try {
      await dao().deduplicateProjectData(projectId);
    } catch (err) {
      console.error('保存前数据去重失败:', err);
    }
    for (let attempt = 0; attempt < 2; attempt++) {
      const record = await readFirst(projectId);
      if (!record) {
        if (options.create === false) return null;
        await dao().createProjectGeoJson({ projectId, ...patch });
        const created = await readFirst(projectId);
        if (!created) throw new MapRecordWriteError();
        return created;
      }
      const fields = Object.keys(patch) as MapRecordField[];
      if (fields.every((f) => sameText(record[f], patch[f]))) return record;
      const next = { ...record, ...patch } as ProjectGeoJsonRead;
      // A write that reports nothing lost a race for the revision: read again, once.
      if (await dao().update(next as unknown as Record<string, unknown>)) return next;
    }
    throw new MapRecordWriteError();
  }

  /**
   * Changes the given fields of the project's map record and keeps every other one.
   * Resolves with the record as written (or found unchanged), or null when there is
   * none and `create` is false.
   */
  return function updateMapRecord(projectId: string, patch: MapRecordPatch, options: UpdateOptions = {}): Promise<ProjectGeoJsonRead | null> {
    const previous = queues.get(projectId) ?? Promise.resolve();
    const run = previous.then(
      () => write(projectId, patch, options),
      () => write(projectId, patch, options),
    );
    const tail = run.catch(() => undefined);
    queues.set(projectId, tail);
    void tail.then(() => {
      if (queues.get(projectId) === tail) queues.delete(projectId);
    });
    return run;
  };
}

export const updateMapRecord = createMapRecordWriter(() => projectGeoJsonDao);

/** The project's first map record, read afresh. */
export async function readMapRecord(projectId: string): Promise<ProjectGeoJsonRead | undefined> {
  return (await projectGeoJsonDao.findByProjectId(projectId, true)) as ProjectGeoJsonRead | undefined;
}
