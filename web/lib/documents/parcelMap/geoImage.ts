// The A4 parcel image: the parcel and its numbered boundary points drawn on white,
// longitude and latitude used as plane coordinates with one common factor.
import { bbox } from '@turf/turf';
import type { FeatureCollection, Polygon } from 'geojson';

export const A4_WIDTH_PX = 794;
export const A4_HEIGHT_PX = 1123;
const PARCEL_FILL = 'rgba(240, 240, 240, 0.1)';
const HOLE_WIDTH_SHARE = 0.7;

export interface GeoImageOptions {
  lineWidth?: number;
  width: number;
  height: number;
  padding?: number;
  lineColor?: string;
  pointColor?: string;
}

type XY = [number, number];

/** Maps degrees onto the canvas: centred, 90 % of the tighter fit, y flipped. */
export function canvasTransform(box: number[], width: number, height: number, padding: number): (p: number[]) => XY {
  const [minX, minY, maxX, maxY] = box;
  const factor = 0.9 * Math.min((width - 2 * padding) / (maxX - minX), (height - 2 * padding) / (maxY - minY));
  const cx = (minX + maxX) / 2;
  const cy = (minY + maxY) / 2;
  return ([x, y]) => [width / 2 + (x - cx) * factor, height / 2 - (y - cy) * factor];
}

/** Font size, dot radius and label distance for a canvas width. */
export function pointStyle(width: number) {
  const fontSize = Math.min(Math.max(20, Math.floor(width * 0.02)), 40);
  const radius = Math.min(Math.max(5, Math.floor(width * 0.006)), 10);
  return { fontSize, radius, labelDistance: 1.5 * fontSize };
}

/**
 * Where each point's label goes: along the normal of the sum of its two neighbouring
 * edges, so labels of points numbered clockwise fall outside the parcel.
 */
export function labelPositions(points: XY[], distance: number): XY[] {
  const n = points.length;
  return points.map((p, i) => {
    const a = points[(i - 1 + n) % n];
    const b = points[(i + 1) % n];
    const sx = p[0] - a[0] + (b[0] - p[0]);
    const sy = p[1] - a[1] + (b[1] - p[1]);
    const length = Math.hypot(sy, sx) || 1;
    return [p[0] + (sy / length) * distance, p[1] + (-sx / length) * distance];
  });
}

export function generateGeoImage(features: FeatureCollection, options: GeoImageOptions): HTMLCanvasElement {
  const { lineWidth = 3, width, height, padding = 10, lineColor = '#0C1124', pointColor = '#0C1124' } = options;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas 2d context unavailable');
  ctx.fillStyle = '#FFFFFF';
  ctx.fillRect(0, 0, width, height);
  if (features.features.length === 0) return canvas;
  const toCanvas = canvasTransform(bbox(features), width, height, padding);

  const parcel = features.features.find((f) => f.geometry?.type === 'Polygon');
  if (parcel) {
    const rings = (parcel.geometry as Polygon).coordinates;
    const area = new Path2D();
    rings.forEach((ring, i) => {
      const path = new Path2D();
      ring.forEach((pos, j) => {
        const [x, y] = toCanvas(pos);
        if (j === 0) path.moveTo(x, y);
        else path.lineTo(x, y);
      });
      path.closePath();
      area.addPath(path);
      ctx.strokeStyle = lineColor;
      ctx.lineWidth = i === 0 ? lineWidth : HOLE_WIDTH_SHARE * lineWidth;
      ctx.stroke(path);
    });
    ctx.fillStyle = PARCEL_FILL;
    ctx.fill(area, 'evenodd');
  }

  const marked = features.features.filter((f) => f.properties && 'markNumber' in f.properties && f.geometry?.type === 'Point');
  const points = marked.map((f) => toCanvas((f.geometry as { coordinates: number[] }).coordinates));
  const { fontSize, radius, labelDistance } = pointStyle(width);
  const labels = labelPositions(points, labelDistance);
  ctx.font = `${fontSize}px Arial`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillStyle = pointColor;
  marked.forEach((f, i) => {
    const [x, y] = points[i];
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, 2 * Math.PI);
    ctx.fill();
    ctx.fillText(String(f.properties?.markNumber ?? ''), labels[i][0], labels[i][1]);
  });
  return canvas;
}
