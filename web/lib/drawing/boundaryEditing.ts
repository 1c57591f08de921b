// The list operations of boundary-point editing: renumbering after a drag, insertion
// on the outline and deletion. The pointer handling calls these and commits the result.
import { lineString, nearestPointOnLine, pointToLineDistance } from '@turf/turf';
import type { Position } from 'geojson';
import { type BoundaryPoint, MERGE_DISTANCE_M, markNumberOf, metresBetween, newBoundaryPoint, rotateToFirstPoint } from './boundaryPoints';
import { clockwise, type Ring } from './geometry';

export const MIN_BOUNDARY_POINTS = 3;

const withNumber = (p: BoundaryPoint, i: number): BoundaryPoint => ({ ...p, properties: { ...p.properties, markNumber: markNumberOf(i) } });

/** Numbers the points J1 … Jn in list order. */
export const renumber = (points: BoundaryPoint[]): BoundaryPoint[] => points.map(withNumber);

/**
 * The points in their order along the outline, from the point nearest the north-west,
 * renumbered. The outline is walked clockwise whatever its stored direction, so a
 * parcel is always numbered clockwise.
 */
export function reorderAlongOutline(points: BoundaryPoint[], outer: Ring): BoundaryPoint[] {
  const line = lineString(clockwise(outer));
  const located = points.map((p, i) => ({
    p,
    i,
    at: nearestPointOnLine(line, p.geometry.coordinates, { units: 'meters' }).properties.location as number,
  }));
  located.sort((a, b) => a.at - b.at || a.i - b.i);
  return renumber(rotateToFirstPoint(located.map((l) => l.p), (p) => p.geometry.coordinates));
}

export type DragEnd =
  | { kind: 'none' }
  | { kind: 'restore'; points: BoundaryPoint[] }
  | { kind: 'reorder'; points: BoundaryPoint[] };

/** A drag of under 1 m puts the point back; a longer one renumbers the list. */
export function finishDrag(points: BoundaryPoint[], draggedId: string, outer: Ring | null): DragEnd {
  const dragged = points.find((p) => p.properties.id === draggedId);
  const origin = dragged?.properties.originalLocation;
  if (!dragged || !origin) return { kind: 'none' };
  if (metresBetween(dragged.geometry.coordinates, origin) < MERGE_DISTANCE_M) {
    return {
      kind: 'restore',
      points: points.map((p) => (p === dragged ? { ...p, geometry: { type: 'Point', coordinates: [...origin] } } : p)),
    };
  }
  return { kind: 'reorder', points: outer ? reorderAlongOutline(points, outer) : points };
}

// "count + 1" may already be taken after deletions; ids stay unique.
function nextId(points: BoundaryPoint[]): string {
  const taken = new Set(points.map((p) => p.properties.id));
  let n = points.length + 1;
  while (taken.has(`boundary-${n}`)) n++;
  return `boundary-${n}`;
}

/** A new point on the outline, placed after the first point of the nearest pair. */
export function insertPoint(points: BoundaryPoint[], position: Position): BoundaryPoint[] {
  const added = newBoundaryPoint(position, nextId(points), points.length);
  added.properties.isNew = true;
  if (points.length < 2) return renumber([...points, added]);
  let best = 0;
  let bestDistance = Infinity;
  points.forEach((p, i) => {
    const q = points[(i + 1) % points.length];
    const d = pointToLineDistance(position, lineString([p.geometry.coordinates, q.geometry.coordinates]), { units: 'meters' });
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return renumber([...points.slice(0, best + 1), added, ...points.slice(best + 1)]);
}

/** The list without the point, renumbered; null with three points or fewer. */
export const KEEP_THREE_POINTS = '至少需要保留3个界址点';

export function deletePoint(points: BoundaryPoint[], id: string): BoundaryPoint[] | null {
  if (points.length <= MIN_BOUNDARY_POINTS) {
    console.warn(KEEP_THREE_POINTS);
    return null;
  }
  return renumber(points.filter((p) => p.properties.id !== id));
}
