// A map for the drawing tools under jsdom: the fake map's sources and layers, a
// canvas, gesture toggles, and one screen pixel per metre east and south of ORIGIN.
import type { Position } from 'geojson';
import { FakeMap } from '../../map/testing/fakeMap';
import { mapStore } from '../../map/stores';
import { at } from './metres';

class FakeToggle {
  constructor(public enabled = true) {}
  isEnabled = () => this.enabled;
  enable = () => void (this.enabled = true);
  disable = () => void (this.enabled = false);
}

export class FakeDrawMap extends FakeMap {
  canvas = document.createElement('canvas');
  dragPan = new FakeToggle();
  boxZoom = new FakeToggle();
  scrollZoom = new FakeToggle();
  doubleClickZoom = new FakeToggle();

  getCanvas() {
    return this.canvas;
  }

  unproject([x, y]: [number, number]) {
    const [lng, lat] = at([x, -y]);
    return { lng, lat };
  }

  data(id: string): { features: { geometry: { type: string; coordinates: unknown }; properties: Record<string, unknown> }[] } {
    return this.getSource(id)?._data as never;
  }
}

/** A map in `mapStore` with the committed-drawing source "draw". */
export function drawMapInStore(): FakeDrawMap {
  const map = new FakeDrawMap();
  map.addSource('draw', { type: 'geojson', data: { type: 'FeatureCollection', features: [] } });
  mapStore.update((s) => ({ ...s, map, currentTool: null }));
  return map;
}

let pointerIds = 1;
/** Fires pointer events on the canvas; positions are screen pixels (= metres). */
export function pointer(map: FakeDrawMap, pointerType: 'mouse' | 'touch' = 'mouse') {
  const id = pointerIds++;
  const fire = (type: string, [x, y]: number[]) => {
    const e = new MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true });
    Object.assign(e, { pointerId: id, pointerType });
    map.canvas.dispatchEvent(e);
  };
  return {
    down: (p: number[]) => fire('pointerdown', p),
    move: (p: number[]) => fire('pointermove', p),
    up: (p: number[]) => fire('pointerup', p),
    cancel: (p: number[]) => fire('pointercancel', p),
    tap(p: number[]) {
      fire('pointerdown', p);
      fire('pointerup', p);
    },
  };
}

/** Screen pixels as map positions, for comparing with committed rings. */
export const screenToMap = (ps: number[][]): Position[] => ps.map(([x, y]) => at([x, -y]));
