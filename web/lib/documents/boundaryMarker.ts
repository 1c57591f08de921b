// The boundary marker table (界址标识表): marker kind per point, kind, position,
// description and neighbour per boundary line, and its spreadsheet.
import ExcelJS from 'exceljs';
import type { BoundaryPoint } from '$lib/drawing/boundaryPoints';
import { metresBetween } from '$lib/drawing/boundaryPoints';
import { downloadBlob } from './download';
import { applyCellStyle, onePageA4, THIN_BORDER, workbookBytes } from './xlsxStyle';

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

/** What the table hands back on confirm. */
export interface MarkerTableData {
  leftTableData: MarkerPointRow[];
  rightTableData: BoundaryLineData[];
}

export type LineTextField = 'distance' | 'description' | 'neighbor';

/**
 * The rows of the marker table over its features. Every edit changes the row and the
 * feature it came from (the point's properties, or `lineData[0]` of the line's first
 * point), and hands out new row lists so a view sees the change.
 */
export class MarkerTableModel {
  features: BoundaryPoint[] = [];
  points: MarkerPointRow[] = [];
  lines: BoundaryLineData[] = [];
  suggestions: string[] = [];

  constructor(features: BoundaryPoint[] | null | undefined = [], private readonly decimals = 2) {
    this.rebuild(features);
  }

  rebuild(features: BoundaryPoint[] | null | undefined, decimals = this.decimals): void {
    this.features = features ?? [];
    this.points = markerPointRows(this.features);
    this.lines = markerLineRows(this.features, decimals);
  }

  /** A marker kind clicked in point k's row; 其他 is chosen by typing its text. */
  chooseMarkKind(k: number, key: string): boolean {
    const feature = this.features[k];
    if (!feature || !MARK_KINDS.some(([kind]) => kind === key)) return false;
    if (feature.properties.markType === key && this.points[k].markType[key]) return false;
    feature.properties.markType = key;
    this.points = this.points.map((row, i) => (i === k ? { ...row, markType: oneHot(MARK_KINDS, key, 'other') } : row));
    return true;
  }

  /** The free text of 其他; a text typed there makes 其他 the point's kind. */
  setOtherDescription(k: number, text: string): boolean {
    const feature = this.features[k];
    if (!feature) return false;
    feature.properties.otherDescription = text;
    if (text.trim()) feature.properties.markType = 'other';
    const markType = text.trim() ? oneHot(MARK_KINDS, 'other', 'other') : this.points[k].markType;
    this.points = this.points.map((row, i) => (i === k ? { ...row, otherDescription: text, markType } : row));
    return true;
  }

  chooseLineKind(j: number, key: string): boolean {
    if (!LINE_KINDS.some(([kind]) => kind === key)) return false;
    return this.changeLine(j, { lineType: oneHot(LINE_KINDS, key, 'soft') });
  }

  choosePosition(j: number, key: string): boolean {
    if (!LINE_POSITIONS.some(([kind]) => kind === key)) return false;
    return this.changeLine(j, { position: oneHot(LINE_POSITIONS, key, 'middle') });
  }

  /** The length stays text, as typed. */
  setLineText(j: number, field: LineTextField, text: string): boolean {
    return this.changeLine(j, { [field]: text });
  }

  /** A neighbour field left with a text: the trimmed text is offered from then on. */
  addSuggestion(text: string): void {
    const name = text.trim();
    if (name && !this.suggestions.includes(name)) this.suggestions = [...this.suggestions, name];
  }

  data(): MarkerTableData {
    return { leftTableData: this.points, rightTableData: this.lines };
  }

  private changeLine(j: number, change: Partial<BoundaryLineData>): boolean {
    const row = this.lines[j];
    const feature = this.features[j];
    if (!row || !feature) return false;
    const next = { ...row, ...change };
    this.lines = this.lines.map((line, i) => (i === j ? next : line));
    feature.properties.lineData = [next];
    return true;
  }
}

/** One row of the table's grid: each point spans two, each line the two between its points. */
export interface MarkerGridRow {
  /** The point whose cells start in this row. */
  point?: number;
  /** The line whose cells start here, and how many rows it spans. */
  line?: { index: number; span: number };
  /** Rows beside no line (a parcel of one or two points). */
  gap?: number;
}

/**
 * The rows of the marker table, laid out as its spreadsheet: point k in rows 2k and
 * 2k + 1, line 0 in rows 0–2, line j in rows 2j + 1 and 2j + 2, the closing line in the
 * last row alone.
 */
export function markerGrid(pointCount: number, lines: readonly Pick<BoundaryLineData, 'closing'>[]): MarkerGridRow[] {
  const total = 2 * pointCount;
  const rows: MarkerGridRow[] = Array.from({ length: total }, (_, r) => (r % 2 === 0 ? { point: r / 2 } : {}));
  const covered = new Array<boolean>(total).fill(false);
  lines.forEach((line, j) => {
    const top = j === 0 ? 0 : 2 * j + 1;
    const bottom = Math.min(total - 1, j === 0 ? 2 : line.closing ? top : 2 * j + 2);
    if (top > bottom) return;
    rows[top].line = { index: j, span: bottom - top + 1 };
    for (let r = top; r <= bottom; r++) covered[r] = true;
  });
  for (let r = 0; r < total; r++) {
    if (covered[r] || (r > 0 && !covered[r - 1])) continue;
    let end = r;
    while (end + 1 < total && !covered[end + 1]) end++;
    rows[r].gap = end - r + 1;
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

/** Writes the table as "界址标识表.xlsx" and downloads it. */
export async function exportBoundaryMarkerXlsx(points: readonly MarkerPointRow[], lines: readonly BoundaryLineData[], unit: string): Promise<void> {
  downloadBlob(await workbookBytes(boundaryMarkerWorkbook(points, lines, unit)), '界址标识表.xlsx');
}
