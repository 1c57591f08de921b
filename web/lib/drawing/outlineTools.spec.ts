import type { Feature, Position } from 'geojson';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createShpImportManager, getShpImportManager } from '../survey/shpImportManager';
import { toast } from '../webshell/toast';
import { BoundaryManager } from './boundaryManager';
import { DrawManager } from './drawManager';
import { isValidShape } from './geometry';
import { INVALID_EDIT_MESSAGE } from './outlineEdits';
import { clipFeatureWithShp, ErasePolygon, HolePolygon } from './outlineTools';
import { drawMapInStore, type FakeDrawMap, pointer } from './testing/fakeDrawMap';
import { polygonAt, rectangle } from './testing/metres';

let map: FakeDrawMap;
const current = () => map.data('draw').features[0] as unknown as Feature;
const rings = () => current().geometry as { coordinates: Position[][] };

// Screen y runs south: a metre fixture (x, y) is the screen point (x, −y).
function stroke(path: number[][]) {
  const p = pointer(map);
  p.down([path[0][0], -path[0][1]]);
  for (const q of path.slice(1)) p.move([q[0], -q[1]]);
  p.up([path[path.length - 1][0], -path[path.length - 1][1]]);
}

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  toast.clear();
  map = drawMapInStore();
  await DrawManager.getInstance().finishDrawing([polygonAt(rectangle(100, 60))], true);
});
afterEach(() => {
  getShpImportManager()?.destory();
  BoundaryManager.getInstance().cleanup();
  DrawManager.getInstance().dispost();
  vi.restoreAllMocks();
});

describe('the stroke tools of 编辑面', () => {
  it('cut holes stroke after stroke, each result valid, and stop when the edit ends', async () => {
    const tool = new HolePolygon();
    tool.start();
    stroke(rectangle(20, 20, 10, 10).slice(0, 4));
    await vi.waitFor(() => expect(rings().coordinates).toHaveLength(2));
    stroke(rectangle(20, 20, 60, 10).slice(0, 4));
    await vi.waitFor(() => expect(rings().coordinates).toHaveLength(3));
    expect(isValidShape(current())).toBe(true);
    tool.endEdit();
    stroke(rectangle(10, 10, 40, 40).slice(0, 4));
    expect(rings().coordinates).toHaveLength(3);
    expect(DrawManager.getInstance().isContinuousEditing).toBe(false);
  });

  it('erases a corner', async () => {
    const tool = new ErasePolygon();
    tool.start();
    stroke([[80, 40], [120, 40], [120, 80], [80, 80]]);
    await vi.waitFor(() => expect(rings().coordinates[0].length).toBeGreaterThan(5));
    expect(isValidShape(current())).toBe(true);
    tool.endEdit();
  });

  it('refuses a hole stroke that would split the parcel through a hole, with the message', async () => {
    await DrawManager.getInstance().finishDrawing([polygonAt(rectangle(100, 100), rectangle(20, 20, 60, 60))], true);
    const before = JSON.stringify(current());
    const tool = new HolePolygon();
    tool.start();
    stroke(rectangle(120, 10, -10, 65).slice(0, 4));
    await vi.waitFor(() => expect(get(toast).map((t) => t.message)).toEqual([INVALID_EDIT_MESSAGE]));
    expect(JSON.stringify(current())).toBe(before);
    expect(DrawManager.getInstance().drawing).toBe(true);
    tool.endEdit();
  });
});

describe('clipFeatureWithShp', () => {
  it('does not call back without a loaded shapefile', () => {
    const callback = vi.fn();
    clipFeatureWithShp(current(), callback);
    createShpImportManager(map, null);
    clipFeatureWithShp(current(), callback);
    expect(callback).not.toHaveBeenCalled();
    // The user is told why nothing happened, once per click.
    expect(get(toast).map((t) => t.message)).toEqual(['没有已导入的小班图层，无法贴合', '没有已导入的小班图层，无法贴合']);
  });

  it('clips to the features the import manager holds, keeping the properties', () => {
    const manager = createShpImportManager(map, null);
    const half = polygonAt(rectangle(50, 100, 0, -20));
    vi.spyOn(manager, 'queryShpsFeature').mockReturnValue({ 小班: [half] });
    const callback = vi.fn();
    clipFeatureWithShp({ ...current(), properties: { name: 'p' } }, callback);
    const clipped = callback.mock.calls[0][0] as Feature;
    expect(clipped.properties).toEqual({ name: 'p' });
    expect(isValidShape(clipped)).toBe(true);
  });
});
