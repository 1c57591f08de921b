// The shared state of the layer-making map and of the parts that work on it. Every
// update replaces the whole value, except where a row is edited in place (the fixed
// layer rows, see resetLayerStore).
import { get, writable } from 'svelte/store';

export type LengthUnit = '米' | '千米';
export type AreaUnit = '平方米' | '亩' | '公顷';
export type MoneyUnit = '元' | '万元';
export type MapScale = '1:5000' | '1:10000' | '1:25000' | '1:50000';

export const MAP_SCALES: MapScale[] = ['1:5000', '1:10000', '1:25000', '1:50000'];
export const MIN_DECIMALS = 0;
export const MAX_DECIMALS = 6;

// ---- unit converters: the Chinese unit shown <-> the English name stored ----

export const lengthUnitConverter = {
  getUnitType: (unit: string) => (unit === '米' ? 'meters' : 'kilometers'),
  fromEnglish: (name: string): LengthUnit => (name === 'meters' ? '米' : '千米'),
  getUnitName: (unit: string) => (unit === '米' ? 'm' : 'km'),
};

export const areaUnitConverter = {
  getUnitType: (unit: string) => (unit === '平方米' ? 'squareMeter' : unit === '亩' ? 'mu' : 'hectare'),
  fromEnglish: (name: string): AreaUnit => (name === 'squareMeter' ? '平方米' : name === 'mu' ? '亩' : '公顷'),
};

export const moneyUnitConverter = {
  getUnitType: (unit: string) => (unit === '元' ? 'yuan' : 'tenThousand'),
  fromEnglish: (name: string): MoneyUnit => (name === 'yuan' ? '元' : '万元'),
};

// ---- mapStore ----

/** The handful of map members the stores and their readers rely on. */
export interface MapState {
  map: unknown | null;
  currentTool: string | null;
  scale: string;
  zoomLevel: number;
  bearing: number;
}

const initialMapState = (): MapState => ({ map: null, currentTool: null, scale: '1:100000', zoomLevel: 12, bearing: 0 });

export const mapStore = writable<MapState>(initialMapState());

export const setScale = (scale: string) => mapStore.update((s) => ({ ...s, scale }));
export const setZoomLevel = (zoomLevel: number) => mapStore.update((s) => ({ ...s, zoomLevel }));
export const setBearing = (bearing: number) => mapStore.update((s) => ({ ...s, bearing }));

// ---- layerStore ----

export interface LayerEntry {
  id: number;
  name: string;
  checked: boolean;
  isExpanded: boolean;
  isSelected: boolean;
  realName?: string;
  bounds?: [number, number, number, number];
}

export const IMAGERY_ROW_ID = 1;
export const DRAW_ROW_ID = 2;
export const MEASUREMENTS_ROW_ID = 3;

// The same three records for the life of the web UI: ticks and the imagery row's
// selection edit them in place, and a reset keeps those values.
export const defaultLayerEntries: readonly LayerEntry[] = Object.freeze([
  { id: IMAGERY_ROW_ID, name: '影像图', checked: true, isExpanded: true, isSelected: false },
  { id: DRAW_ROW_ID, name: '绘制层', checked: true, isExpanded: false, isSelected: false },
  { id: MEASUREMENTS_ROW_ID, name: '显示边长', checked: false, isExpanded: false, isSelected: false },
]);

export const layerStore = writable<LayerEntry[]>([...defaultLayerEntries]);

export function addShpLayerEntry(realName: string, bounds: [number, number, number, number]): void {
  const rows = get(layerStore);
  const known = rows.find((row) => row.realName === realName);
  if (known) {
    known.bounds = bounds;
    return;
  }
  layerStore.set([
    ...rows,
    { id: rows.length + 1, name: realName + ' SHP 图层', checked: true, isExpanded: true, isSelected: false, realName, bounds },
  ]);
}

export function removeShpLayerEntry(realName: string): void {
  layerStore.update((rows) => rows.filter((row) => row.realName !== realName));
}

export function resetLayerStore(): void {
  layerStore.set([...defaultLayerEntries]);
}

// ---- dialogStore ----

export interface DialogEntry {
  show: boolean;
  [member: string]: unknown;
}

export interface DialogState {
  imageLayerSelector: DialogEntry & { triggerElement: HTMLElement | null };
  boundaryMark: DialogEntry & { data?: unknown };
  settings: DialogEntry;
  zoneRange: DialogEntry;
  boundaryMarkTable: DialogEntry;
  landCategory: DialogEntry & { layerName?: string | null };
}

export type DialogName = keyof DialogState;

const initialDialogs = (): DialogState => ({
  imageLayerSelector: { show: false, triggerElement: null },
  boundaryMark: { show: false },
  settings: { show: false },
  zoneRange: { show: false },
  boundaryMarkTable: { show: false },
  landCategory: { show: false },
});

export const dialogStore = writable<DialogState>(initialDialogs());

export function openDialog(name: DialogName, extra: Record<string, unknown> = {}): void {
  dialogStore.update((d) => ({ ...d, [name]: { ...d[name], show: true, ...extra } }));
}

export function closeDialog(name: DialogName): void {
  dialogStore.update((d) => ({ ...d, [name]: { ...d[name], show: false } }));
}

