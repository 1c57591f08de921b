// The layer-making map for the end-to-end tests that drive the real window: offered
// only while the page is under WebDriver control, never in a window a user opened.
import { get } from 'svelte/store';
import { closeDialog, dialogStore, mapStore, openDialog, settingStore, toMapSetting, type DialogName } from './stores';
import type { MapTileCache } from './mapTileCache';
import { MapExporter } from '../documents/mapExporter';

interface AutomationMap {
  loaded(): boolean;
  areTilesLoaded(): boolean;
  once(type: string, listener: () => void): unknown;
  triggerRepaint(): void;
  getZoom(): number;
  getCenter(): { lng: number; lat: number };
  getBearing(): number;
  jumpTo(options: Record<string, unknown>): unknown;
  panBy(offset: [number, number], options?: Record<string, unknown>): unknown;
  getCanvas(): HTMLCanvasElement;
  getStyle(): { layers: { id: string }[] };
  addSource(id: string, spec: unknown): unknown;
  addLayer(layer: unknown): unknown;
  getSource(id: string): unknown;
  queryRenderedFeatures(options?: unknown): unknown[];
}

export interface MapAutomationHandle {
  map(): AutomationMap | null;
  tileCache(): MapTileCache | null;
  /** Whether the project's map record has been read and applied. */
  recordLoaded(): boolean;
  /** Before the map's load: what it still waits for (the style, tiles by state, images). */
  loading(): Record<string, unknown> | null;
  /** Resolves once the map has drawn everything it asked for. */
  idle(timeoutMs?: number): Promise<boolean>;
  camera(): { zoom: number; center: [number, number]; bearing: number } | null;
  /** A location-map capture holds the camera (and the loading overlay) for now. */
  capturing(): boolean;
  layerIds(): string[];
  /** A GeoJSON layer for the tests, drawn with the real style machinery. */
  injectFixtureLayer(id: string, data: unknown, type?: 'fill' | 'line' | 'circle' | 'symbol', paintOrLayout?: Record<string, unknown>): void;
  openDialog(name: DialogName): void;
  closeDialog(name: DialogName): void;
  dialogs(): Record<string, boolean>;
  mapSetting(): ReturnType<typeof toMapSetting>;
  /** The image the next QR scan reads, instead of asking the user (a file chooser cannot be driven). */
  setQrImage(dataUrl: string): Promise<void>;
  takeQrImage(): Blob | null;
}

declare global {
  interface Window {
    __quorvantMap?: MapAutomationHandle;
    __quorvantSurveyMap?: () => AutomationMap | null;
  }
}

/** The survey section's map, for the same tests; the returned function takes it back. */
export function exposeSurveyMapForAutomation(map: () => unknown): () => void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return () => undefined;
  const handle = map as () => AutomationMap | null;
  window.__quorvantSurveyMap = handle;
  return () => {
    if (window.__quorvantSurveyMap === handle) delete window.__quorvantSurveyMap;
  };
}

// The map's own fields, read only to say why a load is late.
interface MapInternals {
  style?: {
    _loaded?: boolean;
    imageManager?: { isLoaded(): boolean };
    sourceCaches?: Record<string, { loaded(): boolean; _tiles?: Record<string, { state: string }> }>;
  };
  _frameRequest?: unknown;
  _loaded?: boolean;
}

function describeLoading(created: unknown): Record<string, unknown> | null {
  const m = created as (MapInternals & { loaded(): boolean; getCanvas(): HTMLCanvasElement }) | null;
  if (!m) return null;
  const style = m.style;
  const sources = Object.fromEntries(
    Object.entries(style?.sourceCaches ?? {}).map(([id, cache]) => {
      const states: Record<string, number> = {};
      for (const tile of Object.values(cache._tiles ?? {})) states[tile.state] = (states[tile.state] ?? 0) + 1;
      return [id, { loaded: cache.loaded(), tiles: states }];
    }),
  );
  const canvas = m.getCanvas();
  return {
    loaded: m.loaded(),
    loadFired: m._loaded ?? null,
    styleLoaded: style?._loaded ?? null,
    imagesLoaded: style?.imageManager?.isLoaded() ?? null,
    sources,
    frameRequested: !!m._frameRequest,
    canvas: [canvas.width, canvas.height],
    visibility: document.visibilityState,
  };
}

// The page's uncaught failures, for a test to show when the map never loads.
const failures: string[] = [];
let listening = false;
function listenForFailures(): void {
  if (listening) return;
  listening = true;
  window.addEventListener('unhandledrejection', (e) => failures.push(String((e.reason as Error)?.stack ?? e.reason).slice(0, 2000)));
  window.addEventListener('error', (e) => failures.push(String(e.error?.stack ?? e.message).slice(0, 2000)));
}

export function exposeMapForAutomation(tileCache: () => MapTileCache | null, recordLoaded: () => boolean, created: () => unknown): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  let qrImage: Blob | null = null;
  listenForFailures();
  const map = () => (get(mapStore).map as AutomationMap | null) ?? null;
  window.__quorvantMap = {
    map,
    tileCache,
    recordLoaded,
    loading: () => ({ ...describeLoading(created()), failures: failures.slice(-10) }),
    idle(timeoutMs = 30000) {
      const m = map();
      if (!m) return Promise.resolve(false);
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), timeoutMs);
        m.once('idle', () => {
          clearTimeout(timer);
          resolve(true);
        });
        m.triggerRepaint();
      });
    },
    capturing: () => MapExporter.getInstance().busy,
    camera() {
      const m = map();
      if (!m) return null;
      const c = m.getCenter();
      return { zoom: m.getZoom(), center: [c.lng, c.lat], bearing: m.getBearing() };
    },
    layerIds: () => map()?.getStyle().layers.map((l) => l.id) ?? [],
    injectFixtureLayer(id, data, type = 'fill', style = {}) {
      const m = map();
      if (!m) throw new Error('no map');
      if (!m.getSource(id)) m.addSource(id, { type: 'geojson', data });
      const layout = type === 'symbol' ? style : {};
      const paint = type === 'symbol' ? {} : style;
      m.addLayer({ id, type, source: id, layout, paint });
    },
    openDialog,
    closeDialog,
    dialogs: () => Object.fromEntries(Object.entries(get(dialogStore)).map(([k, v]) => [k, v.show])),
    mapSetting: () => toMapSetting(get(settingStore)),
    async setQrImage(dataUrl) {
      qrImage = await (await fetch(dataUrl)).blob();
    },
    takeQrImage() {
      const image = qrImage;
      qrImage = null;
      return image;
    },
  };
}
