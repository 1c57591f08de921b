// A map that keeps sources, ordered layers, properties, feature states, listeners and
// its request transform, for the layer and cache code under jsdom.
import type { LayerSpec, MapLike, SourceLike } from '../mapLike';
import type { RequestTransform } from '../mapTileCache';

interface FakeSource extends SourceLike {
  spec: Record<string, unknown>;
}

export class FakeMap implements MapLike {
  sources = new Map<string, FakeSource>();
  layers: LayerSpec[] = [];
  featureStates = new Map<string, Record<string, unknown>>();
  fitted: [number, number, number, number][] = [];
  listeners = new Map<string, Set<(e?: unknown) => void>>();
  transform: RequestTransform | null = null;
  _requestManager: { _transformRequestFn: RequestTransform | null } = { _transformRequestFn: null };
  zoom = 15;
  center = { lng: 102.8329, lat: 24.8801 };
  bounds = [102.82, 24.87, 102.84, 24.89];
  setTilesCalls: string[] = [];
  eased = 0;

  constructor(style?: { sources?: Record<string, object>; layers?: LayerSpec[] }) {
    for (const [id, spec] of Object.entries(style?.sources ?? {})) this.addSource(id, spec as Record<string, unknown>);
    for (const layer of style?.layers ?? []) this.addLayer(layer);
  }

  ids(): string[] {
    return this.layers.map((l) => l.id);
  }

  getStyle() {
    const sources: Record<string, { type: string; tiles?: string[] }> = {};
    for (const [id, s] of this.sources) sources[id] = { type: String(s.spec.type), tiles: s.tiles };
    return { layers: this.layers.map((l) => ({ ...l })), sources };
  }

  getSource(id: string) {
    return this.sources.get(id);
  }

  addSource(id: string, spec: Record<string, unknown>) {
    if (this.sources.has(id)) throw new Error(`source ${id} exists`);
    const source: FakeSource = {
      spec,
      type: String(spec.type),
      _data: spec.data,
      tiles: spec.tiles as string[] | undefined,
      setData: (data: unknown) => {
        source._data = data;
      },
      setTiles: (tiles: string[]) => {
        source.tiles = tiles;
        this.setTilesCalls.push(id);
      },
    };
    this.sources.set(id, source);
  }

  removeSource(id: string) {
    if (this.layers.some((l) => l.source === id)) throw new Error(`source ${id} in use`);
    this.sources.delete(id);
  }

  getLayer(id: string) {
    return this.layers.find((l) => l.id === id);
  }

  addLayer(layer: LayerSpec, beforeId?: string) {
    if (this.getLayer(layer.id)) throw new Error(`layer ${layer.id} exists`);
    if (layer.source && !this.sources.has(layer.source)) throw new Error(`no source ${layer.source}`);
    const copy = { ...layer, layout: { ...(layer.layout ?? {}) }, paint: { ...(layer.paint ?? {}) } };
    const at = beforeId === undefined ? -1 : this.layers.findIndex((l) => l.id === beforeId);
    if (at < 0) this.layers.push(copy);
    else this.layers.splice(at, 0, copy);
  }

  removeLayer(id: string) {
    this.layers = this.layers.filter((l) => l.id !== id);
  }

  setLayoutProperty(id: string, name: string, value: unknown) {
    this.getLayer(id)!.layout![name] = value;
  }

  getLayoutProperty(id: string, name: string) {
    return this.getLayer(id)?.layout?.[name];
  }

  setPaintProperty(id: string, name: string, value: unknown) {
    this.getLayer(id)!.paint![name] = value;
  }

  getPaintProperty(id: string, name: string) {
    return this.getLayer(id)?.paint?.[name];
  }

  setFeatureState(target: { source: string; id: string | number }, state: Record<string, unknown>) {
    const key = `${target.source}#${target.id}`;
    this.featureStates.set(key, { ...(this.featureStates.get(key) ?? {}), ...state });
  }

  fitBounds(bounds: [number, number, number, number]) {
    this.fitted.push(bounds);
  }

  on(type: string, listener: (e?: unknown) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }

  off(type: string, listener: (e?: unknown) => void) {
    this.listeners.get(type)?.delete(listener);
  }

  fire(type: string, event?: unknown) {
    for (const l of [...(this.listeners.get(type) ?? [])]) l(event);
  }

  setTransformRequest(transform: RequestTransform) {
    this.transform = transform;
    this._requestManager._transformRequestFn = transform;
  }

  getBounds() {
    const [w, s, e, n] = this.bounds;
    return { getWest: () => w, getSouth: () => s, getEast: () => e, getNorth: () => n };
  }

  getZoom() {
    return this.zoom;
  }

  getCenter() {
    return this.center;
  }

  easeTo() {
    this.eased++;
    this.fire('moveend');
  }
}
