// The design section's sheet: where the side texts go, which of them are kept when
// one changes, and the zoom and pan of the sheet.
import type { LocationMapNotes } from '../../workspace/proveData';

export type Side = 'top' | 'bottom' | 'left' | 'right';
export const SIDES: readonly Side[] = ['top', 'bottom', 'left', 'right'];

export interface SideText {
  id: Side;
  isVertical: boolean;
  position: { x: number; y: number };
  show: boolean;
  iseditor: boolean;
  text: string;
}

export function sidePositions(w: number, h: number): Record<Side, { x: number; y: number }> {
  return { top: { x: w / 2 - 60, y: 150 }, bottom: { x: w / 2 - 65, y: h - 150 }, left: { x: 10, y: h / 2 }, right: { x: w - 60, y: h / 2 } };
}

export const initialSideTexts = (): SideText[] =>
  SIDES.map((id) => ({ id, isVertical: id === 'left' || id === 'right', position: { x: 0, y: 0 }, show: true, iseditor: true, text: '' }));

export const notesOf = (items: SideText[]): LocationMapNotes =>
  Object.fromEntries(SIDES.map((side) => [side, items.find((i) => i.id === side)?.text ?? ''])) as unknown as LocationMapNotes;

export const sameNotes = (a: LocationMapNotes, b: LocationMapNotes): boolean => SIDES.every((s) => (a?.[s] ?? '') === (b?.[s] ?? ''));

/** The four texts as one comparable value. */
export const notesKey = (notes: LocationMapNotes | null | undefined): string => JSON.stringify(SIDES.map((s) => notes?.[s] ?? ''));

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
const inside = (r: Rect, c: Rect) => r.left >= c.left && r.top >= c.top && r.right <= c.right && r.bottom <= c.bottom;

/**
 * The notes to store after a side text changed: a label wholly inside the sheet keeps
 * its text, any other is stored empty; null when none lies inside (nothing is saved).
 */
export function notesToSave(items: SideText[], rectOf: (id: Side) => Rect | null, container: Rect): LocationMapNotes | null {
  let anyInside = false;
  const notes = { top: '', bottom: '', left: '', right: '' } as LocationMapNotes;
  for (const item of items) {
    const r = rectOf(item.id);
    if (r && inside(r, container)) {
      anyInside = true;
      notes[item.id] = item.text;
    }
  }
  return anyInside ? notes : null;
}

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const wheelZoom = (zoom: number, deltaY: number): number => clamp(zoom - 0.1 * Math.sign(deltaY), ZOOM_MIN, ZOOM_MAX);

export const clampPan = (offset: number, zoom: number): number => clamp(offset, -100 * zoom, 100 * zoom);

/** Zoom after a pinch from distance d0 at zoom z0 to distance d: shrinking is faster. */
export function pinchZoom(z0: number, d0: number, d: number): number {
  const r = d / d0;
  return clamp(z0 + (r - 1) * (r < 1 ? 0.5 : 0.1), ZOOM_MIN, ZOOM_MAX);
}

/** The offsets that keep the pinch midpoint m in place when the zoom goes from zoom to next. */
export function zoomAbout(m: { x: number; y: number }, offset: { x: number; y: number }, zoom: number, next: number) {
  const f = next / zoom;
  return { x: m.x - (m.x - offset.x) * f, y: m.y - (m.y - offset.y) * f };
}
