import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CameraDebouncer, ZOOM_SETTLE_MS, zoomWriter } from './cameraDebouncer';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('CameraDebouncer', () => {
  it('follows the last zoom 1500 ms after it settles, and the last bearing after 1000 ms', () => {
    const map = { zoomTo: vi.fn(), rotateTo: vi.fn() };
    const d = new CameraDebouncer(map);
    d.handleZoomChange(10);
    vi.advanceTimersByTime(1000);
    d.handleZoomChange(13);
    d.handleRotationChange(90);
    vi.advanceTimersByTime(1000);
    expect(map.rotateTo).toHaveBeenCalledWith(90, { duration: 500 });
    expect(map.zoomTo).not.toHaveBeenCalled();
    vi.advanceTimersByTime(500);
    expect(map.zoomTo.mock.calls).toEqual([[13, { duration: 1000 }, { followed: true }]]);
  });

  it('does nothing without a map or a value, and nothing after destroy', () => {
    const map = { zoomTo: vi.fn(), rotateTo: vi.fn() };
    new CameraDebouncer(null).handleZoomChange(3);
    const d = new CameraDebouncer(map);
    d.handleZoomChange(undefined);
    d.handleRotationChange(null);
    d.handleZoomChange(5);
    d.destroy();
    vi.advanceTimersByTime(5000);
    expect(map.zoomTo).not.toHaveBeenCalled();
    expect(map.rotateTo).not.toHaveBeenCalled();
  });

  // The map's own zoom and bearing come back to it through the store while it moves:
  // they must not cut that move short, while another map's values are still followed.
  it('does not follow a zoom or bearing the map already has', () => {
    const map = { zoomTo: vi.fn(), rotateTo: vi.fn(), getZoom: () => 12, getBearing: () => 0 };
    const d = new CameraDebouncer(map);
    d.handleZoomChange(12);
    d.handleRotationChange(0);
    vi.advanceTimersByTime(5000);
    expect(map.zoomTo).not.toHaveBeenCalled();
    expect(map.rotateTo).not.toHaveBeenCalled();
    // The last value is what counts: the map's own after another's drops the other.
    d.handleZoomChange(14);
    d.handleZoomChange(12);
    d.handleRotationChange(180);
    vi.advanceTimersByTime(1500);
    expect(map.zoomTo).not.toHaveBeenCalled();
    expect(map.rotateTo.mock.calls).toEqual([[180, { duration: 500 }]]);
  });

  // A fit to an imported layer still under way when the other map's zoom is due: a zoom
  // animation then would stop the fit wherever its last frame had got to.
  describe('while the map is moving', () => {
    function movingMap() {
      const ends: (() => void)[] = [];
      const map = {
        moving: true,
        zoom: 15,
        zoomTo: vi.fn(),
        rotateTo: vi.fn(),
        getZoom: () => map.zoom,
        isMoving: () => map.moving,
        once: (_: 'moveend', listener: () => void) => void ends.push(listener),
        end() {
          map.moving = false;
          for (const l of ends.splice(0)) l();
        },
      };
      return map;
    }

    it.each([
      ['follows once the move has ended', () => undefined, [[12, { duration: 1000 }, { followed: true }]]],
      ['drops the follow when the move wrote a zoom of its own', (d: CameraDebouncer, m: ReturnType<typeof movingMap>) => ((m.zoom = 16), d.handleZoomChange(16)), []],
      ['follows only the newest value', (d: CameraDebouncer) => d.handleZoomChange(11), [[11, { duration: 1000 }, { followed: true }]]],
    ])('%s', (_, meanwhile, calls) => {
      const map = movingMap();
      const d = new CameraDebouncer(map);
      d.handleZoomChange(12);
      vi.advanceTimersByTime(ZOOM_SETTLE_MS);
      expect(map.zoomTo).not.toHaveBeenCalled();
      meanwhile(d, map);
      map.end();
      vi.advanceTimersByTime(ZOOM_SETTLE_MS);
      expect(map.zoomTo.mock.calls).toEqual(calls);
    });

    it('does nothing after destroy', () => {
      const map = movingMap();
      const d = new CameraDebouncer(map);
      d.handleZoomChange(12);
      vi.advanceTimersByTime(ZOOM_SETTLE_MS);
      d.destroy();
      map.end();
      expect(map.zoomTo).not.toHaveBeenCalled();
    });
  });
});

