import { describe, expect, it, vi } from 'vitest';
import { hexToHsv, hsvToHex, isCompassClick, lineWidthFill, normalizeColor, resizeLabel, rgbToHex, stepLineWidth } from './widgetValues';

describe('colour normalising', () => {
  it.each([
    ['#1E88E5', '#1E88E5'],
    ['1e88e5', '#1e88e5'],
    ['abc', '#aabbcc'],
    ['#AbC', '#AAbbCC'],
  ])('%s -> %s', (value, colour) => expect(normalizeColor(value)).toBe(colour));

  it.each([['#12345'], ['#ggg'], [''], ['#1234567'], ['red']])('%s -> the default, with a warning', (value) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(normalizeColor(value)).toBe('#0C1124');
    expect(console.warn).toHaveBeenCalledWith('Invalid hex color format:', value);
  });

  it.each([[null], [undefined], [0x123456], [{}]])('a value that is not text (%j) becomes the default', (value) => expect(normalizeColor(value)).toBe('#0C1124'));
});

describe('RGB fields', () => {
  it.each([
    [[12, 17, 36], '#0c1124'],
    [[300, -5, 127.6], '#ff0080'],
    [[Number.NaN, 255, 0], '#00ff00'],
  ])('%j -> %s', ([r, g, b], hex) => expect(rgbToHex(r, g, b)).toBe(hex));
});

describe('line width', () => {
  it.each([
    [3, 1, 4],
    [25, 1, 25],
    [1, -1, 1],
    [2, -1, 1],
  ] as const)('%i stepped by %i is %i', (width, step, result) => expect(stepLineWidth(width, step)).toBe(result));

  it.each([[1, 0], [13, 0.5], [25, 1]])('width %i fills %f of the slider', (width, fill) => expect(lineWidthFill(width)).toBe(fill));
});

describe('compass and label', () => {
  it.each([[2, 2, true], [-2, 0, true], [3, 0, false], [0, -3, false]])('a release after (%i, %i) px is a click: %s', (dx, dy, click) =>
    expect(isCompassClick(dx, dy)).toBe(click),
  );

  it('a label never shrinks below 50 × 50', () => expect(resizeLabel(20, 70)).toEqual({ width: 50, height: 70 }));
});

describe('HSV picker values', () => {
  it.each([
    ['#ff0000', { h: 0, s: 1, v: 1 }],
    ['#00ff00', { h: 120, s: 1, v: 1 }],
    ['#0000ff', { h: 240, s: 1, v: 1 }],
    ['#ffffff', { h: 0, s: 0, v: 1 }],
    ['#000000', { h: 0, s: 0, v: 0 }],
  ])('%s is %j', (hex, hsv) => {
    expect(hexToHsv(hex)).toEqual(hsv);
    expect(hsvToHex(hsv)).toBe(hex);
  });

  it.each(['#0C1124', '#1E88E5', '#43A047', '#E53935', '#FF9800', '#9C27B0', '#795548', '#607D8B'])('preset %s goes round the picker unchanged', (hex) =>
    expect(hsvToHex(hexToHsv(hex))).toBe(hex.toLowerCase()),
  );
});
