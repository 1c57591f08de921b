// The parcel sheet's figures: the map scale and sheet number from the native library,
// and the parcel's area in square metres (each reader puts it into the settings' unit).
import { area as geodesicArea, bbox, polygon } from '@turf/turf';
import type { Polygon } from 'geojson';
import { invoke } from '../../webshell/ipc';
import { currentFeature, currentFeatureCoordinates, drawManager, type DrawingSource } from '../drawingParcel';
import { generateGeoImage, type GeoImageOptions } from './geoImage';

export interface ParcelInfo {
  scale: number;
  sheetNumber: string;
  /** Square metres, unrounded. */
  areaM2: number;
}

export const SCALE_STEP = 500;

/**
 * The scale denominator of a reply: a multiple of 500, at least 500. A reply that is
 * not a positive finite number (0 for a degenerate extent, NaN reaching the page as
 * null, a missing library) is a failure, never 1:500.
 */
export function roundScale(reply: unknown): number | null {
  if (typeof reply !== 'number' || !Number.isFinite(reply) || reply <= 0) return null;
  if (reply < SCALE_STEP) return SCALE_STEP;
  return Math.ceil(reply / SCALE_STEP) * SCALE_STEP;
}

/** The midpoint of the ring's west/east and south/north extremes (not the centroid). */
export function boxCentreOf(ring: number[][]): [number, number] {
  const [w, s, e, n] = bbox(polygon([ring]));
  return [(w + e) / 2, (s + n) / 2];
}

export interface ParcelImageDeps {
  drawing?: () => DrawingSource;
  call?: <T>(name: string, args: Record<string, unknown>) => Promise<T>;
}

export class ParcelImageService {
  private readonly drawing: () => DrawingSource;
  private readonly call: <T>(name: string, args: Record<string, unknown>) => Promise<T>;

  constructor(deps: ParcelImageDeps = {}) {
    this.drawing = deps.drawing ?? drawManager;
    this.call = deps.call ?? ((name, args) => invoke(name, args));
  }

  async getGeometryScale(width = 1000, height = 1000, offset = 10): Promise<number | null> {
    const features = this.drawing().getDrawFeatures();
    if (!features) return null;
    try {
      const reply = await this.call<unknown>('geometry_range_to_scale', {
        szGeoJson: JSON.stringify(features),
        nWidth: width,
        nHeight: height,
        nOffset: offset,
      });
      const scale = roundScale(reply);
      if (scale === null) console.error('获取比例尺失败:', reply);
      return scale;
    } catch (err) {
      console.error('获取比例尺失败:', err);
      return null;
    }
  }

  async getSheetNumber(scale: number): Promise<string | null> {
    const ring = currentFeatureCoordinates(this.drawing());
    if (!ring) return null;
    try {
      const [dLongitude, dLatitude] = boxCentreOf(ring);
      return await this.call<string | null>('coordinates_to_sheet_number_new', { nScale: scale, dLongitude, dLatitude });
    } catch (err) {
      console.error('获取图幅号失败:', err);
      return null;
    }
  }

  /** The geodesic area of the parcel with its holes taken out, in square metres. */
  calculateArea(): number | null {
    try {
      const feature = currentFeature(this.drawing());
      const geometry = feature?.geometry;
      let rings: number[][][] | null = null;
      if (geometry?.type === 'Polygon') rings = (geometry as Polygon).coordinates;
      else if (geometry?.type === 'LineString') rings = [geometry.coordinates];
      if (!rings) return null;
      return geodesicArea(polygon(rings));
    } catch (err) {
      console.error('计算面积失败:', err);
      return null;
    }
  }

  async getParcelInfo(width = 1000, height = 1000, offset = 10): Promise<ParcelInfo | null> {
    const scale = await this.getGeometryScale(width, height, offset);
    if (!scale) return null;
    const sheetNumber = await this.getSheetNumber(scale);
    if (!sheetNumber) return null;
    const areaM2 = this.calculateArea();
    if (!areaM2) return null;
    return { scale, sheetNumber, areaM2 };
  }

  generateGeoImage(options: GeoImageOptions): HTMLCanvasElement | null {
    const features = this.drawing().getDrawFeatures();
    if (!features) {
      console.log('没有获取到 GeoJSON 数据');
      return null;
    }
    try {
      return generateGeoImage(features, options);
    } catch (err) {
      console.error('生成图像失败:', err);
      return null;
    }
  }
}
