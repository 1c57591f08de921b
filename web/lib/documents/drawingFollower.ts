// The drawing-following result pages rebuild themselves from the committed drawing
// whenever it holds exactly one polygon.
import type { FeatureCollection } from 'geojson';
import { getInstance, type DrawManager } from '$lib/drawing/drawManager';

type Drawing = Pick<DrawManager, 'addOn' | 'getDrawFeatures'> & { hasSinglePolygon?: () => boolean };

export const LAYOUT_DELAY_MS = 100;

export function singlePolygonIn(drawing: FeatureCollection | null | undefined): boolean {
  const polygons = (drawing?.features ?? []).filter((f) => f.geometry?.type === 'Polygon' || f.geometry?.type === 'MultiPolygon');
  return polygons.length === 1;
}

export function hasSinglePolygon(manager: Drawing): boolean {
  return typeof manager.hasSinglePolygon === 'function' ? manager.hasSinglePolygon() : singlePolygonIn(manager.getDrawFeatures());
}

/**
 * Registers `rebuild` on onDrawingComplete and runs the check once at once. `rebuild`
 * runs 100 ms after a drawing with a single polygon, so the page is laid out by then.
 * The returned function stops it (the manager keeps the handler, so it turns inert).
 */
export function followDrawing(rebuild: () => void, manager: Drawing = getInstance()): () => void {
  let alive = true;
  const handler = () => {
    if (!alive || !hasSinglePolygon(manager)) return;
    setTimeout(() => {
      if (alive) rebuild();
    }, LAYOUT_DELAY_MS);
  };
  manager.addOn('onDrawingComplete', handler);
  handler();
  return () => {
    alive = false;
  };
}
