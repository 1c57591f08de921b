// What the project's two map views (layer making and survey) set up around their map:
// the tile cache and the camera that follows the other map through mapStore, the zoom
// and compass angle they show, and their zoom buttons and compass.
import { fromStore } from 'svelte/store';
import type maplibregl from 'maplibre-gl';
import { CameraDebouncer, onScreen, zoomWriter } from './cameraDebouncer';
import { MapTileCache, type CacheMap } from './mapTileCache';
import { createProjectMap, turnCompass as turnMap } from './projectMap';
import { mapStore, setBearing, setZoomLevel } from './stores';

export class ProjectMapView {
  map: maplibregl.Map | null = null;
  tileCache: MapTileCache | null = null;
  zoom = $state(12);
  compassAngle = $state(0);
  private debouncer: CameraDebouncer | null = null;
  private lastBearing: number | null = null;

  constructor(zoom: number) {
    this.zoom = zoom;
  }

  /** Makes the map in `container` over `tileUrl`'s tiles; `onzoom` runs on each zoom once `zoom` has it. */
  create(container: string, tileUrl: string, onzoom?: () => void): maplibregl.Map {
    this.tileCache = new MapTileCache({ tileUrl, debug: false, maxConcurrentRequests: 4, retryDelay: 1500, maxRetries: 3 });
    const created = createProjectMap(container, this.zoom);
    this.map = created;
    this.tileCache.initMapCache(created as unknown as CacheMap);
    this.debouncer = new CameraDebouncer(created);
    const writeZoom = zoomWriter(created, setZoomLevel, () => onScreen(created.getContainer()));
    created.on('zoom', (event) => {
      this.zoom = created.getZoom();
      onzoom?.();
      writeZoom(event);
    });
    created.on('rotate', () => {
      this.compassAngle = -created.getBearing();
    });
    return created;
  }

  /** Follows the zoom and bearing the store is given; call it after the onMount that creates the map. */
  followStore(): void {
    const camera = fromStore(mapStore);
    $effect(() => {
      const level = camera.current.zoomLevel;
      this.debouncer?.handleZoomChange(level);
    });
    $effect(() => {
      const bearing = camera.current.bearing;
      if (bearing === this.lastBearing) return;
      this.lastBearing = bearing;
      this.debouncer?.handleRotationChange(bearing);
    });
  }

  zoomBy = (delta: number) => {
    this.map?.zoomTo(this.map.getZoom() + delta, { duration: 1000 });
  };

  turnCompass = () => {
    if (!this.map) return;
    const next = turnMap(this.map);
    this.lastBearing = next;
    setBearing(next);
  };

  destroy(): void {
    this.debouncer?.destroy();
    this.tileCache?.cleanup();
    this.map?.remove();
    this.map = null;
  }
}
