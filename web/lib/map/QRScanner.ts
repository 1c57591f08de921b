// Reads a tile-layer QR code from an image file the user picks.
import jsQR from 'jsqr';
import type {} from './automation';
import { checkTileTemplate, parseQrPayload, type ScannedLayer } from './qrPayload';

type Inversion = 'dontInvert' | 'attemptBoth' | 'onlyInvert';
const STRATEGIES: { scale: number; inversion: Inversion }[] = [
  { scale: 1, inversion: 'dontInvert' },
  { scale: 2, inversion: 'attemptBoth' },
  { scale: 3, inversion: 'onlyInvert' },
];

const TAG = '[QRScanner Error]';

/** Mean luma above 128: every channel × 0.9, else × 1.1, capped at 255. */
export function raiseContrast(data: Uint8ClampedArray): void {
  let sum = 0;
  const pixels = data.length / 4;
  for (let i = 0; i < data.length; i += 4) sum += 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
  const factor = pixels > 0 && sum / pixels > 128 ? 0.9 : 1.1;
  for (let i = 0; i < data.length; i += 4) {
    data[i] = Math.min(255, data[i] * factor);
    data[i + 1] = Math.min(255, data[i + 1] * factor);
    data[i + 2] = Math.min(255, data[i + 2] * factor);
  }
}

export type Decoder = (data: Uint8ClampedArray, width: number, height: number, inversion: Inversion) => string | null;

const jsqrDecoder: Decoder = (data, width, height, inversion) => jsQR(data, width, height, { inversionAttempts: inversion })?.data ?? null;

/**
 * Tries the three strategies in turn; each runs on its own, so one that throws
 * does not hide the others.
 */
export function decodeImage(image: CanvasImageSource & { width: number; height: number }, canvas: HTMLCanvasElement, decode: Decoder = jsqrDecoder): string {
  try {
    for (const { scale, inversion } of STRATEGIES) {
      try {
        canvas.width = Math.max(1, Math.round(image.width * scale));
        canvas.height = Math.max(1, Math.round(image.height * scale));
        const ctx = canvas.getContext('2d', { willReadFrequently: true });
        if (!ctx) throw new Error('no 2d context');
        ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
        const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
        raiseContrast(pixels.data);
        const text = decode(pixels.data, canvas.width, canvas.height, inversion);
        if (text) return text;
      } catch (err) {
        console.warn(TAG, `strategy ${inversion} failed:`, err);
      }
    }
    throw new Error('无法识别二维码');
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('无法读取图片'));
    reader.readAsDataURL(file);
  });
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('无法加载图片'));
    img.src = src;
  });
}

function pickImageFile(): Promise<Blob | null> {
  const injected = typeof window === 'undefined' ? null : (window.__quorvantMap?.takeQrImage() ?? null);
  if (injected) return Promise.resolve(injected);
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'image/*';
    input.onchange = () => resolve(input.files?.[0] ?? null);
    input.addEventListener('cancel', () => resolve(null));
    input.click();
  });
}

export class QRScanner {
  private canvas: HTMLCanvasElement | null = null;

  /** {url, name} of a picked image's code; null when nothing was picked or the code has no host. */
  async scanFile(file: Blob): Promise<ScannedLayer | null> {
    try {
      const image = await loadImage(await readAsDataUrl(file));
      this.canvas ??= document.createElement('canvas');
      const text = decodeImage(image, this.canvas);
      const layer = parseQrPayload(text);
      if (layer) checkTileTemplate(layer.url);
      return layer;
    } catch (err) {
      console.error(TAG, err);
      throw err;
    }
  }

  async handleScanQRCode(): Promise<ScannedLayer | null> {
    const file = await pickImageFile();
    return file ? this.scanFile(file) : null;
  }
}
