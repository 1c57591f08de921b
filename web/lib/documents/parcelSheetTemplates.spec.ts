import { describe, expect, test } from 'vitest';
import { areaLabelText, fieldValue, sheetTemplates, type SheetValues } from './parcelSheetTemplates';

const values: SheetValues = {
  normalCode: '530102001001GB00001',
  rightHolder: '',
  landLocation: '东山',
  code: 'A-1',
  sheetNumber: 'G48G001001',
  area: 1000,
  currentDate: '2025年3月7日',
  scale: 1500,
  drawer: '张三',
  reviewer: '李四',
};

describe('field values', () => {
  test.each([
    [{ value: 'scale', format: '1:{value}' }, '1:1500'],
    [{ value: 'normalCode' }, '530102001001GB00001'],
    [{ value: 'rightHolder' }, ''],
    [{ value: '2000国家大地坐标系' }, '2000国家大地坐标系'],
    [{ value: '' }, ''],
  ])('%j shows %s', (field, text) => expect(fieldValue(field, values)).toBe(text));
});

test('the templates: unit, labels and legend', () => {
  const t = sheetTemplates('亩');
  expect(t.default.unitName).toBe('亩');
  expect(t.forestry.unitName).toBe('m.m²');
  expect(t.default.headerFields.map((f) => f.label)).toEqual(['宗地代码', '林地使用权/森林、林木使用权权利人', '所在图幅号', '宗地面积']);
  expect(t.forestry.footerFields.find((f) => f.label === '')?.value).toBe('scale');
  expect(t.forestry.boundaryPointsLegend.map((e) => e.description)).toEqual(['连接线', '闭合线']);
});

test.each([
  [false, 'A-1\n\r1000平方米,1.50亩'],
  [true, 'A-1\n\r1000平方米, 合1.50亩'],
])('the area label (rewritten %s)', (rewritten, text) => expect(areaLabelText('A-1', 1000, rewritten)).toBe(text));
