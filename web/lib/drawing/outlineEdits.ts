// The outline edits of the 编辑面 tool as pure functions: a hole stroke (cut, grow a
// hole, or extend the outline), an erase stroke, and the clip to the sub-compartments.
// Each gives the polygon to commit, the reason nothing changes, or a refusal when the
// computed shape is not a valid polygon; a broken shape is never handed back.
import {
  area,
  bbox,
  booleanContains,
  booleanEqual,
  booleanIntersects,
  booleanOverlap,
  booleanWithin,
  buffer,
} from '@turf/turf';
import type { Feature, FeatureCollection, Polygon, Position } from 'geojson';
import {
  type Areal,
  clockwise,
  differenceOf,
  intersectionOf,
  isValidShape,
  partsOf,
  polygonOf,
  type Ring,
  unionOf,
} from './geometry';
import { fixSelfIntersectingPolygon } from './ringRepair';

/** Shown by the map when an edit would leave a broken outline. */
export const INVALID_EDIT_MESSAGE = '编辑结果不是有效的面，已取消';

export type EditOutcome =
  | { kind: 'commit'; feature: Feature<Polygon> }
  | { kind: 'unchanged'; reason: string }
  | { kind: 'refused'; reason: string };

const unchanged = (reason: string): EditOutcome => ({ kind: 'unchanged', reason });

function checked(feature: Feature<Polygon>): EditOutcome {
  return isValidShape(feature) ? { kind: 'commit', feature } : { kind: 'refused', reason: INVALID_EDIT_MESSAGE };
}

/** The stroke closed and repaired; null when it cannot make a ring. */
export function strokeRing(stroke: Position[]): Ring | null {
  if (stroke.length < 3) return null;
  const closed = [...stroke];
  const [first, last] = [closed[0], closed[closed.length - 1]];
  if (first[0] !== last[0] || first[1] !== last[1]) closed.push(first);
  const ring = fixSelfIntersectingPolygon(closed);
  return ring.length >= 4 ? ring : null;
}

const currentPolygon = (current: Feature | null | undefined): Ring[] | null =>
  current?.geometry?.type === 'Polygon' ? current.geometry.coordinates : null;

const ringsEqual = (a: Ring, b: Ring): boolean => {
  try {
    return booleanEqual(polygonOf([a]), polygonOf([b]), { precision: 6 });
  } catch (err) {
    console.warn('几何比较异常:', err);
    return false;
  }
};

// P minus S as one polygon with rebuilt rings; used when a grown or new hole would meet
// the outline or another hole, so the hole is clipped to the outline and merged.
function cutAway(rings: Ring[], stroke: Areal): EditOutcome {
  const parts = partsOf(differenceOf(polygonOf(rings), stroke));
  if (parts.length !== 1) return { kind: 'refused', reason: INVALID_EDIT_MESSAGE };
  return checked(polygonOf(parts[0].map(clockwise)));
}

/** A stroke of the 挖洞/扩充 mode. */
export function holeStroke(current: Feature | null | undefined, stroke: Position[]): EditOutcome {
  const ring = strokeRing(stroke);
  if (!ring) return unchanged('点数不足以形成有效多边形');
  const rings = currentPolygon(current);
  if (!rings) return checked(polygonOf([ring]));
  const s = polygonOf([ring]);
  const [outer, ...holes] = rings;
  const p = polygonOf(rings);

  const grown = holes.findIndex((hole) => booleanOverlap(polygonOf([hole]), s));
  if (grown >= 0) {
    const merged = partsOf(unionOf(polygonOf([holes[grown]]), s))[0]?.[0];
    if (merged) {
      const candidate = polygonOf([outer, ...holes.map((h, i) => (i === grown ? clockwise(merged) : h))]);
      if (isValidShape(candidate)) return { kind: 'commit', feature: candidate };
    }
    return cutAway(rings, s);
  }
  if (booleanContains(s, p)) return unchanged('完全包含原面，不进行任何操作');
  if (booleanContains(p, s)) {
    if (rings.some((r) => ringsEqual(r, ring))) return unchanged('与已有的环相同');
    const candidate = polygonOf([...rings, clockwise(ring)]);
    return isValidShape(candidate) ? { kind: 'commit', feature: candidate } : cutAway(rings, s);
  }
  if (booleanOverlap(p, s)) {
    const newOuter = partsOf(unionOf(polygonOf([outer]), s))[0]?.[0];
    if (!newOuter || newOuter.length < 4) return unchanged('外环坐标点数量不足');
    return checked(polygonOf([clockwise(newOuter), ...holes.filter((h) => h.length >= 4)]));
  }
  return unchanged('笔画与面不相交');
}

