// The boundary-point results table (界址点成果表): plane coordinates of J1 … Jn, the
// side lengths, the point count, the perimeter and the area, and its spreadsheet.
import ExcelJS from 'exceljs';
import proj4 from 'proj4';
import type { Position } from 'geojson';
import type { BoundaryPoint } from '$lib/drawing/boundaryPoints';
import { metresBetween } from '$lib/drawing/boundaryPoints';
import { ExportRefused } from './download';
import { MU_M2, roundHalfUp } from './parcelArea';
import { applyCellStyle, onePageA4, THIN_BORDER } from './xlsxStyle';

export interface CrsInfo {
  name: string;
  sourceProj: string;
}

export const CGCS2000_3_35: CrsInfo = {
  name: 'CGCS2000_3_35',
  sourceProj: '+proj=tmerc +lat_0=0 +lon_0=105 +k=1 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs',
};
export const CUSTOM_CRS_NAME = '导入的自定义坐标系';

export interface PointRow {
  id: number;
  point: string;
  x: string;
  y: string;
  /** False when the point could not be projected (x, y then hold degrees). */
  projected: boolean;
}

export interface LengthRow {
  length: string;
  closing?: boolean;
}

export interface AreaValues {
  area: string;
  mu: string;
}

const WGS84 = 'EPSG:4326';

/** Easting and northing of a WGS84 position, or null when it cannot be projected. */
export function project(position: Position, crs: CrsInfo): [number, number] | null {
  try {
    const [e, n] = proj4(WGS84, crs.sourceProj, [position[0], position[1]]);
    return Number.isFinite(e) && Number.isFinite(n) ? [e, n] : null;
  } catch {
    return null;
  }
}

export function pointRows(points: readonly BoundaryPoint[], crs: CrsInfo): PointRow[] {
  return points.map((p, i) => {
    const [lon, lat] = p.geometry.coordinates;
    const plane = project(p.geometry.coordinates, crs);
    if (!plane) console.error('坐标转换出错:', p.properties.markNumber);
    return {
      id: i + 1,
      point: 'J' + (i + 1),
      x: (plane ? plane[1] : lon).toFixed(3),
      y: (plane ? plane[0] : lat).toFixed(3),
      projected: plane !== null,
    };
  });
}

/** One length per side, the closing side Jn → J1 included for three or more points. */
export function lengthRows(points: readonly BoundaryPoint[]): LengthRow[] {
  const n = points.length;
  const count = n >= 3 ? n : Math.max(0, n - 1);
  return Array.from({ length: count }, (_, i) => ({
    length: metresBetween(points[i].geometry.coordinates, points[(i + 1) % n].geometry.coordinates).toFixed(2),
    ...(i === n - 1 ? { closing: true } : {}),
  }));
}

export const totalLength = (rows: readonly LengthRow[]): string => rows.reduce((sum, r) => sum + Number(r.length), 0).toFixed(2);

/** The table's two figures, both from the area in square metres, whatever the settings' unit. */
export function areaValues(squareMetres: number): AreaValues {
  return { area: roundHalfUp(squareMetres, 2).toFixed(2), mu: roundHalfUp(squareMetres / MU_M2, 2).toFixed(2) };
}

export function crsCaption(name: string): string {
  if (name.includes('CGCS2000')) return 'CGCS2000坐标系' + (name.includes('_3_') ? ' 3度带' : '');
  if (name === CUSTOM_CRS_NAME) return name;
  return '其他坐标系';
}

export const UNPROJECTED_POINT = '有界址点无法转换为平面坐标，不能导出界址点成果表';

export interface PointTable {
  points: PointRow[];
  lengths: LengthRow[];
  area: AreaValues;
  obligeeName: string;
}

export function boundaryPointWorkbook(table: PointTable): ExcelJS.Workbook {
  if (table.points.some((p) => !p.projected)) throw new ExportRefused(UNPROJECTED_POINT);
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('界址点成果表', { pageSetup: onePageA4('portrait') });
  ws.columns = [10, 12, 15, 15, 12].map((width) => ({ width }));
  const put = (ref: string, value: string | number, merge?: string) => {
    ws.getCell(ref).value = value;
    if (merge) ws.mergeCells(merge);
  };
  put('A1', '界址点成果表', 'A1:E1');
  put('A2', '林地面积（平方米）' + table.area.area, 'A2:C2');
  put('D2', '折合亩 ' + table.area.mu, 'D2:E2');
  put('A3', '权利人：' + table.obligeeName, 'A3:E3');
  put('A4', '界址点坐标', 'A4:E4');
  put('A5', '序号', 'A5:A6');
  put('B5', '点号', 'B5:B6');
  put('C5', '坐标', 'C5:D5');
  put('C6', 'x (m)');
  put('D6', 'y (m)');
  put('E5', '边长', 'E5:E6');

  const n = table.points.length;
  table.points.forEach((p, k) => {
    const r = 7 + 2 * k;
    (['A', 'B', 'C', 'D'] as const).forEach((c, i) => put(c + r, [p.id, p.point, p.x, p.y][i], `${c}${r}:${c}${r + 1}`));
  });
  table.lengths.forEach((l, j) => {
    const r = 8 + 2 * j;
    // The closing side has only the last point's lower row below it.
    put('E' + r, l.length, l.closing ? undefined : `E${r}:E${r + 1}`);
  });
  const f = 2 * n + 7;
  put('A' + f, '界址点点数', `A${f}:B${f}`);
  put('C' + f, n);
  put('D' + f, '界址线总长（米）');
  put('E' + f, totalLength(table.lengths));
  put('A' + (f + 1), '2000国家大地坐标系', `A${f + 1}:E${f + 1}`);

  for (let r = 1; r <= f + 1; r++) {
    const row = ws.getRow(r);
    row.height = 30;
    for (let c = 1; c <= 5; c++) {
      const latin = (r >= 7 && r < f && (c === 3 || c === 4)) || (c === 5 && r >= 8 && r < f) || (r === f && (c === 3 || c === 5));
      applyCellStyle(row.getCell(c), { bold: r <= 6, latin, border: THIN_BORDER });
    }
  }
  return wb;
}
