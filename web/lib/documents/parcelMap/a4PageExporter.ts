// The PNG of the design section's sheet: drawn at its rendered size, empty side texts
// left out, every style put back afterwards whatever happens. WebKit draws the SVG that
// dom-to-image makes before the images inside it have decoded, so the sheet's images
// are painted by us: white, then each image where it stands, then the rest on top.
import domtoimage from 'dom-to-image';
import { clickDownload } from '../download';

export interface TextItem {
  id: string;
  text: string;
}

export class A4PageExporter {
  async exportToPng(element: HTMLElement, textItems: TextItem[]): Promise<string> {
    const hidden = textItems
      .filter((item) => item.text.trim() === '')
      .map((item) => document.getElementById('text-editor-' + item.id))
      .filter((el): el is HTMLElement => !!el);
    const saved = { width: element.style.width, height: element.style.height, transform: element.style.transform, position: element.style.position, overflow: element.style.overflow };
    const box = element.getBoundingClientRect();
    const background = element.style.background;
    const images = [...element.querySelectorAll('img')].filter((img) => img.complete && img.naturalWidth > 0 && getComputedStyle(img).display !== 'none');
    const imageStyles = images.map((img) => img.style.visibility);
    hidden.forEach((el) => (el.style.display = 'none'));
    Object.assign(element.style, { position: 'relative', width: `${element.offsetWidth || box.width}px`, height: `${element.offsetHeight || box.height}px`, overflow: 'hidden', transform: 'none' });
    try {
      const origin = element.getBoundingClientRect();
      const placed = images.map((img) => ({ img, rect: img.getBoundingClientRect() }));
      images.forEach((img) => (img.style.visibility = 'hidden'));
      element.style.background = 'transparent';
      const overlay = await domtoimage.toPng(element, { quality: 1, style: { transform: 'none' } });
      return await compose(overlay, origin, placed);
    } catch (err) {
      console.error('导出PNG失败:', err);
      throw err;
    } finally {
      Object.assign(element.style, saved);
      element.style.background = background;
      images.forEach((img, i) => (img.style.visibility = imageStyles[i]));
      hidden.forEach((el) => (el.style.display = 'block'));
    }
  }

  /** Places an image as `object-fit: contain` would within its box. */
  static containRect(box: { x: number; y: number; width: number; height: number }, natural: { width: number; height: number }) {
    const scale = Math.min(box.width / natural.width, box.height / natural.height);
    const width = natural.width * scale;
    const height = natural.height * scale;
    return { x: box.x + (box.width - width) / 2, y: box.y + (box.height - height) / 2, width, height };
  }

  download(dataUrl: string, fileName = 'export.png'): void {
    clickDownload(dataUrl, fileName);
  }
}

const loadImage = (src: string) =>
  new Promise<HTMLImageElement>((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('导出图像无法读取'));
    img.src = src;
  });

async function compose(overlayUrl: string, origin: DOMRect, placed: { img: HTMLImageElement; rect: DOMRect }[]): Promise<string> {
  const overlay = await loadImage(overlayUrl);
  const canvas = document.createElement('canvas');
  canvas.width = overlay.naturalWidth;
  canvas.height = overlay.naturalHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas 2d context unavailable');
  const sx = origin.width ? canvas.width / origin.width : 1;
  const sy = origin.height ? canvas.height / origin.height : 1;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  for (const { img, rect } of placed) {
    const box = { x: (rect.left - origin.left) * sx, y: (rect.top - origin.top) * sy, width: rect.width * sx, height: rect.height * sy };
    const at = A4PageExporter.containRect(box, { width: img.naturalWidth, height: img.naturalHeight });
    ctx.drawImage(img, at.x, at.y, at.width, at.height);
  }
  ctx.drawImage(overlay, 0, 0);
  return canvas.toDataURL('image/png');
}
