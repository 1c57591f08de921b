import type { Position } from 'geojson';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mapStore } from '../map/stores';
import { toast } from '../webshell/toast';
import { DrawManager } from './drawManager';
import { FreehandPolygon } from './freehandPolygon';
import { DOUBLE_TAP_MS, FreePolygon, LONG_PRESS_MS } from './freePolygon';
import { LineString } from './lineString';
import { INVALID_EDIT_MESSAGE } from './outlineEdits';
import { drawMapInStore, type FakeDrawMap, pointer, screenToMap } from './testing/fakeDrawMap';
import { at } from './testing/metres';

let map: FakeDrawMap;
const committed = () => map.data('draw').features;
const ringOf = (i = 0) => committed()[i]?.geometry.coordinates as Position[][];

beforeEach(() => {
  vi.useFakeTimers();
  map = drawMapInStore();
  toast.clear();
});
afterEach(() => {
  DrawManager.getInstance().dispost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('FreePolygon', () => {
  const square = [
    [0, 0],
    [100, 0],
    [100, 60],
  ];

  // Each case taps its vertices and then ends with a gesture.
  it.each(['mouse', 'touch'] as const)('completes on a long press into a triangle with %s input', (kind) => {
    const tool = new FreePolygon();
    tool.start();
    const finger = pointer(map, kind);
    finger.tap(square[0]);
    vi.advanceTimersByTime(DOUBLE_TAP_MS + 1);
    finger.tap(square[1]);
    vi.advanceTimersByTime(DOUBLE_TAP_MS + 1);
    finger.down(square[2]);
    vi.advanceTimersByTime(LONG_PRESS_MS);
    finger.up(square[2]);
    expect(ringOf()).toEqual([screenToMap([...square, square[0]])]);
    expect(DrawManager.getInstance().drawing).toBe(false);
  });

  it('completes on a double tap without a repeated corner', () => {
    const tool = new FreePolygon();
    tool.start();
    const mouse = pointer(map);
    for (const p of square) {
      mouse.tap(p);
      vi.advanceTimersByTime(DOUBLE_TAP_MS + 1);
    }
    mouse.tap([40, 80]);
    vi.advanceTimersByTime(50);
    mouse.tap([41, 81]);
    expect(ringOf()).toEqual([screenToMap([...square, [40, 80], square[0]])]);
    // The browser's double click that follows must not reach the map's zoom handler.
    const container = document.createElement('div');
    container.append(map.canvas);
    const zoom = vi.fn();
    container.addEventListener('dblclick', zoom);
    map.canvas.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    map.canvas.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(zoom).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a press interrupted by a move', (m: ReturnType<typeof pointer>) => {
      m.down([100, 60]);
      m.move([130, 60]);
      vi.advanceTimersByTime(LONG_PRESS_MS * 2);
      m.up([130, 60]);
    }],
    ['a long press with only one fixed vertex', (m: ReturnType<typeof pointer>) => {
      m.down([100, 0]);
      vi.advanceTimersByTime(LONG_PRESS_MS * 2);
    }],
    ['a double tap on the second vertex', (m: ReturnType<typeof pointer>) => {
      m.tap([100, 0]);
      m.tap([100, 0]);
    }],
  ])('does not complete on %s', (_name, gesture) => {
    const tool = new FreePolygon();
    tool.start();
    const mouse = pointer(map);
    mouse.tap([0, 0]);
    vi.advanceTimersByTime(DOUBLE_TAP_MS + 1);
    gesture(mouse);
    expect(committed()).toEqual([]);
    expect(DrawManager.getInstance().drawing).toBe(true);
  });

  it('refuses a crossing outline with a message and commits nothing', () => {
    const tool = new FreePolygon();
    tool.start();
    const mouse = pointer(map);
    for (const p of [[0, 0], [100, 60], [100, 0]]) {
      mouse.tap(p);
      vi.advanceTimersByTime(DOUBLE_TAP_MS + 1);
    }
    mouse.down([0, 60]);
    vi.advanceTimersByTime(LONG_PRESS_MS);
    expect(committed()).toEqual([]);
    expect(get(toast).map((t) => t.message)).toEqual([INVALID_EDIT_MESSAGE]);
  });

  it('locks the map while capturing and shows the rubber band', () => {
    const tool = new FreePolygon();
    tool.start();
    expect(map.dragPan.enabled).toBe(false);
    const mouse = pointer(map);
    mouse.tap([0, 0]);
    mouse.move([50, 0]);
    expect(map.data('drawing').features.map((f) => f.geometry.type)).toEqual(['LineString']);
    expect(map.data('drawingPoints').features).toHaveLength(2);
    tool.cleanup();
    expect(map.dragPan.enabled).toBe(true);
    expect(map.data('drawing').features).toEqual([]);
  });
});

