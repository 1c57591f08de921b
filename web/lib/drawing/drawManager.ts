// The single owner of the committed drawing of the layer-making map. This is the
// part the map view and the layer panel rely on (commit, events, accessors); the
// drawing tools add theirs.
import type { Feature, FeatureCollection } from 'geojson';
import { get } from 'svelte/store';
import { mapStore } from '../map/stores';
import type { BoundaryPoint } from './boundaryPoints';
import { parcelBoundaryOf, type ParcelBoundary } from './parcelBoundary';
import { type Box, CAMERA_MESSAGES, decideShpCamera } from './shpCamera';

export type DrawEvent = 'onDrawingComplete' | 'onCleanDrawing';
type Handler = () => unknown;

interface DrawSource {
  setData(data: FeatureCollection): unknown;
}

interface DrawMap {
  getSource(id: string): unknown;
  fitBounds?(bounds: [number, number, number, number], options?: Record<string, unknown>): unknown;
  getBounds?(): { getWest(): number; getSouth(): number; getEast(): number; getNorth(): number };
  getCenter?(): { lng: number; lat: number };
  getZoom?(): number;
}

export class DrawManager {
  private static instance: DrawManager | null = null;
  isExistDrawSource = false;
  isContinuousEditing = false;
  private committed: FeatureCollection | null = null;
  private eventHandlers: Record<DrawEvent, Handler[]> = { onDrawingComplete: [], onCleanDrawing: [] };

  static getInstance(): DrawManager {
    if (!DrawManager.instance) DrawManager.instance = new DrawManager();
    return DrawManager.instance;
  }

  constructor() {
    if (DrawManager.instance) return DrawManager.instance;
  }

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

  getDrawFeatures(): FeatureCollection | null {
    if (!this.drawSource()) return null;
    return this.committed ?? { type: 'FeatureCollection', features: [] };
  }

  async finishDrawing(features: Feature[], silent = false): Promise<void> {
    const source = this.drawSource();
    if (!source) return;
    try {
      this.committed = { type: 'FeatureCollection', features: [...features] };
      source.setData(this.committed);
      if (!this.isContinuousEditing) mapStore.update((s) => ({ ...s, currentTool: null }));
      this.isExistDrawSource = true;
    } catch (err) {
      console.error('Error finishing drawing:', err);
      return;
    }
    if (!silent) await this.emit('onDrawingComplete');
  }

  /** Clears the drawing and tells the listeners (the toolbar's 清除面). */
  async stopDrawing(): Promise<void> {
    this.committed = { type: 'FeatureCollection', features: [] };
    this.drawSource()?.setData(this.committed);
    await this.emit('onCleanDrawing');
  }

  /** The committed features that carry a `markNumber` (a new list); null without the drawing. */
  getBoundaryFeature(): BoundaryPoint[] | null {
    const features = this.getDrawFeatures()?.features;
    if (!features) return null;
    return features.filter((f) => f.properties && 'markNumber' in f.properties) as BoundaryPoint[];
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

  dispost(): void {
    this.eventHandlers = { onDrawingComplete: [], onCleanDrawing: [] };
    this.committed = null;
    DrawManager.instance = null;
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
