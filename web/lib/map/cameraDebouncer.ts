// Lets one map follow a zoom or bearing that another part (or the other map)
// wrote, after the writes have settled.
export interface CameraMap {
  zoomTo(zoom: number, options?: { duration?: number }): unknown;
  rotateTo(bearing: number, options?: { duration?: number }): unknown;
}

export const ZOOM_SETTLE_MS = 1500;
export const ROTATION_SETTLE_MS = 1000;

export class CameraDebouncer {
  private zoomTimer: ReturnType<typeof setTimeout> | null = null;
  private rotationTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private map: CameraMap | null) {}

  handleZoomChange(zoom: number | null | undefined): void {
    if (!this.map || zoom === null || zoom === undefined || Number.isNaN(zoom)) return;
    if (this.zoomTimer) clearTimeout(this.zoomTimer);
    this.zoomTimer = setTimeout(() => {
      this.zoomTimer = null;
      this.map?.zoomTo(zoom, { duration: 1000 });
    }, ZOOM_SETTLE_MS);
  }

  handleRotationChange(bearing: number | null | undefined): void {
    if (!this.map || bearing === null || bearing === undefined || Number.isNaN(bearing)) return;
    if (this.rotationTimer) clearTimeout(this.rotationTimer);
    this.rotationTimer = setTimeout(() => {
      this.rotationTimer = null;
      this.map?.rotateTo(bearing, { duration: 500 });
    }, ROTATION_SETTLE_MS);
  }

  destroy(): void {
    if (this.zoomTimer) clearTimeout(this.zoomTimer);
    if (this.rotationTimer) clearTimeout(this.rotationTimer);
    this.zoomTimer = this.rotationTimer = null;
    this.map = null;
  }
}
