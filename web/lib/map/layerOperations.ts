// Adds and toggles what is drawn over the imagery of one map. Holds nothing but its
// map, so several may serve one map.
import type { Feature, FeatureCollection } from 'geojson';
import { timed } from '$lib/data/timings';
import { FONT, rasterSource } from './baseStyle';
import type { LayerSpec, MapLike, SourceLike } from './mapLike';
import { addShpLayerEntry, mapStore, removeShpLayerEntry } from './stores';

export const DRAW_SOURCE = 'draw';
export const MEASUREMENTS = 'measurements';
export const UNSELECTED_COLOR = '#FF9800';
export const FILTERED_COLOR = '#52A421';
const OUTLINE_COLOR = '#AC3FEF';
const DRAW_COLOR = '#0A9CED';
const DRAGGED_COLOR = '#27B272';

export interface LandCategoryGroup {
  typeName: string;
  checked: boolean;
  children?: { typeName: string; checked: boolean }[];
}

type Visibility = 'visible' | 'none';
const visibility = (visible: boolean): Visibility => (visible ? 'visible' : 'none');
const emptyCollection = (): FeatureCollection => ({ type: 'FeatureCollection', features: [] });

const labelLayout = { 'text-field': ['get', 'markNumber'], 'text-size': 14, 'text-offset': [1, -1.5], 'text-anchor': 'center', 'text-padding': 3, 'text-font': [FONT] };

const pointLayer = (id: string, filter: unknown[], colour: string): LayerSpec => ({
  id,
  type: 'circle',
  source: DRAW_SOURCE,
  filter,
  paint: { 'circle-radius': 5, 'circle-color': colour, 'circle-stroke-width': 2, 'circle-stroke-color': '#FFFFFF' },
});

const labelLayer = (id: string, filter: unknown[], text: string, halo: string): LayerSpec => ({
  id,
  type: 'symbol',
  source: DRAW_SOURCE,
  filter,
  layout: labelLayout,
  paint: { 'text-color': text, 'text-halo-color': halo, 'text-halo-width': 20, 'text-halo-blur': 0 },
});

/** The seven drawing layers over source `draw`, bottom to top. */
export function drawLayers(): LayerSpec[] {
  return [
    { id: 'draw', type: 'fill', source: DRAW_SOURCE, paint: { 'fill-color': DRAW_COLOR, 'fill-opacity': 0.3 } },
    { id: 'draw-outline', type: 'line', source: DRAW_SOURCE, paint: { 'line-color': DRAW_COLOR, 'line-width': 2 } },
    pointLayer('draw-points', ['==', ['geometry-type'], 'Point'], DRAW_COLOR),
    labelLayer('boundary-labels', ['has', 'markNumber'], '#FFFFFF', DRAW_COLOR),
    pointLayer('draggedIng-points', ['has', 'draggedIng'], DRAGGED_COLOR),
    labelLayer('draggedIng-labels', ['has', 'draggedIng'], DRAGGED_COLOR, '#FFFFFF'),
    { id: 'draw-screenshot', type: 'line', source: DRAW_SOURCE, layout: { visibility: 'none' }, paint: { 'line-color': '#FF0000', 'line-width': 2 } },
  ];
}

export const shpSourceId = (name: string) => 'shp-import' + name;
// Pixels of a layer's tile that reach past each edge. The default (128 of 512) suits
// labels and large symbols; these layers draw 2 px lines and 6 px circles, and with it
// each polygon was cut into tiles about twice over.
const SHP_TILE_BUFFER = 16;
export const shpLayerIds = (name: string) => ({
  point: 'shp-import-point' + name,
  line: 'shp-import-line' + name,
  fill: 'shp-import-fill' + name,
  outline: 'shp-import-fill-outline' + name,
});

const state = (key: string) => ['boolean', ['feature-state', key], false];
const stateColour = ['coalesce', ['feature-state', 'color'], FILTERED_COLOR];