// Two maps wired as the layer map and the survey map are: each writes its zoom to the
// store through its `zoomWriter`, and each follows what the store holds.
describe('two maps following each other', () => {
  class AnimatedMap {
    onZoom: (event: unknown) => void = () => undefined;
    shown = true;
    private steps: ReturnType<typeof setInterval> | null = null;
    constructor(public zoom: number) {}
    getZoom = () => this.zoom;
    getBearing = () => 0;
    rotateTo = vi.fn();
    jumpTo(zoom: number) {
      this.stop();
      this.zoom = zoom;
      this.onZoom({});
    }
    zoomTo(target: number, options?: { duration?: number }, eventData?: unknown) {
      this.animate(options?.duration ?? 0, (k) => this.zoom + (target - this.zoom) * k, eventData ?? {});
    }
    // A flight to another centre fires zoom events all the way, at the same zoom here.
    flyTo() {
      this.animate(1000, () => this.zoom, {});
    }
    private animate(duration: number, at: (k: number) => number, eventData: unknown) {
      this.stop();
      const count = Math.max(1, Math.round(duration / 100));
      let k = 0;
      this.steps = setInterval(() => {
        k++;
        this.zoom = at(1 / (count - k + 1));
        this.onZoom(eventData);
        if (k === count) this.stop();
      }, 100);
    }
    private stop() {
      if (this.steps) clearInterval(this.steps);
      this.steps = null;
    }
  }

  // The store hands each follower its zoom on every change, a zoom or not (`touch`: a
  // tool picked), as the maps' store subscription does.
  function wire(...maps: AnimatedMap[]) {
    const store = {
      level: 12,
      touch: () => {
        for (const d of debouncers) d.handleZoomChange(store.level);
      },
    };
    const debouncers = maps.map((m) => new CameraDebouncer(m));
    store.touch();
    for (const m of maps)
      m.onZoom = zoomWriter(
        m,
        (zoom) => {
          store.level = zoom;
          store.touch();
        },
        () => m.shown,
      );
    return store;
  }

  it.each([
    ['moved while off screen', false],
    ['moved on screen', true],
  ])('stay where a map was %s when the store changes in another field', (_case, shown) => {
    const [layer, survey] = [new AnimatedMap(12), new AnimatedMap(12)];
    layer.shown = shown;
    const store = wire(layer, survey);
    layer.jumpTo(17);
    vi.advanceTimersByTime(500);
    store.touch();
    vi.advanceTimersByTime(20000);
    expect(layer.zoom).toBe(17);
  });

  it('settle on the zoom one of them jumped to while the other was still following an older one', () => {
    const [layer, survey] = [new AnimatedMap(12), new AnimatedMap(12)];
    const store = wire(layer, survey);
    layer.jumpTo(8);
    vi.advanceTimersByTime(ZOOM_SETTLE_MS + 500); // the survey map is half-way to 8
    expect(survey.zoom).toBeGreaterThan(8);
    layer.jumpTo(17);
    vi.advanceTimersByTime(20000);
    expect([layer.zoom, survey.zoom, store.level]).toEqual([17, 17, 17]);
  });

  it('are not pulled back by a flight of the other that keeps its zoom', () => {
    const [layer, survey] = [new AnimatedMap(12), new AnimatedMap(12)];
    const store = wire(layer, survey);
    layer.jumpTo(17);
    survey.flyTo(); // before its follow begins
    vi.advanceTimersByTime(20000);
    expect([layer.zoom, survey.zoom, store.level]).toEqual([17, 17, 17]);
  });

  // Both maps fit a layer they were both given; the hidden one, coming from another
  // zoom (or with a canvas of another size), ends elsewhere and a step after the shown
  // one's end would zoom the shown map away from its fit.
  it.each([
    ['fits at the same time', 0],
    ['fits after the shown one has ended', 1200],
  ])('keep the shown map where it fitted when the hidden one %s', (_case, delay) => {
    const [layer, survey] = [new AnimatedMap(16.75), new AnimatedMap(13)];
    survey.shown = false;
    const store = wire(layer, survey);
    layer.zoomTo(15.28, { duration: 1000 });
    setTimeout(() => survey.zoomTo(16.75, { duration: 1000 }), delay);
    vi.advanceTimersByTime(20000);
    expect([layer.zoom, survey.zoom, store.level]).toEqual([15.28, 15.28, 15.28]);
  });

  it('follow the hidden map once it is shown and zoomed', () => {
    const [layer, survey] = [new AnimatedMap(12), new AnimatedMap(12)];
    survey.shown = false;
    const store = wire(layer, survey);
    survey.jumpTo(9);
    vi.advanceTimersByTime(5000);
    expect([layer.zoom, store.level]).toEqual([12, 12]);
    survey.shown = true;
    layer.shown = false;
    survey.jumpTo(10);
    vi.advanceTimersByTime(5000);
    expect([layer.zoom, survey.zoom, store.level]).toEqual([10, 10, 10]);
  });
});
