// A drawing manager and a map for the boundary-point editor under jsdom: the committed
// drawing, the commits with their notify flag, the map lock, and a screen of 0.5 m per
// pixel around the fixtures' origin, so pixel radii mean what they do at zoom 18.
import type { Feature } from 'geojson';
import type { BoundaryPoint } from '../boundaryPoints';
import type { EditorMap, PointEditHost } from '../boundaryPointEditor';
import { at, ORIGIN } from './metres';

const METRES_PER_PIXEL = 0.5;
const [eastPerMetre, northPerMetre] = ((p) => [p[0] - ORIGIN[0], p[1] - ORIGIN[1]])(at([1, 1]));

export class FakeEditorMap implements EditorMap {
  canvas = document.createElement('div');

  constructor() {
    document.body.appendChild(this.canvas);
  }

  getCanvas() {
    return this.canvas;
  }

  project([lng, lat]: [number, number]) {
    return { x: (lng - ORIGIN[0]) / eastPerMetre / METRES_PER_PIXEL, y: -(lat - ORIGIN[1]) / northPerMetre / METRES_PER_PIXEL };
  }

  unproject([x, y]: [number, number]) {
    return { lng: ORIGIN[0] + x * METRES_PER_PIXEL * eastPerMetre, lat: ORIGIN[1] - y * METRES_PER_PIXEL * northPerMetre };
  }

  /** The screen position of a place given in metres east and north of the origin. */
  pixel(metres: number[]) {
    return this.project(at(metres) as [number, number]);
  }
}

export class FakeDrawHost implements PointEditHost {
  map: FakeEditorMap | null = new FakeEditorMap();
  features: Feature[] = [];
  commits: { points: BoundaryPoint[]; notify: boolean }[] = [];
  locked = false;

  constructor(current: Feature | null) {
    if (current) this.features = [current];
  }

  getCurrentFeature() {
    return this.features[0] ?? null;
  }

  getBoundaryFeature() {
    return this.features.filter((f) => f.properties && 'markNumber' in f.properties) as BoundaryPoint[];
  }

  updateBoundaryMark(points: BoundaryPoint[], notify = false) {
    this.features = [...this.features.slice(0, 1), ...structuredClone(points)];
    this.commits.push({ points, notify });
  }

  lockMap() {
    this.locked = true;
  }

  unlockMap() {
    this.locked = false;
  }

  notified() {
    return this.commits.filter((c) => c.notify);
  }
}

/** A pointer event as the canvas receives it (jsdom has no PointerEvent). */
export function pointer(type: string, x: number, y: number, pointerType = 'mouse', pointerId = 1): Event {
  const event = new MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, button: 0 });
  Object.defineProperties(event, { pointerId: { value: pointerId }, pointerType: { value: pointerType } });
  return event;
}
