import type { Feature } from 'geojson';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BoundaryManager } from './boundaryManager';
import { generateBoundaryPoints } from './boundaryPoints';
import { DrawManager } from './drawManager';
import { drawMapInStore } from './testing/fakeDrawMap';
import { polygonAt, rectangle } from './testing/metres';

const marks = (features: { properties: Record<string, unknown> }[]) => features.map((f) => f.properties.markNumber ?? null);

describe('BoundaryManager', () => {
  afterEach(() => {
    BoundaryManager.getInstance().cleanup();
    DrawManager.getInstance().dispost();
  });
  const parcel = polygonAt(rectangle(200, 150)) as Feature;

  it('generates points once per mark mode and commits them silently', async () => {
    const map = drawMapInStore();
    const manager = DrawManager.getInstance();
    const done = vi.fn();
    manager.addOn('onDrawingComplete', done);
    await manager.finishDrawing([parcel], true);
    const marking = BoundaryManager.getInstance();
    await marking.startMarkMode();
    expect(marks(map.data('draw').features)).toEqual([null, 'J1', 'J2', 'J3', 'J4']);
    expect(marking.editor.boundaryPoints).toHaveLength(4);
    expect(done).not.toHaveBeenCalled();
    // Still active: a new outline committed now stays without points.
    await manager.finishDrawing([polygonAt(rectangle(100, 100))], true);
    await marking.startMarkMode();
    expect(marks(map.data('draw').features)).toEqual([null]);
    marking.stopMarkMode();
    await marking.startMarkMode();
    expect(marks(map.data('draw').features)).toEqual([null, 'J1', 'J2', 'J3', 'J4']);
  });

  it('keeps the points a drawing already holds and hands them to the editor', async () => {
    const map = drawMapInStore();
    const points = generateBoundaryPoints(parcel).map((p) => ({ ...p, properties: { ...p.properties, markType: 'steel' } }));
    await DrawManager.getInstance().finishDrawing([parcel, ...points], true);
    const marking = BoundaryManager.getInstance();
    await marking.startMarkMode();
    expect(map.data('draw').features.slice(1).map((f) => f.properties.markType)).toEqual(['steel', 'steel', 'steel', 'steel']);
    expect(marking.editor.boundaryPoints.map((p) => p.properties.markType)).toEqual(['steel', 'steel', 'steel', 'steel']);
  });

  it('generates nothing for a track', async () => {
    const map = drawMapInStore();
    const track: Feature = { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [[102.83, 24.88], [102.831, 24.881]] } };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await DrawManager.getInstance().finishDrawing([track], true);
    await BoundaryManager.getInstance().startMarkMode();
    expect(map.data('draw').features).toEqual([track]);
  });
});
