// The parcel's area: kept in square metres, as computed from the drawing, and put into the
// unit of the map settings only where it is shown, so a settings change or a project
// opening with its own settings never leaves a figure of one unit under another's name.
import { area } from '@turf/turf';
import type { Feature, FeatureCollection, MultiPolygon, Polygon } from 'geojson';
import { derived, type Readable } from 'svelte/store';
import { settingStore, type AreaUnit } from '../map/stores';
import { plotOfLandStore } from './parcelMap/plotOfLandStore';

/** Square metres in one 亩, as the documents count it. */
export const MU_M2 = 666.67;
export const HECTARE_M2 = 10000;

export function parcelAreaM2(drawing: FeatureCollection | null | undefined): number {
  const parcel = (drawing?.features ?? []).find((f) => f.geometry?.type === 'Polygon' || f.geometry?.type === 'MultiPolygon');
  // Turf's area subtracts the inner rings.
  return parcel ? area(parcel as Feature<Polygon | MultiPolygon>) : 0;
}

/**
 * Rounded half up to `decimals`. The product is taken to 15 significant digits first, so
 * that 1.005 × 100 (100.49999… in binary) rounds as the decimal figure it stands for.
 */
export function roundHalfUp(value: number, decimals: number): number {
  const factor = 10 ** decimals;
  return Math.round(Number((value * factor).toPrecision(15))) / factor;
}

/** Square metres in the settings' unit type, rounded half up to its decimals. */
export function convertArea(squareMetres: number, unitType: string, decimals: number): number {
  const value = unitType === 'mu' ? squareMetres / MU_M2 : unitType === 'hectare' ? squareMetres / HECTARE_M2 : squareMetres;
  return roundHalfUp(value, decimals);
}

export interface ShownArea {
  /** The area in the unit of the settings; null while there is no parcel area. */
  value: number | null;
  /** The unit's name, as "单位：" and the design section write it. */
  unit: AreaUnit;
  squareMetres: number;
}

export function shownArea(squareMetres: number, setting: { mainUnit: AreaUnit; unitType: string; subUnitDecimal: number }): ShownArea {
  const value = squareMetres > 0 ? convertArea(squareMetres, setting.unitType, setting.subUnitDecimal) : null;
  return { value, unit: setting.mainUnit, squareMetres };
}

/** The design section's parcel area in the settings in force. */
export const parcelArea: Readable<ShownArea> = derived([plotOfLandStore, settingStore], ([$plot, $settings]) => shownArea($plot.plotOfLand.areaM2, $settings.areaUnit));
