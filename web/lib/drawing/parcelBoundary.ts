// The parcel's four sides (宗地四至) as runs of boundary points, and the texts the
// four-sides dialog prefills from them.
import type { Position } from 'geojson';
import { bearingOf, boxCentre, type BoundaryPoint } from './boundaryPoints';
import { ZONE_SIDES, type ZoneRange } from './zoneRange';

export type SideRange = { start: string; end: string; middle: string } | Record<string, never>;
export interface ParcelBoundary {
  north: SideRange;
  east: SideRange;
  south: SideRange;
  west: SideRange;
}
export type Side = keyof ParcelBoundary;

export const pointNumber = (markNumber: unknown): number => Number.parseInt(String(markNumber ?? '').replace(/^J/, ''), 10);
const bare = (markNumber: string): string => markNumber.replace(/^J/, '');

/** The side of a bearing from the centre; lower bounds are inclusive. */
export function sideOfBearing(bearing: number): Side {
  if (bearing >= 315 || bearing < 45) return 'north';
  if (bearing < 135) return 'east';
  if (bearing < 225) return 'south';
  return 'west';
}

function run(numbers: string[]): SideRange {
  if (numbers.length === 0) return {};
  const middle = numbers.length > 2 ? `${bare(numbers[1])}-${bare(numbers[numbers.length - 2])}` : '';
  return { start: numbers[0], end: numbers[numbers.length - 1], middle };
}

/** The four runs of the numbered points, or null with fewer than four points. */
export function parcelBoundaryOf(points: BoundaryPoint[] | null | undefined): ParcelBoundary | null {
  if (!points || points.length < 4) return null;
  const sorted = [...points].sort((a, b) => pointNumber(a.properties.markNumber) - pointNumber(b.properties.markNumber));
  const positions: Position[] = sorted.map((p) => p.geometry.coordinates);
  const centre = boxCentre(positions);
  const sides: Record<Side, BoundaryPoint[]> = { north: [], east: [], south: [], west: [] };
  sorted.forEach((p, i) => sides[i === 0 ? 'north' : sideOfBearing(bearingOf(centre, positions[i]))].push(p));
  // The first point also closes the west side.
  const lead = sorted[0];
  sides.west.push(lead);
  const numbers = (side: Side) =>
    sides[side].sort((a, b) => pointNumber(a.properties.markNumber) - pointNumber(b.properties.markNumber)).map((p) => p.properties.markNumber);
  const westOthers = numbers('west').filter((n) => n !== lead.properties.markNumber);
  const west: SideRange =
    westOthers.length === 0
      ? {}
      : { start: westOthers[0], end: lead.properties.markNumber, middle: westOthers.slice(1).map(bare).join('-') };
  return { north: run(numbers('north')), east: run(numbers('east')), south: run(numbers('south')), west };
}

/** The dialog's texts: a side whose stored text is shorter than its run's text takes the run. */
export function prefillZoneRange(stored: ZoneRange, boundary: ParcelBoundary | null): ZoneRange {
  if (!boundary) return { ...stored };
  const result = { ...stored };
  for (const side of ZONE_SIDES) {
    const range = boundary[side];
    // A side without points keeps its stored text.
    if (!('start' in range)) continue;
    const text = `${range.start}-${range.end},`;
    if (!result[side] || result[side].length < text.length) result[side] = text;
  }
  return result;
}
