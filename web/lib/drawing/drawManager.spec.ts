import type { Feature } from 'geojson';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mapStore } from '../map/stores';
import { generateBoundaryPoints } from './boundaryPoints';
import { DrawManager } from './drawManager';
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
