// The labels of 显示边长: each side of the committed parcel with its length, in the
// length unit and decimals of the map settings, placed at the side's middle.
import { length, lineString } from '@turf/turf';
import type { Feature, FeatureCollection, Point, Position } from 'geojson';
import type { MapSettingState } from './stores';

const KILOMETRE = 1000;

/** One label per side of every ring of a Polygon; none for anything else. */
export function sideLengthLabels(feature: Feature | null | undefined, unit: MapSettingState['lengthUnit']): FeatureCollection<Point> {
  const labels: Feature<Point>[] = [];
  if (feature?.geometry?.type === 'Polygon') {
    const perMetre = unit.mainUnit === '千米' ? 1 / KILOMETRE : 1;
    for (const ring of feature.geometry.coordinates) {
      for (let i = 0; i + 1 < ring.length; i++) labels.push(label(ring[i], ring[i + 1], perMetre, unit));
    }
  }
  return { type: 'FeatureCollection', features: labels };
}

function label(a: Position, b: Position, perMetre: number, unit: MapSettingState['lengthUnit']): Feature<Point> {
  const metres = length(lineString([a, b]), { units: 'meters' });
  const measurement = (metres * perMetre).toFixed(unit.subUnitDecimal) + unit.mainUnit;
  return { type: 'Feature', properties: { measurement, metres }, geometry: { type: 'Point', coordinates: [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2] } };
}
