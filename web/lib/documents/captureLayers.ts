// The layers a location-map capture hides and shows, each put back as it was afterwards:
// a shapefile layer the user hid stays hidden after the capture.
import { LayerOperations } from '../map/layerOperations';
import type { MapLike } from '../map/mapLike';

const visibilityOf = (map: MapLike, id: string) => (map.getLayoutProperty(id, 'visibility') as string | undefined) ?? 'visible';

// Captures of one map that overlap (each page's capture waits for the one before it)
// share one hiding: taken before the first, put back after the last, so none takes
// another's hidden layers for the user's.
const open = new Map<MapLike, { captures: number; restore: () => void }>();

function hideForCapture(map: MapLike): () => void {
  const before = (map.getStyle()?.layers ?? []).map((l) => [l.id, visibilityOf(map, l.id)] as const);
  const layers = new LayerOperations(map);
  const restore = () => {
    // Layers the capture itself had to add take their usual state; all others their own.
    layers.handleDrawLayer(true);
    layers.handleScreenshotLayer(false);
    for (const [id, visibility] of before) if (map.getLayer(id) && visibilityOf(map, id) !== visibility) map.setLayoutProperty(id, 'visibility', visibility);
  };
  try {
    layers.handleDrawLayer(false);
    layers.handleAllShpLayers(false);
    layers.handleScreenshotLayer(true);
  } catch (err) {
    restore();
    throw err;
  }
  return restore;
}

/**
 * Runs `capture` with the drawing and the imported shapefiles hidden and the parcel's red
 * outline shown, then gives every layer its own visibility back, also when it fails.
 */
export async function withCaptureLayers<T>(map: MapLike, capture: () => Promise<T>): Promise<T> {
  let state = open.get(map);
  if (!state) {
    state = { captures: 0, restore: hideForCapture(map) };
    open.set(map, state);
  }
  state.captures++;
  try {
    return await capture();
  } finally {
    if (--state.captures === 0) {
      open.delete(map);
      state.restore();
    }
  }
}
