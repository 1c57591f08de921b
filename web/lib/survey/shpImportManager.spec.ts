import fs from 'node:fs';
import path from 'node:path';
import type { Feature, FeatureCollection, Geometry } from 'geojson';
import { afterEach, describe, expect, it } from 'vitest';
import { baseStyle } from '../map/baseStyle';
import { LayerOperations, shpSourceId } from '../map/layerOperations';
import { resetMapStoresForProject } from '../map/stores';
import { FakeMap } from '../map/testing/fakeMap';
import { classifyLandCategories, landCategoryTable } from './landCategories';
import { ALL_PICKED, createShpImportManager, getShpImportManager, NOTHING_PICKED, type ShpImportManager } from './shpImportManager';

const here = path.join(__dirname, 'fixtures');
const file = (name: string, as = name) => new File([fs.readFileSync(path.join(here, name))], as);
const prjText = (name: string) => fs.readFileSync(path.join(here, name + '.prj'), 'utf8').trim();
const set = (name: string, exts = ['shp', 'dbf', 'prj']) => exts.map((e) => file(name + '.' + e));

function setUp() {
  const map = new FakeMap(baseStyle());
  const ops = new LayerOperations(map);
  ops.handleDrawLayer(true);
  const manager = createShpImportManager(map, ops);
  return { map, ops, manager };
}
const picking = (manager: ShpImportManager, files: File[] | null) => {
  manager.pick = async () => files;
  return manager.importShpFile();
};

afterEach(() => {
  getShpImportManager()?.destory();
  resetMapStoresForProject();
});

const feature = (properties: Record<string, unknown> | null, geometry: Geometry): Feature => ({ type: 'Feature', properties, geometry });
const ring = [[[0, 0], [1, 0], [1, 1], [0, 0]]];
const square: Geometry = { type: 'Polygon', coordinates: ring };

describe('land categories', () => {
  it('classifies polygons by the exact code and skips points and lines', () => {
    const features = [
      feature({ dlbm: '0301' }, square),
      feature({ dlbm: '9999', dlmc: '试验地' }, square),
      feature({}, square),
      feature({ dlbm: 301 }, square),
      feature({ dlbm: '301' }, square),
      feature({ dlbm: '0305' }, { type: 'MultiPolygon', coordinates: [ring] }),
      feature({ dlbm: '0301' }, { type: 'Point', coordinates: [0, 0] }),
      feature({ dlbm: '1107' }, { type: 'LineString', coordinates: [[0, 0], [1, 1]] }),
      feature(null, square),
    ];
    const groups = classifyLandCategories(features);
    expect(features.map((f) => [f.properties?.categoryType, f.properties?.subType, f.properties?.color])).toEqual([
      ['林地', '乔木林地', '#228B22'],
      ['其它', '试验地', '#808080'],
      ['其它', '其它', '#808080'],
      ['其它', '其它', '#808080'],
      ['其它', '其它', '#808080'],
      ['林地', '灌木林地', '#90EE90'],
      [undefined, undefined, undefined],
      [undefined, undefined, undefined],
      ['其它', '其它', '#808080'],
    ]);
    expect(groups.map((g) => [g.typeName, g.checked, g.children.map((c) => [c.typeName, c.polygonIndex, c.checked])])).toEqual([
      ['林地', false, [['乔木林地', 0, false], ['灌木林地', 5, false]]],
      ['其它', false, [['试验地', 1, false], ['其它', 2, false]]],
    ]);
    expect(Object.keys(landCategoryTable)).toHaveLength(44);
  });

  it('a feature still in its category colour comes back checked, and a group with all children checked', () => {
    const features = [feature({ dlbm: '0301', color: '#228B22' }, square), feature({ dlbm: '0305', color: '#FF0000' }, square), feature({ dlbm: '0101', color: '#FFD700' }, square)];
    const groups = classifyLandCategories(features);
    expect(features.map((f) => f.properties!.checked)).toEqual([true, false, true]);
    expect(groups.map((g) => g.checked)).toEqual([false, true]);
  });
});

