// Placement and numbering of a parcel's boundary points (界址点) on its outline.
import { bearing as turfBearing, distance } from '@turf/turf';
import type { Feature, Point, Position } from 'geojson';
import { clockwise, type Ring } from './geometry';

export const WINDOW_LENGTH_M = 80;
export const MIN_CHORD_M = 4;
export const MIN_INTERPOLATION_EDGE_M = 2 * MIN_CHORD_M;
export const MERGE_DISTANCE_M = 1;
export const REFERENCE_BEARING = 315;

export type MarkType = 'steel' | 'concrete' | 'paint' | 'none' | 'other';
export type LineType = 'road' | 'ditch' | 'wall' | 'railing' | 'hedge' | 'ridge' | 'waterline' | 'soft';
export type LinePosition = 'inner' | 'middle' | 'outer';

export interface BoundaryPointProperties {
  id: string;
  markNumber: string;
  markType: MarkType | string;
  lineType: LineType | string;
  position: LinePosition | string;
  otherDescription: string;
  isNew?: boolean;
  originalLocation?: Position;
  [extra: string]: unknown;
}

export type BoundaryPoint = Feature<Point, BoundaryPointProperties>;

/** Great-circle distance in metres (haversine, Turf's mean Earth radius 6,371,008.8 m). */
export const metresBetween = (a: Position, b: Position): number => distance(a, b, { units: 'meters' });

/** Initial bearing from a to b in 0 … 360. */
export function bearingOf(a: Position, b: Position): number {
  const value = turfBearing(a, b);
  return value < 0 ? value + 360 : value;
}

/** The deflection at b: 0 for a straight continuation, up to 180 for a reversal. */
export function calculateAngle(a: Position, b: Position, c: Position): number {
  let d = Math.abs(bearingOf(b, a) - bearingOf(b, c));
  if (d > 180) d = 360 - d;
  return 180 - d;
}

export function newBoundaryPoint(position: Position, id: string, index: number): BoundaryPoint {
  return {
    type: 'Feature',
    geometry: { type: 'Point', coordinates: [position[0], position[1]] },
    properties: {
      id,
      markNumber: `J${index + 1}`,
      markType: 'none',
      lineType: 'road',
      position: 'middle',
      otherDescription: '',
    },
  };
}

const angularDistance = (bearing: number): number => {
  const d = Math.abs(bearing - REFERENCE_BEARING);
  return d > 180 ? 360 - d : d;
};

/** The index of J1 among bearings from the centre: closest to 315°, the later one on a tie. */
export function firstPointIndex(bearings: number[]): number {
  let best = -1;
  let bestDistance = Infinity;
  bearings.forEach((b, i) => {
    const d = angularDistance(b);
    if (d <= bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

export function boxCentre(positions: Position[]): Position {
  const lons = positions.map((p) => p[0]);
  const lats = positions.map((p) => p[1]);
  return [(Math.min(...lons) + Math.max(...lons)) / 2, (Math.min(...lats) + Math.max(...lats)) / 2];
}

/** Rotates the positions so that the one nearest the north-west of their box comes first. */
export function rotateToFirstPoint<T>(items: T[], positionOf: (item: T) => Position): T[] {
  if (items.length === 0) return [];
  const positions = items.map(positionOf);
  const centre = boxCentre(positions);
  const start = firstPointIndex(positions.map((p) => bearingOf(centre, p)));
  return [...items.slice(start), ...items.slice(0, start)];
}

interface Candidate {
  position: Position;
  score: number;
}

// One window of the walk: the best corner or interpolated point within about 80 m of u.
function bestCandidate(ring: Ring, u: number, b: number): Candidate | null {
  let best: Candidate | null = null;
  const offer = (position: Position, score: number) => {
    if (!best || score > best.score) best = { position, score };
  };
  for (let k = u + 1; k < b - 1; k++) {
    if (metresBetween(ring[k - 1], ring[k + 1]) >= MIN_CHORD_M) offer(ring[k], calculateAngle(ring[k - 1], ring[k], ring[k + 1]));
  }
  for (let k = u; k < b - 1; k++) {
    const [from, to] = [ring[k], ring[k + 1]];
    if (metresBetween(from, to) < MIN_INTERPOLATION_EDGE_M) continue;
    for (let f = 0.1; f < 0.9; f += 0.1) {
      const p: Position = [from[0] + (to[0] - from[0]) * f, from[1] + (to[1] - from[1]) * f];
      offer(p, calculateAngle(from, p, to));
    }
  }
  return best;
}

/** The raw positions picked along a clockwise closed ring, before merging. */
export function walkRing(ring: Ring): Position[] {
  const m = ring.length;
  const picked: Position[] = [ring[0]];
  let u = 0;
  let ends = 0;
  while (u < m - 1) {
    let b = u + 1;
    let run = 0;
    while (b < m && run + metresBetween(ring[b - 1], ring[b]) <= WINDOW_LENGTH_M) {
      run += metresBetween(ring[b - 1], ring[b]);
      b++;
    }
    if (b === m && ++ends > 1) break;
    const best = bestCandidate(ring, u, b) as Candidate | null;
    if (best) {
      picked.push(best.position);
      // Only positions after the current one: a ring through one position twice
      // would otherwise send the walk back to the first visit and never end.
      let at = -1;
      for (let j = u + 1; j < m; j++) {
        if (ring[j][0] === best.position[0] && ring[j][1] === best.position[1]) {
          at = j;
          break;
        }
      }
      u = at >= 0 ? at + 1 : Math.min(b - 1, m - 1);
    } else if (b < m) {
      picked.push(ring[b]);
      u = b;
    } else {
      break;
    }
  }
  return picked;
}

/** Drops every position less than 1 m from one already kept. */
export function mergeClose(positions: Position[]): Position[] {
  const kept: Position[] = [];
  for (const p of positions) {
    if (!kept.some((k) => metresBetween(k, p) < MERGE_DISTANCE_M)) kept.push(p);
  }
  return kept;
}

export const markNumberOf = (index: number): string => `J${index + 1}`;

/** The boundary points of a polygon feature, numbered clockwise from J1; [] for anything else. */
export function generateBoundaryPoints(feature: Feature | null | undefined): BoundaryPoint[] {
  const geometry = feature?.geometry;
  if (!geometry) return [];
  if (geometry.type !== 'Polygon') {
    console.warn('当前图形不是多边形');
    return [];
  }
  const outer = geometry.coordinates[0];
  if (!outer || outer.length < 3) return [];
  if (!outer[0]) {
    console.warn('无效的起始点');
    return [];
  }
  const kept = mergeClose(walkRing(clockwise(outer)));
  return rotateToFirstPoint(kept, (p) => p).map((p, i) => newBoundaryPoint(p, `boundary-${i}`, i));
}

export class BoundaryPointGenerator {
  private static instance: BoundaryPointGenerator | null = null;

  static getInstance(): BoundaryPointGenerator {
    BoundaryPointGenerator.instance ??= new BoundaryPointGenerator();
    return BoundaryPointGenerator.instance;
  }

  generateBoundaryPoints(feature: Feature | null | undefined): BoundaryPoint[] {
    return generateBoundaryPoints(feature);
  }

  calculateAngle(a: Position, b: Position, c: Position): number {
    return calculateAngle(a, b, c);
  }
}
