// 规则多边形绘制: a polygon placed vertex by vertex. A tap (click or touch) fixes the
// rubber band and starts a new one; a press held 500 ms without moving, or a double
// tap, completes the polygon.
import type { Position } from 'geojson';
import { CaptureTool, lineFeature, pointFeature, refuseBrokenShape, ringFeature, type ScreenPoint } from './captureTool';
import type { DrawMap } from './drawManager';
import { polygonProblem } from './geometry';

export const LONG_PRESS_MS = 500;
export const TAP_SLOP_PX = 4;
export const DOUBLE_TAP_MS = 300;

interface Press {
  at: ScreenPoint;
  pointerId: number;
  moved: boolean;
}

const screenDistance = (a: ScreenPoint, b: ScreenPoint) => Math.hypot(a.x - b.x, a.y - b.y);

export class FreePolygon extends CaptureTool {
  protected readonly mode = 'free' as const;
  currentPoint: Position | null = null;
  activePointIndex = -1;
  longPressTimer: ReturnType<typeof setTimeout> | null = null;
  readonly longPressDuration = LONG_PRESS_MS;
  private press: Press | null = null;
  private lastTap: { at: ScreenPoint; time: number } | null = null;

  protected begin(map: DrawMap): void {
    const canvas = map.getCanvas?.();
    if (!canvas) return;
    this.listen(canvas, {
      pointerdown: (e) => this.onDown(e),
      pointermove: (e) => this.onMove(e),
      pointerup: (e) => this.onUp(e),
      pointercancel: () => this.cancelPress(),
    });
  }

  private onDown(e: PointerEvent): void {
    if (e.button > 0) return;
    const at = this.screenPoint(e);
    const p = this.toMap(at);
    if (!p) return;
    this.press = { at, pointerId: e.pointerId, moved: false };
    this.follow(p);
    this.clearTimer();
    if (this.points.length >= 3) {
      this.longPressTimer = setTimeout(() => {
        this.longPressTimer = null;
        this.press = null;
        this.lastTap = null;
        if (this.currentPoint) this.points[this.activePointIndex] = this.currentPoint;
        this.completeDrawing();
      }, this.longPressDuration);
    }
  }

  private onMove(e: PointerEvent): void {
    const at = this.screenPoint(e);
    const p = this.toMap(at);
    if (!p) return;
    if (this.press && screenDistance(at, this.press.at) > TAP_SLOP_PX) {
      this.press.moved = true;
      this.clearTimer();
    }
    this.follow(p);
  }

  private onUp(e: PointerEvent): void {
    const press = this.press;
    this.clearTimer();
    this.press = null;
    if (!press || press.moved || press.pointerId !== e.pointerId) return;
    const at = this.screenPoint(e);
    const p = this.toMap(at);
    if (p) this.tap(p, at, Date.now());
  }

  private cancelPress(): void {
    this.clearTimer();
    this.press = null;
  }

  private tap(p: Position, at: ScreenPoint, time: number): void {
    const last = this.lastTap;
    if (last && time - last.time < DOUBLE_TAP_MS && screenDistance(at, last.at) <= TAP_SLOP_PX) {
      // The first tap of the pair fixed the vertex; the rubber band it started goes.
      this.lastTap = null;
      if (this.activePointIndex >= 3) {
        this.points = this.points.slice(0, this.activePointIndex);
        this.activePointIndex = -1;
        this.completeDrawing();
      }
      return;
    }
    this.lastTap = { at, time };
    this.currentPoint = p;
    if (this.points.length === 0) {
      this.points = [p, p];
      this.activePointIndex = 1;
    } else {
      this.points[this.activePointIndex] = p;
      this.points.push(p);
      this.activePointIndex = this.points.length - 1;
    }
    this.preview();
  }

  private follow(p: Position): void {
    this.currentPoint = p;
    if (this.activePointIndex >= 0) this.points[this.activePointIndex] = p;
    this.preview();
  }

  private preview(): void {
    const entries = this.points;
    if (entries.length === 0) return;
    const shapes = entries.length >= 3 ? [ringFeature([...entries, entries[0]]), lineFeature([...entries, entries[0]])] : [lineFeature(entries)];
    this.manager.updateDrawingSource([...shapes, ...entries.map(pointFeature)]);
  }

  /** Commits the entries as a closed polygon; fewer than 3 do nothing. */
  completeDrawing(): void {
    // The same position twice in a row (a press on the last vertex) adds no corner.
    const entries = this.points.filter((p, i, all) => i === 0 || p[0] !== all[i - 1][0] || p[1] !== all[i - 1][1]);
    if (entries.length < 3) return;
    const ring = [...entries, entries[0]];
    if (polygonProblem([ring])) {
      refuseBrokenShape();
      this.cleanup();
      return;
    }
    void this.manager.finishDrawing([ringFeature(ring)]);
    this.cleanup();
  }

  private clearTimer(): void {
    if (this.longPressTimer) clearTimeout(this.longPressTimer);
    this.longPressTimer = null;
  }

  protected override stop(): void {
    this.clearTimer();
    this.press = null;
    this.lastTap = null;
    this.currentPoint = null;
    this.activePointIndex = -1;
  }
}
