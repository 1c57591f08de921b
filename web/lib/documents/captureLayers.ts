// The layers a location-map capture hides and shows, each put back as it was afterwards:
// a shapefile layer the user hid stays hidden after the capture.
import { LayerOperations } from '../map/layerOperations';
import type { MapLike } from '../map/mapLike';

const visibilityOf = (map: MapLike, id: string) => (map.getLayoutProperty(id, 'visibility') as string | undefined) ?? 'visible';

/**
 * Runs `capture` with the drawing and the imported shapefiles hidden and the parcel's red
 * outline shown, then gives every layer its own visibility back, also when it fails.
 */
export async function withCaptureLayers<T>(map: MapLike, capture: () => Promise<T>): Promise<T> {
  const before = (map.getStyle()?.layers ?? []).map((l) => [l.id, visibilityOf(map, l.id)] as const);
  const layers = new LayerOperations(map);
  try {
    layers.handleDrawLayer(false);
    layers.handleAllShpLayers(false);
    layers.handleScreenshotLayer(true);
    return await capture();
  } finally {
    // Layers the capture itself had to add take their usual state; all others their own.
    layers.handleDrawLayer(true);
    layers.handleScreenshotLayer(false);
    for (const [id, visibility] of before) if (map.getLayer(id) && visibilityOf(map, id) !== visibility) map.setLayoutProperty(id, 'visibility', visibility);
  }
}
