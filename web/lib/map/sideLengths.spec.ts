import { describe, expect, it } from 'vitest';
import { polygonAt, rectangle } from '../drawing/testing/metres';
import { sideLengthLabels } from './sideLengths';
import { initialSettings } from './stores';

// Haversine on the sphere of mean radius, as the test's own reference.
function haversine([lon1, lat1]: number[], [lon2, lat2]: number[]): number {
  const rad = Math.PI / 180;
  const h = Math.sin(((lat2 - lat1) * rad) / 2) ** 2 + Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(((lon2 - lon1) * rad) / 2) ** 2;
  return 2 * 6371008.8 * Math.asin(Math.sqrt(h));
}

describe('sideLengthLabels', () => {
  const parcel = polygonAt(rectangle(100, 60), rectangle(20, 20, 10, 10));
  const unit = (mainUnit: '米' | '千米', subUnitDecimal: number) => ({ ...initialSettings().lengthUnit, mainUnit, subUnitDecimal });

  it.each([
    ['米', 2],
    ['千米', 4],
    ['米', 0],
  ] as const)('labels every side of every ring in %s with %i decimals, at its middle', (mainUnit, decimals) => {
    const labels = sideLengthLabels(parcel, unit(mainUnit, decimals)).features;
    const sides = parcel.geometry.coordinates.flatMap((ring) => ring.slice(1).map((b, i) => [ring[i], b]));
    expect(labels).toHaveLength(8);
    labels.forEach((label, i) => {
      const [a, b] = sides[i];
      const metres = haversine(a, b);
      expect(label.properties!.measurement).toBe((mainUnit === '千米' ? metres / 1000 : metres).toFixed(decimals) + mainUnit);
      expect(label.geometry.coordinates).toEqual([(a[0] + b[0]) / 2, (a[1] + b[1]) / 2]);
    });
    expect(Math.round(labels[0].properties!.metres)).toBe(60);
  });

  it('labels nothing without a polygon', () => {
    expect(sideLengthLabels(null, unit('米', 2)).features).toEqual([]);
    expect(sideLengthLabels({ type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [[0, 0], [1, 1]] } }, unit('米', 2)).features).toEqual([]);
  });
});
