import { describe, expect, it } from 'vitest';
import { newBoundaryPoint } from './boundaryPoints';
import { parcelBoundaryOf, prefillZoneRange, sideOfBearing } from './parcelBoundary';
import { at } from './testing/metres';

// Points at the given bearings, 50 m from the origin, numbered J1 … Jn in order.
const pointsAt = (bearings: number[]) =>
  bearings.map((b, i) => {
    const rad = (b * Math.PI) / 180;
    return newBoundaryPoint(at([50 * Math.sin(rad), 50 * Math.cos(rad)]), `boundary-${i}`, i);
  });

const twelve = pointsAt([330, 0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300]);
const empty = { north: '', east: '', south: '', west: '' };

describe('four sides of the boundary points', () => {
  it('the 12-point parcel', () => {
    expect(parcelBoundaryOf(twelve)).toEqual({
      north: { start: 'J1', end: 'J3', middle: '2-2' },
      east: { start: 'J4', end: 'J6', middle: '5-5' },
      south: { start: 'J7', end: 'J9', middle: '8-8' },
      west: { start: 'J10', end: 'J1', middle: '11-12' },
    });
  });

  it('reads the numbers, not the list order', () => {
    expect(parcelBoundaryOf([...twelve].reverse())).toEqual(parcelBoundaryOf(twelve));
  });

  it('J1 south-west of the centre still heads the north side', () => {
    const sides = parcelBoundaryOf(pointsAt([240, 0, 90, 180]));
    expect(sides?.north).toEqual({ start: 'J1', end: 'J2', middle: '' });
    expect(sides?.west).toEqual({});
  });

  it('a side without points is empty', () => expect(parcelBoundaryOf(pointsAt([330, 0, 90, 270]))?.south).toEqual({}));

  it.each([[[]], [pointsAt([0, 120, 240])], [null]])('fewer than four points give null (%#)', (points) => expect(parcelBoundaryOf(points)).toBeNull());

  it.each([
    [0, 'north'],
    [44.999, 'north'],
    [45, 'east'],
    [134.999, 'east'],
    [135, 'south'],
    [225, 'west'],
    [314.999, 'west'],
    [315, 'north'],
  ])('bearing %f lies on the %s side', (bearing, side) => expect(sideOfBearing(bearing)).toBe(side));
});

describe('the four-sides prefill', () => {
  const sides = parcelBoundaryOf(twelve);
  it.each([
    ['empty texts', empty, { north: 'J1-J3,', east: 'J4-J6,', south: 'J7-J9,', west: 'J10-J1,' }],
    ['a longer stored text stays', { ...empty, north: 'J1-J3,林地' }, { north: 'J1-J3,林地', east: 'J4-J6,', south: 'J7-J9,', west: 'J10-J1,' }],
    ['a shorter stored text is replaced', { ...empty, east: 'J4' }, { north: 'J1-J3,', east: 'J4-J6,', south: 'J7-J9,', west: 'J10-J1,' }],
  ])('%s', (_name, stored, expected) => expect(prefillZoneRange(stored, sides)).toEqual(expected));

  it('without sides the stored texts stay', () => expect(prefillZoneRange({ ...empty, west: '山' }, null)).toEqual({ ...empty, west: '山' }));

  it('a side without points keeps its stored text', () => {
    expect(prefillZoneRange({ ...empty, south: '路' }, parcelBoundaryOf(pointsAt([330, 0, 90, 270]))).south).toBe('路');
  });
});
