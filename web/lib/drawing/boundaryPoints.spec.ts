import { lineString, pointToLineDistance } from '@turf/turf';
import type { Feature } from 'geojson';
import { describe, expect, it, vi } from 'vitest';
import { calculateAngle, firstPointIndex, generateBoundaryPoints, metresBetween, walkRing } from './boundaryPoints';
import { at, polygonAt, rectangle, ringAt } from './testing/metres';

const rect = rectangle(100, 60);
const fromSouthEast = [[100, 0], [0, 0], [0, 60], [100, 60], [100, 0]];
const loop = [[1, 35], [52, 34], [49, 42], [99, 34], [85, 81], [49, 42], [1, 35]];

// Positions back in metres, rounded to the centimetre, for readable expectations.
function inMetres(feature: Feature) {
  const o = at([0, 0]);
  const e = at([1, 0]);
  const n = at([0, 1]);
  return generateBoundaryPoints(feature).map((p) => {
    const [lon, lat] = p.geometry.coordinates;
    return [p.properties.markNumber, Math.round(((lon - o[0]) / (e[0] - o[0])) * 100) / 100, Math.round(((lat - o[1]) / (n[1] - o[1])) * 100) / 100];
  });
}

describe('generated boundary points', () => {
  it.each([
    ['100 × 60 from the south-west, clockwise', rect],
    ['100 × 60 from the south-west, counter-clockwise', [...rect].reverse()],
  ])('%s: four points, J1 6 m up the west side', (_name, ring) => {
    expect(inMetres(polygonAt(ring))).toEqual([
      ['J1', 0, 6],
      ['J2', 100, 60],
      ['J3', 100, 54],
      ['J4', 0, 0],
    ]);
  });

  it.each([
    ['clockwise', fromSouthEast],
    ['counter-clockwise', [...fromSouthEast].reverse()],
  ])('100 × 60 from the south-east, %s: five points with both southern corners', (_name, ring) => {
    const points = inMetres(polygonAt(ring));
    expect(points).toHaveLength(5);
    expect(points.map((p) => p[0])).toEqual(['J1', 'J2', 'J3', 'J4', 'J5']);
    // Which interpolated point wins on the short sides is left to floating-point noise.
    expect(points[0][1]).toBe(0);
    expect(points.slice(1).filter((p) => p[2] === 0 || p[2] === 60).map((p) => [p[1], p[2]])).toEqual([[100, 60], [100, 0], [0, 0]]);
  });

  it('200 × 150: one point per corner from the north-west, clockwise', () => {
    expect(inMetres(polygonAt(rectangle(200, 150)))).toEqual([
      ['J1', 0, 150],
      ['J2', 200, 150],
      ['J3', 200, 0],
      ['J4', 0, 0],
    ]);
  });

  it.each([
    ['a MultiPolygon', { type: 'Feature', properties: {}, geometry: { type: 'MultiPolygon', coordinates: [polygonAt(rect).geometry.coordinates] } }],
    ['a LineString', { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: ringAt(rect) } }],
  ])('%s yields no points', (_name, feature) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(generateBoundaryPoints(feature as Feature)).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('当前图形不是多边形');
  });

  it.each([null, { type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [ringAt([[0, 0], [0, 10]])] } }])(
    'a missing or too short outline yields no points (%#)',
    (feature) => expect(generateBoundaryPoints(feature as Feature | null)).toEqual([]),
  );

  it('a ring that passes through one position twice still ends, within m + 1 windows', () => {
    const ring = ringAt(loop);
    expect(walkRing(ring).length).toBeLessThanOrEqual(ring.length + 1);
    expect(generateBoundaryPoints(polygonAt(loop)).length).toBeGreaterThan(2);
  });

  describe.each([
    ['100 × 60', rect],
    ['100 × 60 from the south-east', fromSouthEast],
    ['200 × 150', rectangle(200, 150)],
    ['a pentagon with a short edge', [[0, 0], [0, 90], [3, 92], [120, 40], [70, -30], [0, 0]]],
    ['the loop fixture', loop],
  ])('%s', (_name, ring) => {
    const points = generateBoundaryPoints(polygonAt(ring));
    const line = lineString(ringAt(ring));

    it('puts every point on the outline', () => {
      for (const p of points) expect(pointToLineDistance(p.geometry.coordinates, line, { units: 'meters' })).toBeLessThan(0.01);
    });

    it('keeps points at least 1 m apart', () => {
      for (const [i, a] of points.entries()) {
        for (const b of points.slice(i + 1)) expect(metresBetween(a.geometry.coordinates, b.geometry.coordinates)).toBeGreaterThanOrEqual(1);
      }
    });

    it('numbers J1 … Jn with the default properties', () => {
      points.forEach((p, i) =>
        expect(p.properties).toEqual({ id: `boundary-${i}`, markNumber: `J${i + 1}`, markType: 'none', lineType: 'road', position: 'middle', otherDescription: '' }),
      );
    });
  });
});

describe('J1 among bearings from the centre', () => {
  it.each([
    [[300, 330], 1],
    [[330, 300], 1],
    [[315, 316], 0],
    [[10, 200, 120], 0],
    [[135, 136], 1],
    [[90, 180, 270, 0], 3],
  ])('%j -> %i', (bearings, index) => expect(firstPointIndex(bearings)).toBe(index));
});

describe('calculateAngle', () => {
  it.each([
    ['straight on', [0, -10], [0, 0], [0, 10], 0],
    ['a right angle', [0, -10], [0, 0], [10, 0], 90],
    ['a reversal', [0, -10], [0, 0], [0, -20], 180],
  ])('%s', (_name, a, b, c, degrees) => expect(calculateAngle(at(a as number[]), at(b as number[]), at(c as number[]))).toBeCloseTo(degrees as number, 3));
});
