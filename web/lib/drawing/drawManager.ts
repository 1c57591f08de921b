// The single owner of the committed drawing of the layer-making map: the parcel
// polygon (or a track) followed by its boundary points. Every tool commits through
// it; the pages that show or store the parcel learn of changes through its events.
import type { Feature, FeatureCollection, Position } from 'geojson';
import { get } from 'svelte/store';
import { mapStore } from '../map/stores';
import type { BoundaryPoint } from './boundaryPoints';
import { parcelBoundaryOf, type ParcelBoundary } from './parcelBoundary';
import { type Box, CAMERA_MESSAGES, decideShpCamera } from './shpCamera';

export type DrawEvent = 'onDrawingComplete' | 'onCleanDrawing';
type Handler = () => unknown;
export type DrawMode = 'free' | 'freehand' | 'lineString';

interface DrawSource {
  setData(data: FeatureCollection): unknown;
}

interface Toggle {
  isEnabled?(): boolean;
  enable(): unknown;
  disable(): unknown;
}

/** The members of a MapLibre map the drawing code uses. */
export interface DrawMap {
  getSource(id: string): unknown;
  addSource?(id: string, spec: Record<string, unknown>): unknown;
  addLayer?(layer: Record<string, unknown>): unknown;
  fitBounds?(bounds: [number, number, number, number], options?: Record<string, unknown>): unknown;
  getBounds?(): { getWest(): number; getSouth(): number; getEast(): number; getNorth(): number };
  getCenter?(): { lng: number; lat: number };
  getZoom?(): number;
  getCanvas?(): HTMLCanvasElement;
  getCanvasContainer?(): HTMLElement;
  unproject?(point: [number, number]): { lng: number; lat: number };
  project?(position: [number, number]): { x: number; y: number };
  dragPan?: Toggle;
  boxZoom?: Toggle;
  scrollZoom?: Toggle;
  doubleClickZoom?: Toggle;
}

export const PREVIEW_COLOR = '#0A9CED';

const emptyCollection = (): FeatureCollection => ({ type: 'FeatureCollection', features: [] });

const previewLayers = () => [
  { id: 'drawing-fill', type: 'fill', source: 'drawing', paint: { 'fill-color': PREVIEW_COLOR, 'fill-opacity': 0.1 } },
  {
    id: 'drawing-line',
    type: 'line',
    source: 'drawing',
    paint: { 'line-color': PREVIEW_COLOR, 'line-width': 2, 'line-dasharray': [2, 2] },
  },
  {
    id: 'drawing-points',
    type: 'circle',
    source: 'drawingPoints',
    filter: ['==', ['get', 'type'], 'drawing'],
    paint: { 'circle-radius': 5, 'circle-color': PREVIEW_COLOR, 'circle-stroke-width': 2, 'circle-stroke-color': '#FFFFFF' },
  },
];

export class DrawManager {
  private static instance: DrawManager | null = null;
  currentMode: DrawMode | null = null;
  drawing = false;
  mapDragPanState = false;
  isExistDrawSource = false;
  isContinuousEditing = false;
  private committed: FeatureCollection | null = null;
  private locked = false;
  private eventHandlers: Record<DrawEvent, Handler[]> = { onDrawingComplete: [], onCleanDrawing: [] };

  static getInstance(): DrawManager {
    if (!DrawManager.instance) DrawManager.instance = new DrawManager();
    return DrawManager.instance;
  }

  constructor() {
    if (DrawManager.instance) return DrawManager.instance;
  }

  /** Follows the map of `mapStore`. */
  get map(): DrawMap | null {
    return (get(mapStore).map as DrawMap | null) ?? null;
  }

  private drawSource(): DrawSource | null {
    const source = this.map?.getSource('draw') as DrawSource | undefined;
    return source ?? null;
  }

  on(event: DrawEvent, handler: Handler): void {
    if (event in this.eventHandlers) this.eventHandlers[event] = [handler];
  }

  addOn(event: DrawEvent, handler: Handler): void {
    if (event in this.eventHandlers) this.eventHandlers[event].push(handler);
  }

  off(event: DrawEvent): void {
    if (event in this.eventHandlers) this.eventHandlers[event] = [];
  }

  // ---- preview of a drawing in progress ----

  initDrawingSource(): void {
    const map = this.map;
    if (!map || map.getSource('drawing') || !map.addSource || !map.addLayer) return;
    map.addSource('drawing', { type: 'geojson', data: emptyCollection() });
    map.addSource('drawingPoints', { type: 'geojson', data: emptyCollection() });
    for (const layer of previewLayers()) map.addLayer(layer);
  }

  updateDrawingSource(features: Feature[]): void {
    const map = this.map;
    const shapes = map?.getSource('drawing') as DrawSource | undefined;
    if (!map || !shapes) return;
    const isPoint = (f: Feature) => f.geometry?.type === 'Point';
    shapes.setData({ type: 'FeatureCollection', features: features.filter((f) => !isPoint(f)) });
    const points = features.filter(isPoint).map((f) => ({ ...f, properties: { ...(f.properties ?? {}), type: 'drawing' } }));
    (map.getSource('drawingPoints') as DrawSource | undefined)?.setData({ type: 'FeatureCollection', features: points });
  }

  // ---- commits ----

