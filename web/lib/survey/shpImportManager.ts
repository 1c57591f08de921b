// The one shapefile import manager of the layer-making map: reads a picked .shp/.dbf/.prj
// set in the page, finds the attribute encoding, brings the coordinates into WGS84,
// classifies the polygons by land category, and runs the picking of sub-compartments.
import booleanPointInPolygon from '@turf/boolean-point-in-polygon';
import type { Feature, FeatureCollection, Polygon } from 'geojson';
import proj4 from 'proj4';
import { read as readShapefile } from 'shapefile';
import type { LayerOperations } from '$lib/map/layerOperations';
import { shpSourceId, UNSELECTED_COLOR } from '$lib/map/layerOperations';
import type { MapLike } from '$lib/map/mapLike';
import { timed, timedAsync } from '$lib/data/timings';
import { detectEncoding } from './dbfEncoding';
import { classifyLandCategories, type LandCategoryFilterEntry, type LandCategoryGroup } from './landCategories';
import { assumedSystemMessage, prjDefinition, projectCollection, WGS84, type ProjectionLog } from './projection';

/** A layer whose system was assumed carries what the user was told, so that it is remembered where it is stored. */
export type ShpCollection = FeatureCollection & { assumedCrs?: string };

export interface ShpImportResult {
  name: string;
  geojson: ShpCollection;
  /** Set when no .prj was read: which system was assumed, in the words shown to the user. */
  assumedCrs?: string;
}

export interface CrsInfo {
  name: string;
  wkt: string | null;
  sourceProj: string;
  transform: proj4.Converter;
}

export interface UnselectedDeleteResult {
  isDelete: boolean;
  newData: FeatureCollection | null;
  /** Why nothing was deleted, when the user should be told. */
  notice?: string;
}

export const NOTHING_PICKED = '未选择任何小班，未删除';
export const ALL_PICKED = '小班已全部选中，没有可删除的小班';

interface MapClick {
  lngLat: { lng: number; lat: number };
}

/** What the manager needs of the map beyond the layer code's view of it. */
export interface PickingMap extends MapLike {
  on(type: 'click', listener: (e: MapClick) => void): unknown;
  off(type: 'click', listener: (e: MapClick) => void): unknown;
  getFeatureState?(target: { source: string; id: string | number }): Record<string, unknown> | undefined;
}

export const REFUSE_SECOND = '暂时不支持多个shp文件同时导入';
export const NEED_THREE = '请同时选择 SHP，DBF，PRJ 文件';
export const NEED_SHP_DBF = '请确保同时选择了 SHP 和 DBF 文件';
export const IMPORT_FAILED = '导入 SHP 文件失败: ';
const PICKED_COLOR = '#FF0000';
const DEFAULT_PROJ = '+proj=tmerc +lat_0=0 +lon_0=105 +k=1 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs';
const PICKER_TEST_ID = 'shp-file-input';

/** The .shp file name up to its first ".". */
export const shpNameOf = (fileName: string) => fileName.split('.')[0];
const extension = (fileName: string) => {
  const dot = fileName.lastIndexOf('.');
  return dot < 0 ? '' : fileName.slice(dot).toLowerCase();
};

/** The .shp, .dbf and .prj of a picked set (the last of each); other files are ignored. */
export function chooseShpFiles<F extends { name: string }>(files: F[]): { shp: F; dbf: F; prj: F | null } {
  if (files.length < 3) throw new Error(NEED_THREE);
  const sorted = [...files].sort((a, b) => extension(a.name).localeCompare(extension(b.name)));
  const last = (ext: string) => sorted.filter((f) => extension(f.name) === ext).at(-1) ?? null;
  const shp = last('.shp');
  const dbf = last('.dbf');
  if (!shp || !dbf) throw new Error(NEED_SHP_DBF);
  return { shp, dbf, prj: last('.prj') };
}

// The picker stays in the document so that it can be filled by automation too.
function pickerInput(): HTMLInputElement {
  let input = document.querySelector<HTMLInputElement>(`input[data-testid="${PICKER_TEST_ID}"]`);
  if (!input) {
    input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.accept = '.shp,.dbf,.prj';
    input.dataset.testid = PICKER_TEST_ID;
    input.setAttribute('aria-hidden', 'true');
    input.tabIndex = -1;
    input.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;pointer-events:none;';
    document.body.appendChild(input);
  }
  return input;
}

/** Opens the system file picker; null when the user cancels it. */
export function pickFiles(): Promise<File[] | null> {
  const input = pickerInput();
  input.value = '';
  return new Promise((resolve) => {
    const done = (files: File[] | null) => {
      input.removeEventListener('change', onChange);
      input.removeEventListener('cancel', onCancel);
      resolve(files);
    };
    const onChange = () => done(input.files && input.files.length > 0 ? [...input.files] : null);
    const onCancel = () => done(null);
    input.addEventListener('change', onChange);
    input.addEventListener('cancel', onCancel);
    input.click();
  });
}

