import type { Feature, FeatureCollection } from 'geojson';
import { describe, expect, it, vi } from 'vitest';
import { newBoundaryPoint } from '$lib/drawing/boundaryPoints';
import { followDrawing, type DrawingSnapshot } from './drawingFollower';

const square: Feature = {
  type: 'Feature',
  properties: {},
  geometry: { type: 'Polygon', coordinates: [[[0, 0], [0, 1], [1, 1], [1, 0], [0, 0]]] },
};
const collection = (...features: Feature[]): FeatureCollection => ({ type: 'FeatureCollection', features });
const parcel = collection(square, newBoundaryPoint([0, 0], 'a', 0), newBoundaryPoint([0, 1], 'b', 1));

function managerWith(live: FeatureCollection | null) {
  const handlers: (() => unknown)[] = [];
  return {
    handlers,
    addOn: (_: string, h: () => unknown) => void handlers.push(h),
    getDrawFeatures: () => live,
  };
}

describe('drawing-following pages', () => {
  it.each([
    ['a live parcel', parcel, null, 2],
    ['two live polygons', collection(square, square), parcel, null],
    ['an empty live drawing', collection(), parcel, null],
    ['no map, a stored parcel', null, parcel, 2],
    ['no map, nothing stored', null, null, null],
  ])('%s', async (_, live, stored, points) => {
    const rebuild = vi.fn<(s: DrawingSnapshot) => void>();
    const manager = managerWith(live);
    followDrawing('p', rebuild, manager as never, async () => stored);
    if (points === null) {
      await new Promise((r) => setTimeout(r, 250));
      expect(rebuild).not.toHaveBeenCalled();
    } else {
      await vi.waitFor(() => expect(rebuild).toHaveBeenCalledTimes(1));
      expect(rebuild.mock.calls[0][0].points.map((p) => p.properties.markNumber)).toEqual(['J1', 'J2']);
    }
    expect(manager.handlers).toHaveLength(1);
  });

  it('rebuilds on every completed drawing until stopped, from a copy', async () => {
    const rebuild = vi.fn<(s: DrawingSnapshot) => void>();
    const manager = managerWith(parcel);
    const stop = followDrawing('p', rebuild, manager as never, async () => null);
    await vi.waitFor(() => expect(rebuild).toHaveBeenCalledTimes(1));
    rebuild.mock.calls[0][0].points[0].properties.markType = 'steel';
    expect((parcel.features[1].properties as { markType: string }).markType).toBe('none');
    manager.handlers[0]();
    await vi.waitFor(() => expect(rebuild).toHaveBeenCalledTimes(2));
    stop();
    manager.handlers[0]();
    await new Promise((r) => setTimeout(r, 250));
    expect(rebuild).toHaveBeenCalledTimes(2);
  });
});
