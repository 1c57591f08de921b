import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// jsdom has no canvas, so the compression library is replaced at its boundary here;
// the real library runs in the browser test (tests/e2e/imageutils-browser.test.mjs).
interface Call {
  file: Blob;
  options: Record<string, unknown> & { success(b: Blob): void; error(e: Error): void };
}
const calls: Call[] = [];
let outcome: (call: Call) => void;

vi.mock('compressorjs', () => ({
  default: class {
    constructor(file: Blob, options: Call['options']) {
      const call = { file, options };
      calls.push(call);
      queueMicrotask(() => outcome(call));
    }
  }
}));

const { ImageUtils } = await import('./ImageUtils');

const photo = (size: number, type: string) => new File([new Uint8Array(size)], 'photo', { type });

describe('ImageUtils.compressAndToBase64', () => {
  beforeEach(() => {
    calls.length = 0;
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['a 3000 × 2000 photograph', photo(3_000_000, 'image/jpeg'), new Blob([new Uint8Array([1, 2, 3])], { type: 'image/jpeg' }), 'data:image/jpeg;base64,AQID'],
    ['a 2 MB PNG', photo(2_000_000, 'image/png'), new Blob([new Uint8Array([255, 216])], { type: 'image/jpeg' }), 'data:image/jpeg;base64,/9g=']
  ])('%s: 1920 × 1920, convertSize 1,000,000, the rest left to the library; resolves {data URL, file}', async (_n, input, output, dataUrl) => {
    outcome = (call) => call.options.success(output);
    const result = await ImageUtils.compressAndToBase64(input);
    expect(calls).toHaveLength(1);
    expect(calls[0].file).toBe(input);
    const { success, error, ...options } = calls[0].options;
    expect([typeof success, typeof error]).toEqual(['function', 'function']);
    expect(options).toEqual({ maxWidth: 1920, maxHeight: 1920, convertSize: 1_000_000 });
    expect(result).toEqual({ base64: dataUrl, file: output });
  });

  it('lets options override the defaults', async () => {
    const out = new Blob(['x'], { type: 'image/png' });
    outcome = (call) => call.options.success(out);
    await ImageUtils.compressAndToBase64(photo(10, 'image/png'), { maxWidth: 800, quality: 0.6 });
    const { success: _s, error: _e, ...options } = calls[0].options;
    expect(options).toEqual({ maxWidth: 800, maxHeight: 1920, convertSize: 1_000_000, quality: 0.6 });
  });

  it('rejects a compression failure with 图片压缩失败: and the library message', async () => {
    outcome = (call) => call.options.error(new Error('Failed to load the image.'));
    await expect(ImageUtils.compressAndToBase64(photo(10, 'text/plain'))).rejects.toThrow(
      new Error('图片压缩失败: Failed to load the image.')
    );
  });

  it("rejects with the reader's error when the result cannot be read", async () => {
    const readerError = new DOMException('read failed', 'NotReadableError');
    vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementation(function (this: FileReader) {
      Object.defineProperty(this, 'error', { value: readerError });
      queueMicrotask(() => this.onerror?.(new ProgressEvent('error') as ProgressEvent<FileReader>));
    });
    outcome = (call) => call.options.success(new Blob(['x']));
    await expect(ImageUtils.compressAndToBase64(photo(10, 'image/png'))).rejects.toBe(readerError);
  });
});

describe('ImageUtils preview URLs', () => {
  it('creates and revokes object URLs', () => {
    const create = vi.fn().mockReturnValue('blob:quorvant/1');
    const revoke = vi.fn();
    Object.assign(URL, { createObjectURL: create, revokeObjectURL: revoke });
    const blob = new Blob(['x']);
    expect(ImageUtils.createPreviewUrl(blob)).toBe('blob:quorvant/1');
    ImageUtils.revokePreviewUrl('blob:quorvant/1');
    expect(create).toHaveBeenCalledWith(blob);
    expect(revoke).toHaveBeenCalledWith('blob:quorvant/1');
  });
});