// Through FileReader, which every engine this runs in has for picked files.
function bytesOf(file: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('读取文件失败'));
    reader.readAsArrayBuffer(file);
  });
}

export class ShpImportManager {
  shpLandCategoryFilters: LandCategoryFilterEntry[] = [];
  selectedShpName: string | null = null;
  shpNames = new Set<string>();
  lastProjectionWkt: string | undefined;
  lastSourceProj: string | null | undefined;
  debug = false;
  private clickHandler: ((e: MapClick) => void) | null = null;
  /** Where the picked files come from; replaced in tests. */
  pick: () => Promise<File[] | null> = pickFiles;

  constructor(
    readonly map: PickingMap,
    readonly layerOperations: LayerOperations,
  ) {}

  private readonly logger: ProjectionLog = {
    log: (...args) => {
      if (this.debug) console.log('[ShpImportManager]', ...args);
    },
    error: (...args) => {
      if (this.debug) console.error('[ShpImportManager]', ...args);
    },
  };

  async importShpFile(): Promise<ShpImportResult | null> {
    try {
      if (this.shpNames.size > 0) throw new Error(REFUSE_SECOND);
      const picked = await this.pick();
      if (!picked) return null;
      return await this.importFiles(picked);
    } catch (err) {
      console.error('SHP 导入错误:', err);
      throw new Error(IMPORT_FAILED + ((err as Error)?.message ?? String(err)));
    }
  }

  private async importFiles(files: File[]): Promise<ShpImportResult> {
    const { shp, dbf, prj } = chooseShpFiles(files);
    const name = shpNameOf(shp.name);
    const [shpBytes, dbfBytes] = await timedAsync('shp read files', () => Promise.all([bytesOf(shp), bytesOf(dbf)]));
    const prjText = prj ? new TextDecoder().decode(await bytesOf(prj)) : null;
    if (prjText !== null) this.storeProjectionInfo(prjText);
    const encoding = detectEncoding(dbfBytes);
    this.logger.log('DBF 编码:', encoding);
    const { bbox: _read, ...parsed } = await timedAsync('shp parse', () => readShapefile(shpBytes, dbfBytes, { encoding }));
    const { collection, assumed } = timed('shp project', () => projectCollection(parsed, prjText, this.logger));
    const { bbox: _moved, ...geojson } = collection as ShpCollection;
    // Nothing to draw: the name is not taken, so that the next import is not refused.
    if (geojson.features.length === 0) return { name, geojson };
    this.setSelectedShpLayer(name);
    timed('shp classify', () => this.processFeaturesLandCategories(geojson.features, name));
    if (assumed.length === 0) return { name, geojson };
    const assumedCrs = assumedSystemMessage(prjText !== null, assumed);
    return { name, geojson: { ...geojson, assumedCrs }, assumedCrs };
  }

  /**
   * Takes back a stored layer: classified as on import, the filter's picks kept. Only
   * the features the filter had ticked keep their category colour, which is what marks
   * them as ticked when they are classified again.
   */
  restoreShpLayer(name: string, geojson: FeatureCollection): FeatureCollection {
    for (const f of geojson.features) if (f.properties && !f.properties.checked) delete f.properties.color;
    this.setSelectedShpLayer(name);
    this.processFeaturesLandCategories(geojson.features, name);
    return geojson;
  }

  storeProjectionInfo(prj: string): void {
    this.lastProjectionWkt = prj;
    this.lastSourceProj = prjDefinition(prj);
  }

  getCRSInfo(hint?: string): CrsInfo {
    if (this.lastProjectionWkt !== undefined && this.lastSourceProj) {
      return { name: '导入的自定义坐标系', wkt: this.lastProjectionWkt, sourceProj: this.lastSourceProj, transform: proj4(WGS84, this.lastSourceProj) };
    }
    return { name: hint ? 'CGCS2000_3_35' : 'CGCS2000_3_35 (默认)', wkt: null, sourceProj: DEFAULT_PROJ, transform: proj4(WGS84, DEFAULT_PROJ) };
  }

  // --- Land categories ------------------------------------------------------------

  processFeaturesLandCategories(features: Feature[], name: string): void {
    this.shpNames.add(name);
    this.addShpLandCategoryFilters(name, classifyLandCategories(features));
  }

  addShpLandCategoryFilters(name: string, filters: LandCategoryGroup[]): void {
    const at = this.shpLandCategoryFilters.findIndex((e) => e.name === name);
    if (at >= 0) this.shpLandCategoryFilters[at] = { name, filters };
    else this.shpLandCategoryFilters.push({ name, filters });
  }

