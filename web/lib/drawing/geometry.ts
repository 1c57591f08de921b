// Polygon operations and the validity check shared by the drawing and editing tools.
// Turf 7's union, difference and intersect take one FeatureCollection (the
// two-argument form throws), so every caller goes through the three wrappers here.
import {
  booleanPointInPolygon,
  difference as turfDifference,
  featureCollection,
  intersect as turfIntersect,
  kinks,
  lineIntersect,
  lineString,
  polygon,
  union as turfUnion,
} from '@turf/turf';
import type { Feature, MultiPolygon, Polygon, Position } from 'geojson';

export type Areal = Feature<Polygon | MultiPolygon>;
export type Ring = Position[];

export function unionOf(a: Areal, b: Areal): Areal | null {
  return turfUnion(featureCollection([a, b])) as Areal | null;
}

export function differenceOf(a: Areal, b: Areal): Areal | null {
  return turfDifference(featureCollection([a, b])) as Areal | null;
}

export function intersectionOf(a: Areal, b: Areal): Areal | null {
  return turfIntersect(featureCollection([a, b])) as Areal | null;
}

export const polygonOf = (rings: Ring[], properties: Record<string, unknown> = {}): Feature<Polygon> =>
  polygon(rings, properties) as Feature<Polygon>;

/** The parts of a Polygon or MultiPolygon, each as its rings. */
export function partsOf(shape: Areal | null): Ring[][] {
  if (!shape) return [];
  const g = shape.geometry;
  return g.type === 'Polygon' ? [g.coordinates] : g.coordinates;
}

/** Clockwise when the sum of (x2 − x1)(y2 + y1) over the edges is positive. */
export function isClockwise(ring: Ring): boolean {
  let sum = 0;
  for (let i = 1; i < ring.length; i++) {
    sum += (ring[i][0] - ring[i - 1][0]) * (ring[i][1] + ring[i - 1][1]);
  }
  return sum > 0;
}

export const clockwise = (ring: Ring): Ring => (isClockwise(ring) ? ring : [...ring].reverse());

const samePosition = (a: Position, b: Position): boolean => a[0] === b[0] && a[1] === b[1];

function ringProblem(ring: unknown): string | null {
  if (!Array.isArray(ring) || ring.length < 4) return 'a ring has fewer than 4 positions';
  if (!ring.every((p) => Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]))) {
    return 'a ring has a position that is not a pair of numbers';
  }
  if (!samePosition(ring[0], ring[ring.length - 1])) return 'a ring is not closed';
  if (kinks(lineString(ring)).features.length > 0) return 'a ring crosses itself';
  return null;
}

const ringsTouch = (a: Ring, b: Ring): boolean => lineIntersect(lineString(a), lineString(b)).features.length > 0;

// Both rings are simple here, so with no touching edges one vertex decides containment.
const insideRing = (inner: Ring, outer: Ring): boolean =>
  !ringsTouch(inner, outer) && booleanPointInPolygon(inner[0], polygon([outer]), { ignoreBoundary: true });

/** Why the polygon's rings are not a valid polygon, or null when they are. */
export function polygonProblem(rings: Ring[]): string | null {
  if (rings.length === 0) return 'the polygon has no ring';
  for (const ring of rings) {
    const problem = ringProblem(ring);
    if (problem) return problem;
  }
  const [outer, ...holes] = rings;
  for (let i = 0; i < holes.length; i++) {
    if (!insideRing(holes[i], outer)) return 'a hole is not strictly inside the outer ring';
    for (let j = 0; j < i; j++) {
      const apart =
        !ringsTouch(holes[i], holes[j]) &&
        !booleanPointInPolygon(holes[i][0], polygon([holes[j]])) &&
        !booleanPointInPolygon(holes[j][0], polygon([holes[i]]));
      if (!apart) return 'two holes overlap or touch';
    }
  }
  return null;
}

/** True for a Polygon, or a MultiPolygon whose every part is valid. */
export function isValidShape(shape: Feature | null | undefined): boolean {
  const g = shape?.geometry;
  if (!g) return false;
  try {
    if (g.type === 'Polygon') return polygonProblem(g.coordinates) === null;
    if (g.type === 'MultiPolygon') return g.coordinates.length > 0 && g.coordinates.every((p) => polygonProblem(p) === null);
  } catch {
    return false;
  }
  return false;
}
