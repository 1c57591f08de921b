import { describe, expect, it, vi } from 'vitest';
import {
  type BoundaryLineData,
  boundaryMarkerWorkbook,
  chosenKey,
  LINE_KINDS,
  markerGrid,
  markerLineRows,
  markerPointRows,
  MarkerTableModel,
  oneHot,
} from './boundaryMarker';
import { mergesOf, pointsAround, readBack, text } from './testing';

// Writing and reading back workbooks is slow on a loaded machine.
vi.setConfig({ testTimeout: 60_000 });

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

describe('editing the marker table', () => {
  const model = (n = 3) => new MarkerTableModel(pointsAround(n), 2);
  const marks = (m: MarkerTableModel) => m.points.map((p) => chosenKey(p.markType));

  it.each([
    { what: 'a kind clicked becomes the only one', edit: (m: MarkerTableModel) => m.chooseMarkKind(1, 'steel'), row: 'steel', stored: 'steel', text: '' },
    { what: 'clicking the same kind twice changes nothing', edit: (m: MarkerTableModel) => (m.chooseMarkKind(1, 'paint'), m.chooseMarkKind(1, 'paint')), row: 'paint', stored: 'paint', text: '' },
    { what: 'a kind outside the five is refused', edit: (m: MarkerTableModel) => m.chooseMarkKind(1, 'gold'), row: 'none', stored: 'none', text: '' },
    { what: 'a text typed in 其他 makes it the kind', edit: (m: MarkerTableModel) => m.setOtherDescription(1, '木桩'), row: 'other', stored: 'other', text: '木桩' },
    { what: 'a blank text keeps the kind', edit: (m: MarkerTableModel) => (m.chooseMarkKind(1, 'concrete'), m.setOtherDescription(1, '  ')), row: 'concrete', stored: 'concrete', text: '  ' },
  ])('$what', ({ edit, row, stored, text: other }) => {
    const m = model();
    const before = m.points;
    edit(m);
    expect(marks(m)).toEqual(['none', row, 'none']);
    expect(m.features[1].properties.markType).toBe(stored);
    expect(m.features[1].properties.otherDescription).toBe(other);
    expect(m.points[1].otherDescription).toBe(other);
    expect(Object.values(m.points[1].markType).filter(Boolean)).toHaveLength(1);
    if (row !== 'none') expect(m.points).not.toBe(before);
  });

  it.each([
    { what: 'a line kind', edit: (m: MarkerTableModel) => m.chooseLineKind(1, 'wall'), field: 'lineType', want: 'wall' },
    { what: 'a line kind changed twice', edit: (m: MarkerTableModel) => (m.chooseLineKind(1, 'road'), m.chooseLineKind(1, 'ditch')), field: 'lineType', want: 'ditch' },
    { what: 'a position', edit: (m: MarkerTableModel) => m.choosePosition(1, 'outer'), field: 'position', want: 'outer' },
    { what: 'an unknown position', edit: (m: MarkerTableModel) => m.choosePosition(1, 'above'), field: 'position', want: 'middle' },
  ] as const)('$what is the one choice in the row and in the first point of the line', ({ edit, field, want }) => {
    const m = model();
    edit(m);
    const row = m.lines[1][field];
    expect(chosenKey(row)).toBe(want);
    expect(Object.values(row).filter(Boolean)).toHaveLength(1);
    expect((m.features[1].properties.lineData as BoundaryLineData[])[0]).toEqual(m.lines[1]);
    expect(m.lines[0][field]).toEqual(new MarkerTableModel(pointsAround(3), 2).lines[0][field]);
  });

  it.each([
    ['distance', '12.5x'],
    ['description', '沿山脊'],
    ['neighbor', '李四'],
  ] as const)('typing the %s of a line sets the row and lineData as text', (field, value) => {
    const m = model();
    m.setLineText(2, field, value);
    expect(m.lines[2][field]).toBe(value);
    expect((m.features[2].properties.lineData as BoundaryLineData[])[0][field]).toBe(value);
  });

  it('edits of a row that does not exist change nothing', () => {
    const m = model(2);
    expect([m.chooseMarkKind(5, 'steel'), m.setOtherDescription(5, 'x'), m.chooseLineKind(1, 'road'), m.setLineText(3, 'neighbor', 'x')]).toEqual([false, false, false, false]);
  });

  it('offers each neighbour left in a field once, trimmed', () => {
    const m = model();
    for (const text of ['  张三 ', '', '   ', '李四', '张三']) m.addSuggestion(text);
    expect(m.suggestions).toEqual(['张三', '李四']);
  });

  it('rebuilt from edited features keeps the edits and hands them back on confirm', () => {
    const m = model();
    m.chooseMarkKind(0, 'steel');
    m.setLineText(0, 'neighbor', '王五');
    const again = new MarkerTableModel(m.features, 2);
    expect(chosenKey(again.data().leftTableData[0].markType)).toBe('steel');
    expect(again.data().rightTableData[0].neighbor).toBe('王五');
    expect(again.data().rightTableData).toHaveLength(3);
  });

  it('without a drawing the table is empty', () => {
    expect(new MarkerTableModel(null).data()).toEqual({ leftTableData: [], rightTableData: [] });
  });
});

describe('the marker table grid', () => {
  const lines = (n: number, closing: boolean) => Array.from({ length: closing ? n : Math.max(0, n - 1) }, (_, j) => ({ closing: closing && j === n - 1 }));
  const layout = (n: number, closing = n >= 3) =>
    markerGrid(n, lines(n, closing)).map((row) =>
      [row.point !== undefined ? 'P' + row.point : '', row.line ? `L${row.line.index}x${row.line.span}` : '', row.gap ? 'G' + row.gap : ''].join(''),
    );

  it.each([
    { n: 0, closing: false, want: [] },
    { n: 1, closing: false, want: ['P0G2', ''] },
    { n: 2, closing: false, want: ['P0L0x3', '', 'P1', 'G1'] },
    { n: 3, closing: true, want: ['P0L0x3', '', 'P1', 'L1x2', 'P2', 'L2x1'] },
    { n: 3, closing: false, want: ['P0L0x3', '', 'P1', 'L1x2', 'P2', 'G1'] },
    { n: 4, closing: true, want: ['P0L0x3', '', 'P1', 'L1x2', 'P2', 'L2x2', 'P3', 'L3x1'] },
  ])('lays out $n points (closing line: $closing) as the spreadsheet does', ({ n, closing, want }) => {
    expect(layout(n, closing)).toEqual(want);
  });
});
