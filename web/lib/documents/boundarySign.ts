// The boundary signature table (界址签章表): one row per side of the parcel with the
// two signatures of those who pointed out the boundary, and its spreadsheet.
import ExcelJS from 'exceljs';
import type { ParcelBoundary, Side } from '$lib/drawing/parcelBoundary';
import type { ZoneRange } from '$lib/drawing/zoneRange';
import { ExportRefused } from './download';
import { applyCellStyle, onePageA4, THIN_BORDER } from './xlsxStyle';

export interface BoundarySignRow {
  id: string;
  start: string;
  middle: string;
  end: string;
  landOwner: string;
  date: string;
  selfSignUrl: string;
  adjacentUrl: string;
}

export const SIDES: readonly Side[] = ['north', 'east', 'south', 'west'];

const SAMPLE: readonly [string, string, string][] = [
  ['J49', 'J50-56', 'J57'],
  ['J57', 'J58-J62', 'J63'],
  ['J63', 'J64-J66', 'J67'],
  ['J67', 'J68-J71', 'J49'],
];

export const sampleSignRows = (date: string): BoundarySignRow[] =>
  SAMPLE.map(([start, middle, end], i) => ({ id: String(i + 1), start, middle, end, landOwner: '', date, selfSignUrl: '', adjacentUrl: '' }));

/** The rows with the four sides' points; the typed neighbours and signatures stay. */
export function rowsFromBoundary(rows: readonly BoundarySignRow[], boundary: ParcelBoundary): BoundarySignRow[] {
  return rows.map((row, i) => {
    const side = boundary[SIDES[i]] as Partial<Record<'start' | 'middle' | 'end', string>>;
    return { ...row, start: side.start ?? '', middle: side.middle ?? '', end: side.end ?? '' };
  });
}

export function sideTexts(boundary: ParcelBoundary): ZoneRange {
  const text = (side: Side) => {
    const s = boundary[side] as Partial<Record<'start' | 'end', string>>;
    return `${s.start ?? ''}-${s.end ?? ''},`;
  };
  return { north: text('north'), east: text('east'), south: text('south'), west: text('west') };
}

/** Whether the derived side texts replace the current ones (longer JSON text wins). */
export const sideTextsWin = (derived: ZoneRange, current: ZoneRange): boolean => JSON.stringify(derived).length > JSON.stringify(current).length;

export const SAMPLE_ROWS_REFUSED = '宗地界址点不足4个，表中为示例数据，不能导出界址签章表';

const SIGN_SIZE = { width: 100, height: 45 };

function pngBase64(dataUrl: string): string | null {
  const m = /^data:image\/png;base64,(.+)$/.exec(dataUrl);
  return m ? m[1] : null;
}

export function boundarySignWorkbook(rows: readonly BoundarySignRow[], filler: string, date: string, isSample: boolean): ExcelJS.Workbook {
  if (isSample) throw new ExportRefused(SAMPLE_ROWS_REFUSED);
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('界址签章表', { pageSetup: onePageA4('landscape') });
  ws.columns = Array.from({ length: 7 }, () => ({ width: 15 }));
  const head: string[][] = [
    ['界址签章表', '', '', '', '', '', ''],
    ['界址线', '', '', '邻宗地', '', '本宗地', '日期'],
    ['起点号', '中间点号', '终点号', '相邻宗地权利人(宗地号)', '指界人姓名(签章)', '指界人姓名(签章)', ''],
  ];
  head.forEach((values) => {
    const row = ws.addRow(values);
    row.height = 30;
    for (let c = 1; c <= 7; c++) applyCellStyle(row.getCell(c), { bold: true, border: THIN_BORDER });
  });
  for (const range of ['A1:G1', 'A2:C2', 'D2:E2', 'G2:G3']) ws.mergeCells(range);

  rows.forEach((r) => {
    const row = ws.addRow([r.start, r.middle, r.end, r.landOwner, '', '', date]);
    row.height = 50;
    for (let c = 1; c <= 7; c++) applyCellStyle(row.getCell(c), { latin: c <= 3, border: THIN_BORDER });
    const at = row.number - 1;
    ([
      [r.selfSignUrl, 4],
      [r.adjacentUrl, 5],
    ] as const).forEach(([url, colIndex]) => {
      const base64 = url ? pngBase64(url) : null;
      if (!base64) return;
      const image = wb.addImage({ base64, extension: 'png' });
      ws.addImage(image, { tl: { col: colIndex, row: at }, ext: SIGN_SIZE });
    });
  });
  for (let i = 0; i < 3; i++) {
    const row = ws.addRow(['', '', '', '', '', '', '']);
    for (let c = 1; c <= 7; c++) applyCellStyle(row.getCell(c), { border: THIN_BORDER });
  }
  const last = ws.addRow(['填表人：' + filler, '', '', '', '', '', date]);
  last.height = 30;
  ws.mergeCells(`A${last.number}:D${last.number}`);
  for (let c = 1; c <= 7; c++) applyCellStyle(last.getCell(c), { align: 'left', border: null });
  return wb;
}
