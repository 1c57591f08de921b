import { describe, expect, it } from 'vitest';
import { parcelBoundaryOf } from '$lib/drawing/parcelBoundary';
import { emptyZoneRange } from '$lib/drawing/zoneRange';
import { boundarySignWorkbook, rowsFromBoundary, SAMPLE_ROWS_REFUSED, sampleSignRows, sideTexts, sideTextsWin } from './boundarySign';
import { ExportRefused } from './download';
import { mergesOf, pointsAround, readBack, text } from './testing';

// A 1 × 1 transparent PNG.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

describe('signature rows', () => {
  it('start as the sample and take the four sides of the parcel', () => {
    const rows = sampleSignRows('2026年1月2日');
    expect(rows.map((r) => [r.start, r.middle, r.end])).toEqual([
      ['J49', 'J50-56', 'J57'],
      ['J57', 'J58-J62', 'J63'],
      ['J63', 'J64-J66', 'J67'],
      ['J67', 'J68-J71', 'J49'],
    ]);
    rows[0].landOwner = '王五';
    const boundary = parcelBoundaryOf(pointsAround(8))!;
    const next = rowsFromBoundary(rows, boundary);
    expect(next[0]).toMatchObject({ ...boundary.north, landOwner: '王五', date: '2026年1月2日' });
    expect(next[3]).toMatchObject(boundary.west);
  });

  it('leave a side without points empty, and its side text the hyphen and comma', () => {
    const boundary = { north: { start: 'J1', middle: '2-3', end: 'J4' }, east: {}, south: { start: 'J4', middle: '', end: 'J5' }, west: { start: 'J5', middle: '', end: 'J1' } };
    const rows = rowsFromBoundary(sampleSignRows(''), boundary);
    expect([rows[1].start, rows[1].middle, rows[1].end]).toEqual(['', '', '']);
    expect(sideTexts(boundary)).toEqual({ north: 'J1-J4,', east: '-,', south: 'J4-J5,', west: 'J5-J1,' });
  });

  it.each([
    ['an empty store is filled', emptyZoneRange(), true],
    ['longer typed texts stay', { north: '北至张家承包林地界线', east: '东至清水河西岸', south: '南至乡道北侧', west: '西至山脊分水线' }, false],
  ])('%s', (_, current, wins) => {
    expect(sideTextsWin({ north: 'J1-J4,', east: 'J4-J6,', south: 'J6-J8,', west: 'J8-J1,' }, current)).toBe(wins);
  });
});

describe('the signature spreadsheet', () => {
  it('refuses the sample rows', () => {
    expect(() => boundarySignWorkbook(sampleSignRows(''), '', '', true)).toThrow(new ExportRefused(SAMPLE_ROWS_REFUSED));
  });

  it('lays out the form and carries each signature in its column, 100 × 45', async () => {
    const rows = rowsFromBoundary(sampleSignRows('2026年1月2日'), parcelBoundaryOf(pointsAround(8))!);
    rows[1].selfSignUrl = PNG;
    rows[1].adjacentUrl = PNG;
    rows[2].adjacentUrl = PNG;
    const ws = await readBack(boundarySignWorkbook(rows, '', '2026年1月2日', false));
    expect(ws.name).toBe('界址签章表');
    expect(mergesOf(ws)).toEqual(expect.arrayContaining(['A1:G1', 'A2:C2', 'D2:E2', 'G2:G3', 'A11:D11']));
    expect(text(ws, 'A1')).toBe('界址签章表');
    expect([1, 2, 3, 4, 5, 6].map((c) => text(ws, String.fromCharCode(64 + c) + 3))).toEqual(['起点号', '中间点号', '终点号', '相邻宗地权利人(宗地号)', '指界人姓名(签章)', '指界人姓名(签章)']);
    expect(text(ws, 'A4')).toBe(rows[0].start);
    expect(text(ws, 'G5')).toBe('2026年1月2日');
    expect([ws.getRow(1).height, ws.getRow(4).height, ws.getRow(11).height]).toEqual([30, 50, 30]);
    expect(ws.getCell('A4').font?.name).toBe('Times New Roman');
    expect(ws.getCell('D4').font?.name).not.toBe('Times New Roman');
    expect(ws.getCell('B2').font?.bold).toBe(true);
    expect(ws.getCell('G10').border?.top?.style).toBe('thin');
    expect(ws.getCell('A11').border?.top).toBeUndefined();
    expect(text(ws, 'A11')).toBe('填表人：');
    expect(text(ws, 'G11')).toBe('2026年1月2日');
    expect(ws.getCell('A11').alignment?.horizontal).toBe('left');
    expect(ws.columns.every((c) => c.width === 15)).toBe(true);
    const anchors = ws.getImages().map((img) => {
      const range = img.range as unknown as { tl: { nativeCol: number; nativeRow: number }; ext: { width: number; height: number } };
      return [range.tl.nativeCol, range.tl.nativeRow, Math.round(range.ext.width), Math.round(range.ext.height)];
    });
    expect(anchors.sort()).toEqual([
      [4, 4, 100, 45],
      [5, 4, 100, 45],
      [5, 5, 100, 45],
    ]);
  });

  it('exports no image for a row without signatures', async () => {
    const rows = rowsFromBoundary(sampleSignRows(''), parcelBoundaryOf(pointsAround(4))!);
    const ws = await readBack(boundarySignWorkbook(rows, '', '', false));
    expect(ws.getImages()).toHaveLength(0);
  });
});
