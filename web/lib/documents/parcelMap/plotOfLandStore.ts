// The last parcel sheet of the design section, read by the result documents. Only the
// design section writes it: both keys together, and the initial value when it closes.
import { writable } from 'svelte/store';
import type { ParcelInfo } from './parcelImageService';

export interface PlotOfLand {
  plotOfLand: ParcelInfo;
  plotBase64Image: string | null;
}

export const initialPlotOfLand = (): PlotOfLand => ({ plotOfLand: { sheetNumber: '', areaM2: 0, scale: 0 }, plotBase64Image: null });

export const plotOfLandStore = writable<PlotOfLand>(initialPlotOfLand());

export const resetPlotOfLand = (): void => plotOfLandStore.set(initialPlotOfLand());
