import type { FeatureCollection } from 'geojson';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { baseStyle } from './baseStyle';
import { LayerOperations, shpSourceId } from './layerOperations';
import { layerStore, resetLayerStore } from './stores';
import { FakeMap } from './testing/fakeMap';

const square = (x: number, y: number, props: Record<string, unknown> = {}) => ({
  type: 'Feature' as const,
  properties: props,
  geometry: { type: 'Polygon' as const, coordinates: [[[x, y], [x + 1, y], [x + 1, y + 1], [x, y]]] },
});
const collection = (...features: ReturnType<typeof square>[]): FeatureCollection => ({ type: 'FeatureCollection', features, bbox: [0, 0, 1, 1] });

function freshMap() {
  const map = new FakeMap(baseStyle('glyphs/{fontstack}/{range}.pbf'));
  const ops = new LayerOperations(map);
  return { map, ops };
}

beforeEach(() => {
  vi.useFakeTimers();
  resetLayerStore();
});
afterEach(() => vi.useRealTimers());

describe('drawing layers', () => {
  it('are created once, above the base layers, in their order', () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    ops.handleDrawLayer(true);
    expect(map.ids()).toEqual(['basemap', 'labels', 'draw', 'draw-outline', 'draw-points', 'boundary-labels', 'draggedIng-points', 'draggedIng-labels', 'draw-screenshot']);
    expect(map.getLayoutProperty('draw-screenshot', 'visibility')).toBe('none');
    expect(map.getPaintProperty('draw', 'fill-color')).toBe('#0A9CED');
  });

  it('hiding them on a map without them creates them hidden', () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(false);
    for (const id of ['draw', 'draw-outline', 'draw-points', 'boundary-labels']) expect(map.getLayoutProperty(id, 'visibility')).toBe('none');
  });

  it('base map, screenshot and measurement switches set visibility', () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    ops.handleBaseMapLayer(false);
    ops.handleScreenshotLayer(true);
    ops.handleMeasurementsLayer(false);
    ops.handleMeasurementsLayer(true);
    expect([map.getLayoutProperty('basemap', 'visibility'), map.getLayoutProperty('labels', 'visibility')]).toEqual(['none', 'none']);
    expect(map.getLayoutProperty('draw-screenshot', 'visibility')).toBe('visible');
    expect(map.getLayoutProperty('measurements', 'visibility')).toBe('visible');
  });
});

