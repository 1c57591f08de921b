// Lets one map follow a zoom or bearing that another part (or the other map)
// wrote, after the writes have settled.
export interface CameraMap {
  zoomTo(zoom: number, options?: { duration?: number }): unknown;
  rotateTo(bearing: number, options?: { duration?: number }): unknown;
}

export const ZOOM_SETTLE_MS = 1500;
export const ROTATION_SETTLE_MS = 1000;

type Timer = ReturnType<typeof setTimeout>;

export class CameraDebouncer {
  private zoomTimer: Timer | null = null;
  private rotationTimer: Timer | null = null;

  constructor(private map: CameraMap | null) {}

  handleZoomChange(zoom: number | null | undefined): void {
    this.zoomTimer = this.schedule(this.zoomTimer, zoom, ZOOM_SETTLE_MS, (map, z) => map.zoomTo(z, { duration: 1000 }));
  }

  handleRotationChange(bearing: number | null | undefined): void {
    this.rotationTimer = this.schedule(this.rotationTimer, bearing, ROTATION_SETTLE_MS, (map, b) => map.rotateTo(b, { duration: 500 }));
  }

  // Restarts one timer; nothing happens without a map or without a value.
  private schedule(timer: Timer | null, value: number | null | undefined, delay: number, move: (map: CameraMap, value: number) => unknown): Timer | null {
    if (!this.map || value === null || value === undefined || Number.isNaN(value)) return timer;
    if (timer) clearTimeout(timer);
    return setTimeout(() => {
      if (this.map) move(this.map, value);
    }, delay);
  }

  destroy(): void {
    if (this.zoomTimer) clearTimeout(this.zoomTimer);
    if (this.rotationTimer) clearTimeout(this.rotationTimer);
    this.zoomTimer = this.rotationTimer = null;
    this.map = null;
  }
}
