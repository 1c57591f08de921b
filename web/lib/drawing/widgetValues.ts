// Values edited by the map widgets of the result documents: colours, line width,
// the compass's click threshold and the text label's size limits.

export const DEFAULT_COLOR = '#0C1124';
export const COLOR_PRESETS = ['#0C1124', '#1E88E5', '#43A047', '#E53935', '#FF9800', '#9C27B0', '#795548', '#607D8B'] as const;

/** "#" and six hexadecimal digits; anything unreadable becomes the default colour. */
export function normalizeColor(value: unknown): string {
  if (typeof value !== 'string') return DEFAULT_COLOR;
  const digits = value.startsWith('#') ? value.slice(1) : value;
  if (/^[0-9a-fA-F]{3}$/.test(digits)) return '#' + [...digits].map((d) => d + d).join('');
  if (/^[0-9a-fA-F]{6}$/.test(digits)) return '#' + digits;
  console.warn('Invalid hex color format:', value);
  return DEFAULT_COLOR;
}

const channel = (v: number): string =>
  Math.round(Math.min(255, Math.max(0, Number.isFinite(v) ? v : 0)))
    .toString(16)
    .padStart(2, '0');

/** The colour of the RGB fields; alpha does not enter it. */
export const rgbToHex = (r: number, g: number, b: number): string => `#${channel(r)}${channel(g)}${channel(b)}`;

export const LINE_WIDTH_MIN = 1;
export const LINE_WIDTH_MAX = 25;
export const LINE_WIDTH_DEFAULT = 3;

export const stepLineWidth = (width: number, step: 1 | -1): number => Math.min(LINE_WIDTH_MAX, Math.max(LINE_WIDTH_MIN, width + step));

/** The filled part of the width slider, 0 … 1. */
export const lineWidthFill = (width: number): number => (width - LINE_WIDTH_MIN) / (LINE_WIDTH_MAX - LINE_WIDTH_MIN);

/** A compass release after at most 2 px of travel in both directions is a click. */
export const isCompassClick = (dx: number, dy: number): boolean => Math.abs(dx) <= 2 && Math.abs(dy) <= 2;

export const LABEL_MIN_SIZE = 50;
export const labelStartSize = (vertical: boolean) => (vertical ? { width: 40, height: 120 } : { width: 180, height: 40 });
export const resizeLabel = (width: number, height: number) => ({ width: Math.max(LABEL_MIN_SIZE, width), height: Math.max(LABEL_MIN_SIZE, height) });

export interface Hsv {
  /** 0 … 360 */
  h: number;
  /** 0 … 1 */
  s: number;
  /** 0 … 1 */
  v: number;
}

/** The hue, saturation and value of a colour text (normalised first). */
export function hexToHsv(color: string): Hsv {
  const hex = normalizeColor(color).slice(1);
  const [r, g, b] = [0, 2, 4].map((i) => Number.parseInt(hex.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h = (h * 60 + 360) % 360;
  }
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

export function hsvToHex({ h, s, v }: Hsv): string {
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    return v - v * s * Math.max(0, Math.min(k, 4 - k, 1));
  };
  return rgbToHex(f(5) * 255, f(3) * 255, f(1) * 255);
}

export function hexToRgb(color: string): { r: number; g: number; b: number } {
  const hex = normalizeColor(color).slice(1);
  const [r, g, b] = [0, 2, 4].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
  return { r, g, b };
}
