// The PNG of the design section's sheet: drawn at its rendered size, empty side texts
// left out, every style put back afterwards whatever happens.
import domtoimage from 'dom-to-image';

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
    hidden.forEach((el) => (el.style.display = 'none'));
    Object.assign(element.style, { position: 'relative', width: `${element.offsetWidth || box.width}px`, height: `${element.offsetHeight || box.height}px`, overflow: 'hidden', transform: 'none' });
    try {
      return await domtoimage.toPng(element, { quality: 1, bgcolor: '#ffffff', style: { transform: 'none' } });
    } catch (err) {
      console.error('导出PNG失败:', err);
      throw err;
    } finally {
      Object.assign(element.style, saved);
      hidden.forEach((el) => (el.style.display = 'block'));
    }
  }

  download(dataUrl: string, fileName = 'export.png'): void {
    const link = document.createElement('a');
    link.href = dataUrl;
    link.download = fileName;
    document.body.append(link);
    link.click();
    link.remove();
  }
}