function shpLayers(name: string) {
  const source = shpSourceId(name);
  const ids = shpLayerIds(name);
  const selectedColour = ['case', state('isSelected'), stateColour, UNSELECTED_COLOR];
  return {
    point: {
      id: ids.point,
      type: 'circle',
      source,
      filter: ['==', ['geometry-type'], 'Point'],
      paint: { 'circle-radius': 5, 'circle-color': selectedColour, 'circle-stroke-width': 1, 'circle-stroke-color': '#FFFFFF' },
    },
    line: { id: ids.line, type: 'line', source, filter: ['==', ['geometry-type'], 'LineString'], paint: { 'line-color': selectedColour, 'line-width': 2 } },
    fill: {
      id: ids.fill,
      type: 'fill',
      source,
      filter: ['==', ['geometry-type'], 'Polygon'],
      paint: { 'fill-color': ['case', ['any', state('checked'), state('isSelected')], stateColour, UNSELECTED_COLOR], 'fill-opacity': 0.3 },
    },
    outline: {
      id: ids.outline,
      type: 'line',
      source,
      filter: ['==', ['geometry-type'], 'Polygon'],
      paint: { 'line-color': ['case', state('checked'), stateColour, OUTLINE_COLOR], 'line-width': 2 },
    },
  } satisfies Record<string, LayerSpec>;
}

/** [west, south, east, north] of every coordinate in the collection, or null without any. */
export function collectionBounds(fc: FeatureCollection): [number, number, number, number] | null {
  let w = Infinity, s = Infinity, e = -Infinity, n = -Infinity;
  const visit = (c: unknown): void => {
    if (!Array.isArray(c)) return;
    if (typeof c[0] === 'number' && typeof c[1] === 'number') {
      w = Math.min(w, c[0]);
      e = Math.max(e, c[0]);
      s = Math.min(s, c[1]);
      n = Math.max(n, c[1]);
      return;
    }
    for (const inner of c) visit(inner);
  };
  const visitGeometry = (g: unknown): void => {
    const geometry = g as { type?: string; coordinates?: unknown; geometries?: unknown[] } | null;
    if (!geometry) return;
    if (geometry.type === 'GeometryCollection') geometry.geometries?.forEach(visitGeometry);
    else visit(geometry.coordinates);
  };
  for (const f of fc.features) visitGeometry(f.geometry);
  return Number.isFinite(w) ? [w, s, e, n] : null;
}

const validBounds = ([w, s, e, n]: number[]) => [w, e].every((v) => v >= -180 && v <= 180) && [s, n].every((v) => v >= -90 && v <= 90);

export class LayerOperations {
  readonly drawLayerId = 'draw';

  constructor(readonly map: MapLike) {}

  private setVisibility(ids: string[], visible: boolean): void {
    for (const id of ids) if (this.map.getLayer(id)) this.map.setLayoutProperty(id, 'visibility', visibility(visible));
  }

  handleBaseMapLayer(visible: boolean): void {
    this.setVisibility(['basemap', 'labels'], visible);
  }

  handleDrawLayer(visible: boolean): void {
    if (!this.map.getSource(DRAW_SOURCE)) {
      this.map.addSource(DRAW_SOURCE, { type: 'geojson', data: emptyCollection() });
      for (const layer of drawLayers()) this.map.addLayer(layer);
    }
    this.setVisibility(['draw', 'draw-outline', 'draw-points', 'boundary-labels'], visible);
  }

  handleScreenshotLayer(visible: boolean): void {
    this.setVisibility(['draw-screenshot'], visible);
  }

  handleMeasurementsLayer(visible: boolean): void {
    try {
      if (this.map.getSource(MEASUREMENTS) && this.map.getLayer(MEASUREMENTS)) {
        this.setVisibility([MEASUREMENTS], visible);
        return;
      }
      if (!this.map.getSource(MEASUREMENTS)) this.map.addSource(MEASUREMENTS, { type: 'geojson', data: emptyCollection() });
      this.map.addLayer({
        id: MEASUREMENTS,
        type: 'symbol',
        source: MEASUREMENTS,
        layout: { 'text-field': ['get', 'measurement'], 'text-size': 14, 'text-anchor': 'center', 'text-font': [FONT], visibility: visibility(visible) },
        paint: { 'text-color': '#000000', 'text-halo-color': '#ffffff', 'text-halo-width': 2 },
      });
    } catch (err) {
      console.error('Error handling measurements layer:', err);
    }
  }

