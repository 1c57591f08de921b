import Compressor from 'compressorjs';

export interface CompressedImage {
  /** The compressed image as a data URL; callers keep the part after the first ",". */
  base64: string;
  file: File | Blob;
}

export type CompressOptions = Omit<Compressor.Options, 'success' | 'error'>;

const DEFAULTS: CompressOptions = {
  maxWidth: 1920,
  maxHeight: 1920,
  // PNG files above this many bytes become JPEG.
  convertSize: 1_000_000
};

export function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

export class ImageUtils {
  /** Compresses within 1920 × 1920; quality, type and orientation follow the library's defaults. */
  static compressAndToBase64(file: File | Blob, options: CompressOptions = {}): Promise<CompressedImage> {
    return new Promise((resolve, reject) => {
      new Compressor(file, {
        ...DEFAULTS,
        ...options,
        success(result) {
          readAsDataUrl(result).then((base64) => resolve({ base64, file: result }), reject);
        },
        error(err) {
          reject(new Error('图片压缩失败: ' + err.message));
        }
      });
    });
  }

  static createPreviewUrl(file: Blob): string {
    return URL.createObjectURL(file);
  }

  static revokePreviewUrl(url: string): void {
    URL.revokeObjectURL(url);
  }
}
