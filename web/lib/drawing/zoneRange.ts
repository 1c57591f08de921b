// The four side texts (宗地四至) of the open project: filled from the project's map
// record when the map loads, edited by the four-sides dialog and the result pages.
import { writable } from 'svelte/store';

export interface ZoneRange {
  north: string;
  east: string;
  south: string;
  west: string;
}

export const ZONE_SIDES = ['north', 'east', 'south', 'west'] as const;

export const emptyZoneRange = (): ZoneRange => ({ north: '', east: '', south: '', west: '' });

export const zoneRangeStore = writable<ZoneRange>(emptyZoneRange());

/**
 * Merges the given sides into the store. A stored record comes from replication as
 * well, so only the four sides with text are taken; anything else in it is left out.
 */
export function setZoneRange(sides: Partial<ZoneRange> | null | undefined): void {
  if (!sides || typeof sides !== 'object') return;
  const taken: Partial<ZoneRange> = {};
  for (const side of ZONE_SIDES) if (typeof sides[side] === 'string') taken[side] = sides[side];
  zoneRangeStore.update((current) => ({ ...current, ...taken }));
}

export function resetZoneRange(): void {
  zoneRangeStore.set(emptyZoneRange());
}
