import { describe, expect, test, vi } from 'vitest';
import type { Feature, FeatureCollection } from 'geojson';
import { boxCentreOf, ParcelImageService, roundScale } from './parcelImageService';
import { labelPositions, pointStyle } from './geoImage';
import { polygonAt } from '../../drawing/testing/metres';

const square = (side: number, holes: number[][][] = []): Feature =>
  polygonAt([[0, 0], [0, side], [side, side], [side, 0], [0, 0]], ...holes);
const drawingOf = (...features: Feature[]): FeatureCollection => ({ type: 'FeatureCollection', features });

function service(features: FeatureCollection | null, reply: Record<string, unknown> = {}) {
  const call = vi.fn(async (name: string, _args?: Record<string, unknown>) => {
    const r = reply[name];
    if (r instanceof Error) throw r;
    return r;
  });
  return { call, svc: new ParcelImageService({ drawing: () => ({ getDrawFeatures: () => features }), call: call as never }) };
}

describe('scale rounding', () => {
  test.each([
    [0, null],
    [1, 500],
    [499, 500],
    [500, 500],
    [501, 1000],
    [1234, 1500],
    [null, null],
    [Number.NaN, null],
    [-3, null],
    ['700', null],
  ])('reply %s gives %s', (reply, expected) => expect(roundScale(reply)).toBe(expected));
});

test('the area is that of a 100 m square in square metres, a 20 m hole taken out', () => {
  const hole = [[40, 40], [60, 40], [60, 60], [40, 60], [40, 40]];
  expect(service(drawingOf(square(100))).svc.calculateArea()).toBeCloseTo(10000, -1);
  expect(service(drawingOf(square(100, [hole]))).svc.calculateArea()).toBeCloseTo(9600, -1);
});

describe('the native figures', () => {
  test('the sheet number is asked for the rounded scale at the centre of the box', async () => {
    const { svc, call } = service(drawingOf(square(100)), { geometry_range_to_scale: 1234, coordinates_to_sheet_number_new: 'G48G001001' });
    const info = await svc.getParcelInfo(794, 1123, 10);
    expect(info?.scale).toBe(1500);
    expect(info?.sheetNumber).toBe('G48G001001');
    expect(info?.areaM2).toBeCloseTo(10000, -1);
    expect(call.mock.calls[0][1]).toMatchObject({ nWidth: 794, nHeight: 1123, nOffset: 10 });
    const sheet = call.mock.calls[1][1];
    const [lng, lat] = boxCentreOf((square(100).geometry as { coordinates: number[][][] }).coordinates[0]);
    expect(sheet).toEqual({ nScale: 1500, dLongitude: lng, dLatitude: lat });
  });

  test.each([
    ['a rejected scale', { geometry_range_to_scale: new Error('boom') }],
    ['a null scale', { geometry_range_to_scale: null }],
    ['a zero scale', { geometry_range_to_scale: 0 }],
    ['an empty sheet number', { geometry_range_to_scale: 600, coordinates_to_sheet_number_new: '' }],
    ['a rejected sheet number', { geometry_range_to_scale: 600, coordinates_to_sheet_number_new: new Error('x') }],
  ])('%s gives no parcel information', async (_name, reply) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await service(drawingOf(square(100)), reply).svc.getParcelInfo()).toBeNull();
  });

  test('without a drawing nothing is asked', async () => {
    const { svc, call } = service(null);
    expect(await svc.getParcelInfo()).toBeNull();
    expect(call).not.toHaveBeenCalled();
  });
});

describe('image constants', () => {
  test('the 794-pixel sheet uses 20 px labels, 5 px dots, 30 px distance', () => {
    expect(pointStyle(794)).toEqual({ fontSize: 20, radius: 5, labelDistance: 30 });
    expect(pointStyle(3000)).toEqual({ fontSize: 40, radius: 10, labelDistance: 60 });
  });

  test('labels of a clockwise square (canvas y down) lie outside it', () => {
    // Clockwise on screen: NW, NE, SE, SW.
    const square: [number, number][] = [[100, 100], [200, 100], [200, 200], [100, 200]];
    const labels = labelPositions(square, 30);
    labels.forEach(([x, y]) => expect(x < 100 || x > 200 || y < 100 || y > 200).toBe(true));
    expect(labels[0][0]).toBeCloseTo(100 - 30 / Math.SQRT2);
    expect(labels[0][1]).toBeCloseTo(100 - 30 / Math.SQRT2);
  });
});
