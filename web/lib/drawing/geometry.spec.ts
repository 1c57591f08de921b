import { describe, expect, it } from 'vitest';
import { clockwise, differenceOf, intersectionOf, isClockwise, isValidShape, partsOf, polygonOf, polygonProblem, unionOf } from './geometry';
import { polygonAt, rectangle, ringAt } from './testing/metres';

const square = rectangle(100, 100);
const bowTie = [[0, 0], [100, 100], [100, 0], [0, 100], [0, 0]];

describe('the validity check', () => {
  it.each([
    ['a square', [square], null],
    ['a square with a hole', [square, rectangle(20, 20, 10, 10)], null],
    ['a square with two separate holes', [square, rectangle(20, 20, 10, 10), rectangle(20, 20, 50, 50)], null],
    ['a bow-tie', [bowTie], 'a ring crosses itself'],
    ['a hole that is a bow-tie', [square, [[10, 10], [30, 30], [30, 10], [10, 30], [10, 10]]], 'a ring crosses itself'],
    ['an open ring', [[[0, 0], [0, 10], [10, 10], [10, 0]]], 'a ring is not closed'],
    ['three positions', [[[0, 0], [0, 10], [0, 0]]], 'a ring has fewer than 4 positions'],
    ['a hole outside the outline', [square, rectangle(20, 20, 150, 10)], 'a hole is not strictly inside the outer ring'],
    ['a hole crossing the outline', [square, rectangle(20, 20, 90, 10)], 'a hole is not strictly inside the outer ring'],
    ['a hole touching the outline', [square, rectangle(20, 20, 80, 10)], 'a hole is not strictly inside the outer ring'],
    ['overlapping holes', [square, rectangle(20, 20, 10, 10), rectangle(20, 20, 20, 20)], 'two holes overlap or touch'],
    ['a hole inside a hole', [square, rectangle(60, 60, 10, 10), rectangle(10, 10, 20, 20)], 'two holes overlap or touch'],
    ['holes sharing an edge', [square, rectangle(20, 20, 10, 10), rectangle(20, 20, 30, 10)], 'two holes overlap or touch'],
  ])('%s', (_name, rings, problem) => expect(polygonProblem((rings as number[][][]).map(ringAt))).toBe(problem));

  it('rejects positions that are not pairs of numbers', () => {
    expect(polygonProblem([[[0, 0], [0, NaN], [1, 1], [0, 0]]])).toBe('a ring has a position that is not a pair of numbers');
  });

  it.each([
    ['a Polygon', polygonAt(square), true],
    ['a MultiPolygon of valid parts', { type: 'Feature', properties: {}, geometry: { type: 'MultiPolygon', coordinates: [polygonAt(square).geometry.coordinates] } }, true],
    ['a MultiPolygon with a bow-tie', { type: 'Feature', properties: {}, geometry: { type: 'MultiPolygon', coordinates: [polygonAt(bowTie).geometry.coordinates] } }, false],
    ['a LineString', { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: ringAt(square) } }, false],
    ['nothing', null, false],
  ])('%s: %s', (_name, shape, valid) => expect(isValidShape(shape as never)).toBe(valid));
});

describe('ring orientation', () => {
  it('reads the drawing direction and reverses counter-clockwise rings only', () => {
    const cw = ringAt(square);
    const ccw = [...cw].reverse();
    expect([isClockwise(cw), isClockwise(ccw)]).toEqual([true, false]);
    expect(clockwise(ccw)).toEqual(cw);
    expect(clockwise(cw)).toBe(cw);
  });
});

describe('the polygon operations take two shapes', () => {
  const a = polygonAt(rectangle(100, 100));
  const b = polygonAt(rectangle(100, 100, 50, 0));
  it.each([
    ['union', () => unionOf(a, b), 1],
    ['difference', () => differenceOf(a, b), 1],
    ['intersection', () => intersectionOf(a, b), 1],
  ])('%s', (_name, run, parts) => {
    const result = run();
    expect(partsOf(result)).toHaveLength(parts);
    expect(isValidShape(result)).toBe(true);
  });

  it('an empty result is null', () => {
    expect(intersectionOf(a, polygonAt(rectangle(10, 10, 500, 500)))).toBeNull();
    expect(differenceOf(a, polygonAt(rectangle(200, 200, -50, -50)))).toBeNull();
  });

  it('builds a polygon with the given properties', () => expect(polygonOf([ringAt(square)], { a: 1 }).properties).toEqual({ a: 1 }));
});

