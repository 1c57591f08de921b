// Small fixtures of the document specs: boundary points around a square parcel.
import ExcelJS from 'exceljs';
import type { BoundaryPoint } from '$lib/drawing/boundaryPoints';
import { newBoundaryPoint } from '$lib/drawing/boundaryPoints';

/** n points on a circle of about 100 m around (102.83, 24.88), clockwise from the north-west. */
export function pointsAround(n: number): BoundaryPoint[] {
  return Array.from({ length: n }, (_, i) => {
    const angle = (3 * Math.PI) / 4 - (2 * Math.PI * i) / n;
    return newBoundaryPoint([102.83 + 0.001 * Math.cos(angle), 24.88 + 0.0009 * Math.sin(angle)], 'p' + i, i);
  });
}

export async function readBack(wb: ExcelJS.Workbook): Promise<ExcelJS.Worksheet> {
  const again = new ExcelJS.Workbook();
  await again.xlsx.load((await wb.xlsx.writeBuffer()) as ArrayBuffer);
  return again.worksheets[0];
}

/** The merged ranges of a sheet, as "A1:B2" texts. */
export const mergesOf = (ws: ExcelJS.Worksheet): string[] => ((ws.model as { merges?: string[] }).merges ?? []).slice().sort();

export const text = (ws: ExcelJS.Worksheet, ref: string): string => {
  const v = ws.getCell(ref).value;
  return v === null || v === undefined ? '' : String(v);
};
