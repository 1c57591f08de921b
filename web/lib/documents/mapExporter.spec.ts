import { describe, expect, it, test } from 'vitest';
import { mapStore } from '../map/stores';
import { captureSize, MapExporter } from './mapExporter';

test.each([
  [3000, 1500, 1702.456, 1204],
  [1000, 1000, 1000, 707.2135785007072],
  [800, 400, 565.6, 400],
])('an image element of %s × %s is captured at %s × %s', (w, h, cw, ch) => {
  const size = captureSize(w, h);
  expect(size.width).toBeCloseTo(cw, 6);
  expect(size.height).toBeCloseTo(ch, 6);
});

// A map that frames the parcel at zoom 18.5, is still loading after each jump, and
// whose picture cannot be taken (the capture then ends without an image).
function fakeMap() {
  let camera = { center: { lng: 102.8, lat: 24.9 }, zoom: 18 };
  const idle: Array<() => void> = [];
  return {
    idle,
    camera: () => camera,
    getCenter: () => camera.center,
    getZoom: () => camera.zoom,
    getBearing: () => 0,
    getPitch: () => 0,
    cameraForBounds: () => ({ center: { lng: 102.81, lat: 24.91 }, zoom: 18.5 }),
    jumps: [] as number[],
    userMove: () => (camera = { center: { lng: 103, lat: 25 }, zoom: 15 }),
    jumpTo(o: { center?: { lng: number; lat: number }; zoom?: number }) {
      camera = { center: o.center ?? camera.center, zoom: o.zoom ?? camera.zoom };
      this.jumps.push(camera.zoom);
    },
    loaded: () => false,
    once: (_event: string, listener: () => void) => idle.push(listener),
    getCanvas: () => ({ toDataURL: () => { throw new Error('no picture'); } }),
  };
}

const parcel = {
  getDrawFeatures: () => ({
    type: 'FeatureCollection',
    features: [{ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[[102.8, 24.9], [102.801, 24.9], [102.801, 24.901], [102.8, 24.9]]] } }],
  }),
};

describe('the location map capture', () => {
  it('puts the camera back where the user left it, also when two captures overlap', async () => {
    const map = fakeMap();
    mapStore.update((s) => ({ ...s, map: map as never }));
    const exporter = MapExporter.getInstance();
    const first = exporter.exportCurrentArea(parcel as never);
    const second = exporter.exportCurrentArea(parcel as never);
    for (let i = 0; i < 20 && (map.idle.length > 0 || i < 2); i++) {
      await new Promise((r) => setTimeout(r, 0));
      map.idle.splice(0).forEach((go) => go());
    }
    expect(await first).toBeNull();
    expect(await second).toBeNull();
    expect(map.camera().zoom).toBe(18);
    expect(map.camera().center).toEqual({ lng: 102.8, lat: 24.9 });
    mapStore.update((s) => ({ ...s, map: null }));
  });

  // The user moves the map while it draws the framing (the overlay ended by another part).
  test.each([
    ['before the picture: framed again, then back to the user\'s camera', 1, [18.5, 18.5, 15], 15],
    ['each time: given up, the user\'s camera left', 3, [18.5, 18.5, 18.5], 15],
  ])('a map moved while it draws %s', async (_name, moves, jumps, end) => {
    const map = fakeMap();
    mapStore.update((s) => ({ ...s, map: map as never }));
    const capture = MapExporter.getInstance().exportCurrentArea(parcel as never);
    expect(MapExporter.getInstance().busy).toBe(true);
    for (let i = 0, moved = 0; i < 20; i++) {
      await new Promise((r) => setTimeout(r, 0));
      for (const go of map.idle.splice(0)) {
        if (moved++ < moves) map.userMove();
        go();
      }
    }
    expect(await capture).toBeNull();
    expect(MapExporter.getInstance().busy).toBe(false);
    expect(map.jumps).toEqual(jumps);
    expect(map.camera()).toEqual({ center: { lng: 103, lat: 25 }, zoom: end });
    mapStore.update((s) => ({ ...s, map: null }));
  });
});
