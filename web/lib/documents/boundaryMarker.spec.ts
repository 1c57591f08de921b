import { describe, expect, it } from 'vitest';
import { boundaryMarkerWorkbook, chosenKey, LINE_KINDS, markerLineRows, markerPointRows, oneHot } from './boundaryMarker';
import { mergesOf, pointsAround, readBack, text } from './testing';

const checks = (ws: Awaited<ReturnType<typeof readBack>>, row: number, from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => text(ws, String.fromCharCode(65 + from + i) + row));

describe('marker table rows', () => {
  it('read a point without a marker kind as 其他', () => {
    const [p] = pointsAround(1);
    p.properties.markType = '';
    expect(chosenKey(markerPointRows([p])[0].markType)).toBe('other');
  });

  it('give every side a line, the closing one kept with the last point', () => {
    const points = pointsAround(4);
    const lines = markerLineRows(points, 2);
    expect(lines).toHaveLength(4);
    expect(lines.map((l) => !!l.closing)).toEqual([false, false, false, true]);
    expect(points[3].properties.lineData).toEqual([lines[3]]);
    expect(lines.every((l) => /^\d+\.\d{2}$/.test(l.distance))).toBe(true);
  });

  it('keep what was edited and take the new length', () => {
    const points = pointsAround(3);
    const [first] = markerLineRows(points, 2);
    first.neighbor = '李四';
    first.lineType = oneHot(LINE_KINDS, 'wall', 'soft');
    points[1].geometry.coordinates = [102.84, 24.89];
    const [again] = markerLineRows(points, 1);
    expect(again.neighbor).toBe('李四');
    expect(chosenKey(again.lineType)).toBe('wall');
    expect(again.distance).not.toBe(first.distance);
    expect(again.distance).toMatch(/^\d+\.\d$/);
  });

  it('changing a line kind twice leaves one choice', () => {
    const value = oneHot(LINE_KINDS, 'road', 'soft');
    const again = oneHot(LINE_KINDS, 'ditch', 'soft');
    expect(Object.values(value).filter(Boolean)).toHaveLength(1);
    expect(chosenKey(again)).toBe('ditch');
  });
});

describe('the marker spreadsheet', () => {
  const sheet = (n: number) => {
    const points = pointsAround(n);
    return readBack(boundaryMarkerWorkbook(markerPointRows(points), markerLineRows(points, 2), 'm'));
  };

  it('heads the columns as the form does', async () => {
    const ws = await sheet(0);
    expect(ws.name).toBe('界址标识表');
    expect([text(ws, 'A1'), text(ws, 'B1'), text(ws, 'G1'), text(ws, 'H1'), text(ws, 'P1'), text(ws, 'S1'), text(ws, 'T1')]).toEqual([
      '界址点号', '界标种类', '界址边长/m', '界址线类别', '界址线位置', '说明', '相邻宗地权利人',
    ]);
    expect(checks(ws, 2, 1, 17).join(',')).toBe('钢钎,混凝土桩,喷涂,无标志,其他,界址边长/m,道路,沟渠,围墙,栅栏,篱笆,田埂,渠水线,软界,内,中,外');
    for (const m of ['A1:A2', 'B1:F1', 'G1:G2', 'H1:O1', 'P1:R1', 'S1:S2', 'T1:T2']) expect(mergesOf(ws)).toContain(m);
    expect(ws.columns.every((c) => c.width === 10)).toBe(true);
  });

  it('with three points styles rows 1 to 8 and puts each line between its points', async () => {
    const ws = await sheet(3);
    const merges = mergesOf(ws);
    expect(merges).toEqual(expect.arrayContaining(['A3:A4', 'F7:F8', 'G3:G5', 'T3:T5', 'G6:G7', 'T6:T7']));
    expect(merges.some((m) => m.startsWith('G8'))).toBe(false);
    expect(text(ws, 'A7')).toBe('J3');
    // J3 → J1, the closing side, in the last point's lower row.
    expect(text(ws, 'G8')).not.toBe('');
    expect(ws.getRow(8).height).toBe(25);
    expect(ws.getCell('T8').border?.right?.style).toBe('thin');
    expect(ws.getRow(9).height).toBeUndefined();
    expect(ws.getCell('A3').font?.name).toBe('Times New Roman');
    expect(ws.getCell('G3').font?.name).toBe('Times New Roman');
    expect(ws.getCell('G1').font?.bold).toBe(true);
  });

  it('exports an unedited line with √ under 软界 and 中, and the marker kind of each point', async () => {
    const ws = await sheet(3);
    for (const row of [3, 6, 8]) {
      expect(checks(ws, row, 7, 14)).toEqual(['', '', '', '', '', '', '', '√']);
      expect(checks(ws, row, 15, 17)).toEqual(['', '√', '']);
    }
    // New points are 无标志.
    expect(checks(ws, 5, 1, 5)).toEqual(['', '', '', '√', '']);
  });

  it.each([1, 12])('lays out %s points', async (n) => {
    const ws = await sheet(n);
    expect(text(ws, 'A' + (1 + 2 * n))).toBe('J' + n);
    expect(ws.getRow(2 * n + 2).height).toBe(25);
    expect(ws.getCell('T' + (2 * n + 2)).border?.bottom?.style).toBe('thin');
  });
});