  /** Writes the labels of 显示边长; whether they show is the row's tick. */
  showSideLengths(labels: FeatureCollection): void {
    const source = this.map.getSource(MEASUREMENTS);
    if (source) source.setData?.(labels);
    else this.map.addSource(MEASUREMENTS, { type: 'geojson', data: labels });
  }

  clearDrawLayer(): void {
    for (const id of [DRAW_SOURCE, MEASUREMENTS]) this.map.getSource(id)?.setData?.(emptyCollection());
    mapStore.update((s) => ({ ...s }));
  }

  async handleShpImport(name: string, collection: FeatureCollection): Promise<void> {
    try {
      const { bbox: _bbox, ...rest } = collection;
      // The features are the caller's own (a collection just read or imported): they are
      // given their ids and defaults in place, not copied, 50,000 at a time.
      const fc: FeatureCollection = timed('shp prepare', () => {
        collection.features.forEach(prepareShpFeature);
        return { ...rest, features: collection.features };
      });
      const sourceId = shpSourceId(name);
      const source = this.map.getSource(sourceId);
      // A new source has no states yet, and a feature without one is drawn as one whose
      // state is all unset: only those picked or ticked need one.
      const needsState = source ? () => true : (p: Record<string, unknown>) => p.isSelected === true || p.checked === true;
      if (!source) {
        timed('shp add source', () => {
          this.map.addSource(sourceId, { type: 'geojson', data: drawnForm(fc), generateId: false, buffer: SHP_TILE_BUFFER });
          keepWhole(this.map.getSource(sourceId), fc);
        });
        const d = this.getLayerIndex(this.drawLayerId);
        const n = d > 0 ? d - 1 : d === 0 ? 0 : this.layerCount();
        const layers = shpLayers(name);
        this.addToIndex(layers.point, n);
        this.addToIndex(layers.line, n);
        this.addToIndex(layers.fill, n + 1);
        this.addToIndex(layers.outline, n + 2);
      } else {
        source.setData?.(drawnForm(fc));
        keepWhole(source, fc);
      }
      setTimeout(() => {
        timed('shp feature states', () => {
          for (const f of fc.features) {
            const p = f.properties ?? {};
            if (!needsState(p)) continue;
            this.map.setFeatureState({ source: sourceId, id: f.id as string | number }, { isSelected: p.isSelected, checked: p.checked, color: p.color });
          }
        });
      }, 100);
      if (fc.features.length > 0) {
        try {
          const box = collectionBounds(fc);
          if (box) {
            // At once: the flight to a large layer drew every frame and fetched the
            // imagery of every zoom on the way (without a GPU, seconds of the page's
            // thread) before the layer's own tiles came.
            if (validBounds(box)) this.map.fitBounds(box, { padding: 50, animate: false });
            else console.warn('计算出的边界无效:', box);
            addShpLayerEntry(name, box);
          }
        } catch (err) {
          console.error('计算和设置边界时出错:', err);
        }
      }
    } catch (err) {
      console.error('SHP导入处理错误:', err);
      throw err;
    }
  }

  queryShpDatas(name: string): FeatureCollection | undefined {
    return sourceData(this.map.getSource(shpSourceId(name)));
  }

  applyLandCategoryFilter(name: string, groups: LandCategoryGroup[]): void {
    const sourceId = shpSourceId(name);
    const fc = sourceData(this.map.getSource(sourceId));
    if (!fc) return;
    console.log('要素数量:', fc.features.length);
    const states = fc.features.map((feature, index) => {
      if (feature.id === undefined || feature.id === null) feature.id = index;
      const p = (feature.properties ??= {});
      const category = p.categoryType as string | undefined;
      const sub = p.subType as string | undefined;
      const selected =
        !!category &&
        !!sub &&
        groups.some((g) => g.typeName === category && (g.checked || (g.children ?? []).some((c) => c.checked && c.typeName === sub)));
      const color = (p.color as string | undefined) ?? (selected ? FILTERED_COLOR : UNSELECTED_COLOR);
      p.checked = selected;
      p.isSelected = selected;
      if (p.color === undefined) p.color = color;
      return { id: feature.id as string | number, state: { checked: selected, isSelected: selected, color } };
    });
    const batches = Math.ceil(states.length / 100);
    for (let k = 0; k < batches; k++) {
      setTimeout(() => {
        for (const { id, state } of states.slice(k * 100, (k + 1) * 100)) this.map.setFeatureState({ source: sourceId, id }, state);
        if (k === batches - 1) this.nudgeFill(name);
      }, k * 10);
    }
  }