  getShpLandCategoryFilters(name: string): LandCategoryFilterEntry | null {
    return this.shpLandCategoryFilters.find((e) => e.name === name) ?? null;
  }

  applyLandCategoryFilters(name: string, groups: LandCategoryGroup[]): void {
    this.layerOperations.applyLandCategoryFilter(name, groups);
  }

  setSelectedShpLayer(name: string | null): void {
    if (name) this.selectedShpName = name;
  }

  getSelectedShpLayer(): string | null {
    return this.selectedShpName;
  }

  deleteShpLayer(name: string): void {
    this.shpNames.delete(name);
    this.shpLandCategoryFilters = this.shpLandCategoryFilters.filter((e) => e.name !== name);
    if (this.selectedShpName === name) this.selectedShpName = null;
  }

  queryShpsFeature(): Record<string, Feature[]> {
    const found: Record<string, Feature[]> = {};
    for (const name of this.shpNames) {
      const data = this.layerOperations.queryShpDatas(name);
      if (data) found[name] = data.features;
    }
    return found;
  }

  // --- Picking sub-compartments ---------------------------------------------------

  private selectedData(): { name: string; sourceId: string; data: FeatureCollection } | null {
    const name = this.selectedShpName;
    if (!name || !this.map) return null;
    const data = this.layerOperations.queryShpDatas(name);
    return data ? { name, sourceId: shpSourceId(name), data } : null;
  }

  enableShpLayerSelection(): void {
    this.disableShpLayerSelection();
    this.clickHandler = (e) => {
      const selected = this.selectedData();
      if (!selected) return;
      const point = [e.lngLat.lng, e.lngLat.lat];
      const index = selected.data.features.findIndex(
        (f) => f.geometry?.type === 'Polygon' && f.properties?.selectNumber === undefined && booleanPointInPolygon(point, f as Feature<Polygon>),
      );
      if (index < 0) return;
      const feature = selected.data.features[index];
      if (feature.id === undefined || feature.id === null) feature.id = index;
      const target = { source: selected.sourceId, id: feature.id };
      const current = this.map.getFeatureState?.(target)?.isSelected ?? feature.properties?.isSelected;
      const isSelected = !current;
      const color = isSelected ? PICKED_COLOR : UNSELECTED_COLOR;
      this.map.setFeatureState(target, { isSelected, color });
      Object.assign((feature.properties ??= {}), { isSelected, color });
      this.layerOperations.nudgeFill(selected.name);
    };
    this.map.on('click', this.clickHandler);
  }

  disableShpLayerSelection(): void {
    if (this.clickHandler) this.map.off('click', this.clickHandler);
    this.clickHandler = null;
  }

  async executeUnselectedDelete(): Promise<UnselectedDeleteResult> {
    const selected = this.selectedData();
    if (!selected) return { isDelete: false, newData: null };
    this.disableShpLayerSelection();
    const kept = selected.data.features.filter((f) => f.properties?.isSelected === true || f.properties?.selectNumber !== undefined);
    if (kept.length === selected.data.features.length) return { isDelete: false, newData: null, notice: ALL_PICKED };
    // Deleting every sub-compartment would leave a layer with nothing to show or pick.
    if (kept.length === 0) return { isDelete: false, newData: null, notice: NOTHING_PICKED };
    const newData: ShpCollection = { ...selected.data, type: 'FeatureCollection', features: kept };
    this.processFeaturesLandCategories(kept, selected.name);
    await this.layerOperations.handleShpImport(selected.name, newData);
    return { isDelete: true, newData };
  }

  cancelSelect(): boolean {
    const selected = this.selectedData();
    if (!selected) return false;
    const changed: (string | number)[] = [];
    selected.data.features.forEach((f, index) => {
      if (f.properties?.isSelected !== true) return;
      if (f.id === undefined || f.id === null) f.id = index;
      Object.assign(f.properties, { isSelected: false, color: UNSELECTED_COLOR });
      changed.push(f.id);
    });
    const batches = Math.ceil(changed.length / 100);
    for (let k = 0; k < batches; k++) {
      setTimeout(() => {
        for (const id of changed.slice(k * 100, (k + 1) * 100)) {
          this.map.setFeatureState({ source: selected.sourceId, id }, { isSelected: false, color: UNSELECTED_COLOR });
        }
        if (k === batches - 1) this.layerOperations.nudgeFill(selected.name);
      }, k * 10);
    }
    this.disableShpLayerSelection();
    return changed.length > 0;
  }

  destory(): void {
    this.disableShpLayerSelection();
    if (current === this) current = null;
  }
}

let current: ShpImportManager | null = null;

export function createShpImportManager(map: unknown, layerOperations: unknown): ShpImportManager {
  if (!current) current = new ShpImportManager(map as PickingMap, layerOperations as LayerOperations);
  return current;
}

export function getShpImportManager(): ShpImportManager | null {
  return current;
}
