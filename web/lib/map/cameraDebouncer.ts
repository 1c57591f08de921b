// Lets one map follow a zoom or bearing that another part (or the other map)
// wrote, after the writes have settled.
export interface CameraMap {
  zoomTo(zoom: number, options?: { duration?: number }, eventData?: FollowEventData): unknown;
  rotateTo(bearing: number, options?: { duration?: number }): unknown;
  getZoom?(): number;
  getBearing?(): number;
  isMoving?(): boolean;
  once?(type: 'moveend', listener: () => void): unknown;
}

export const ZOOM_SETTLE_MS = 1500;
export const ROTATION_SETTLE_MS = 1000;

/** Marks the zoom events of a follow. */
export interface FollowEventData {
  followed: true;
}
const FOLLOW: FollowEventData = { followed: true };

/**
 * A map's zoom handler that writes the zoom for the other map to follow, only when it
 * is news: not the steps of a follow (the other map would follow them back, and a step
 * after that map's newer value would win), nor a move that keeps the zoom (a flight
 * fires zoom events all the way), nor any move while the map is not `shown`. The map on
 * screen is the one the user zooms; the other one moves of itself only to fit a layer
 * both maps were given, and its steps, interleaved with the shown map's own fit, would
 * pull the shown map to wherever the hidden one's fit ended.
 */
export function zoomWriter(map: { getZoom(): number }, write: (zoom: number) => void, shown: () => boolean = () => true): (event?: unknown) => void {
  let last = map.getZoom();
  return (event) => {
    const zoom = map.getZoom();
    if (zoom === last) return;
    last = zoom;
    if ((event as Partial<FollowEventData> | null)?.followed !== true && shown()) write(zoom);
  };
}

/** Whether any of the element lies within the window: the section on screen (or coming in), not one moved aside. */
export function onScreen(element: Element): boolean {
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && box.right > 0 && box.bottom > 0 && box.left < window.innerWidth && box.top < window.innerHeight;
}

type Timer = ReturnType<typeof setTimeout>;

export class CameraDebouncer {
  private zoomTimer: Timer | null = null;
  private rotationTimer: Timer | null = null;
  private lastZoom: number | null | undefined = undefined;

  constructor(private map: CameraMap | null) {}

  // A zoom or bearing the map already has is its own, written back by its own events:
  // the map is where the last value asks, and a move to it would only cut short a move
  // under way (a fit to a layer's box, say). So the timer stops, as for any newer value.
  // The store hands the zoom again with every change of its other fields (a tool picked):
  // the value given last time is no news, and following it again would pull the map back
  // to a zoom it has left unwritten (moved while off screen).
  handleZoomChange(zoom: number | null | undefined): void {
    if (zoom === this.lastZoom) return;
    this.lastZoom = zoom;
    if (zoom != null && this.map?.getZoom?.() === zoom) this.zoomTimer = this.stop(this.zoomTimer);
    else this.zoomTimer = this.schedule(this.zoomTimer, zoom, ZOOM_SETTLE_MS, (map, z) => map.zoomTo(z, { duration: 1000 }, FOLLOW));
  }

  handleRotationChange(bearing: number | null | undefined): void {
    if (bearing != null && this.map?.getBearing?.() === bearing) this.rotationTimer = this.stop(this.rotationTimer);
    else this.rotationTimer = this.schedule(this.rotationTimer, bearing, ROTATION_SETTLE_MS, (map, b) => map.rotateTo(b, { duration: 500 }));
  }

  private stop(timer: Timer | null): null {
    if (timer) clearTimeout(timer);
    return null;
  }

  // Restarts one timer; nothing happens without a map or without a value. A move under way
  // (a fit to an imported layer, a drag) is never cut short: a new animation would stop it
  // where its last frame left it, far from where it was going when frames came late. The
  // follow waits for the move's end; a value of the map's own written meanwhile drops it.
  private schedule(timer: Timer | null, value: number | null | undefined, delay: number, move: (map: CameraMap, value: number) => unknown): Timer | null {
    if (!this.map || value === null || value === undefined || Number.isNaN(value)) return timer;
    if (timer) clearTimeout(timer);
    const pending: Timer = setTimeout(() => {
      const map = this.map;
      if (!map) return;
      if (!map.isMoving?.() || !map.once) return void move(map, value);
      map.once('moveend', () => {
        if (this.map === map && this.isPending(pending)) move(map, value);
      });
    }, delay);
    return pending;
  }

  private isPending(timer: Timer): boolean {
    return this.zoomTimer === timer || this.rotationTimer === timer;
  }

  destroy(): void {
    if (this.zoomTimer) clearTimeout(this.zoomTimer);
    if (this.rotationTimer) clearTimeout(this.rotationTimer);
    this.zoomTimer = this.rotationTimer = null;
    this.map = null;
  }
}
