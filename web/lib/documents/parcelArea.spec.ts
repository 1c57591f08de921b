import { get } from 'svelte/store';
import { afterEach, describe, expect, test } from 'vitest';
import { applyMapSetting, initialSettings, settingStore, toMapSetting } from '../map/stores';
import { convertArea, parcelArea, roundHalfUp } from './parcelArea';
import { plotOfLandStore, resetPlotOfLand } from './parcelMap/plotOfLandStore';

describe('square metres in the settings unit', () => {
  test.each([
    [6666.7, 'mu', 2, 10],
    [12345, 'hectare', 2, 1.23],
    [1234.5678, 'squareMeter', 2, 1234.57],
    [1234.5, 'squareMeter', 0, 1235],
    [94899.78, 'mu', 4, 142.349],
    [94899.78, 'mu', 2, 142.35],
    [94899.78, 'hectare', 4, 9.49],
    [94899.78, 'hectare', 6, 9.489978],
    [94899.78, 'squareMeter', 1, 94899.8],
    [1.005, 'squareMeter', 2, 1.01],
    [0.5, 'squareMeter', 0, 1],
  ])('%s m² as %s with %s decimals is %s', (m2, unit, d, expected) => expect(convertArea(m2, unit, d)).toBe(expected));

  test.each([
    [2.675, 2, 2.68],
    [1.0049, 2, 1],
    [142.34895, 4, 142.349],
  ])('%s rounded half up to %s decimals is %s', (value, d, expected) => expect(roundHalfUp(value, d)).toBe(expected));
});

describe('the shown parcel area', () => {
  afterEach(() => {
    resetPlotOfLand();
    settingStore.set(initialSettings());
  });

  const settings = (areaUnit: string, areaDecimal: number) => applyMapSetting({ ...toMapSetting(initialSettings()), areaUnit, areaDecimal });

  test('follows every settings change from the one area in square metres', () => {
    plotOfLandStore.set({ plotOfLand: { scale: 2000, sheetNumber: 'G48G001001', areaM2: 94899.78 }, plotBase64Image: 'data:image/png;base64,AAAA' });
    const seen = [['squareMeter', 2], ['mu', 4], ['hectare', 4], ['squareMeter', 2]].map(([unit, d]) => {
      settings(unit as string, d as number);
      const { value, unit: name } = get(parcelArea);
      return `${value} ${name}`;
    });
    expect(seen).toEqual(['94899.78 平方米', '142.349 亩', '9.49 公顷', '94899.78 平方米']);
  });

  test('shows no figure before the design section has one', () => {
    settings('mu', 4);
    expect(get(parcelArea)).toEqual({ value: null, unit: '亩', squareMetres: 0 });
  });
});
