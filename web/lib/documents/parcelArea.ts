// The parcel's area in square metres, holes excluded, from the committed drawing.
import { area } from '@turf/turf';
import type { Feature, FeatureCollection, MultiPolygon, Polygon } from 'geojson';

export function parcelAreaM2(drawing: FeatureCollection | null | undefined): number {
  const parcel = (drawing?.features ?? []).find((f) => f.geometry?.type === 'Polygon' || f.geometry?.type === 'MultiPolygon');
  // Turf's area subtracts the inner rings.
  return parcel ? area(parcel as Feature<Polygon | MultiPolygon>) : 0;
}
