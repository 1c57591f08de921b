// Repair of a traced ring: repeated positions removed, closed, and a self-crossing
// stroke reduced to its largest loop (a figure eight keeps its bigger half).
import { area, kinks, polygon, unkinkPolygon } from '@turf/turf';
import type { Position } from 'geojson';
import type { Ring } from './geometry';

const isPair = (p: unknown): p is Position =>
  Array.isArray(p) && p.length >= 2 && typeof p[0] === 'number' && typeof p[1] === 'number' && Number.isFinite(p[0]) && Number.isFinite(p[1]);

/** The repaired ring; on any problem the ring given, unchanged. */
export function fixSelfIntersectingPolygon(ring: Ring): Ring {
  try {
    const seen = new Set<string>();
    const cleaned = ring.filter((p, i) => {
      const key = `${p?.[0]},${p?.[1]}`;
      const closing = i === ring.length - 1 && i > 0 && key === `${ring[0]?.[0]},${ring[0]?.[1]}`;
      if (seen.has(key) && !closing) return false;
      seen.add(key);
      return true;
    });
    if (cleaned.length < 4) {
      console.warn('点数不足以形成有效多边形');
      return ring;
    }
    const first = cleaned[0];
    const last = cleaned[cleaned.length - 1];
    if (first?.[0] !== last?.[0] || first?.[1] !== last?.[1]) cleaned.push(first);
    if (!cleaned.every(isPair)) {
      console.warn('存在无效坐标');
      return ring;
    }
    const shape = polygon([cleaned]);
    if (kinks(shape).features.length === 0) return cleaned;
    let best: Ring = cleaned;
    let bestArea = -1;
    for (const part of unkinkPolygon(shape).features) {
      const a = area(part);
      if (a > bestArea) {
        best = part.geometry.coordinates[0];
        bestArea = a;
      }
    }
    return best;
  } catch (err) {
    console.warn('修复自相交多边形时出错:', err);
    return ring;
  }
}
