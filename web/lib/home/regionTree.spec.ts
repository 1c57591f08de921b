import { describe, expect, it, vi } from 'vitest';
import { chooseProvince, columnHeight, preselect, provincesOf } from './regionTree';

vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

const district = { id: 110101, name: '东城区', code: '110101', child: [] };
const city = { id: 110100, name: '北京市', code: '110100', child: [district] };
const beijing = { id: 110000, name: '北京市', code: '110000', child: [city] };
const empty = { id: 710000, name: '台湾省', code: '710000', child: [] };

describe('region tree', () => {
  it('offers as provinces only nodes with a code and a list of cities, from the first element of the reply', () => {
    const reply = [{ code: 1, data: [beijing, { id: 1, name: 'no code', child: [] }, { id: 2, name: 'no child', code: '2' }, empty] }];
    expect(provincesOf(reply).map((p) => p.name)).toEqual(['北京市', '台湾省']);
    expect(provincesOf({ data: [beijing] })).toEqual([]);
    expect(provincesOf([])).toEqual([]);
  });

  it('matches an edited project region, given by ids and names only, against the tree', () => {
    const given = { province: { id: 110000, name: '北京市' }, city: { id: 110100, name: '北京市' }, district: { id: 110101, name: '东城区' } };
    expect(preselect([beijing], given)).toEqual({ province: beijing, city, district });
    expect(preselect([beijing], null)).toEqual({ province: null, city: null, district: null });
  });

  it('brings the first city with a province, and none for a province without cities', () => {
    expect(chooseProvince(beijing)).toEqual({ province: beijing, city, district: null });
    expect(chooseProvince(empty)).toEqual({ province: empty, city: null, district: null });
  });

  it.each([
    [800, 100, 320],
    [500, 100, 0.9 * (500 - 100 - 64)],
  ])('window %i high, control bottom %i: columns %d px', (height, bottom, expected) => {
    expect(columnHeight(height, bottom)).toBeCloseTo(expected);
  });
});
