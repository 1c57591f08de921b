// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { canEdit, hasRole, orderSlides, rolesBySection, sideNavItems } from './roles';
import { workspaceSections } from './sections';

const user = (name?: string) => ({ access: name === undefined ? undefined : { name, power: {} } }) as never;
const menuOf = (u: unknown) => sideNavItems(u as never, () => '').map((i) => i.label);
const ALL = ['', '首页', '项目信息', '权利人信息', '义务人信息', '登记原因及证明', '图层制作', '宗地图设计', '调查', '成果'];

describe('workspace roles', () => {
  // role → menu, the slide shown for each menu position, and whether the data-entry views edit.
  it.each([
    ['组长', ALL, true],
    ['总工', ALL, false],
    ['系统管理员', ALL, true],
    ['调查员', ALL, true],
    ['制图员', ['', '首页', '图层制作', '宗地图设计', '调查', '成果'], true],
    ['审核员', ['', '首页', '调查', '成果'], true],
    ['测绘员', ['', '首页'], true],
  ])('%s sees %j', (role, menu, editable) => {
    const u = user(role);
    expect(menuOf(u)).toEqual(menu);
    const slides = orderSlides(workspaceSections, sideNavItems(u, () => ''));
    expect(slides.map((s) => s.title).sort()).toEqual(workspaceSections.map((s) => s.title).sort());
    // Menu position p selects slide p - 1, and that slide is the entry's section.
    menu.slice(1).forEach((label, i) => expect(slides[i].title).toBe(label));
    expect(canEdit(u)).toBe(editable);
  });

  it('puts 成果 at slide 2 for the 审核员', () => {
    const slides = orderSlides(workspaceSections, sideNavItems(user('审核员'), () => ''));
    expect(slides.slice(0, 3).map((s) => s.title)).toEqual(['首页', '调查', '成果']);
  });

  it.each([
    ['no user', null],
    ['no access', user()],
    ['an empty role name', user('')],
  ])('%s: only 首页, able to edit, no role matches', (_name, u) => {
    expect(menuOf(u)).toEqual(['', '首页']);
    expect(canEdit(u as never)).toBe(true);
    expect(hasRole(u as never, ['组长', '总工'])).toBe(false);
  });

  it('checks one role name or a list', () => {
    expect(hasRole(user('审核员'), '审核员')).toBe(true);
    expect(hasRole(user('审核员'), ['组长', '审核员'])).toBe(true);
    expect(hasRole(user('审核员'), '组长')).toBe(false);
  });

  it('lists the roles of each section in menu order', () => {
    expect(Object.keys(rolesBySection)).toEqual(ALL.slice(2));
    expect(rolesBySection['成果']).toEqual(['总工', '组长', '系统管理员', '调查员', '制图员', '审核员']);
    expect(rolesBySection['项目信息']).toEqual(['总工', '组长', '系统管理员', '调查员']);
  });
});
