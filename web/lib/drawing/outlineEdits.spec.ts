import { area } from '@turf/turf';
import type { Feature, FeatureCollection, Polygon } from 'geojson';
import { describe, expect, it, vi } from 'vitest';
import { isClockwise, isValidShape } from './geometry';
import { type EditOutcome, INVALID_EDIT_MESSAGE, clipFeatureWithShp, eraseStroke, holeStroke } from './outlineEdits';
import { fixSelfIntersectingPolygon } from './ringRepair';
import { polygonAt, rectangle, ringAt } from './testing/metres';

const parcel = rectangle(100, 100);
const hole = rectangle(20, 20, 60, 60);
const otherHole = rectangle(20, 20, 20, 60);
const ccw = (ring: number[][]) => [...ring].reverse();
// A stroke is the pointer's track, open at its end.
const stroke = (ring: number[][]) => ringAt(ring).slice(0, -1);

function committed(outcome: EditOutcome): Polygon {
  expect(outcome.kind).toBe('commit');
  const feature = (outcome as { feature: Feature<Polygon> }).feature;
  expect(isValidShape(feature)).toBe(true);
  return feature.geometry;
}

const squareMetres = (g: Polygon) => Math.round(area(g));

describe('ring repair', () => {
  it('keeps the larger loop of a figure eight', () => {
    const eight = ringAt([[0, 0], [0, 10], [30, -20], [30, 40], [0, 0]]);
    const repaired = fixSelfIntersectingPolygon(eight);
    expect(repaired).toContainEqual(eight[2]);
    expect(repaired).toContainEqual(eight[3]);
    expect(repaired).not.toContainEqual(eight[1]);
    expect(area({ type: 'Polygon', coordinates: [repaired] })).toBeGreaterThan(700);
  });

  it.each([
    ['drops repeated positions', [[0, 0], [0, 10], [0, 10], [10, 10], [10, 0], [0, 0]], [[0, 0], [0, 10], [10, 10], [10, 0], [0, 0]]],
    ['closes an open ring', [[0, 0], [0, 10], [10, 10], [10, 0]], [[0, 0], [0, 10], [10, 10], [10, 0], [0, 0]]],
  ])('%s', (_name, ring, repaired) => expect(fixSelfIntersectingPolygon(ringAt(ring))).toEqual(ringAt(repaired)));

  it.each([
    ['too few positions', [[0, 0], [0, 10], [0, 0]], '点数不足以形成有效多边形'],
    ['a position that is not a pair of numbers', [[0, 0], [0, 10], [Number.NaN, 10], [10, 0], [0, 0]], '存在无效坐标'],
  ])('returns the ring unchanged for %s', (_name, ring, warning) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const input = ring as number[][];
    expect(fixSelfIntersectingPolygon(input)).toBe(input);
    expect(console.warn).toHaveBeenCalledWith(warning);
  });
});

describe('a hole stroke', () => {
  const withHole = polygonAt(parcel, hole);

  it('inside the parcel, away from the holes, is added as a clockwise hole', () => {
    const g = committed(holeStroke(withHole, stroke(ccw(rectangle(20, 20, 20, 20)))));
    expect(g.coordinates).toHaveLength(3);
    expect(g.coordinates.slice(0, 2)).toEqual(withHole.geometry.coordinates);
    expect(isClockwise(g.coordinates[2])).toBe(true);
  });

  it('across the outline extends the parcel and keeps the holes', () => {
    const g = committed(holeStroke(withHole, stroke(rectangle(50, 20, 80, 30))));
    expect(isClockwise(g.coordinates[0])).toBe(true);
    expect(g.coordinates[1]).toEqual(withHole.geometry.coordinates[1]);
    expect(squareMetres(g)).toBeCloseTo(10600 - 400, -1);
  });

  it('over an existing hole grows that hole only', () => {
    const g = committed(holeStroke(polygonAt(parcel, hole, otherHole), stroke(rectangle(20, 20, 70, 70))));
    expect(g.coordinates).toHaveLength(3);
    expect(g.coordinates[2]).toEqual(ringAt(otherHole));
    expect(isClockwise(g.coordinates[1])).toBe(true);
    expect(squareMetres({ type: 'Polygon', coordinates: [g.coordinates[1]] })).toBeCloseTo(700, -1);
  });

  it.each([
    ['covering the whole parcel', rectangle(120, 120, -10, -10), '完全包含原面，不进行任何操作'],
    ['outside the parcel', rectangle(20, 20, 200, 0), '笔画与面不相交'],
  ])('%s changes nothing', (_name, ring, reason) => expect(holeStroke(withHole, stroke(ring))).toEqual({ kind: 'unchanged', reason }));

  it.each([
    ['retraces an existing hole', rectangle(20, 20, 20, 20)],
    ['lies inside a hole', rectangle(4, 4, 28, 28)],
  ])('that %s changes nothing', (_name, ring) => {
    const current = polygonAt(parcel, rectangle(20, 20, 20, 20));
    expect(holeStroke(current, stroke(ring)).kind).toBe('unchanged');
  });

  describe('whose hole would meet the outline or another hole still commits a valid polygon', () => {
    it.each([
      ['a grown hole that breaks through the outline opens into a bay', polygonAt(parcel, hole), rectangle(50, 10, 70, 65), 0],
      ['a grown hole that reaches a second hole merges with it', polygonAt(parcel, hole, otherHole), rectangle(40, 10, 30, 65), 1],
      ['a new hole around an existing one replaces it', polygonAt(parcel, hole), rectangle(40, 40, 50, 50), 1],
    ])('%s', (_name, current, ring, holes) => {
      const g = committed(holeStroke(current, stroke(ring)));
      expect(g.coordinates).toHaveLength(1 + holes);
    });
  });

  it('that would split the parcel through a hole is refused, never committed broken', () => {
    expect(holeStroke(polygonAt(parcel, hole), stroke(rectangle(120, 10, -10, 65)))).toEqual({ kind: 'refused', reason: INVALID_EDIT_MESSAGE });
  });

  it('with no polygon yet (a MultiPolygon from storage) becomes the stroke polygon', () => {
    const multi: Feature = { type: 'Feature', properties: {}, geometry: { type: 'MultiPolygon', coordinates: [polygonAt(parcel).geometry.coordinates] } };
    const g = committed(holeStroke(multi, stroke(rectangle(10, 10))));
    expect(g.coordinates).toHaveLength(1);
  });

  it('with too few positions changes nothing', () => expect(holeStroke(withHole, ringAt([[1, 1], [2, 2]])).kind).toBe('unchanged'));
});

