import { describe, expect, test } from 'vitest';
import { A4PageExporter } from './a4PageExporter';
import { clampPan, initialSideTexts, notesToSave, pinchZoom, sidePositions, wheelZoom, zoomAbout, type Side } from './sheetView';

test('side texts are laid out around the sheet', () => {
  expect(sidePositions(800, 1000)).toEqual({ top: { x: 340, y: 150 }, bottom: { x: 335, y: 850 }, left: { x: 10, y: 500 }, right: { x: 740, y: 500 } });
});

describe('which side texts are saved', () => {
  const container = { left: 0, top: 0, right: 500, bottom: 700 };
  const items = initialSideTexts().map((i) => ({ ...i, text: `${i.id}至` }));
  const inRect = { left: 10, top: 10, right: 100, bottom: 50 };
  const outRect = { left: 450, top: 10, right: 560, bottom: 50 };

  test.each<[string, Side[], Record<Side, string> | null]>([
    ['all inside keep their texts', ['top', 'bottom', 'left', 'right'], { top: 'top至', bottom: 'bottom至', left: 'left至', right: 'right至' }],
    ['one dragged out is saved empty', ['top', 'bottom', 'left'], { top: 'top至', bottom: 'bottom至', left: 'left至', right: '' }],
    ['all outside: nothing is saved', [], null],
  ])('%s', (_name, insideIds, expected) => {
    expect(notesToSave(items, (id) => (insideIds.includes(id) ? inRect : outRect), container)).toEqual(expected);
  });

  test('a label that is not on the page counts as outside', () => {
    expect(notesToSave(items, (id) => (id === 'top' ? inRect : null), container)).toEqual({ top: 'top至', bottom: '', left: '', right: '' });
  });
});

describe('zoom and pan', () => {
  test.each([
    [1, 100, 0.9],
    [1, -100, 1.1],
    [0.5, 100, 0.5],
    [3, -1, 3],
  ])('wheel at zoom %s, deltaY %s → %s', (zoom, dy, expected) => expect(wheelZoom(zoom, dy)).toBeCloseTo(expected));

  test.each([
    [250, 2, 200],
    [-250, 2, -200],
    [-30, 0.5, -30],
    [60, 0.5, 50],
  ])('offset %s at zoom %s → %s', (offset, zoom, expected) => expect(clampPan(offset, zoom)).toBe(expected));

  test.each([
    [1, 100, 50, 0.75],
    [1, 100, 200, 1.1],
    [1, 100, 10, 0.55],
    [2.95, 100, 1000, 3],
  ])('pinch at zoom %s from %s px to %s px → %s', (z0, d0, d, expected) => expect(pinchZoom(z0, d0, d)).toBeCloseTo(expected));

  test('the pinch midpoint stays put', () => {
    expect(zoomAbout({ x: 100, y: 50 }, { x: 0, y: 0 }, 1, 2)).toEqual({ x: -100, y: -50 });
  });
});

test.each([
  [{ x: 0, y: 0, width: 500, height: 800 }, { width: 794, height: 1123 }, { x: 0, y: (800 - (1123 * 500) / 794) / 2, width: 500, height: (1123 * 500) / 794 }],
  [{ x: 10, y: 20, width: 70, height: 70 }, { width: 100, height: 100 }, { x: 10, y: 20, width: 70, height: 70 }],
  [{ x: 0, y: 0, width: 400, height: 100 }, { width: 100, height: 100 }, { x: 150, y: 0, width: 100, height: 100 }],
])('an image in %j is painted as object-fit contain does', (box, natural, expected) => {
  const at = A4PageExporter.containRect(box, natural);
  (Object.keys(expected) as (keyof typeof expected)[]).forEach((k) => expect(at[k]).toBeCloseTo(expected[k], 6));
});