describe('shapefile layers', () => {
  it('lie above the imagery and below the annotation layer and the drawing', async () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    await ops.handleShpImport('A', collection(square(100, 20)));
    await ops.handleShpImport('B', collection(square(100, 20)));
    expect(map.ids().slice(0, 11)).toEqual([
      'basemap',
      'shp-import-lineA',
      'shp-import-fillA',
      'shp-import-fill-outlineA',
      'shp-import-pointA',
      'shp-import-lineB',
      'shp-import-fillB',
      'shp-import-fill-outlineB',
      'shp-import-pointB',
      'labels',
      'draw',
    ]);
  });

  it('features without ids get their index; states of the ticked and picked follow their properties 100 ms later', async () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    await ops.handleShpImport('A', collection(square(100, 20), square(101, 21, { color: '#123456', checked: true })));
    const data = map.getSource(shpSourceId('A'))!._data as FeatureCollection;
    expect(data.bbox).toBeUndefined();
    expect(data.features.map((f) => f.id)).toEqual([0, 1]);
    expect(map.featureStates.size).toBe(0);
    vi.advanceTimersByTime(100);
    // Neither ticked nor picked: drawn as without a state, so given none.
    expect(map.featureStates.has('shp-importA#0')).toBe(false);
    expect(map.featureStates.get('shp-importA#1')).toEqual({ isSelected: false, checked: true, color: '#123456' });
    expect(map.fitted).toEqual([[100, 20, 102, 22]]);
    expect(get(layerStore).at(-1)).toMatchObject({ realName: 'A', bounds: [100, 20, 102, 22] });
  });

  it('hands the map geometry and ids only, and keeps the whole collection as the source data', async () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    const imported = collection(square(100, 20, { xiao_ban: '小班00001' }));
    await ops.handleShpImport('A', imported);
    const source = map.getSource(shpSourceId('A'))!;
    expect((source.spec.data as FeatureCollection).features).toEqual([{ type: 'Feature', id: 0, properties: {}, geometry: imported.features[0].geometry }]);
    const kept = source._data as FeatureCollection;
    expect(kept.features[0]).toBe(imported.features[0]);
    expect(kept.features[0].properties).toEqual({ xiao_ban: '小班00001', isSelected: false, checked: false, color: '#FF9800' });
  });

  it('data set again on a source gives every feature its state, picked or not', async () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    await ops.handleShpImport('A', collection(square(100, 20, { isSelected: true, color: '#FF0000' }), square(101, 21)));
    vi.advanceTimersByTime(100);
    await ops.handleShpImport('A', collection(square(100, 20), square(101, 21)));
    vi.advanceTimersByTime(100);
    expect(map.featureStates.get('shp-importA#0')).toEqual({ isSelected: false, checked: false, color: '#FF9800' });
    expect(map.featureStates.get('shp-importA#1')).toEqual({ isSelected: false, checked: false, color: '#FF9800' });
    expect((map.getSource(shpSourceId('A'))!._data as FeatureCollection).features[0].properties).toMatchObject({ isSelected: false });
  });

  it('a box outside longitude/latitude leaves the camera but still lists the row', async () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    await ops.handleShpImport('far', collection(square(500000, 2700000)));
    expect(map.fitted).toEqual([]);
    expect(get(layerStore).at(-1)).toMatchObject({ realName: 'far', bounds: [500000, 2700000, 500001, 2700001] });
  });

  it('clearing removes the four layers, the source and the row', async () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    await ops.handleShpImport('A', collection(square(100, 20)));
    ops.clearShpImport('A');
    expect(map.ids().some((id) => id.includes('shp-import'))).toBe(false);
    expect(map.getSource(shpSourceId('A'))).toBeUndefined();
    expect(get(layerStore)).toHaveLength(3);
  });

  it('the land-category filter colours features in batches of 100, then nudges the fill', async () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    const features = Array.from({ length: 150 }, (_, i) => square(100, 20, { categoryType: i % 2 ? '林地' : '草地', subType: '乔木林' }));
    await ops.handleShpImport('A', collection(...features));
    vi.advanceTimersByTime(100);
    map.featureStates.clear();
    ops.applyLandCategoryFilter('A', [{ typeName: '林地', checked: true }, { typeName: '草地', checked: false, children: [{ typeName: '灌木', checked: true }] }]);
    vi.advanceTimersByTime(0);
    expect(map.featureStates.size).toBe(100);
    vi.advanceTimersByTime(10);
    expect(map.featureStates.size).toBe(150);
    expect(map.featureStates.get('shp-importA#1')).toEqual({ checked: true, isSelected: true, color: '#FF9800' });
    expect(map.featureStates.get('shp-importA#0')).toEqual({ checked: false, isSelected: false, color: '#FF9800' });
    expect(map.getPaintProperty('shp-import-fillA', 'fill-opacity')).toBeCloseTo(0.301);
    vi.advanceTimersByTime(10);
    expect(map.getPaintProperty('shp-import-fillA', 'fill-opacity')).toBe(0.3);
  });
});

describe('changeTileSource', () => {
  it('keeps the imagery at the bottom and the other layers where they were', async () => {
    const { map, ops } = freshMap();
    ops.handleDrawLayer(true);
    await ops.handleShpImport('A', collection(square(100, 20)));
    const before = map.ids();
    ops.changeTileSource('xintu', 'http://other.example/{z}/{x}/{y}.png');
    expect(map.ids()).toEqual(before);
    expect(map.getSource('xintu')!.tiles).toEqual(['http://other.example/{z}/{x}/{y}.png']);
  });
});
