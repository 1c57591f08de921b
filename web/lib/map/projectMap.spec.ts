import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('maplibre-gl', () => ({ default: { Map: class {}, addProtocol: () => undefined } }));

const { shareThread } = await import('./projectMap');

// A map whose frames take `cost` ms of a clock the test moves, and whose repaint
// requests are counted (a real one would draw at the next animation frame).
function frameMap(clock: { t: number }, cost: number) {
  const removeListeners: (() => void)[] = [];
  const map = {
    drawn: 0,
    repaints: 0,
    _render(_timestamp?: number) {
      map.drawn++;
      clock.t += cost;
      return map;
    },
    triggerRepaint() {
      map.repaints++;
    },
    on(_type: 'remove', listener: () => void) {
      removeListeners.push(listener);
    },
    remove() {
      removeListeners.forEach((l) => l());
    },
  };
  shareThread(map, () => clock.t);
  return map;
}

describe('the maps leave half the thread to the rest', () => {
  let clock = { t: 0 };
  beforeEach(() => {
    vi.useFakeTimers();
    // Far past any pause an earlier case left.
    clock = { t: clock.t + 1e6 };
  });
  afterEach(() => vi.useRealTimers());

  it('puts off a frame asked for before the last one has been paid back, and asks again then', () => {
    const map = frameMap(clock, 120);
    map._render(0);
    vi.advanceTimersByTime(0);
    expect(map.drawn).toBe(1);
    clock.t += 20;
    expect(map._render(0)).toBe(map);
    map._render(0);
    expect(map.drawn).toBe(1);
    vi.advanceTimersByTime(99);
    expect(map.repaints).toBe(0);
    vi.advanceTimersByTime(1);
    expect(map.repaints).toBe(1);
    clock.t += 100;
    map._render(0);
    expect(map.drawn).toBe(2);
  });

  it('counts the painting of the frame into the page, which comes after the call', () => {
    const map = frameMap(clock, 20);
    map._render(0);
    // The page's rendering update rasterises and paints the frame: 180 ms more.
    clock.t += 180;
    vi.advanceTimersByTime(0);
    clock.t += 150;
    map._render(0);
    expect(map.drawn).toBe(1);
    vi.advanceTimersByTime(49);
    expect(map.repaints).toBe(0);
    vi.advanceTimersByTime(1);
    expect(map.repaints).toBe(1);
  });

  it('does not hold the map back for other work that came before the painting ended', () => {
    const map = frameMap(clock, 20);
    map._render(0);
    // A large layer parsed in the task before: 2 s.
    clock.t += 2000;
    vi.advanceTimersByTime(0);
    map._render(0);
    vi.advanceTimersByTime(500);
    expect(map.repaints).toBe(1);
  });

  it('draws short frames one after the other (with a GPU)', () => {
    const map = frameMap(clock, 2);
    for (let i = 0; i < 5; i++) {
      map._render(0);
      clock.t += 1;
      vi.advanceTimersByTime(0);
      clock.t += 13;
    }
    expect(map.drawn).toBe(5);
    expect(map.repaints).toBe(0);
  });

  it('keeps a pause for each map, so that one drawing on and on never holds the other back', () => {
    const layerMap = frameMap(clock, 125);
    const surveyMap = frameMap(clock, 10);
    layerMap._render(0);
    vi.advanceTimersByTime(0);
    surveyMap._render(0);
    expect(surveyMap.drawn).toBe(1);
    layerMap._render(0);
    expect(layerMap.drawn).toBe(1);
  });

  it('asks a removed map for nothing', () => {
    const map = frameMap(clock, 50);
    map._render(0);
    map._render(0);
    map.remove();
    vi.advanceTimersByTime(1000);
    expect(map.repaints).toBe(0);
  });

  it('keeps the pause after a frame that failed', () => {
    const map = frameMap(clock, 80);
    const draw = map._render;
    let fail = true;
    // The frame's own failure reaches the caller as before.
    map._render = (_timestamp?: number) => (fail ? ((clock.t += 80), (fail = false), (() => { throw new Error('context lost'); })()) : draw());
    shareThread(map, () => clock.t);
    expect(() => map._render(0)).toThrow('context lost');
    clock.t += 10;
    map._render(0);
    expect(map.drawn).toBe(0);
    vi.advanceTimersByTime(70);
    expect(map.repaints).toBe(1);
  });
});
