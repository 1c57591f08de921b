// What the drawing tools share: the map's canvas while capturing, pointer listeners
// that are always removed again, and pointer positions as map positions. One Pointer
// Events path serves mouse, pen and touch alike.
import type { Feature, Position } from 'geojson';
import { INVALID_EDIT_MESSAGE } from './outlineEdits';
import { type DrawManager, type DrawMap, type DrawMode, getInstance } from './drawManager';
import { toast } from '../webshell/toast';

/** Haversine distance in metres on a sphere of radius 6,371,000 m (the tools' spacing). */
export function strokeDistance(a: Position, b: Position): number {
  const R = 6371000;
  const rad = Math.PI / 180;
  const dLat = (b[1] - a[1]) * rad;
  const dLon = (b[0] - a[0]) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a[1] * rad) * Math.cos(b[1] * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * R * Math.asin(Math.min(1, Math.sqrt(h)));
}

export const pointFeature = (p: Position): Feature => ({ type: 'Feature', properties: {}, geometry: { type: 'Point', coordinates: p } });
export const lineFeature = (ps: Position[]): Feature => ({ type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: ps } });
export const ringFeature = (ring: Position[]): Feature => ({ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [ring] } });

export function refuseBrokenShape(): void {
  toast.error(INVALID_EDIT_MESSAGE);
}

export interface ScreenPoint {
  x: number;
  y: number;
}

export abstract class CaptureTool {
  readonly manager: DrawManager = getInstance();
  points: Position[] = [];
  canvas: HTMLElement | null = null;
  protected abstract readonly mode: DrawMode;
  private listeners: [string, EventListener][] = [];
  private savedTouchAction = '';

  protected get map(): DrawMap | null {
    return this.manager.map;
  }

  /** Begins a capture; an earlier capture of this tool ends first. */
  start(): void {
    const map = this.map;
    if (!map) return;
    this.cleanup();
    this.manager.initDrawingSource();
    this.manager.drawing = true;
    this.manager.currentMode = this.mode;
    this.manager.lockMap();
    this.begin(map);
  }

  protected abstract begin(map: DrawMap): void;

  protected listen(canvas: HTMLElement, handlers: Record<string, (e: PointerEvent) => void>): void {
    this.canvas = canvas;
    // The browser must leave a finger's moves to the tool instead of scrolling.
    this.savedTouchAction = canvas.style.touchAction;
    canvas.style.touchAction = 'none';
    for (const [type, handler] of Object.entries(handlers)) {
      const listener = handler as EventListener;
      canvas.addEventListener(type, listener);
      this.listeners.push([type, listener]);
    }
  }

  protected screenPoint(e: PointerEvent): ScreenPoint {
    const rect = this.canvas?.getBoundingClientRect();
    return { x: e.clientX - (rect?.left ?? 0), y: e.clientY - (rect?.top ?? 0) };
  }

  protected toMap(point: ScreenPoint): Position | null {
    const at = this.map?.unproject?.([point.x, point.y]);
    return at ? [at.lng, at.lat] : null;
  }

  cleanup(): void {
    if (this.canvas) {
      for (const [type, listener] of this.listeners) this.canvas.removeEventListener(type, listener);
      this.canvas.style.touchAction = this.savedTouchAction;
    }
    this.listeners = [];
    this.canvas = null;
    this.points = [];
    this.stop();
    this.manager.cleanup();
  }

  /** The tool's own timers and watches. */
  protected stop(): void {}
}

export const mapCanvas = (map: DrawMap): HTMLElement | null => map.getCanvas?.() ?? null;
