// The parcel's four side texts of the open project.
import { writable } from 'svelte/store';

export interface ZoneRange {
  north: string;
  east: string;
  south: string;
  west: string;
}

export const emptyZoneRange = (): ZoneRange => ({ north: '', east: '', south: '', west: '' });

export const zoneRangeStore = writable<ZoneRange>(emptyZoneRange());

/** Merges the given sides into the store. */
export function setZoneRange(sides: Partial<ZoneRange>): void {
  zoneRangeStore.update((current) => ({ ...current, ...sides }));
}

export function resetZoneRange(): void {
  zoneRangeStore.set(emptyZoneRange());
}
