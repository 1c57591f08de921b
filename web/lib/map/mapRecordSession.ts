// What the layer-making map does with the project's map record: load it into the
// drawing and the stores when the map is ready, store each finished drawing, and
// clear the stored drawing when the drawing is cleared.
import type { Feature, FeatureCollection } from 'geojson';
import type { ProjectGeoJsonRead } from '../data/entities/projectGeoJson';
import type { MapRecordDao, MapRecordPatch, UpdateOptions } from './mapRecord';
import { collectionBounds } from './layerOperations';

export interface MapRecordSessionDeps {
  dao: MapRecordDao;
  updateMapRecord(projectId: string, patch: MapRecordPatch, options?: UpdateOptions): Promise<ProjectGeoJsonRead | null>;
  getDrawFeatures(): FeatureCollection | null;
  finishDrawing(features: Feature[]): unknown;
  applyMapSetting(setting: never): void;
  updateInvestData(notes: never): void;
  setLocationMapNotes(notes: never): void;
  setZoneRange(sides: never): void;
  flyTo(center: [number, number]): void;
  toastError(message: string): void;
}

const emptyRecord = (projectId: string) =>
  ({ projectId, geoJson: '', mapSetting: '', investData: '', locationMapNotes: '', zoneRange: '' }) as unknown as ProjectGeoJsonRead;

const isEmpty = (value: unknown) =>
  value === '' || value === null || value === undefined || (typeof value === 'object' && Object.keys(value as object).length === 0);

export const FLY_DELAY_MS = 1000;

// The stored drawing's text once cleared.
const CLEARED = JSON.stringify('');

export class MapRecordSession {
  current: ProjectGeoJsonRead;
  private loading = false;
  // The drawing (as text) of the last save asked for, while it is the newest one asked.
  private saving: string | null = null;

  constructor(
    readonly projectId: string,
    private deps: MapRecordSessionDeps,
  ) {
    this.current = emptyRecord(projectId);
  }

  private async readAll(): Promise<ProjectGeoJsonRead[]> {
    return ((await this.deps.dao.findByProjectId(this.projectId)) as ProjectGeoJsonRead[]) ?? [];
  }

  async load(): Promise<void> {
    if (this.loading) return;
    this.loading = true;
    try {
      try {
        await this.deps.dao.deduplicateProjectData(this.projectId);
      } catch (err) {
        console.error('项目数据去重过程出错，继续加载:', err);
      }
      let records = await this.readAll();
      if (records.length === 0) return;
      if (records.length > 1) {
        console.warn('项目存在多条地理信息记录:', records.length);
        await this.deps.dao.deduplicateProjectData(this.projectId);
        records = await this.readAll();
        if (records.length === 0) return;
      }
      const record = records[0];
      this.current = record;
      this.saving = null;
      // The settings first: what the finished drawing sets off (the parcel sheet's
      // figures, the side lengths) is then shown in the project's own units.
      if (!isEmpty(record.mapSetting)) this.deps.applyMapSetting(record.mapSetting as never);
      const features = (record.geoJson as Partial<FeatureCollection> | '' | null) ? (record.geoJson as Partial<FeatureCollection>).features : undefined;
      if (Array.isArray(features) && features.length > 0) {
        await this.deps.finishDrawing(structuredClone(features));
        const box = collectionBounds({ type: 'FeatureCollection', features });
        if (box) setTimeout(() => this.deps.flyTo([(box[0] + box[2]) / 2, (box[1] + box[3]) / 2]), FLY_DELAY_MS);
      }
      const apply: [keyof ProjectGeoJsonRead, (v: never) => void][] = [
        ['investData', this.deps.updateInvestData],
        ['locationMapNotes', this.deps.setLocationMapNotes],
        ['zoneRange', this.deps.setZoneRange],
      ];
      for (const [field, fn] of apply) if (!isEmpty(record[field])) fn(record[field] as never);
    } catch (err) {
      console.error('加载地理信息失败:', err);
    } finally {
      this.loading = false;
    }
  }

  async saveDrawing(): Promise<void> {
    const drawing = this.deps.getDrawFeatures();
    if (!drawing) return;
    // Compared with the drawing last handed to the writer, not the record last written:
    // an edit undone while its save is still under way (a hole, then at once a clip back
    // to the stored outline) would otherwise be skipped and the edit stored after all.
    const text = JSON.stringify(drawing);
    if (text === (this.saving ?? JSON.stringify(this.current.geoJson))) return;
    this.saving = text;
    try {
      const written = await this.deps.updateMapRecord(this.projectId, { geoJson: drawing });
      // The record just written is the current one, so a clear right after the first
      // drawing finds it.
      if (written) this.current = written;
      console.log('已保存地理信息');
    } catch (err) {
      // Not stored: the same drawing finished again is saved again.
      if (this.saving === text) this.saving = null;
      this.deps.toastError('保存地理信息失败，请重试');
      const e = err as { name?: string; message?: string };
      if (e?.name === 'network_error' || String(e?.message ?? '').includes('网络')) this.deps.toastError('网络连接问题，数据将在连接恢复后同步');
    }
  }

  async clearDrawing(): Promise<void> {
    // A drawing whose save is under way is cleared too.
    if (this.saving === null ? isEmpty(this.current.geoJson) : this.saving === CLEARED) return;
    this.saving = CLEARED;
    try {
      const written = await this.deps.updateMapRecord(this.projectId, { geoJson: '' }, { create: false });
      this.current = written ?? { ...this.current, geoJson: '' };
    } catch (err) {
      if (this.saving === CLEARED) this.saving = null;
      console.error('清除地理信息失败:', err);
      this.deps.toastError('保存地理信息失败，请重试');
    }
  }
}
