// 轨迹绘制: a track recorded from the device's position, a position every 2 m. It
// ends when the user finishes it (结束轨迹), which commits two positions or more.
import type { Position } from 'geojson';
import { CaptureTool, lineFeature, pointFeature, strokeDistance } from './captureTool';

export const MIN_TRACK_POSITIONS = 2;

export class LineString extends CaptureTool {
  protected readonly mode = 'lineString' as const;
  watchId: number | null = null;
  lastPosition: Position | null = null;
  isTracking = false;
  minDistance = 2;
  /** Told when tracking starts and ends, so the toolbar can offer 结束轨迹. */
  onTrackingChange: ((tracking: boolean) => void) | null = null;

  protected begin(): void {
    const geolocation = typeof navigator === 'undefined' ? undefined : navigator.geolocation;
    if (!geolocation) {
      console.log('Geolocation is not supported by this browser.');
      return;
    }
    this.setTracking(true);
    this.watchId = geolocation.watchPosition(
      (position) => this.record([position.coords.longitude, position.coords.latitude]),
      (error) => console.error('GPS Error:', error),
      { enableHighAccuracy: true, timeout: 5000, maximumAge: 0 },
    );
  }

  private record(p: Position): void {
    if (this.lastPosition && strokeDistance(this.lastPosition, p) < this.minDistance) return;
    this.points.push(p);
    this.lastPosition = p;
    const ps = this.points;
    this.manager.updateDrawingSource([
      ...(ps.length > 1 ? [lineFeature(ps)] : []),
      pointFeature(ps[0]),
      ...(ps.length > 1 ? [pointFeature(ps[ps.length - 1])] : []),
    ]);
  }

  /** Commits the track when it has two positions or more; ends tracking either way. */
  finish(): boolean {
    const track = [...this.points];
    const committed = track.length >= MIN_TRACK_POSITIONS;
    if (committed) void this.manager.finishDrawing([lineFeature(track)]);
    this.cleanup();
    return committed;
  }

  private setTracking(on: boolean): void {
    if (this.isTracking === on) return;
    this.isTracking = on;
    this.onTrackingChange?.(on);
  }

  protected override stop(): void {
    if (this.watchId !== null) navigator.geolocation?.clearWatch(this.watchId);
    this.watchId = null;
    this.lastPosition = null;
    this.setTracking(false);
  }
}
