// The scale and sheet number of the parcel, as the parcel-map design section publishes them.
import { readable, type Readable } from 'svelte/store';
import type { ParcelFacts } from './wordData';

export const parcelFacts: Readable<ParcelFacts> = readable({ scale: 0, sheetNumber: '' });
