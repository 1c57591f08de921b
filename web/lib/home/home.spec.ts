// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkPermission, loadWithRetries, neighbourOrder, visibleTabs } from './permissions';
import { escapeRegExp, projectSelector } from './projectSearch';
import { acceptRegion, singlePickerOptions, validateProjectForm, type ProjectFormInput } from './projectForm';
import { systemAdminAccess } from '$lib/accounts/login';
import type { UserInfo } from '$lib/data/session/userInfo';

const withPower = (power: Record<string, Partial<Record<'read' | 'modify' | 'add' | 'del', boolean>>>) =>
  ({ uid: 1, access: { name: 'x', power } }) as unknown as UserInfo;

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('tabs by permission', () => {
  it.each([
    ['项目 and 模板 only', withPower({ 项目: { read: true }, 模板: { read: true }, 花名册: { add: false } }), ['project', 'template']],
    ['the system administrator', withPower(systemAdminAccess.power), ['project', 'roster', 'department', 'permission', 'template']],
    ['no read anywhere', withPower({ 项目: { modify: false } }), []],
    ['no access at all', { uid: 1 } as unknown as UserInfo, []],
  ])('%s', (_name, user, ids) => {
    expect(visibleTabs(user).map((t) => t.id)).toEqual(ids);
  });

  it('answers hidden false for a user without access', () => {
    expect(checkPermission({ uid: 1 } as unknown as UserInfo, '项目', 'del')).toEqual({ hidden: false });
    expect(checkPermission(withPower({ 项目: { del: true } }), '项目', 'del')).toEqual({ hidden: true });
  });

  it('preloads the three neighbours on each side, nearest first', () => {
    expect(neighbourOrder(4, 5)).toEqual([3, 2, 1]);
    expect(neighbourOrder(0, 5)).toEqual([1, 2, 3]);
    expect(neighbourOrder(2, 5)).toEqual([1, 3, 0, 4]);
  });

  it('shows a component that failed twice and loaded on the third attempt', async () => {
    let calls = 0;
    const loader = async () => {
      if (++calls < 3) throw new Error('network');
      return { default: 'Component' };
    };
    expect(await loadWithRetries('project', loader)).toBe('Component');
    expect(calls).toBe(3);
    expect(await loadWithRetries('roster', async () => Promise.reject(new Error('x')))).toBeNull();
    expect(await loadWithRetries('department', undefined)).toBeNull();
  });
});

describe('project search', () => {
  it.each(['(', '.', 'a+b', '[林]', '\\'])('searches %s literally', (text) => {
    const { name } = projectSelector(null, text) as { name: { $regex: RegExp } };
    expect(name.$regex.test('x' + text + 'y')).toBe(true);
    expect(name.$regex.test('xy')).toBe(false);
  });

  it('ignores letter case and leaves the status out for 全部', () => {
    const selector = projectSelector(null, 'Lin') as { name: { $regex: RegExp } };
    expect(selector).not.toHaveProperty('status');
    expect(selector.name.$regex.test('LIN场')).toBe(true);
    expect(projectSelector(20, '')).toEqual({ status: 20 });
    expect(escapeRegExp('a.b')).toBe('a\\.b');
  });
});

describe('project form', () => {
  const province = { id: 53, name: '云南省', code: '530000', child: [] };
  const cityWithDistricts = { id: 5301, name: '昆明市', child: [{ id: 530102, name: '五华区' }] };
  const full: ProjectFormInput = {
    name: '林区一号',
    region: { province, city: cityWithDistricts, district: { id: 530102, name: '五华区' } },
    zUid: 4,
    gUid: 5,
    makepicture: [{ id: 6, name: 'a' }],
    picturemanger: [{ id: 7, name: 'b' }],
    investigate: [{ id: 8, name: 'c' }],
  };

  it.each([
    ['a blank name, everything else missing too', { name: '  ', region: { province: null, city: null, district: null }, zUid: 0, gUid: 0, makepicture: [], picturemanger: [], investigate: [] }, '请输入项目名称'],
    ['no province', { region: { province: null, city: null, district: null } }, '请选择项目位置'],
    ['no leader', { zUid: 0, gUid: 0 }, '请选择组长'],
    ['no engineer', { gUid: 0 }, '请选择总工'],
    ['no drafter', { makepicture: [], investigate: [] }, '请选择制图员'],
    ['no reviewer', { picturemanger: [] }, '请选择制图审核员'],
    ['no surveyor', { investigate: [] }, '请选择调查员'],
  ])('stops at the first failure: %s', (_name, change, message) => {
    expect(validateProjectForm({ ...full, ...change } as ProjectFormInput)).toEqual({ ok: false, message });
  });

  it('stores countyId 0 and county "" for a city without districts', () => {
    const result = validateProjectForm({ ...full, region: { province, city: { id: 9, name: '市', child: [] }, district: null } });
    expect(result).toMatchObject({ ok: true, fields: { countyId: 0, county: '', cityId: 9, tUid: [6], sUid: [7], dUid: [8] } });
  });

  it('asks for a district only when the city has some', () => {
    expect(acceptRegion({ province, city: cityWithDistricts, district: null })).toBe('请选择区县');
    expect(acceptRegion({ province, city: { id: 9, name: '市', child: [] }, district: null })).toBeNull();
    expect(acceptRegion({ province, city: null, district: null })).toBe('请选择完整省市');
  });

  it('does not offer a drafter as leader unless that person is the leader', () => {
    const people = [4, 6, 7].map((value) => ({ value, name: 'p' + value }));
    const members = [[{ id: 6, name: 'p6' }], [{ id: 7, name: 'p7' }], []];
    expect(singlePickerOptions(people, members, 0, 0).map((p) => p.value)).toEqual([4]);
    expect(singlePickerOptions(people, members, 6, 0).map((p) => p.value)).toEqual([4, 6]);
  });
});
