// The part of a MapLibre map that the layer and cache code uses. Written against
// this, they run on a fake map in tests; only MapView imports maplibre-gl itself.
export interface LayerSpec {
  id: string;
  type: string;
  source?: string;
  filter?: unknown;
  layout?: Record<string, unknown>;
  paint?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface SourceLike {
  type?: string;
  setData?(data: unknown): unknown;
  setTiles?(tiles: string[]): unknown;
  tiles?: string[];
  _data?: unknown;
}

export interface MapLike {
  getStyle(): { layers?: LayerSpec[]; sources?: Record<string, { type: string; tiles?: string[] }> } | undefined;
  getSource(id: string): SourceLike | undefined;
  addSource(id: string, spec: Record<string, unknown>): unknown;
  removeSource(id: string): unknown;
  getLayer(id: string): unknown;
  addLayer(layer: LayerSpec, beforeId?: string): unknown;
  removeLayer(id: string): unknown;
  setLayoutProperty(layer: string, name: string, value: unknown): unknown;
  getLayoutProperty(layer: string, name: string): unknown;
  setPaintProperty(layer: string, name: string, value: unknown): unknown;
  getPaintProperty(layer: string, name: string): unknown;
  setFeatureState(target: { source: string; id: string | number }, state: Record<string, unknown>): unknown;
  fitBounds(bounds: [number, number, number, number], options?: Record<string, unknown>): unknown;
}
