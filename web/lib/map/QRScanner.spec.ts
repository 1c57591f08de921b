import { describe, expect, it, vi } from 'vitest';
import { decodeImage, raiseContrast, type Decoder } from './QRScanner';

function fakeCanvas() {
  const canvas = { width: 0, height: 0, getContext: () => ({ drawImage: vi.fn(), getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4).fill(200) }) }) };
  return canvas as unknown as HTMLCanvasElement;
}
const image = { width: 4, height: 3 } as unknown as HTMLImageElement;

describe('QR decoding', () => {
  it('tries scale 1, 2, 3 with their inversion modes and stops at the first code', () => {
    const seen: [number, string][] = [];
    const decode: Decoder = (_d, w, _h, inversion) => {
      seen.push([w, inversion]);
      return inversion === 'attemptBoth' ? 'qv://layer?hn=x' : null;
    };
    const canvas = fakeCanvas();
    expect(decodeImage(image, canvas, decode)).toBe('qv://layer?hn=x');
    expect(seen).toEqual([
      [4, 'dontInvert'],
      [8, 'attemptBoth'],
    ]);
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
  });

  it('a strategy that throws does not hide the next one, and no code gives the message', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const decode: Decoder = (_d, _w, _h, inversion) => {
      if (inversion === 'onlyInvert') return 'found';
      throw new Error('boom');
    };
    expect(decodeImage(image, fakeCanvas(), decode)).toBe('found');
    const canvas = fakeCanvas();
    expect(() =>
      decodeImage(image, canvas, () => {
        throw new Error('always');
      }),
    ).toThrow('无法识别二维码');
    expect(canvas.width).toBe(0);
  });

  it.each([
    [[200, 200, 200, 255], [180, 180, 180, 255]],
    [[100, 100, 100, 255], [110, 110, 110, 255]],
    [[250, 10, 10, 255], [255, 11, 11, 255]],
  ])('contrast: %j becomes %j', (pixel, out) => {
    const data = new Uint8ClampedArray(pixel);
    raiseContrast(data);
    expect(Array.from(data)).toEqual(out);
  });
});
