import type { Feature } from 'geojson';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mapStore } from '../map/stores';
import { generateBoundaryPoints } from './boundaryPoints';
import { DrawManager } from './drawManager';
import { drawMapInStore } from './testing/fakeDrawMap';
import { polygonAt, rectangle } from './testing/metres';

// Just enough map for the camera rule and the committed drawing.
function cameraMap(view: [number, number, number, number], centre: { lng: number; lat: number }) {
  const [w, s, e, n] = view;
  return {
    fitted: [] as unknown[],
    getSource: (id: string) => (id === 'draw' ? { setData: () => {} } : undefined),
    getBounds: () => ({ getWest: () => w, getSouth: () => s, getEast: () => e, getNorth: () => n }),
    getCenter: () => centre,
    getZoom: () => 12,
    fitBounds(box: unknown) {
      this.fitted.push(box);
    },
  };
}

describe('DrawManager', () => {
  beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}));
  afterEach(() => DrawManager.getInstance().dispost());

  function withMap(map: ReturnType<typeof cameraMap>) {
    mapStore.update((s) => ({ ...s, map: map as never }));
    return DrawManager.getInstance();
  }

  it.each([
    ['a view far wider than the layer', [0, 0, 30, 30], { lng: 15, lat: 15 }, [[10, 10, 20, 20]]],
    ['a view zoomed into the layer', [14, 14, 16, 16], { lng: 15, lat: 15 }, []],
    ['a view about the layer’s size over it', [9, 9, 21, 21], { lng: 15, lat: 15 }, []],
  ] as const)('moves the camera for %s only when needed', (_name, view, centre, fitted) => {
    const map = cameraMap([...view], centre);
    withMap(map).setShpLayerBounds([10, 10, 20, 20]);
    expect(map.fitted).toEqual(fitted);
  });

  it('ignores a box of three numbers', () => {
    const map = cameraMap([0, 0, 30, 30], { lng: 15, lat: 15 });
    withMap(map).setShpLayerBounds([10, 10, 20]);
    expect(map.fitted).toEqual([]);
  });

  it('reads the boundary points and the four sides from the committed drawing', async () => {
    const manager = withMap(cameraMap([0, 0, 1, 1], { lng: 0, lat: 0 }));
    const parcel = polygonAt(rectangle(200, 150));
    await manager.finishDrawing([parcel as Feature, ...generateBoundaryPoints(parcel)], true);
    expect(manager.getBoundaryFeature()?.map((p) => p.properties.markNumber)).toEqual(['J1', 'J2', 'J3', 'J4']);
    expect(manager.getParcelBoundary()).toEqual({ north: { start: 'J1', end: 'J1', middle: '' }, east: { start: 'J2', end: 'J3', middle: '' }, south: {}, west: { start: 'J4', end: 'J1', middle: '' } });
  });
});

describe('DrawManager commits and events', () => {
  const parcel = polygonAt(rectangle(100, 60)) as Feature;
  const line: Feature = { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [[0, 0], [1, 1]] } };
  afterEach(() => DrawManager.getInstance().dispost());

  it('runs no handler on a silent commit and every handler on a notifying one, a failing one included', async () => {
    drawMapInStore();
    const manager = DrawManager.getInstance();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const calls: string[] = [];
    manager.addOn('onDrawingComplete', () => void calls.push('a'));
    manager.addOn('onDrawingComplete', () => {
      throw new Error('boom');
    });
    manager.addOn('onDrawingComplete', async () => void calls.push('c'));
    await manager.finishDrawing([parcel], true);
    expect(calls).toEqual([]);
    await manager.finishDrawing([parcel]);
    expect(calls).toEqual(['a', 'c']);
    expect(error).toHaveBeenCalledWith('Error in drawing complete handler:', expect.any(Error));
  });

  it('leaves one handler after `on` follows two `addOn`, none after `off`', async () => {
    drawMapInStore();
    const manager = DrawManager.getInstance();
    const [a, b, c] = [vi.fn(), vi.fn(), vi.fn()];
    manager.addOn('onCleanDrawing', a);
    manager.addOn('onCleanDrawing', b);
    manager.on('onCleanDrawing', c);
    await manager.stopDrawing();
    expect([a.mock.calls.length, b.mock.calls.length, c.mock.calls.length]).toEqual([0, 0, 1]);
    manager.off('onCleanDrawing');
    await manager.stopDrawing();
    expect(c).toHaveBeenCalledTimes(1);
  });

  it('drops every boundary point with an empty notifying updateBoundaryMark', async () => {
    const map = drawMapInStore();
    const manager = DrawManager.getInstance();
    await manager.finishDrawing([parcel, ...generateBoundaryPoints(parcel)], true);
    const done = vi.fn();
    manager.addOn('onDrawingComplete', done);
    await manager.updateBoundaryMark([], true);
    expect(map.data('draw').features).toEqual([parcel]);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no commit yet', [] as Feature[][], false],
    ['one polygon committed', [[parcel]], true],
    ['a track', [[line]], false],
    ['two polygons', [[parcel, parcel]], false],
  ])('hasSinglePolygon with %s', async (_name, commits, expected) => {
    drawMapInStore();
    const manager = DrawManager.getInstance();
    for (const features of commits) await manager.finishDrawing(features, true);
    expect(manager.hasSinglePolygon()).toBe(expected);
  });

  it.each([
    [true, true],
    [false, false],
  ])('restores drag-panning (on before the lock: %s)', (before, after) => {
    const map = drawMapInStore();
    map.dragPan.enabled = before;
    const manager = DrawManager.getInstance();
    manager.lockMap();
    manager.lockMap();
    expect([map.dragPan.enabled, map.scrollZoom.enabled, map.boxZoom.enabled, map.doubleClickZoom.enabled]).toEqual([false, false, false, false]);
    manager.unlockMap();
    expect([map.dragPan.enabled, map.scrollZoom.enabled, map.boxZoom.enabled, map.doubleClickZoom.enabled]).toEqual([after, true, true, true]);
  });

  it('paints the preview in its own sources, points marked as drawing', () => {
    const map = drawMapInStore();
    const manager = DrawManager.getInstance();
    manager.initDrawingSource();
    manager.initDrawingSource();
    expect(map.ids()).toEqual(['drawing-fill', 'drawing-line', 'drawing-points']);
    const point: Feature = { type: 'Feature', properties: {}, geometry: { type: 'Point', coordinates: [0, 0] } };
    manager.updateDrawingSource([line, point]);
    expect(map.data('drawing').features).toEqual([line]);
    expect(map.data('drawingPoints').features.map((f) => f.properties.type)).toEqual(['drawing']);
  });

  it('reads the current feature’s coordinates for a polygon and a track', async () => {
    drawMapInStore();
    const manager = DrawManager.getInstance();
    await manager.finishDrawing([line], true);
    expect(manager.getCurrentFeatureCoordinates()).toEqual([[0, 0], [1, 1]]);
    await manager.finishDrawing([parcel], true);
    expect(manager.getCurrentFeatureCoordinates()).toEqual((parcel.geometry as { coordinates: unknown[] }).coordinates[0]);
  });
});
