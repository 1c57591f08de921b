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
  const map = new maplibregl.Map({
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
  shareThread(map as unknown as FrameMap);
  return map;
}

/** The map's own frame: `_render` draws one, `triggerRepaint` asks for one at the next animation frame. */
export interface FrameMap {
  _render(timestamp: number): unknown;
  triggerRepaint(): void;
  on(type: 'remove', listener: () => void): unknown;
}

// The task that marks the end of a frame's painting may itself wait behind other work
// (a large layer parsed, say); the map is not held back for that work too.
const LONGEST_PAUSE_MS = 500;

/**
 * Gives a map at most half of the page's thread, the rest to everything else.
 * Without a GPU a frame takes a good part of the thread (about 125 ms with 50,000
 * polygons in view, 200 ms and more for the imagery of a map just opened, most of it
 * rasterising and painting the canvas into the page after the map's own call), and
 * while tiles arrive and fade in the maps draw frame after frame: a layer's save, the
 * databases' answers and the worker's tiles waited behind them for seconds. A frame
 * that would come sooner than its pause is put off to then; with a GPU frames are short
 * and the pause falls within the display's own frame. Moves keep their timing (they
 * are drawn by the clock), with fewer frames.
 */
export function shareThread(map: FrameMap, now: () => number = () => performance.now()): void {
  const render = map._render.bind(map);
  let later: ReturnType<typeof setTimeout> | null = null;
  // When the map may draw next: after a pause as long as its last frame took. Each map
  // keeps its own, so one fading its tiles in never keeps the other from drawing.
  let nextFrameAt = 0;
  map._render = (timestamp: number) => {
    const start = now();
    if (start < nextFrameAt) {
      later ??= setTimeout(() => {
        later = null;
        map.triggerRepaint();
      }, nextFrameAt - start);
      return map;
    }
    try {
      return render(timestamp);
    } finally {
      const end = now();
      nextFrameAt = end + Math.min(end - start, LONGEST_PAUSE_MS);
      // The frame is drawn (rasterised, read back and painted into the page) in the
      // page's rendering update after this call; a task runs once that is done.
      setTimeout(() => {
        const painted = now();
        nextFrameAt = Math.max(nextFrameAt, painted + Math.min(painted - start, LONGEST_PAUSE_MS));
      }, 0);
    }
  };
  map.on('remove', () => {
    if (later) clearTimeout(later);
    later = null;
  });
}

/** Turns the map to 0 when it is at 180, else to 180; returns the new bearing. */
export function turnCompass(map: maplibregl.Map): number {
  const next = Math.round(map.getBearing()) === 180 ? 0 : 180;
  map.rotateTo(next, { duration: 500 });
  return next;
}
