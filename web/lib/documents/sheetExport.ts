// Exporting a sheet page as one PDF page: single-line cells wrap in full for the
// capture, and every failure reaches the user.
import { toast } from '../webshell/toast';
import { PdfExporter, type PdfOptions } from './pdfExporter';

/** Marks a cell whose text is cut off on screen but must show in full in the PDF. */
export const SINGLE_LINE = 'data-single-line';

export class ExportElementMissing extends Error {
  constructor() {
    super('找不到要导出的元素');
  }
}

export async function exportSheet(pageId: string, imageId: string, options: PdfOptions): Promise<boolean> {
  const page = document.getElementById(pageId);
  const image = document.getElementById(imageId);
  if (!page || !image) {
    console.error('导出失败:', new ExportElementMissing());
    toast.error('导出失败: 找不到要导出的元素');
    return false;
  }
  const cells = [...page.querySelectorAll<HTMLElement>(`[${SINGLE_LINE}]`)].map((el) => ({ el, style: el.getAttribute('style') }));
  cells.forEach(({ el }) => Object.assign(el.style, { overflow: 'visible', textOverflow: 'clip', whiteSpace: 'normal' }));
  try {
    await PdfExporter.getInstance().exportToPdf(page, options);
    return true;
  } catch (err) {
    console.error('导出失败:', err);
    toast.error('导出失败');
    return false;
  } finally {
    cells.forEach(({ el, style }) => (style === null ? el.removeAttribute('style') : el.setAttribute('style', style)));
  }
}