/** A dialog's confirm handler answers false when what was confirmed could not be kept. */
export type ConfirmAnswer = void | boolean | Promise<void | boolean>;

/** Closes at once on a plain answer, after the save on a promise, and not at all on false. */
export function closeUnlessRefused(answer: ConfirmAnswer, close: () => void): void {
  if (answer instanceof Promise) void answer.then((kept) => kept !== false && close());
  else if (answer !== false) close();
}

// ---- settingStore ----

export interface MapSettingState {
  lengthUnit: { mainUnit: LengthUnit; subUnitDecimal: number; readonly unitType: string; readonly unitName: string };
  areaUnit: { mainUnit: AreaUnit; subUnitDecimal: number; readonly unitType: string };
  moneyUnit: MoneyUnit;
  readonly moneyUnitType: string;
  boundaryRange: { min: number; max: number; unit: '米'; readonly unitType: string };
  normalCode: string;
  boundaryPaintCode: string;
  propertyCode: string;
  scale: string;
}

/** The stored form of the settings (`mapSetting` of the map record). */
export interface MapSetting {
  lengthUnit: string;
  lengthDecimal: number;
  areaUnit: string;
  areaDecimal: number;
  moneyUnit: string;
  minDistance: number;
  maxDistance: number;
  zoneCode: string;
  preZoneCode: string;
  propertyCode: string;
  scale: string;
}

interface SettingValues {
  lengthUnit: LengthUnit;
  lengthDecimal: number;
  areaUnit: AreaUnit;
  areaDecimal: number;
  moneyUnit: MoneyUnit;
  min: number;
  max: number;
  normalCode: string;
  boundaryPaintCode: string;
  propertyCode: string;
  scale: string;
}

// The derived members are getters: computed from the unit each time, never stored
// (JSON text of the state leaves them out of nothing a reader compares).
function settingState(v: SettingValues): MapSettingState {
  return {
    lengthUnit: {
      mainUnit: v.lengthUnit,
      subUnitDecimal: v.lengthDecimal,
      get unitType() {
        return lengthUnitConverter.getUnitType(this.mainUnit);
      },
      get unitName() {
        return lengthUnitConverter.getUnitName(this.mainUnit);
      },
    },
    areaUnit: {
      mainUnit: v.areaUnit,
      subUnitDecimal: v.areaDecimal,
      get unitType() {
        return areaUnitConverter.getUnitType(this.mainUnit);
      },
    },
    moneyUnit: v.moneyUnit,
    get moneyUnitType() {
      return moneyUnitConverter.getUnitType(this.moneyUnit);
    },
    boundaryRange: {
      min: v.min,
      max: v.max,
      unit: '米',
      get unitType() {
        return lengthUnitConverter.getUnitType(this.unit);
      },
    },
    normalCode: v.normalCode,
    boundaryPaintCode: v.boundaryPaintCode,
    propertyCode: v.propertyCode,
    scale: v.scale,
  };
}

export const initialSettings = (): MapSettingState =>
  settingState({
    lengthUnit: '米',
    lengthDecimal: 2,
    areaUnit: '平方米',
    areaDecimal: 2,
    moneyUnit: '元',
    min: 10,
    max: 150,
    normalCode: '',
    boundaryPaintCode: '',
    propertyCode: '',
    scale: '1:5000',
  });

export const settingStore = writable<MapSettingState>(initialSettings());

/** Decimals kept within 0–6; anything that is not a number falls back to `fallback`. */
export function clampDecimals(value: unknown, fallback = 2): number {
  if (value === null || value === undefined) return fallback;
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n) || (typeof value === 'string' && value.trim() === '')) return fallback;
  return Math.min(MAX_DECIMALS, Math.max(MIN_DECIMALS, Math.round(n)));
}

export function applyMapSetting(s: MapSetting): void {
  settingStore.set(
    settingState({
      lengthUnit: lengthUnitConverter.fromEnglish(s.lengthUnit),
      lengthDecimal: s.lengthDecimal,
      areaUnit: areaUnitConverter.fromEnglish(s.areaUnit),
      areaDecimal: s.areaDecimal,
      moneyUnit: moneyUnitConverter.fromEnglish(s.moneyUnit),
      min: s.minDistance,
      max: s.maxDistance,
      normalCode: s.zoneCode,
      boundaryPaintCode: s.preZoneCode,
      propertyCode: s.propertyCode,
      scale: s.scale,
    }),
  );
}

/** The inverse of applyMapSetting, which fills the settings dialog. */
export function toMapSetting(state: MapSettingState): MapSetting {
  return {
    lengthUnit: state.lengthUnit.unitType,
    lengthDecimal: state.lengthUnit.subUnitDecimal,
    areaUnit: state.areaUnit.unitType,
    areaDecimal: state.areaUnit.subUnitDecimal,
    moneyUnit: state.moneyUnitType,
    minDistance: state.boundaryRange.min,
    maxDistance: state.boundaryRange.max,
    zoneCode: state.normalCode,
    preZoneCode: state.boundaryPaintCode,
    propertyCode: state.propertyCode,
    scale: state.scale,
  };
}

/**
 * A project opens with its own settings or the defaults, never the previous
 * project's; every map dialog starts closed.
 */
export function resetMapStoresForProject(): void {
  settingStore.set(initialSettings());
  dialogStore.set(initialDialogs());
}
