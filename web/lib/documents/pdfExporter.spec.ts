import { describe, expect, test } from 'vitest';
import { DateText, fitImage, ORIENTATION, PdfExporter, type Orientation } from './pdfExporter';

// A 4 × 2 red JPEG: the canvas jsdom cannot draw.
const JPEG =
  'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBD/wAARCAACAAQDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAACP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAVAQEBAAAAAAAAAAAAAAAAAAAHCf/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ADoDFU3/2Q==';
const fakeCanvas = (width: number, height: number) => ({ width, height, toDataURL: () => JPEG }) as unknown as HTMLCanvasElement;

const A4 = { portrait: { width: 210, height: 297 }, landscape: { width: 297, height: 210 } };

describe('the image fits one A4 page', () => {
  test.each<[string, number, number, Orientation, boolean, number, number]>([
    // canvas, orientation, parcel sheet → w, h in mm (margin 0)
    ['wide, landscape', 3000, 1000, 'landscape', false, 297, 99],
    ['tall, landscape', 1000, 3000, 'landscape', false, 70, 210],
    ['square, landscape', 1000, 1000, 'landscape', false, 210, 210],
    ['wide, portrait', 3000, 1000, 'portrait', false, 210, 70],
    ['tall, portrait', 1000, 3000, 'portrait', false, 99, 297],
    ['square, portrait', 1000, 1000, 'portrait', false, 210, 210],
    ['tall parcel sheet', 1000, 3000, 'portrait', true, 210 * ((0.98 * 297) / 630), 0.98 * 297],
    ['short parcel sheet', 794, 1100, 'portrait', true, 210, (1100 * 210) / 794],
  ])('%s', (_name, width, height, orientation, parcelSheet, w, h) => {
    const fit = fitImage({ width, height }, { ...A4[orientation], margin: 0, orientation, parcelSheet });
    expect(fit.w).toBeCloseTo(w, 6);
    expect(fit.h).toBeCloseTo(h, 6);
    expect(fit.w).toBeLessThanOrEqual(A4[orientation].width + 1e-9);
    expect(fit.h).toBeLessThanOrEqual(A4[orientation].height + 1e-9);
  });
});

describe('the PDF bytes', () => {
  test.each([
    [ORIENTATION.LANDSCAPE, '841.89 595.28'],
    [ORIENTATION.PORTRAIT, '595.28 841.89'],
  ])('%s: one A4 page with one JPEG', (orientation, mediaBox) => {
    const pdf = PdfExporter.getInstance().toPdf(fakeCanvas(1600, 1000), { margin: 0, format: 'a4', orientation, quality: 0.98, parcelSheet: false });
    const text = new TextDecoder('latin1').decode(pdf.output('arraybuffer'));
    expect(text.startsWith('%PDF-')).toBe(true);
    expect(text.match(/\/Type \/Page\b/g)).toHaveLength(1);
    expect(text).toContain('/Count 1');
    const box = text.match(/\/MediaBox \[0 0 ([\d.]+) ([\d.]+)\]/)!;
    expect(`${Number(box[1]).toFixed(2)} ${Number(box[2]).toFixed(2)}`).toBe(mediaBox);
    expect(text).toContain('/Filter /DCTDecode');
  });
});

test.each([
  [new Date(2025, 2, 7), '2025年3月7日'],
  [new Date(2026, 11, 16), '2026年12月16日'],
])('the date text of %s', (date, text) => expect(DateText.getDate(date)).toBe(text));
