import { lineString, pointToLineDistance } from '@turf/turf';
import type { Position } from 'geojson';
import { get } from 'svelte/store';
import { createShpImportManager } from '../survey/shpImportManager';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeDialog, dialogStore, type LayerEntry, layerStore, mapStore, resetLayerStore, resetMapStoresForProject } from '../map/stores';
import { BoundaryManager } from './boundaryManager';
import { DrawManager } from './drawManager';
import { MapToolbarController, toolList, type ToolId } from './mapToolbar';
import { drawMapInStore, type FakeDrawMap, pointer } from './testing/fakeDrawMap';
import { polygonAt, rectangle } from './testing/metres';

const shpRow = (name: string): LayerEntry => ({ id: 9, name, checked: true, isExpanded: true, isSelected: false, realName: name, bounds: [0, 0, 1, 1] });
const plainRow: LayerEntry = { id: 1, name: '影像图', checked: true, isExpanded: true, isSelected: false };

describe('toolList', () => {
  it.each([
    ['no polygon', false, [plainRow], [1, 2, 3, 7]],
    ['a single polygon', true, [plainRow], [9, 8, 4, 5, 6, 7]],
    ['no polygon, one shapefile layer', false, [plainRow, shpRow('a')], [1, 2, 3, 10, 7]],
    ['a polygon, two shapefile layers', true, [shpRow('a'), shpRow('b')], [9, 8, 4, 5, 6, 10, 7]],
  ] as const)('shows the tools for %s', (_name, single, rows, expected) => {
    expect(toolList(single, [...rows])).toEqual(expected);
  });
});

describe('MapToolbarController', () => {
  let map: FakeDrawMap;
  let toolbar: MapToolbarController;
  let selected: ToolId[];
  const current = () => get(mapStore).currentTool;

  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    resetMapStoresForProject();
    resetLayerStore();
    map = drawMapInStore();
    selected = [];
    toolbar = new MapToolbarController((id) => selected.push(id));
    toolbar.attach(map);
  });
  afterEach(() => {
    toolbar.destroy();
    vi.restoreAllMocks();
  });

  // A square hole inside the 100 × 60 parcel (screen y runs south), once committed.
  async function holeStroke() {
    const p = pointer(map);
    p.down([20, -20]);
    for (const q of [[40, -20], [40, -40], [20, -40]]) p.move(q);
    p.up([20, -40]);
    await vi.waitFor(() => expect(map.data('draw').features[0].geometry.coordinates).toHaveLength(2));
  }

  async function commitParcel() {
    await DrawManager.getInstance().finishDrawing([polygonAt(rectangle(100, 60))]);
  }

  it('generates the boundary points silently after a drawn polygon and switches to the polygon tools', async () => {
    const completed = vi.fn();
    DrawManager.getInstance().addOn('onDrawingComplete', completed);
    await commitParcel();
    expect(map.data('draw').features.map((f) => f.properties.markNumber ?? f.geometry.type)).toEqual(['Polygon', 'J1', 'J2', 'J3', 'J4']);
    expect(completed).toHaveBeenCalledTimes(1);
    expect(toolList(toolbar.hasSinglePolygon(), get(layerStore))[0]).toBe(9);
  });

  it('keeps the first capture when tool 1 is chosen twice', () => {
    toolbar.choose(1);
    pointer(map).tap([0, 0]);
    toolbar.choose(1);
    expect(toolbar.tools.freePolygon.points).toHaveLength(2);
    expect(selected).toEqual([1]);
    expect(current()).toBe('1');
  });

  it('ends tool 1’s capture when tool 2 is chosen; clicks then feed only tool 2', () => {
    toolbar.choose(1);
    pointer(map).tap([0, 0]);
    toolbar.choose(2);
    expect(toolbar.tools.freePolygon.points).toEqual([]);
    const p = pointer(map);
    p.down([0, 0]);
    expect(toolbar.tools.freePolygon.points).toEqual([]);
    expect(toolbar.tools.freehandPolygon.points).toHaveLength(1);
    expect(DrawManager.getInstance().currentMode).toBe('freehand');
  });

  it('leaves a running capture as it is when 设置 is chosen', () => {
    toolbar.choose(1);
    pointer(map).tap([0, 0]);
    toolbar.choose(7);
    expect(get(dialogStore).settings.show).toBe(true);
    expect(toolbar.tools.freePolygon.points).toHaveLength(2);
  });

  it('ends boundary-point editing and deselects when tool 4 is chosen twice', async () => {
    await commitParcel();
    toolbar.choose(4);
    expect(BoundaryManager.getInstance().editor.isEditMode).toBe(true);
    expect(DrawManager.getInstance().isContinuousEditing).toBe(true);
    toolbar.choose(4);
    expect(BoundaryManager.getInstance().editor.isEditMode).toBe(false);
    expect(DrawManager.getInstance().isContinuousEditing).toBe(false);
    expect(current()).toBeNull();
  });

  it.each([
    [5, 'boundaryMarkTable'],
    [6, 'zoneRange'],
    [7, 'settings'],
  ] as const)('deselects tool %i when its dialog %s closes', async (id, dialog) => {
    await commitParcel();
    toolbar.choose(id);
    expect(get(dialogStore)[dialog].show).toBe(true);
    expect(current()).toBe(String(id));
    closeDialog(dialog);
    expect(current()).toBeNull();
  });

  it('clears the drawing with 清除面 and tells the listeners', async () => {
    await commitParcel();
    const cleaned = vi.fn();
    DrawManager.getInstance().addOn('onCleanDrawing', cleaned);
    toolbar.choose(8);
    await vi.waitFor(() => expect(cleaned).toHaveBeenCalled());
    expect(map.data('draw').features).toEqual([]);
    expect(toolbar.hasSinglePolygon()).toBe(false);
  });

  it('keeps 编辑面 selected across strokes and after 结束编辑', async () => {
    await commitParcel();
    toolbar.choose(9);
    await holeStroke();
    expect(current()).toBe('9');
    expect(DrawManager.getInstance().drawing).toBe(true);
    toolbar.endEditing();
    expect(current()).toBe('9');
    expect(DrawManager.getInstance().drawing).toBe(false);
  });

  it('a clip right after a hole stroke generates the points on the clipped outline', async () => {
    await commitParcel();
    toolbar.choose(9);
    await holeStroke();
    // The west half of the parcel as the only sub-compartment.
    const manager = createShpImportManager(map, null);
    vi.spyOn(manager, 'queryShpsFeature').mockReturnValue({ 小班: [polygonAt(rectangle(50, 80, -10, -10))] });
    toolbar.changeEditMode('borderLine');
    await vi.waitFor(() => expect(map.data('draw').features.length).toBeGreaterThan(1));
    const [parcel, ...points] = map.data('draw').features;
    const outline = lineString((parcel.geometry.coordinates as Position[][])[0]);
    expect(points.map((f) => f.properties.markNumber)).toEqual(points.map((_, i) => 'J' + (i + 1)));
    for (const point of points) expect(pointToLineDistance(point.geometry.coordinates as Position, outline, { units: 'meters' })).toBeLessThan(0.01);
    manager.destory();
  });

  it('opens the land-category dialog for the selected shapefile layer', () => {
    layerStore.set([plainRow, shpRow('a')]);
    toolbar.choose(10);
    expect(get(dialogStore).landCategory.show).toBe(true);
    toolbar.choose(10);
    expect(get(dialogStore).landCategory.show).toBe(false);
    expect(current()).toBeNull();
  });
});
