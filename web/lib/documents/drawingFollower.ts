// The drawing-following result pages rebuild themselves from the committed drawing
// whenever it holds exactly one polygon.
import type { FeatureCollection } from 'geojson';
import type { BoundaryPoint } from '$lib/drawing/boundaryPoints';
import { getInstance, type DrawManager } from '$lib/drawing/drawManager';
import { readMapRecord } from '$lib/map/mapRecord';

type Drawing = Pick<DrawManager, 'addOn' | 'getDrawFeatures'> & { hasSinglePolygon?: () => boolean };

export const LAYOUT_DELAY_MS = 100;

export interface DrawingSnapshot {
  drawing: FeatureCollection;
  /** The features that carry a `markNumber`, in the order of the drawing. */
  points: BoundaryPoint[];
}

export function singlePolygonIn(drawing: FeatureCollection | null | undefined): boolean {
  const polygons = (drawing?.features ?? []).filter((f) => f.geometry?.type === 'Polygon' || f.geometry?.type === 'MultiPolygon');
  return polygons.length === 1;
}

export function hasSinglePolygon(manager: Drawing): boolean {
  return typeof manager.hasSinglePolygon === 'function' ? manager.hasSinglePolygon() : singlePolygonIn(manager.getDrawFeatures());
}

export const snapshotOf = (drawing: FeatureCollection): DrawingSnapshot => ({
  drawing,
  points: drawing.features.filter((f) => f.properties && 'markNumber' in f.properties) as BoundaryPoint[],
});

type ReadStored = (projectId: string) => Promise<FeatureCollection | null>;

const readStoredDrawing: ReadStored = async (projectId) => {
  const geoJson = (await readMapRecord(projectId))?.geoJson as Partial<FeatureCollection> | '' | undefined;
  return geoJson && Array.isArray(geoJson.features) ? { type: 'FeatureCollection', features: geoJson.features } : null;
};

/**
 * Registers `rebuild` on onDrawingComplete and runs the check once at once. `rebuild`
 * runs 100 ms after a drawing with a single polygon, so the page is laid out by then.
 * Without the layer-making map (a reviewer has no such section) there is no live
 * drawing: the page then reads the project's stored one. The returned function stops
 * it (the manager keeps the handler, so it turns inert).
 */
export function followDrawing(projectId: string, rebuild: (snapshot: DrawingSnapshot) => void, manager: Drawing = getInstance(), readStored: ReadStored = readStoredDrawing): () => void {
  let alive = true;
  const later = (drawing: FeatureCollection) =>
    setTimeout(() => {
      if (alive) rebuild(snapshotOf(structuredClone(drawing)));
    }, LAYOUT_DELAY_MS);
  const handler = () => {
    if (!alive) return;
    const live = manager.getDrawFeatures();
    if (live) {
      if (hasSinglePolygon(manager)) later(live);
      return;
    }
    void readStored(projectId).then(
      (stored) => {
        if (alive && !manager.getDrawFeatures() && stored && singlePolygonIn(stored)) later(stored);
      },
      (err) => console.error('读取宗地失败:', err),
    );
  };
  manager.addOn('onDrawingComplete', handler);
  handler();
  return () => {
    alive = false;
  };
}
