import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  addShpLayerEntry,
  applyMapSetting,
  areaUnitConverter,
  clampDecimals,
  closeDialog,
  defaultLayerEntries,
  dialogStore,
  initialSettings,
  layerStore,
  lengthUnitConverter,
  mapStore,
  moneyUnitConverter,
  openDialog,
  removeShpLayerEntry,
  resetLayerStore,
  resetMapStoresForProject,
  setBearing,
  setScale,
  setZoomLevel,
  settingStore,
  toMapSetting,
  type MapSetting,
} from './stores';

const setting = (over: Partial<MapSetting> = {}): MapSetting => ({
  lengthUnit: 'kilometers',
  lengthDecimal: 3,
  areaUnit: 'mu',
  areaDecimal: 1,
  moneyUnit: 'tenThousand',
  minDistance: 5,
  maxDistance: 200,
  zoneCode: 'Z1',
  preZoneCode: 'P1',
  propertyCode: 'U1',
  scale: '1:10000',
  ...over,
});

beforeEach(() => {
  resetMapStoresForProject();
  resetLayerStore();
});

describe('unit converters', () => {
  it.each([
    [lengthUnitConverter, '米', 'meters', '米'],
    [lengthUnitConverter, '千米', 'kilometers', '千米'],
    [lengthUnitConverter, '?', 'kilometers', '千米'],
    [areaUnitConverter, '平方米', 'squareMeter', '平方米'],
    [areaUnitConverter, '亩', 'mu', '亩'],
    [areaUnitConverter, '公顷', 'hectare', '公顷'],
    [areaUnitConverter, '', 'hectare', '公顷'],
    [moneyUnitConverter, '元', 'yuan', '元'],
    [moneyUnitConverter, '万元', 'tenThousand', '万元'],
  ])('%#: %s -> %s and back', (converter, shown, stored, back) => {
    expect(converter.getUnitType(shown)).toBe(stored);
    expect(converter.fromEnglish(stored)).toBe(back);
  });

  it('names length units for the drawing tools', () => {
    expect([lengthUnitConverter.getUnitName('米'), lengthUnitConverter.getUnitName('千米')]).toEqual(['m', 'km']);
  });
});

describe('settingStore', () => {
  it('starts with the defaults and derives the English names from the units', () => {
    const s = get(settingStore);
    expect(s.lengthUnit.mainUnit).toBe('米');
    expect(s.lengthUnit.unitType).toBe('meters');
    expect(s.lengthUnit.unitName).toBe('m');
    expect(s.areaUnit.unitType).toBe('squareMeter');
    expect(s.moneyUnitType).toBe('yuan');
    expect(s.boundaryRange).toMatchObject({ min: 10, max: 150, unit: '米', unitType: 'meters' });
    expect(s.scale).toBe('1:5000');
  });

  it.each([setting(), setting({ lengthUnit: 'meters', areaUnit: 'squareMeter', moneyUnit: 'yuan', scale: '1:50000' }), setting({ areaUnit: 'hectare' })])(
    'round-trips a stored setting through the store (%#)',
    (stored) => {
      applyMapSetting(stored);
      expect(toMapSetting(get(settingStore))).toEqual(stored);
    },
  );

  it('shows 万元 for tenThousand and reads it back as tenThousand', () => {
    applyMapSetting(setting({ moneyUnit: 'tenThousand' }));
    expect(get(settingStore).moneyUnit).toBe('万元');
    expect(get(settingStore).moneyUnitType).toBe('tenThousand');
  });

  it('derived members follow an edited unit', () => {
    const s = initialSettings();
    s.lengthUnit.mainUnit = '千米';
    expect(s.lengthUnit.unitType).toBe('kilometers');
  });

  it('a project open brings back the defaults and closes every dialog', () => {
    applyMapSetting(setting());
    openDialog('settings');
    resetMapStoresForProject();
    expect(toMapSetting(get(settingStore))).toEqual(toMapSetting(initialSettings()));
    expect(Object.values(get(dialogStore)).every((d) => !d.show)).toBe(true);
  });

  it.each([
    [7, 6],
    [-1, 0],
    [3, 3],
    ['4', 4],
    ['', 2],
    ['abc', 2],
    [null, 2],
    [2.6, 3],
  ])('decimals %s are kept as %s', (typed, kept) => {
    expect(clampDecimals(typed)).toBe(kept);
  });
});

describe('mapStore', () => {
  it('each setter replaces one field', () => {
    setScale('1:136,495');
    setZoomLevel(14);
    setBearing(180);
    expect(get(mapStore)).toMatchObject({ scale: '1:136,495', zoomLevel: 14, bearing: 180, map: null });
  });
});

describe('layerStore', () => {
  it('starts with the three fixed rows', () => {
    expect(get(layerStore).map((r) => [r.id, r.name, r.checked])).toEqual([
      [1, '影像图', true],
      [2, '绘制层', true],
      [3, '显示边长', false],
    ]);
  });

  it('a shapefile already listed only gets new bounds, without notifying', () => {
    addShpLayerEntry('forest', [1, 2, 3, 4]);
    let notified = 0;
    const stop = layerStore.subscribe(() => notified++);
    addShpLayerEntry('forest', [5, 6, 7, 8]);
    stop();
    const rows = get(layerStore);
    expect(rows).toHaveLength(4);
    expect(rows[3]).toMatchObject({ id: 4, name: 'forest SHP 图层', realName: 'forest', bounds: [5, 6, 7, 8], checked: true, isExpanded: true });
    expect(notified).toBe(1);
  });

  it('after a removal the next row takes the count of rows before it plus one', () => {
    addShpLayerEntry('a', [0, 0, 1, 1]);
    addShpLayerEntry('b', [0, 0, 1, 1]);
    removeShpLayerEntry('a');
    addShpLayerEntry('c', [0, 0, 1, 1]);
    expect(get(layerStore).map((r) => [r.id, r.realName])).toEqual([
      [1, undefined],
      [2, undefined],
      [3, undefined],
      [5, 'b'],
      [5, 'c'],
    ]);
  });

  it('a reset keeps the ticks made on the fixed rows and drops shapefile rows', () => {
    addShpLayerEntry('a', [0, 0, 1, 1]);
    get(layerStore)[0].checked = false;
    resetLayerStore();
    expect(get(layerStore)).toHaveLength(3);
    expect(get(layerStore)[0]).toBe(defaultLayerEntries[0]);
    expect(get(layerStore)[0].checked).toBe(false);
    defaultLayerEntries[0].checked = true;
  });
});

describe('dialogStore', () => {
  it('opens with extra members and closes keeping them', () => {
    const row = document.createElement('div');
    openDialog('imageLayerSelector', { triggerElement: row });
    expect(get(dialogStore).imageLayerSelector).toEqual({ show: true, triggerElement: row });
    closeDialog('imageLayerSelector');
    expect(get(dialogStore).imageLayerSelector).toEqual({ show: false, triggerElement: row });
  });
});
