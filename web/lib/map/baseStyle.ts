// The one base style of every map: imagery with its annotation overlay.
import { TILES_TOKEN, TILES_URL } from '../webshell/settings';

export type TileKind = 'img' | 'cia';

export const FONT = 'Source Han Sans CN Normal';
export const TILE_SIZE = 256;
export const MAX_TILE_ZOOM = 18;

/** `TILES_URL` ends with "/", so the path is joined without a second slash. */
export function tileTemplate(kind: TileKind, token: string = TILES_TOKEN, base: string = TILES_URL): string {
  return `${base}base/v1/${kind}/{z}/{x}/{y}?tmsIds=w&format=webp&token=${token}`;
}

/**
 * Glyphs ship with the web UI and come from its own origin: the web view keeps no
 * copy of remote resources, so glyphs from the static host would leave every label
 * blank offline.
 */
export function getGlyphsUrl(origin: string = typeof location === 'undefined' ? '' : location.origin): string {
  return `${origin}/fonts/{fontstack}/{range}.pbf`;
}

export interface RasterSourceSpec {
  type: 'raster';
  tiles: string[];
  tileSize: number;
  maxzoom: number;
}

export const rasterSource = (template: string): RasterSourceSpec => ({ type: 'raster', tiles: [template], tileSize: TILE_SIZE, maxzoom: MAX_TILE_ZOOM });

export function baseStyle(glyphs?: string) {
  return {
    version: 8 as const,
    name: 'MapLibre',
    ...(glyphs ? { glyphs } : {}),
    sources: {
      xintu: rasterSource(tileTemplate('img')),
      labels: rasterSource(tileTemplate('cia')),
    },
    layers: [
      { id: 'basemap', type: 'raster' as const, source: 'xintu', layout: { visibility: 'visible' as const } },
      { id: 'labels', type: 'raster' as const, source: 'labels', layout: { visibility: 'visible' as const } },
    ],
  };
}
