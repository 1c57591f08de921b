// The scale and sheet number of the parcel, as the parcel-map design section publishes them.
import { derived, type Readable } from 'svelte/store';
import { plotOfLandStore } from '../parcelMap/plotOfLandStore';
import type { ParcelFacts } from './wordData';

export const parcelFacts: Readable<ParcelFacts> = derived(plotOfLandStore, ($plot) => $plot.plotOfLand);