describe('ShpImportManager import', () => {
  it('creating twice gives the same manager, bound to the first map; after destory a new one', () => {
    const { map, manager } = setUp();
    expect(createShpImportManager(new FakeMap(), null)).toBe(manager);
    expect(manager.map).toBe(map);
    manager.destory();
    expect(getShpImportManager()).toBeNull();
    expect(createShpImportManager(new FakeMap(), null)).not.toBe(manager);
  });

  it.each([
    ['only a .shp and a .dbf', () => set('gbk', ['shp', 'dbf']), '请同时选择 SHP，DBF，PRJ 文件'],
    ['no .dbf', () => set('gbk', ['shp', 'shx', 'prj']), '请确保同时选择了 SHP 和 DBF 文件'],
    ['no .shp', () => set('gbk', ['dbf', 'shx', 'prj']), '请确保同时选择了 SHP 和 DBF 文件'],
    ['a .shp that is not one', () => [file('gbk.dbf', 'bad.shp'), file('gbk.dbf'), file('gbk.prj')], null],
  ])('refuses %s', async (_name, files, reason) => {
    const { manager } = setUp();
    const error = await picking(manager, files()).catch((e: Error) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message.startsWith('导入 SHP 文件失败: ')).toBe(true);
    if (reason) expect((error as Error).message).toBe('导入 SHP 文件失败: ' + reason);
    expect([...manager.shpNames]).toEqual([]);
    expect(manager.getSelectedShpLayer()).toBeNull();
  });

  it('a cancelled picker gives null', async () => {
    const { manager } = setUp();
    expect(await picking(manager, null)).toBeNull();
  });

  it('imports a GBK zone-35 set: name, decoded texts, WGS84, categories, projection kept', async () => {
    const { manager } = setUp();
    const result = (await picking(manager, [...set('gbk'), file('gbk.shx')]))!;
    expect(result.name).toBe('gbk');
    expect(result.geojson.bbox).toBeUndefined();
    expect(result.geojson.features.map((f) => [f.properties!.dlmc, f.properties!.categoryType, f.properties!.subType])).toEqual([
      ['乔木林地', '林地', '乔木林地'],
      ['灌木林地', '林地', '灌木林地'],
      ['水田', '耕地', '水田'],
    ]);
    const [lon, lat] = (result.geojson.features[0].geometry as { coordinates: number[][][] }).coordinates[0][0];
    expect([lon.toFixed(6), lat.toFixed(6)]).toEqual(['104.500000', '26.500000']);
    expect(manager.getSelectedShpLayer()).toBe('gbk');
    expect([...manager.shpNames]).toEqual(['gbk']);
    expect(manager.getShpLandCategoryFilters('gbk')!.filters.map((g) => g.typeName)).toEqual(['林地', '耕地']);
    const crs = manager.getCRSInfo('x');
    // The system as the WKT states it, the one the import read.
    expect([crs.name, crs.sourceProj]).toEqual(['导入的自定义坐标系', prjText('gbk')]);
    expect(result.assumedCrs).toBeUndefined();
    expect(crs.transform.forward([104.5, 26.5]).map((v) => Math.round(v))).toEqual([35450155, 2932328]);

    const second = await picking(manager, set('utm48n')).catch((e: Error) => e.message);
    expect(second).toBe('导入 SHP 文件失败: 暂时不支持多个shp文件同时导入');
    manager.deleteShpLayer('gbk');
    expect([manager.getSelectedShpLayer(), manager.getShpLandCategoryFilters('gbk')]).toEqual([null, null]);
    expect((await picking(manager, set('utm48n')))!.name).toBe('utm48n');
  });

  it('names parcels.2024.shp "parcels"; a set without .prj imports unprojected; the default system', async () => {
    const { manager } = setUp();
    expect(manager.getCRSInfo().name).toBe('CGCS2000_3_35 (默认)');
    expect(manager.getCRSInfo('hint')).toMatchObject({ name: 'CGCS2000_3_35', wkt: null });
    expect((await picking(manager, set('parcels.2024')))!.name).toBe('parcels');
    manager.deleteShpLayer('parcels');
    const degrees = (await picking(manager, set('noprj-degrees', ['shp', 'dbf', 'shx'])))!;
    expect(degrees.geojson.features).toHaveLength(3);
  });

  it.each([
    ['point', 1],
    ['line', 1],
  ])('%s.shp imports with %i features and no land category', async (name, count) => {
    const { manager } = setUp();
    const result = (await picking(manager, set(name)))!;
    expect(result.geojson.features).toHaveLength(count);
    expect(result.geojson.features.map((f) => f.properties!.categoryType)).toEqual([undefined]);
    expect(manager.getShpLandCategoryFilters(name)!.filters).toEqual([]);
  });

  it('an empty set leaves no name behind, so that the next import is not refused', async () => {
    const { manager } = setUp();
    expect((await picking(manager, set('empty')))!.geojson.features).toEqual([]);
    expect([[...manager.shpNames], manager.getSelectedShpLayer(), manager.getShpLandCategoryFilters('empty')]).toEqual([[], null, null]);
    expect((await picking(manager, set('gbk')))!.geojson.features).toHaveLength(3);
    expect([...manager.shpNames]).toEqual(['gbk']);
  });

  it('a set without .prj says which system was assumed, and the collection keeps it', async () => {
    const { manager } = setUp();
    const result = (await picking(manager, set('noprj-zone35', ['shp', 'dbf', 'shx'])))!;
    const message = '未找到投影文件，已按 CGCS2000 3度带第35带（中央经线105°） 导入，请核对位置';
    expect([result.assumedCrs, result.geojson.assumedCrs]).toEqual([message, message]);
  });

  it('a failed import keeps the .prj it read', async () => {
    const { manager } = setUp();
    await picking(manager, [file('gbk.dbf', 'bad.shp'), file('gbk.dbf'), file('utm48n.prj')]).catch(() => undefined);
    const crs = manager.getCRSInfo();
    expect(crs.sourceProj).toBe(prjText('utm48n'));
    expect(crs.transform.forward([105, 0]).map((v) => Math.round(v))).toEqual([500000, 0]);
  });
});

