// What the project's two maps (layer making and survey) share: how they are made,
// and the compass that turns them between north up and south up.
import maplibregl from 'maplibre-gl';
import { baseStyle, getGlyphsUrl } from './baseStyle';
import { CACHE_PROTOCOL, loadCachedTile } from './mapTileCache';

export const PROJECT_MAP_CENTRE: [number, number] = [102.8329, 24.8801];

// One loader for every map; it finds the tile cache by the id in the URL.
let protocolAdded = false;
function addCacheProtocol() {
  if (protocolAdded) return;
  maplibregl.addProtocol(CACHE_PROTOCOL, (params) => loadCachedTile(params.url));
  protocolAdded = true;
}

export function createProjectMap(container: string, zoom: number): maplibregl.Map {
  addCacheProtocol();
  return new maplibregl.Map({
    container,
    style: baseStyle(getGlyphsUrl()),
    center: PROJECT_MAP_CENTRE,
    zoom,
    bearing: 0,
    attributionControl: false,
    dragRotate: false,
    pitchWithRotate: false,
    maxPitch: 0,
    // The documents read the canvas after the map has drawn.
    preserveDrawingBuffer: true,
  });
}

/** Turns the map to 0 when it is at 180, else to 180; returns the new bearing. */
export function turnCompass(map: maplibregl.Map): number {
  const next = Math.round(map.getBearing()) === 180 ? 0 : 180;
  map.rotateTo(next, { duration: 500 });
  return next;
}