  async finishDrawing(features: Feature[], silent = false): Promise<void> {
    const source = this.drawSource();
    if (!source) return;
    try {
      const next: FeatureCollection = { type: 'FeatureCollection', features: [...features] };
      source.setData(next);
      this.committed = next;
      this.updateDrawingSource([]);
      if (!this.isContinuousEditing) mapStore.update((s) => ({ ...s, currentTool: null }));
      this.isExistDrawSource = true;
    } catch (err) {
      console.error('Error finishing drawing:', err);
      return;
    }
    if (!silent) await this.emit('onDrawingComplete');
  }

  /** The current feature followed by the given points; silent unless `notify`. */
  async updateBoundaryMark(points: Feature[], notify = false): Promise<void> {
    if (!this.drawSource()) return;
    const current = this.getCurrentFeature();
    await this.finishDrawing(current ? [current, ...points] : [...points], !notify);
  }

  /** Clears the capture and tells the listeners (the toolbar's 清除面). */
  async stopDrawing(): Promise<void> {
    this.cleanup();
    this.committed = emptyCollection();
    this.drawSource()?.setData(this.committed);
    await this.emit('onCleanDrawing');
  }

  cleanup(): void {
    this.drawing = false;
    this.currentMode = null;
    this.updateDrawingSource([]);
    this.unlockMap();
    if (!this.isContinuousEditing) mapStore.update((s) => ({ ...s, currentTool: null }));
  }

  setContinuousEditing(on: boolean): void {
    this.isContinuousEditing = on;
  }

  dispost(): void {
    this.cleanup();
    this.eventHandlers = { onDrawingComplete: [], onCleanDrawing: [] };
    this.committed = null;
    DrawManager.instance = null;
  }

  // ---- map gestures while a tool captures the pointer ----

  lockMap(): void {
    const map = this.map;
    if (!map) return;
    // A second lock must not record the first lock's disabled panning as the user's.
    if (!this.locked) this.mapDragPanState = map.dragPan?.isEnabled?.() ?? false;
    this.locked = true;
    map.dragPan?.disable();
    map.boxZoom?.disable();
    map.scrollZoom?.disable();
    map.doubleClickZoom?.disable();
  }

  unlockMap(): void {
    const map = this.map;
    if (!map) return;
    this.locked = false;
    if (this.mapDragPanState) map.dragPan?.enable();
    map.boxZoom?.enable();
    map.scrollZoom?.enable();
    map.doubleClickZoom?.enable();
  }

  // ---- the committed drawing ----

  getDrawFeatures(): FeatureCollection | null {
    if (!this.drawSource()) return null;
    return this.committed ?? emptyCollection();
  }

  getCurrentFeature(): Feature | null {
    return this.getDrawFeatures()?.features[0] ?? null;
  }

  getCurrentFeatureCoordinates(): Position[] | null {
    try {
      const g = this.getCurrentFeature()?.geometry;
      if (g?.type === 'Polygon') return g.coordinates[0] ?? null;
      if (g?.type === 'LineString') return g.coordinates;
      return null;
    } catch (err) {
      console.error('Error getting current feature coordinates:', err);
      return null;
    }
  }

  /** The committed features that carry a `markNumber` (a new list); null without the drawing. */
  getBoundaryFeature(): BoundaryPoint[] | null {
    const features = this.getDrawFeatures()?.features;
    if (!features) return null;
    return features.filter((f) => f.properties && 'markNumber' in f.properties) as BoundaryPoint[];
  }

  isBoundaryFeature(): boolean {
    return (this.getBoundaryFeature()?.length ?? 0) > 0;
  }

  hasSinglePolygon(): boolean {
    try {
      if (!this.isExistDrawSource) return false;
      const features = this.getDrawFeatures()?.features;
      if (!features) return false;
      return features.filter((f) => f.geometry?.type === 'Polygon' || f.geometry?.type === 'MultiPolygon').length === 1;
    } catch (err) {
      console.error('Error checking single polygon:', err);
      return false;
    }
  }

  getParcelBoundary(): ParcelBoundary | null {
    return parcelBoundaryOf(this.getBoundaryFeature());
  }

  setShpLayerBounds(bounds: number[]): void {
    const map = this.map;
    if (bounds.length !== 4 || !map) return;
    const box = bounds as Box;
    const view = map.getBounds?.();
    const centre = map.getCenter?.();
    if (view && centre) {
      const decision = decideShpCamera([view.getWest(), view.getSouth(), view.getEast(), view.getNorth()], [centre.lng, centre.lat], box);
      console.log('当前缩放级别:', map.getZoom?.());
      console.log('是否已放大:', decision.zoomedIn ? '是' : '否');
      console.log('中心点是否接近:', decision.centred ? '是' : '否');
      console.log('目标区域重叠百分比:', `${(decision.coverage * 100).toFixed(2)}%`);
      console.log(CAMERA_MESSAGES[decision.action]);
      if (decision.action !== 'fit') return;
    }
    map.fitBounds?.(box, { padding: 50, duration: 1000 });
  }

  private async emit(event: DrawEvent): Promise<void> {
    await Promise.allSettled(
      this.eventHandlers[event].map(async (handler) => {
        try {
          await handler();
        } catch (err) {
          console.error('Error in drawing complete handler:', err);
        }
      }),
    );
  }
}

export const getInstance = (): DrawManager => DrawManager.getInstance();
