// A picture of the layer-making map around the parcel, for the location map.
import { bbox, bboxPolygon, buffer } from '@turf/turf';
import type { Feature } from 'geojson';
import { get } from 'svelte/store';
import { mapStore } from '../map/stores';
import { MAP_EXPORT_COMPASS } from '../drawing/compassStyles';
import { currentFeature, type DrawingSource } from './drawingParcel';

interface CaptureMap {
  getCenter(): { lng: number; lat: number };
  getZoom(): number;
  getBearing(): number;
  getPitch(): number;
  cameraForBounds(bounds: [number, number, number, number], options?: Record<string, unknown>): { center?: unknown; zoom?: number } | undefined;
  jumpTo(options: Record<string, unknown>): unknown;
  loaded(): boolean;
  once(event: string, listener: () => void): unknown;
  getCanvas(): HTMLCanvasElement;
}

export interface CaptureOptions {
  width?: number;
  height?: number;
  padding?: number;
  showCompass?: boolean;
  compassSize?: number;
}

export const LOCATION_RATIO = 1.414;

/** The capture size for an image element of w × h: at most 2408 × 1600, ratio 1.414. */
export function captureSize(width: number, height: number): { width: number; height: number } {
  let w = width;
  let h = height;
  const m = w / h;
  if (w > 2408) {
    w = 2408;
    h = w / m;
  }
  if (h > 1600) {
    h = 1600;
    w = h * m;
  }
  if (m < LOCATION_RATIO) h = w / LOCATION_RATIO;
  else w = h * LOCATION_RATIO;
  return { width: w, height: h };
}

const loadImage = (src: string) =>
  new Promise<HTMLImageElement>((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('image failed to load: ' + src.slice(0, 40)));
    img.src = src;
  });

export class MapExporter {
  private static instance: MapExporter | null = null;
  private map: CaptureMap | null = null;

  static getInstance(): MapExporter {
    if (!MapExporter.instance) MapExporter.instance = new MapExporter();
    return MapExporter.instance;
  }

  private constructor() {
    mapStore.subscribe((s) => (this.map = (s.map as CaptureMap | null) ?? null));
  }

  // Captures move the shared map and put its camera back: one at a time, or a second
  // capture would take the first one's framing for the camera to restore.
  private queue: Promise<unknown> = Promise.resolve();
  private pending = 0;

  /** A capture is waiting or under way: the shared map's camera is not the user's. */
  get busy(): boolean {
    return this.pending > 0;
  }

  exportCurrentArea(drawing: DrawingSource | null, options: CaptureOptions = {}): Promise<string | null> {
    this.pending++;
    const run = this.queue.then(() => this.capture(drawing, options)).finally(() => this.pending--);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async capture(drawing: DrawingSource | null, options: CaptureOptions): Promise<string | null> {
    const { width = 1920, height = 1080, padding = 50, showCompass = true, compassSize = 60 } = options;
    if (!drawing) return null;
    const map = this.map ?? (get(mapStore).map as CaptureMap | null);
    if (!map) return null;
    const cameraOf = () => ({ center: map.getCenter(), zoom: map.getZoom(), bearing: map.getBearing(), pitch: map.getPitch() });
    const same = (a: ReturnType<typeof cameraOf>, b: ReturnType<typeof cameraOf>) =>
      a.center.lng === b.center.lng && a.center.lat === b.center.lat && a.zoom === b.zoom && a.bearing === b.bearing && a.pitch === b.pitch;
    let before = cameraOf();
    let framed: ReturnType<typeof cameraOf> | null = null;
    try {
      const parcel = currentFeature(drawing) as Feature | null;
      if (!parcel) return null;
      const around = buffer(bboxPolygon(bbox(parcel)), padding, { units: 'meters' });
      if (!around) return null;
      const camera = map.cameraForBounds(bbox(around) as [number, number, number, number], { padding: 20, maxZoom: 20 });
      // The map is the user's too: one moved while it drew (the overlay gone with another
      // part's end) is framed again, and the camera to go back to is the user's newest.
      for (let tries = 0; ; tries++) {
        map.jumpTo({ ...(camera ?? {}), bearing: 0, pitch: 0 });
        framed = cameraOf();
        if (!map.loaded()) await new Promise<void>((resolve) => map.once('idle', () => resolve()));
        const now = cameraOf();
        if (same(now, framed)) break;
        before = now;
        framed = null;
        if (tries === 2) return null;
      }
      const shot = await loadImage(map.getCanvas().toDataURL('image/png'));
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext('2d');
      if (!ctx) return null;
      ctx.fillStyle = '#FFFFFF';
      ctx.fillRect(0, 0, width, height);
      ctx.drawImage(shot, 0, 0, width, height);
      if (showCompass) await this.drawCompass(ctx, width, compassSize);
      return canvas.toDataURL('image/png');
    } catch (err) {
      console.error('Error in exportCurrentArea:', err);
      return null;
    } finally {
      if (framed && same(cameraOf(), framed)) map.jumpTo(before);
    }
  }

  private async drawCompass(ctx: CanvasRenderingContext2D, width: number, s: number): Promise<void> {
    const x = width - s - 20;
    const y = 20;
    ctx.fillStyle = 'rgba(255, 255, 255, 0.8)';
    ctx.beginPath();
    ctx.arc(x + s / 2, y + s / 2, 0.7 * s, 0, 2 * Math.PI);
    ctx.fill();
    ctx.fillStyle = '#000000';
    ctx.font = 'bold 24px Arial';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('N', x + s / 2, y + s / 4);
    const arrow = await loadImage(MAP_EXPORT_COMPASS.image);
    const h = arrow.naturalWidth ? (s * arrow.naturalHeight) / arrow.naturalWidth : s;
    ctx.drawImage(arrow, x, y + s / 3, s, h);
  }
}
