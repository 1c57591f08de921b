// 自由多边形绘制: one stroke traced with the pointer becomes the outline, its
// self-crossings repaired. The outline-editing tools reuse the stroke capture.
import type { Position } from 'geojson';
import { CaptureTool, lineFeature, pointFeature, refuseBrokenShape, ringFeature, strokeDistance } from './captureTool';
import type { DrawMap } from './drawManager';
import { polygonProblem } from './geometry';
import { fixSelfIntersectingPolygon } from './ringRepair';

export class FreehandPolygon extends CaptureTool {
  protected readonly mode = 'freehand' as const;
  isDrawing = false;
  lastPoint: Position | null = null;
  minDistance = 5;
  private strokeTaken = false;
  private pointerId: number | null = null;

  protected begin(map: DrawMap): void {
    const canvas = map.getCanvas?.();
    if (!canvas) return;
    this.strokeTaken = false;
    this.listen(canvas, {
      pointerdown: (e) => this.onDown(e),
      pointermove: (e) => this.onMove(e),
      pointerup: (e) => this.onUp(e),
      pointercancel: (e) => this.onUp(e),
    });
  }

  private onDown(e: PointerEvent): void {
    if (this.strokeTaken || e.button > 0) return;
    const p = this.toMap(this.screenPoint(e));
    if (!p) return;
    this.strokeTaken = true;
    this.isDrawing = true;
    this.pointerId = e.pointerId;
    this.points = [p];
    this.lastPoint = p;
    try {
      this.canvas?.setPointerCapture?.(e.pointerId);
    } catch {
      // A synthetic pointer cannot be captured; moves still reach the canvas.
    }
    this.preview();
  }

  private onMove(e: PointerEvent): void {
    if (!this.isDrawing || e.pointerId !== this.pointerId) return;
    const p = this.toMap(this.screenPoint(e));
    if (!p || !this.lastPoint || strokeDistance(this.lastPoint, p) < this.minDistance) return;
    this.points.push(p);
    this.lastPoint = p;
    this.preview();
  }

  private onUp(e: PointerEvent): void {
    if (!this.isDrawing || e.pointerId !== this.pointerId) return;
    this.isDrawing = false;
    if (this.points.length >= 3) {
      this.points.push(this.points[0]);
      void this.completeDrawing();
    } else {
      this.cleanup();
    }
  }

  private preview(): void {
    const ps = this.points;
    const shapes = ps.length >= 3 ? [ringFeature([...ps, ps[0]])] : [];
    const line = ps.length >= 2 ? [lineFeature(ps)] : [];
    const ends = [pointFeature(ps[0]), ...(ps.length > 1 ? [pointFeature(ps[ps.length - 1])] : [])];
    this.manager.updateDrawingSource([...shapes, ...line, ...ends]);
  }

  /** The stroke's positions, closed, at the end of a stroke. */
  async completeDrawing(): Promise<void> {
    try {
      const ring = fixSelfIntersectingPolygon(this.points);
      if (polygonProblem([ring])) refuseBrokenShape();
      else void this.manager.finishDrawing([ringFeature(ring)]);
    } catch (err) {
      console.error('完成绘制时出错:', err);
    } finally {
      this.cleanup();
    }
  }

  protected override stop(): void {
    this.isDrawing = false;
    this.lastPoint = null;
    this.pointerId = null;
  }
}
