// One-page PDFs of a laid-out element (the location map and the parcel sheet), and the
// small texts those sheets share.
import html2canvas from 'html2canvas';
import { jsPDF } from 'jspdf';

export const ORIENTATION = { PORTRAIT: 'portrait', LANDSCAPE: 'landscape' } as const;
export type Orientation = (typeof ORIENTATION)[keyof typeof ORIENTATION];

export interface PdfOptions {
  margin?: number;
  filename?: string;
  format?: string;
  orientation?: Orientation;
  scale?: number;
  quality?: number;
  backgroundColor?: string;
  optimizeForContent?: boolean;
}

/** The parcel sheet: its capture gets 10 px more and it is fitted to the page width. */
export const PARCEL_SHEET_ID = 'project-zongditu';

export { DateText } from './dateText';

/** The image's size in millimetres on a page of W × H with the given margin. */
export function fitImage(
  canvas: { width: number; height: number },
  page: { width: number; height: number; margin: number; orientation: Orientation; parcelSheet: boolean },
): { w: number; h: number } {
  const Wu = page.width - 2 * page.margin;
  const Hu = page.height - 2 * page.margin;
  const r = canvas.width / canvas.height;
  let w: number;
  let h: number;
  if (page.orientation === ORIENTATION.LANDSCAPE) {
    w = Wu;
    h = w / r;
    if (h > Hu) {
      h = Hu;
      w = h * r;
    }
    if (w < 0.95 * Wu) {
      w = 0.98 * Wu;
      h = w / r;
      if (h > Hu) {
        h = Hu;
        w = h * r;
      }
    }
  } else if (page.parcelSheet) {
    w = Wu;
    h = (canvas.height * w) / canvas.width;
    if (h > 0.98 * Hu) {
      const f = (0.98 * Hu) / h;
      w *= f;
      h *= f;
    }
  } else {
    h = Hu;
    w = h * r;
    if (w > Wu) {
      w = Wu;
      h = w / r;
    }
  }
  if (w > Wu) {
    w = Wu;
    h = w / r;
  }
  if (h > Hu) {
    h = 0.98 * Hu;
    w = h * r;
  }
  return { w, h };
}

export interface TextImageOptions {
  fontSize?: string;
  padding?: number;
  color?: string;
  orientation?: Orientation;
  backgroundColor?: string;
  fontFamily?: string;
}

export class PdfExporter {
  private static instance: PdfExporter | null = null;

  static getInstance(): PdfExporter {
    if (!PdfExporter.instance) PdfExporter.instance = new PdfExporter();
    return PdfExporter.instance;
  }

  /** Renders the element and saves it as a one-page PDF under `filename`. */
  async exportToPdf(element: HTMLElement, options: PdfOptions = {}): Promise<void> {
    const {
      margin = 5,
      filename = '导出文档.pdf',
      format = 'a4',
      orientation = ORIENTATION.PORTRAIT,
      scale = 2,
      quality = 0.98,
      backgroundColor = '#ffffff',
      optimizeForContent = true,
    } = options;
    try {
      const canvas = await this.capture(element, { scale, backgroundColor, optimizeForContent });
      const pdf = this.toPdf(canvas, { margin, format, orientation, quality, parcelSheet: element.id === PARCEL_SHEET_ID });
      pdf.save(filename);
    } catch (err) {
      console.error('PDF导出失败:', err);
      throw err;
    }
  }

  /** The one-page document of a canvas, as `exportToPdf` saves it. */
  toPdf(canvas: HTMLCanvasElement, o: { margin: number; format: string; orientation: Orientation; quality: number; parcelSheet: boolean }): jsPDF {
    const pdf = new jsPDF({ unit: 'mm', format: o.format, orientation: o.orientation });
    const W = pdf.internal.pageSize.getWidth();
    const H = pdf.internal.pageSize.getHeight();
    const { w, h } = fitImage(canvas, { width: W, height: H, margin: o.margin, orientation: o.orientation, parcelSheet: o.parcelSheet });
    // JPEG: a PNG page of the map measured 4 MB.
    pdf.addImage(canvas.toDataURL('image/jpeg', o.quality), 'JPEG', (W - w) / 2, o.margin, w, h);
    return pdf;
  }

  private async capture(element: HTMLElement, o: { scale: number; backgroundColor: string; optimizeForContent: boolean }): Promise<HTMLCanvasElement> {
    const scroll = { x: window.scrollX, y: window.scrollY };
    const saved = { overflow: element.style.overflow, height: element.style.height, maxHeight: element.style.maxHeight, padding: element.style.padding, paddingBottom: element.style.paddingBottom };
    const images = [...element.querySelectorAll('img')].map((img) => ({ img, style: img.getAttribute('style') }));
    const layOut = (el: HTMLElement) => {
      el.style.overflow = 'visible';
      el.style.height = 'auto';
      el.style.maxHeight = 'none';
      if (o.optimizeForContent)
        el.querySelectorAll('img').forEach((img) => {
          img.style.maxWidth = '100%';
          img.style.objectFit = 'contain';
        });
    };
    layOut(element);
    try {
      return await html2canvas(element, {
        scale: o.scale,
        useCORS: true,
        logging: false,
        backgroundColor: o.backgroundColor,
        windowWidth: document.documentElement.scrollWidth,
        width: element.scrollWidth,
        height: element.scrollHeight + (element.id === PARCEL_SHEET_ID ? 10 : 0),
        onclone: (_doc, clone) => layOut(clone),
      });
    } finally {
      Object.assign(element.style, saved);
      images.forEach(({ img, style }) => (style === null ? img.removeAttribute('style') : img.setAttribute('style', style)));
      window.scrollTo(scroll.x, scroll.y);
    }
  }

  /** The text one character a line (portrait) or a column (landscape). */
  textToImage(text: string, options: TextImageOptions = {}): HTMLCanvasElement {
    const { fontSize = '18px', padding = 0, color = '#000000', orientation = ORIENTATION.PORTRAIT, backgroundColor = '#ffffff', fontFamily = 'Arial' } = options;
    const chars = [...text];
    const canvas = document.createElement('canvas');
    const ctx = canvas.getContext('2d');
    if (!ctx) return canvas;
    const font = `bold ${fontSize} ${fontFamily}`;
    ctx.font = font;
    const u = Math.trunc(Number.parseFloat(fontSize) * 1.2);
    const c = Math.max(0, ...chars.map((ch) => ctx.measureText(ch).width));
    const L = chars.length * u + 2 * padding;
    const B = Math.max(u, c) + 2 * padding;
    const portrait = orientation === ORIENTATION.PORTRAIT;
    canvas.width = portrait ? Math.min(L, B) : Math.max(L, B);
    canvas.height = portrait ? Math.max(L, B) : Math.min(L, B);
    ctx.fillStyle = backgroundColor;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.font = font;
    ctx.fillStyle = color;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    chars.forEach((ch, i) => {
      const along = padding + i * u + u / 2;
      if (portrait) ctx.fillText(ch, canvas.width / 2, along);
      else ctx.fillText(ch, along, canvas.height / 2);
    });
    return canvas;
  }
}