describe('an erase stroke', () => {
  it('across a corner cuts the corner away', () => {
    const g = committed(eraseStroke(polygonAt(parcel), stroke(rectangle(40, 40, 80, 80))));
    expect(squareMetres(g)).toBeCloseTo(9600, -1);
    expect(isClockwise(g.coordinates[0])).toBe(true);
  });

  it('splitting the parcel keeps the part holding more holes', () => {
    const g = committed(eraseStroke(polygonAt(parcel, hole), stroke(rectangle(10, 120, 45, -10))));
    expect(g.coordinates).toHaveLength(2);
    expect(squareMetres(g)).toBeCloseTo(4500 - 400, -1);
  });

  it('splitting the parcel without holes keeps one part', () => {
    expect(squareMetres(committed(eraseStroke(polygonAt(parcel), stroke(rectangle(10, 120, 45, -10)))))).toBeCloseTo(4500, -1);
  });

  it('entirely inside the parcel leaves its shape as it was, and still commits', () => {
    const g = committed(eraseStroke(polygonAt(parcel), stroke(rectangle(10, 10, 40, 40))));
    expect(g.coordinates).toHaveLength(1);
    expect(squareMetres(g)).toBeCloseTo(10000, -1);
  });

  it('through a hole and the outline opens the hole into the new edge', () => {
    const g = committed(eraseStroke(polygonAt(parcel, hole), stroke(rectangle(50, 10, 70, 65))));
    expect(g.coordinates).toHaveLength(1);
  });

  it.each([
    ['covering the parcel', polygonAt(parcel), rectangle(120, 120, -10, -10), '完全相交，取消擦除操作'],
    ['on a drawing that is not a polygon', { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: ringAt(parcel) } }, rectangle(10, 10), '当前图形不是多边形'],
  ])('%s changes nothing', (_name, current, ring, reason) => expect(eraseStroke(current as Feature, stroke(ring))).toEqual({ kind: 'unchanged', reason }));
});

describe('the clip to the sub-compartments', () => {
  const layer = (...rings: number[][][]): FeatureCollection => ({ type: 'FeatureCollection', features: rings.map((r) => polygonAt(r)) });
  const quiet = () => {};
  const tall = { ...polygonAt(rectangle(100, 200)), properties: { name: 'parcel' } };

  it('across two sub-compartments sharing an edge gives one polygon without that edge', () => {
    const shp = { 小班: layer(rectangle(100, 200, -50, -50), rectangle(100, 200, 50, -50)) };
    const outcome = clipFeatureWithShp(tall, shp, quiet);
    const g = committed(outcome);
    expect(g.coordinates).toHaveLength(1);
    expect(squareMetres(g)).toBeCloseTo(15000, -1);
    expect((outcome as { feature: Feature }).feature.properties).toEqual({ name: 'parcel' });
  });

  it('keeps the largest part when the sub-compartments cut the parcel in two', () => {
    const g = committed(clipFeatureWithShp(tall, { a: layer(rectangle(100, 50, 0, 0)), b: layer(rectangle(100, 80, 0, 110)) }, quiet));
    expect(squareMetres(g)).toBeCloseTo(8000, -1);
  });

  it.each([
    ['no shapefile loaded', {}, '❌ 没有SHP数据可用于裁剪'],
    ['sub-compartments far away', { a: layer(rectangle(50, 50, 1000, 0)) }, '❌ 没有找到与当前要素重叠的SHP要素，无法裁剪'],
    ['sub-compartments nearby that do not meet it', { a: layer(rectangle(50, 50, 150, 0)) }, '⚠️ 当前要素与SHP要素没有交集，无法裁剪'],
  ])('%s leaves the drawing unchanged', (_name, layers, reason) => expect(clipFeatureWithShp(tall, layers, quiet)).toEqual({ kind: 'unchanged', reason }));

  it('a drawing that is not a polygon is not clipped', () => {
    const line: Feature = { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: ringAt(parcel) } };
    expect(clipFeatureWithShp(line, { a: layer(parcel) }, quiet).kind).toBe('unchanged');
  });

  it('the refusal message is the one the map shows', () => expect(INVALID_EDIT_MESSAGE).toBe('编辑结果不是有效的面，已取消'));
});