/** A stroke of the 裁剪 mode. */
export function eraseStroke(current: Feature | null | undefined, stroke: Position[]): EditOutcome {
  const ring = strokeRing(stroke);
  const rings = currentPolygon(current);
  if (!ring || !rings) return unchanged('当前图形不是多边形');
  const s = polygonOf([ring]);
  const remaining = partsOf(differenceOf(polygonOf(rings), s));
  if (remaining.length === 0) return unchanged('完全相交，取消擦除操作');

  const reduced = rings
    .slice(1)
    .map((hole) => {
      const h = polygonOf([hole]);
      if (!booleanIntersects(h, s)) return hole;
      return partsOf(differenceOf(h, s))[0]?.[0] ?? hole;
    })
    .filter((hole) => hole.length >= 4);

  const holdsCount = (part: Ring[]) => reduced.filter((hole) => booleanContains(polygonOf([part[0]]), polygonOf([hole]))).length;
  let winner = remaining[0];
  for (const part of remaining.slice(1)) if (holdsCount(part) > holdsCount(winner)) winner = part;

  const outer = clockwise(winner[0]);
  const outerShape = polygonOf([outer]);
  const kept = reduced.filter((hole) => {
    const h = polygonOf([hole]);
    return booleanWithin(h, outerShape) && !booleanOverlap(h, outerShape);
  });
  const candidate = polygonOf([outer, ...kept]);
  if (isValidShape(candidate)) return { kind: 'commit', feature: candidate };
  // A stroke through a hole and the outline opens the hole into the new edge: the
  // remaining part itself, with its rebuilt rings, is the sound result.
  return checked(polygonOf(winner.map(clockwise)));
}

export const CLIP_SEARCH_DISTANCE_M = 100;
const TINY_KM = 0.0000001;
const tinyBuffer = (shape: Areal): Areal | undefined => buffer(shape, TINY_KM, { units: 'kilometers', steps: 4 }) as Areal | undefined;

function unionAll(shapes: Areal[], log: (...args: unknown[]) => void): Areal | null {
  let merged: Areal | null = null;
  shapes.forEach((shape, i) => {
    try {
      merged = merged ? unionOf(merged, shape) : shape;
    } catch (err) {
      log('❌ 合并要素', i + 1, '时出错:', err);
    }
  });
  return merged;
}

function mergeShapes(shapes: Areal[], log: (...args: unknown[]) => void): Areal | null {
  if (shapes.length === 1) return shapes[0];
  try {
    const buffered = shapes.map(tinyBuffer).filter((s): s is Areal => !!s);
    const merged = unionAll(buffered, log);
    const result = merged ? tinyBuffer(merged) : undefined;
    if (result) return result;
  } catch {
    // fall through to the plain union below
  }
  log('⚠️ 回退到逐个union方法，可能保留内部分隔线');
  return unionAll(shapes, log);
}

function safeIntersection(a: Areal, b: Areal): Areal | null {
  try {
    return intersectionOf(a, b);
  } catch {
    return null;
  }
}

const boxesOverlap = (a: number[], b: number[]): boolean => a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];

/** The outer ring of the feature clipped to the merged nearby shapefile features. */
export function clipFeatureWithShp(
  feature: Feature | null | undefined,
  layers: Record<string, FeatureCollection> | null | undefined,
  log: (...args: unknown[]) => void = console.log,
): EditOutcome {
  const rings = currentPolygon(feature);
  if (!feature || !rings) return unchanged('❌ 没有有效的当前要素进行裁剪');
  const all = Object.values(layers ?? {}).flatMap((fc) => fc?.features ?? []);
  if (all.length === 0) return unchanged('❌ 没有SHP数据可用于裁剪');
  const outer = polygonOf([rings[0]]);
  const reach = CLIP_SEARCH_DISTANCE_M / 111000;
  const [w, s, e, n] = bbox(outer);
  const near = [w - reach, s - reach, e + reach, n + reach];
  const relevant = all.filter(
    (f): f is Areal =>
      (f.geometry?.type === 'Polygon' || f.geometry?.type === 'MultiPolygon') &&
      (booleanIntersects(f, outer) || boxesOverlap(bbox(f), near)),
  );
  if (relevant.length === 0) return unchanged('❌ 没有找到与当前要素重叠的SHP要素，无法裁剪');
  const merged = mergeShapes(relevant, log);
  if (!merged) return unchanged('❌ 合并SHP要素失败，无法裁剪');
  if (!booleanIntersects(outer, merged)) return unchanged('⚠️ 当前要素与SHP要素没有交集，无法裁剪');
  let clipped = safeIntersection(outer, merged);
  if (!clipped) {
    const [a, b] = [tinyBuffer(outer), tinyBuffer(merged)];
    clipped = a && b ? safeIntersection(a, b) : null;
  }
  const parts = partsOf(clipped);
  if (parts.length === 0) return unchanged('❌ 所有交集计算方法都失败:');
  let largest = parts[0];
  for (const part of parts.slice(1)) if (area(polygonOf(part)) > area(polygonOf(largest))) largest = part;
  return checked(polygonOf(largest, { ...(feature.properties ?? {}) }));
}
