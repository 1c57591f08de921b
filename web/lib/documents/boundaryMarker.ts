// The boundary marker table (界址标识表): marker kind per point, kind, position,
// description and neighbour per boundary line, and its spreadsheet.
import ExcelJS from 'exceljs';
import type { BoundaryPoint } from '$lib/drawing/boundaryPoints';
import { metresBetween } from '$lib/drawing/boundaryPoints';
import { applyCellStyle, onePageA4, THIN_BORDER } from './xlsxStyle';

export const MARK_KINDS = [
  ['steel', '钢钎'],
  ['concrete', '混凝土桩'],
  ['paint', '喷涂'],
  ['none', '无标志'],
  ['other', '其他'],
] as const;
export const LINE_KINDS = [
  ['road', '道路'],
  ['ditch', '沟渠'],
  ['wall', '围墙'],
  ['railing', '栅栏'],
  ['hedge', '篱笆'],
  ['ridge', '田埂'],
  ['waterline', '渠水线'],
  ['soft', '软界'],
] as const;
export const LINE_POSITIONS = [
  ['inner', '内'],
  ['middle', '中'],
  ['outer', '外'],
] as const;

type Group = readonly (readonly [string, string])[];
export type OneHot = Record<string, boolean>;

export function oneHot(group: Group, chosen: string, fallback: string): OneHot {
  const key = group.some(([k]) => k === chosen) ? chosen : fallback;
  return Object.fromEntries(group.map(([k]) => [k, k === key]));
}

export const chosenKey = (value: OneHot): string | undefined => Object.keys(value).find((k) => value[k]);

export interface MarkerPointRow {
  id: string;
  markType: OneHot;
  otherDescription: string;
  isNew?: boolean;
}

export interface BoundaryLineData {
  distance: string;
  lineType: OneHot;
  position: OneHot;
  description: string;
  neighbor: string;
  /** The closing line Jn → J1, kept in the last point's lineData. */
  closing?: boolean;
}

export const newLineData = (distance: string): BoundaryLineData => ({
  distance,
  lineType: oneHot(LINE_KINDS, 'soft', 'soft'),
  position: oneHot(LINE_POSITIONS, 'middle', 'middle'),
  description: '',
  neighbor: '',
});

export function markerPointRows(points: readonly BoundaryPoint[]): MarkerPointRow[] {
  return points.map((p) => ({
    id: String(p.properties.markNumber ?? ''),
    markType: oneHot(MARK_KINDS, String(p.properties.markType ?? ''), 'other'),
    otherDescription: String(p.properties.otherDescription ?? ''),
    isNew: p.properties.isNew === true,
  }));
}

/**
 * The line rows, one per side of the parcel: J1→J2 … Jn−1→Jn and, for a parcel of three
 * or more points, the closing side Jn→J1. Each point's `lineData` becomes a list of its
 * line's record (the features are changed in place), keeping what was edited before.
 */
export function markerLineRows(points: BoundaryPoint[], decimals: number): BoundaryLineData[] {
  const n = points.length;
  const count = n >= 3 ? n : Math.max(0, n - 1);
  const rows: BoundaryLineData[] = [];
  for (let i = 0; i < count; i++) {
    const a = points[i];
    const b = points[(i + 1) % n];
    const distance = metresBetween(a.geometry.coordinates, b.geometry.coordinates).toFixed(decimals);
    const kept = (a.properties.lineData as BoundaryLineData[] | undefined)?.[0];
    const row: BoundaryLineData = kept ? { ...newLineData(distance), ...kept, distance } : newLineData(distance);
    if (i === n - 1) row.closing = true;
    else delete row.closing;
    a.properties.lineData = [row];
    rows.push(row);
  }
  return rows;
}

const CHECK = '√';
const col = (index: number) => String.fromCharCode(65 + index);

/** The workbook of the marker table. */
export function boundaryMarkerWorkbook(points: readonly MarkerPointRow[], lines: readonly BoundaryLineData[], unit: string): ExcelJS.Workbook {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('界址标识表', { pageSetup: onePageA4('landscape') });
  ws.columns = Array.from({ length: 20 }, () => ({ width: 10 }));
  const set = (ref: string, value: string) => (ws.getCell(ref).value = value);
  set('A1', '界址点号');
  set('B1', '界标种类');
  set('G1', '界址边长/' + unit);
  set('H1', '界址线类别');
  set('P1', '界址线位置');
  set('S1', '说明');
  set('T1', '相邻宗地权利人');
  MARK_KINDS.forEach(([, label], i) => set(col(1 + i) + '2', label));
  LINE_KINDS.forEach(([, label], i) => set(col(7 + i) + '2', label));
  LINE_POSITIONS.forEach(([, label], i) => set(col(15 + i) + '2', label));
  for (const range of ['A1:A2', 'B1:F1', 'G1:G2', 'H1:O1', 'P1:R1', 'S1:S2', 'T1:T2']) ws.mergeCells(range);

  points.forEach((p, k) => {
    const top = 3 + 2 * k;
    ws.getCell('A' + top).value = p.id;
    MARK_KINDS.forEach(([key], i) => {
      if (p.markType[key]) ws.getCell(col(1 + i) + top).value = CHECK;
    });
    for (let c = 0; c < 6; c++) ws.mergeCells(`${col(c)}${top}:${col(c)}${top + 1}`);
  });

  const n = points.length;
  let lastRow = 2 + 2 * n;
  lines.forEach((line, j) => {
    // Each line sits between its two points' rows; the closing line takes the lower
    // half of the last point's rows, beside nothing further.
    const top = j === 0 ? 3 : 4 + 2 * j;
    const bottom = j === 0 ? 5 : line.closing ? top : 5 + 2 * j;
    lastRow = Math.max(lastRow, bottom);
    ws.getCell('G' + top).value = line.distance ?? '';
    LINE_KINDS.forEach(([key], i) => {
      if (line.lineType?.[key]) ws.getCell(col(7 + i) + top).value = CHECK;
    });
    LINE_POSITIONS.forEach(([key], i) => {
      if (line.position?.[key]) ws.getCell(col(15 + i) + top).value = CHECK;
    });
    ws.getCell('S' + top).value = line.description ?? '';
    ws.getCell('T' + top).value = line.neighbor ?? '';
    if (bottom > top) for (let c = 6; c < 20; c++) ws.mergeCells(`${col(c)}${top}:${col(c)}${bottom}`);
  });

  for (let r = 1; r <= lastRow; r++) {
    const row = ws.getRow(r);
    row.height = 25;
    for (let c = 1; c <= 20; c++) {
      const cell = row.getCell(c);
      const latin = c === 1 || (c === 7 && r >= 3);
      applyCellStyle(cell, { bold: r <= 2, latin, border: THIN_BORDER });
    }
  }
  return wb;
}
