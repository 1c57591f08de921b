import { execFileSync } from 'node:child_process';
import { describe, expect, it, vi } from 'vitest';
import { newBoundaryPoint } from '$lib/drawing/boundaryPoints';
import { ExportRefused } from './download';
import { areaValues, boundaryPointWorkbook, CGCS2000_3_35, crsCaption, lengthRows, pointRows, project, totalLength, UNPROJECTED_POINT } from './boundaryPointTable';
import { mergesOf, pointsAround, readBack, text } from './testing';

// Writing and reading back workbooks is slow on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

describe('projection into CGCS2000 3° zone 35', () => {
  it('puts (105°, 25°) on the central meridian, as PROJ does', () => {
    const [e, n] = project([105, 25], CGCS2000_3_35)!;
    expect(e.toFixed(3)).toBe('500000.000');
    const oracle = execFileSync('cs2cs', ['-f', '%.3f', '+proj=longlat +ellps=GRS80', '+to', ...CGCS2000_3_35.sourceProj.split(' ')], { input: '105 25\n' })
      .toString()
      .trim()
      .split(/\s+/);
    expect(n.toFixed(3)).toBe(oracle[1]);
    expect(n.toFixed(3)).toBe('2766054.169');
  });

  it('lists x as northing and y as easting, with 3 decimals', () => {
    const [row] = pointRows([newBoundaryPoint([105, 25], 'a', 0)], CGCS2000_3_35);
    expect(row).toEqual({ id: 1, point: 'J1', x: '2766054.169', y: '500000.000', projected: true });
  });

  it('marks a point that cannot be projected and refuses to export it', () => {
    const broken = { name: 'x', sourceProj: '+proj=nonsense' };
    const rows = pointRows([newBoundaryPoint([105, 25], 'a', 0)], broken);
    expect(rows[0].projected).toBe(false);
    const table = { points: rows, lengths: [], area: areaValues(0), obligeeName: '' };
    expect(() => boundaryPointWorkbook(table)).toThrow(new ExportRefused(UNPROJECTED_POINT));
  });
});

describe('area values and coordinate-system captions', () => {
  it.each([
    [2000.01, { area: '2000.01', mu: '3.00' }],
    [5000, { area: '5000.00', mu: '7.50' }],
    [666.67, { area: '666.67', mu: '1.00' }],
    [100, { area: '100.00', mu: '0.15' }],
    [94899.78, { area: '94899.78', mu: '142.35' }],
    [0, { area: '0.00', mu: '0.00' }],
  ])('%s m²', (m2, expected) => expect(areaValues(m2)).toEqual(expected));

  it.each([
    ['CGCS2000_3_35', 'CGCS2000坐标系 3度带'],
    ['CGCS2000_6_18', 'CGCS2000坐标系'],
    ['导入的自定义坐标系', '导入的自定义坐标系'],
    ['WGS84', '其他坐标系'],
  ])('%s reads %s', (name, caption) => expect(crsCaption(name)).toBe(caption));
});

describe('side lengths', () => {
  it('include the closing side, so the total is the whole perimeter', () => {
    const square = [
      [105, 25],
      [105.001, 25],
      [105.001, 24.999],
      [105, 24.999],
    ].map((c, i) => newBoundaryPoint(c, 'p' + i, i));
    const rows = lengthRows(square);
    expect(rows).toHaveLength(4);
    expect(rows[3].closing).toBe(true);
    const sum = rows.reduce((s, r) => s + Number(r.length), 0);
    expect(totalLength(rows)).toBe(sum.toFixed(2));
  });

  it.each([
    [0, 0],
    [1, 0],
    [2, 1],
    [3, 3],
  ])('%s points give %s sides', (n, count) => expect(lengthRows(pointsAround(n))).toHaveLength(count));
});

describe('the results spreadsheet', () => {
  const sheetOf = (n: number, obligeeName = '张三') => {
    const points = pointsAround(n);
    return readBack(boundaryPointWorkbook({ points: pointRows(points, CGCS2000_3_35), lengths: lengthRows(points), area: areaValues(2000.01), obligeeName }));
  };

  it.each([0, 1, 3, 12])('lays out %s points with the footer at row 2n + 7', async (n) => {
    const ws = await sheetOf(n);
    const f = 2 * n + 7;
    expect(ws.name).toBe('界址点成果表');
    expect(text(ws, 'A1')).toBe('界址点成果表');
    expect(text(ws, 'A2')).toBe('林地面积（平方米）2000.01');
    expect(text(ws, 'D2')).toBe('折合亩 3.00');
    expect(text(ws, 'A3')).toBe('权利人：张三');
    expect([text(ws, 'C6'), text(ws, 'D6'), text(ws, 'E5')]).toEqual(['x (m)', 'y (m)', '边长']);
    expect(text(ws, 'A' + f)).toBe('界址点点数');
    expect(ws.getCell('C' + f).value).toBe(n);
    expect(text(ws, 'D' + f)).toBe('界址线总长（米）');
    expect(text(ws, 'A' + (f + 1))).toBe('2000国家大地坐标系');
    expect(ws.getRow(f + 1).height).toBe(30);
    expect(ws.getCell('E' + (f + 1)).border?.bottom?.style).toBe('thin');
    expect(ws.getCell('A6').font?.bold).toBe(true);
    expect(ws.getCell('A7').font?.bold).toBeFalsy();
    expect(ws.columns.map((c) => c.width)).toEqual([10, 12, 15, 15, 12]);
  });

  it('merges each point over two rows and each length between its points', async () => {
    const ws = await sheetOf(3);
    const merges = mergesOf(ws);
    for (const m of ['A7:A8', 'B9:B10', 'C11:C12', 'D11:D12', 'E8:E9', 'E10:E11', 'A13:B13', 'A14:E14', 'A1:E1', 'C5:D5']) expect(merges).toContain(m);
    expect(text(ws, 'E7')).toBe('');
    expect(text(ws, 'E12')).not.toBe('');
    expect(merges.some((m) => m.startsWith('E12'))).toBe(false);
    expect(text(ws, 'B11')).toBe('J3');
    expect(ws.getCell('C7').font?.name).toBe('Times New Roman');
    expect(ws.getCell('E13').font?.name).toBe('Times New Roman');
    expect(ws.getCell('D13').font?.name).not.toBe('Times New Roman');
    const total = [8, 10, 12].reduce((s, r) => s + Number(text(ws, 'E' + r)), 0);
    expect(text(ws, 'E13')).toBe(total.toFixed(2));
  });

  it('leaves the right holder empty when there is none', async () => {
    expect(text(await sheetOf(1, ''), 'A3')).toBe('权利人：');
  });
});