describe('FreehandPolygon', () => {
  function stroke(path: number[][], kind: 'mouse' | 'touch' = 'mouse') {
    const tool = new FreehandPolygon();
    tool.start();
    const p = pointer(map, kind);
    p.down(path[0]);
    for (const q of path.slice(1)) p.move(q);
    p.up(path[path.length - 1]);
    return tool;
  }

  it.each(['mouse', 'touch'] as const)('commits a traced outline (%s)', (kind) => {
    stroke([[0, 0], [50, 0], [50, 50], [0, 50]], kind);
    expect(ringOf()).toEqual([screenToMap([[0, 0], [50, 0], [50, 50], [0, 50], [0, 0]])]);
  });

  it.each([
    ['two positions', [[0, 0], [50, 0]]],
    ['moves all within 5 m of the press', [[0, 0], [3, 0], [3, 3], [0, 4]]],
  ])('commits nothing and ends with %s', (_name, path) => {
    stroke(path);
    expect(committed()).toEqual([]);
    expect(DrawManager.getInstance().drawing).toBe(false);
  });

  it('keeps the larger loop of a figure eight', () => {
    stroke([[0, 0], [100, 100], [100, 0], [0, 100], [-20, 50]].flatMap((p, i, all) => (i === 0 ? [p] : [all[i - 1].map((v, k) => (v + p[k]) / 2), p])));
    const ring = ringOf()[0];
    expect(ringOf()).toHaveLength(1);
    // The left loop (x ≤ 50) is the larger one.
    expect(Math.max(...ring.map((p) => p[0]))).toBeLessThanOrEqual(at([50.01, 0])[0]);
  });
});

describe('LineString', () => {
  function fakeGeolocation() {
    let report: ((p: GeolocationPosition) => void) | null = null;
    const geolocation = {
      watchPosition: vi.fn((ok: (p: GeolocationPosition) => void, _fail?: unknown, _options?: PositionOptions) => {
        report = ok;
        return 7;
      }),
      clearWatch: vi.fn(),
    };
    vi.stubGlobal('navigator', { ...navigator, geolocation });
    const move = (m: number[]) => {
      const [longitude, latitude] = at(m);
      report?.({ coords: { longitude, latitude } } as GeolocationPosition);
    };
    return { geolocation, move };
  }
  afterEach(() => vi.unstubAllGlobals());

  it('records a position every 2 m and commits the track when finished', () => {
    const { geolocation, move } = fakeGeolocation();
    const tool = new LineString();
    const changes: boolean[] = [];
    tool.onTrackingChange = (on) => changes.push(on);
    tool.start();
    expect(geolocation.watchPosition.mock.calls[0][2]).toEqual({ enableHighAccuracy: true, timeout: 5000, maximumAge: 0 });
    for (const p of [[0, 0], [1, 0], [3, 0], [3, 1], [3, 5]]) move(p);
    expect(tool.finish()).toBe(true);
    expect(committed()[0].geometry).toEqual({ type: 'LineString', coordinates: [at([0, 0]), at([3, 0]), at([3, 5])] });
    expect(geolocation.clearWatch).toHaveBeenCalledWith(7);
    expect(changes).toEqual([true, false]);
  });

  it('commits nothing with one position', () => {
    const { move } = fakeGeolocation();
    const tool = new LineString();
    tool.start();
    move([0, 0]);
    expect(tool.finish()).toBe(false);
    expect(committed()).toEqual([]);
  });

  it('records nothing without a position service', () => {
    vi.stubGlobal('navigator', {});
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const tool = new LineString();
    tool.start();
    expect(log).toHaveBeenCalledWith('Geolocation is not supported by this browser.');
    expect(tool.isTracking).toBe(false);
  });
});

describe('a commit by a drawing tool', () => {
  it('deselects the toolbar tool', () => {
    mapStore.update((s) => ({ ...s, currentTool: '2' }));
    const tool = new FreehandPolygon();
    tool.start();
    const p = pointer(map);
    p.down([0, 0]);
    for (const q of [[50, 0], [50, 50], [0, 50]]) p.move(q);
    p.up([0, 50]);
    expect(get(mapStore).currentTool).toBeNull();
  });
});