  // A small change of the fill opacity makes the map repaint the new states.
  nudgeFill(name: string): void {
    const id = shpLayerIds(name).fill;
    if (!this.map.getLayer(id)) return;
    const opacity = Number(this.map.getPaintProperty(id, 'fill-opacity') ?? 0.3);
    this.map.setPaintProperty(id, 'fill-opacity', opacity + 0.001);
    setTimeout(() => this.map.setPaintProperty(id, 'fill-opacity', opacity), 10);
  }

  handleShpLayer(visible: boolean, name: string): void {
    if (!this.map.getSource(shpSourceId(name))) return;
    this.setVisibility(Object.values(shpLayerIds(name)), visible);
  }

  handleAllShpLayers(visible: boolean): void {
    const ids = (this.map.getStyle()?.layers ?? []).map((l) => l.id).filter((id) => id.includes('shp-import'));
    this.setVisibility(ids, visible);
  }

  clearShpImport(name: string): void {
    const sourceId = shpSourceId(name);
    if (!this.map.getSource(sourceId)) return;
    for (const id of Object.values(shpLayerIds(name))) if (this.map.getLayer(id)) this.map.removeLayer(id);
    this.map.removeSource(sourceId);
    removeShpLayerEntry(name);
  }

  changeTileSource(sourceId: 'xintu' | 'labels' | string, template: string): void {
    if (this.map.getSource(sourceId)) {
      for (const layer of this.map.getStyle()?.layers ?? []) if (layer.source === sourceId) this.map.removeLayer(layer.id);
      this.map.removeSource(sourceId);
    }
    this.map.addSource(sourceId, { ...rasterSource(template) });
    if (sourceId === 'xintu') this.addToIndex({ id: 'basemap', type: 'raster', source: 'xintu', layout: { visibility: 'visible' } }, 0);
    else if (sourceId === 'labels') this.addToIndex({ id: 'labels', type: 'raster', source: 'labels' }, 1);
  }

  addToIndex(layer: LayerSpec, position = 0): void {
    const layers = this.map.getStyle()?.layers ?? [];
    if (layers.length === 0 || position >= layers.length) this.map.addLayer(layer);
    else this.map.addLayer(layer, layers[Math.max(0, position)].id);
  }

  getLayerIndex(id: string): number {
    return (this.map.getStyle()?.layers ?? []).findIndex((l) => l.id === id);
  }

  private layerCount(): number {
    return (this.map.getStyle()?.layers ?? []).length;
  }
}

function prepareShpFeature(feature: Feature, index: number): void {
  const properties = (feature.properties ??= {});
  properties.isSelected ??= false;
  properties.checked ??= false;
  properties.color ??= UNSELECTED_COLOR;
  feature.id ??= index;
}

// What the map's worker draws a shapefile layer from: geometry and id. Its layers take
// their colours from feature states, so the attributes (a third of the text, and with
// their Chinese values what makes it a two-byte string) would only be parsed, cut into
// tiles and encoded again there for nothing. The geometries are shared, not copied.
function drawnForm(fc: FeatureCollection): FeatureCollection {
  return { type: 'FeatureCollection', features: fc.features.map((f) => ({ type: 'Feature', id: f.id, properties: {}, geometry: f.geometry })) };
}

// MapLibre's GeoJSON source has sent the data it was given to its worker by the time
// addSource or setData returns; what it keeps, and serialize() hands out (picking,
// saving, the stored swap), is then the whole collection.
function keepWhole(source: SourceLike | undefined, fc: FeatureCollection): void {
  if (source) source._data = fc;
}

// MapLibre keeps a GeoJSON source's data internally; serialize() hands it out.
function sourceData(source: unknown): FeatureCollection | undefined {
  if (!source) return undefined;
  const s = source as { serialize?: () => { data?: unknown }; _data?: unknown };
  const data = s.serialize?.().data ?? s._data;
  return data && typeof data === 'object' ? (data as FeatureCollection) : undefined;
}
