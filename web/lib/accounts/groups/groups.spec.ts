import { describe, expect, it } from 'vitest';
import type { UserInfo } from '$lib/data/session/userInfo';
import { byIdDescending, impliesRead, isOwnGroup, permissionModules, randomBadgeColor, setFlag, withAllModules, withOwnGroupPower } from './groups';

const f = (read: boolean, modify = false, add = false, del = false) => ({ read, modify, add, del });

describe('the read implication of permission flags', () => {
  it.each([
    ['nothing', f(false), f(false)],
    ['read alone', f(true), f(true)],
    ['modify', f(false, true), f(true, true)],
    ['add', f(false, false, true), f(true, false, true)],
    ['del', f(false, false, false, true), f(true, false, false, true)],
    ['all', f(true, true, true, true), f(true, true, true, true)],
  ])('%s', (_, flags, expected) => expect(impliesRead({ 模板: flags })).toEqual({ 模板: expected }));

  it('ticking 删除 of 模板 ticks its 查看; unticking 查看 then leaves it ticked', () => {
    let access = withAllModules({});
    access = setFlag(access, '模板', 'del', true);
    expect(access['模板']).toEqual(f(true, false, false, true));
    access = setFlag(access, '模板', 'read', false);
    expect(access['模板'].read).toBe(true);
    access = setFlag(access, '模板', 'del', false);
    access = setFlag(access, '模板', 'read', false);
    expect(access['模板']).toEqual(f(false));
  });

  it('a new group gets all five modules with every flag false', () => {
    const access = withAllModules({});
    expect(Object.keys(access)).toEqual(permissionModules.map((m) => m.name));
    expect(Object.values(access).every((v) => !v.read && !v.modify && !v.add && !v.del)).toBe(true);
    expect(withAllModules({ 项目: f(true) })['项目']).toEqual(f(true));
  });
});

describe('groups', () => {
  it('badge colours are "#" and six upper-case hexadecimal digits', () => {
    expect(randomBadgeColor(() => 0)).toBe('#000000');
    expect(randomBadgeColor(() => 0.999)).toBe('#FFFFFF');
    for (let i = 0; i < 50; i++) expect(randomBadgeColor()).toMatch(/^#[0-9A-F]{6}$/);
  });

  it('lists by id, highest first', () => {
    expect(byIdDescending([{ id: 1 }, { id: 9 }, { id: 4 }]).map((g) => g.id)).toEqual([9, 4, 1]);
  });

  it('knows the user\'s own group and gives the user its rights', () => {
    const user = { uid: 1, accessId: 12, access: { name: '调查员', power: {} } } as unknown as UserInfo;
    const group = { id: 12, name: '调查员', access: { 花名册: f(true) } };
    expect(isOwnGroup(user, group)).toBe(true);
    expect(isOwnGroup(user, { ...group, id: 13 })).toBe(false);
    expect(isOwnGroup(user, { name: 'new', access: {} })).toBe(false);
    expect(withOwnGroupPower(user, group).access).toEqual({ name: '调查员', power: { 花名册: f(true) } });
  });
});
