import { describe, expect, it, vi } from 'vitest';
import { deletePoint, finishDrag, insertPoint, reorderAlongOutline } from './boundaryEditing';
import { type BoundaryPoint, generateBoundaryPoints } from './boundaryPoints';
import { at, polygonAt, rectangle, ringAt } from './testing/metres';

const outline = rectangle(200, 150);
const cw = ringAt(outline);
const ccw = [...cw].reverse();
// J1 north-west, J2 north-east, J3 south-east, J4 south-west.
const corners = () => generateBoundaryPoints(polygonAt(outline));
const summary = (points: BoundaryPoint[]) => points.map((p) => [p.properties.markNumber, p.properties.id]);

function dragged(points: BoundaryPoint[], index: number, to: number[]): BoundaryPoint[] {
  return points.map((p, i) =>
    i === index ? { ...p, geometry: { type: 'Point', coordinates: at(to) }, properties: { ...p.properties, originalLocation: p.geometry.coordinates } } : p,
  );
}

describe('after a drag', () => {
  it.each([
    ['a clockwise outline', cw],
    ['a counter-clockwise outline, still numbered clockwise', ccw],
  ])('dragging J3 along %s past J4 swaps their numbers', (_name, ring) => {
    const end = finishDrag(dragged(corners(), 2, [0, 30]), 'boundary-2', ring);
    expect(end.kind).toBe('reorder');
    expect(summary((end as { points: BoundaryPoint[] }).points)).toEqual([
      ['J1', 'boundary-0'],
      ['J2', 'boundary-1'],
      ['J3', 'boundary-3'],
      ['J4', 'boundary-2'],
    ]);
  });

  it('a 0.5 m drag puts the point back and renumbers nothing', () => {
    const points = dragged(corners(), 2, [200, 0.5]);
    const end = finishDrag(points, 'boundary-2', cw);
    expect(end.kind).toBe('restore');
    const restored = (end as { points: BoundaryPoint[] }).points;
    expect(restored[2].geometry.coordinates).toEqual(corners()[2].geometry.coordinates);
    expect(summary(restored)).toEqual(summary(corners()));
  });

  it('a drag without a remembered start just ends', () => expect(finishDrag(corners(), 'boundary-2', cw)).toEqual({ kind: 'none' }));
});

describe('inserting a point', () => {
  it('between J2 and J3 makes it J3 and shifts the later numbers', () => {
    const points = insertPoint(corners(), at([200, 75]));
    expect(summary(points)).toEqual([
      ['J1', 'boundary-0'],
      ['J2', 'boundary-1'],
      ['J3', 'boundary-5'],
      ['J4', 'boundary-2'],
      ['J5', 'boundary-3'],
    ]);
    expect(points[2].properties).toMatchObject({ isNew: true, markType: 'none', lineType: 'road', position: 'middle', otherDescription: '' });
  });

  it('between the last point and J1 closes the ring', () => {
    expect(insertPoint(corners(), at([0, 75])).at(-1)?.properties.id).toBe('boundary-5');
  });

  it('after a deletion gets an id no other point has', () => {
    const fewer = deletePoint(insertPoint(corners(), at([200, 75])), 'boundary-0')!;
    const ids = insertPoint(fewer, at([100, 150])).map((p) => p.properties.id);
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe('deleting a point', () => {
  it('renumbers the rest', () => {
    expect(summary(deletePoint(corners(), 'boundary-1')!)).toEqual([
      ['J1', 'boundary-0'],
      ['J2', 'boundary-2'],
      ['J3', 'boundary-3'],
    ]);
  });

  it('is refused with three points left', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(deletePoint(corners().slice(0, 3), 'boundary-0')).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('至少需要保留3个界址点');
  });
});

describe('reordering', () => {
  it('keeps a clockwise list as generated', () => expect(summary(reorderAlongOutline(corners(), ccw))).toEqual(summary(corners())));
});
