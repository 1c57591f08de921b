// What the result documents read of the committed drawing. The drawing manager may
// offer these itself; where it does not (yet), they are computed from its features.
import type { Feature, FeatureCollection, Polygon, Position } from 'geojson';
import { DrawManager } from '../drawing/drawManager';

export interface DrawingSource {
  getDrawFeatures(): FeatureCollection | null;
  hasSinglePolygon?(): boolean;
  getCurrentFeature?(): Feature | null;
}

export const drawManager = (): DrawingSource => DrawManager.getInstance() as unknown as DrawingSource;

/** The first committed feature; null without the drawing. */
export function currentFeature(dm: DrawingSource = drawManager()): Feature | null {
  if (typeof dm.getCurrentFeature === 'function') return dm.getCurrentFeature();
  return dm.getDrawFeatures()?.features[0] ?? null;
}

/** The outer ring of a Polygon, or the positions of a LineString, current feature. */
export function currentFeatureCoordinates(dm: DrawingSource = drawManager()): Position[] | null {
  const geometry = currentFeature(dm)?.geometry;
  if (geometry?.type === 'Polygon') return geometry.coordinates[0] ?? null;
  if (geometry?.type === 'LineString') return geometry.coordinates;
  return null;
}

/** Exactly one committed feature is a polygon. */
export function hasSinglePolygon(dm: DrawingSource = drawManager()): boolean {
  if (typeof dm.hasSinglePolygon === 'function') return dm.hasSinglePolygon();
  const features = dm.getDrawFeatures()?.features ?? [];
  return features.filter((f) => f.geometry?.type === 'Polygon' || f.geometry?.type === 'MultiPolygon').length === 1;
}

/** The parcel polygon of the drawing (the first Polygon feature), holes included. */
export function parcelPolygon(dm: DrawingSource = drawManager()): Feature<Polygon> | null {
  const found = dm.getDrawFeatures()?.features.find((f) => f.geometry?.type === 'Polygon');
  return (found as Feature<Polygon> | undefined) ?? null;
}
