// Small fixtures written in metres east and north of a point of the demo area.
import type { Feature, Polygon, Position } from 'geojson';

export const ORIGIN: Position = [102.8329, 24.8801];
const R = 6371008.8;
const DEG = Math.PI / 180;

export const at = ([x, y]: number[], origin: Position = ORIGIN): Position => [
  origin[0] + x / (R * Math.cos(origin[1] * DEG) * DEG),
  origin[1] + y / (R * DEG),
];

export const ringAt = (metres: number[][]): Position[] => metres.map((p) => at(p));

export const polygonAt = (...rings: number[][][]): Feature<Polygon> => ({
  type: 'Feature',
  properties: {},
  geometry: { type: 'Polygon', coordinates: rings.map(ringAt) },
});

/** A w × h rectangle with its south-west corner at (x, y), drawn clockwise from that corner. */
export const rectangle = (w: number, h: number, x = 0, y = 0): number[][] => [
  [x, y],
  [x, y + h],
  [x + w, y + h],
  [x + w, y],
  [x, y],
];