describe('picking sub-compartments', () => {
  async function imported() {
    const env = setUp();
    const result = (await picking(env.manager, set('gbk')))!;
    await env.ops.handleShpImport(result.name, result.geojson);
    const data = () => env.ops.queryShpDatas('gbk') as FeatureCollection;
    const centre = (i: number) => {
      const ring = (data().features[i].geometry as { coordinates: number[][][] }).coordinates[0];
      return { lng: (ring[0][0] + ring[2][0]) / 2, lat: (ring[0][1] + ring[2][1]) / 2 };
    };
    const click = (i: number) => env.map.fire('click', { lngLat: centre(i) });
    return { ...env, data, click };
  }

  it('filter, click and delete the unpicked: the filter picks stay ticked, the clicked ones not', async () => {
    const { manager, map, data, click } = await imported();
    const groups = manager.getShpLandCategoryFilters('gbk')!.filters;
    groups[0].children[0].checked = true; // 乔木林地
    manager.applyLandCategoryFilters('gbk', groups);
    manager.enableShpLayerSelection();
    click(2);
    expect(data().features[2].properties).toMatchObject({ isSelected: true, color: '#FF0000' });
    expect(map.featureStates.get(shpSourceId('gbk') + '#2')).toMatchObject({ isSelected: true, color: '#FF0000' });
    click(1);
    click(1);
    expect(data().features[1].properties).toMatchObject({ isSelected: false, color: '#FF9800' });
    const result = await manager.executeUnselectedDelete();
    expect(result.isDelete).toBe(true);
    expect(result.newData!.features.map((f) => [f.properties!.dlmc, f.properties!.checked])).toEqual([
      ['乔木林地', true],
      ['水田', false],
    ]);
    expect(data().features).toHaveLength(2);
    expect(manager.getShpLandCategoryFilters('gbk')!.filters.map((g) => [g.typeName, g.checked])).toEqual([
      ['林地', true],
      ['耕地', false],
    ]);
    // Clicks no longer pick once the deletion stopped the picking.
    click(0);
    expect(data().features[0].properties!.isSelected).toBe(true);
    expect(await manager.executeUnselectedDelete()).toEqual({ isDelete: false, newData: null, notice: ALL_PICKED });
  });

  it('deleting with nothing picked keeps only features carrying selectNumber; cancelling unpicks', async () => {
    const { manager, data, click } = await imported();
    manager.enableShpLayerSelection();
    click(0);
    expect(manager.cancelSelect()).toBe(true);
    expect(data().features[0].properties).toMatchObject({ isSelected: false, color: '#FF9800' });
    click(1);
    expect(data().features[1].properties!.isSelected).toBe(false);
    expect(manager.cancelSelect()).toBe(false);
    // Deleting every sub-compartment would leave an empty layer: refused, and said.
    expect(await manager.executeUnselectedDelete()).toEqual({ isDelete: false, newData: null, notice: NOTHING_PICKED });
    expect(data().features).toHaveLength(3);
    data().features[1].properties!.selectNumber = 1;
    const result = await manager.executeUnselectedDelete();
    expect(result.newData!.features.map((f) => f.properties!.dlmc)).toEqual(['灌木林地']);
  });

  it('without a selected shapefile nothing is deleted or cancelled', async () => {
    const { manager } = setUp();
    expect(await manager.executeUnselectedDelete()).toEqual({ isDelete: false, newData: null });
    expect(manager.cancelSelect()).toBe(false);
    expect(manager.queryShpsFeature()).toEqual({});
  });

  it('a stored layer comes back with the filter picks ticked', async () => {
    const { manager, ops, data } = await imported();
    const groups = manager.getShpLandCategoryFilters('gbk')!.filters;
    groups[1].checked = true; // 耕地
    manager.applyLandCategoryFilters('gbk', groups);
    const stored = JSON.parse(JSON.stringify(data())) as FeatureCollection;
    manager.deleteShpLayer('gbk');
    ops.clearShpImport('gbk');
    const restored = manager.restoreShpLayer('gbk', stored);
    expect(restored.features.map((f) => f.properties!.checked)).toEqual([false, false, true]);
    expect([...manager.shpNames]).toEqual(['gbk']);
    expect(Object.keys(manager.queryShpsFeature())).toEqual([]);
    await ops.handleShpImport('gbk', restored);
    expect(manager.queryShpsFeature().gbk).toHaveLength(3);
  });
});
