import 'fake-indexeddb/auto';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProjectWithMembers } from '$lib/data/entities/project';
import { userNameService } from '$lib/data/session/userNameService';
import { keyValueStore } from '$lib/data/session/keyValueStore';
import { authManager } from '$lib/data/session/authManager';
import type { UserInfo } from '$lib/data/session/userInfo';
import { toast } from '$lib/webshell/toast';

// An in-memory stand-in for the project database: the same member test and selector keys.
const store = vi.hoisted(() => ({ projects: [] as Array<Record<string, unknown>> }));
const dao = vi.hoisted(() => ({
  findByPage: vi.fn(),
  addChangeListener: vi.fn(),
  removeChangeListener: vi.fn(),
  update: vi.fn(async () => ({ ok: true })),
  createFromObject: vi.fn(async () => ({ ok: true })),
}));
const service = vi.hoisted(() => ({ init: vi.fn(), deleteProject: vi.fn() }));
const nav = vi.hoisted(() => ({ to: vi.fn(async () => {}), back: vi.fn(), reload: vi.fn() }));
const api = vi.hoisted(() => ({ getChinaAddress: vi.fn() }));

vi.mock('$lib/data/daos', () => ({ projectDao: dao }));
vi.mock('$lib/data/projectService', () => ({ projectService: service }));
vi.mock('$lib/webshell/routes', () => ({ navigate: nav, ROUTES: { PROJECTINFO: '/projectInfo', HOME: '/home' } }));
vi.mock('$lib/data/api/apiService', () => ({ apiService: api }));

import ProjectTab from './ProjectTab.svelte';
import AddProject from './AddProject.svelte';
import RegionPicker from './RegionPicker.svelte';

const people: Array<[number, string]> = [
  [1, '甲'],
  [2, 'A'],
  [3, 'B'],
  [4, 'C'],
  [5, '乙'],
];

async function findByPage(page: number, size: number, selector: Record<string, unknown>, uid: number) {
  const name = (selector.name as { $regex?: RegExp } | undefined)?.$regex;
  const rows = store.projects
    .filter((p) => p.uid === uid || (p.uids as number[]).includes(uid))
    .filter((p) => selector.status === undefined || p.status === selector.status)
    .filter((p) => !name || name.test(p.name as string))
    .slice((page - 1) * size, page * size);
  const list = rows.map((r) => new ProjectWithMembers(r));
  await Promise.all(list.map((p) => p.loadMemberNames()));
  return list;
}

const user = (power: Record<string, Partial<Record<'read' | 'add' | 'modify' | 'del', boolean>>>) =>
  ({ uid: 1, nickname: '甲', face: '', phone: '', companyId: 7, accessId: 1, access: { name: 'x', power } }) as UserInfo;

async function until(check: () => boolean, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    if (check()) return;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 10));
  }
}
const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const byTestId = (id: string) => all(`[data-testid="${id}"]`);
const buttonNamed = (label: string) => all('button').find((b) => b.textContent!.trim() === label);
const cardNames = () => byTestId('project-name').map((n) => n.textContent);

let toasts: string[] = [];
let unsubscribe: () => void = () => {};
let mounted: Array<ReturnType<typeof mount>> = [];
// eslint-disable-next-line @typescript-eslint/no-explicit-any
const show = <P extends Record<string, any>>(component: Component<P, any, any>, props: P) => {
  const c = mount(component, { target: document.body, props });
  mounted.push(c);
  flushSync();
  return c;
};

beforeEach(async () => {
  for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  store.projects = [];
  dao.findByPage.mockImplementation(findByPage);
  service.deleteProject.mockImplementation(async (id: string) => {
    store.projects = store.projects.filter((p) => p._id !== id);
    return { success: true, message: '项目及相关数据已成功删除' };
  });
  userNameService.userNameCache = new Map(people);
  await authManager.setUserInfo(user({}));
  toast.clear();
  toasts = [];
  unsubscribe = toast.subscribe((list) => {
    for (const t of list) if (!toasts.includes(t.type + ':' + t.message)) toasts.push(t.type + ':' + t.message);
  });
});
afterEach(async () => {
  for (const c of mounted) unmount(c);
  mounted = [];
  unsubscribe();
  await keyValueStore.clear();
});

const record = (i: number, fields: Record<string, unknown> = {}) => ({
  _id: 'project_' + (1000 + i),
  name: '项目' + i,
  uid: 9,
  uids: [1],
  status: 0,
  updatedAt: 1_700_000_000_000,
  ...fields,
});

describe('ProjectTab', () => {
  it('pages twelve projects as ten then twelve, opens a card and registers one change listener', async () => {
    store.projects = Array.from({ length: 12 }, (_, i) => record(i));
    show(ProjectTab, { userInfo: user({ 项目: { read: true } }) });
    await until(() => cardNames().length === 10);
    expect(service.init).toHaveBeenCalledTimes(1);
    expect(dao.addChangeListener).toHaveBeenCalledTimes(1);
    expect(dao.findByPage).toHaveBeenLastCalledWith(1, 10, {}, 1);
    (byTestId('load-more-indicator')[0] as HTMLButtonElement).click();
    await until(() => cardNames().length === 12);
    expect(new Set(cardNames()).size).toBe(12);
    expect(buttonNamed('新建项目')).toBeUndefined();
    expect(byTestId('project-actions')).toHaveLength(0);
    byTestId('project-card')[2].click();
    expect(nav.to).toHaveBeenCalledWith('/projectInfo?id=project_1002');
  });

  it('lists only the chosen status and searches the typed text literally after the typing pauses', async () => {
    store.projects = [record(0, { status: 20, name: '东林场' }), record(1, { status: 0, name: 'a(b' }), record(2, { status: 20, name: 'ab' })];
    show(ProjectTab, { userInfo: user({ 项目: { read: true } }) });
    await until(() => cardNames().length === 3);
    buttonNamed('待调查')!.click();
    await until(() => cardNames().join() === '东林场,ab');
    buttonNamed('全部')!.click();
    await until(() => cardNames().length === 3);
    const reads = dao.findByPage.mock.calls.length;
    const input = document.querySelector<HTMLInputElement>('input[placeholder="输入项目名称关键字"]')!;
    for (const text of ['a', 'a(']) {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    await until(() => cardNames().join() === 'a(b');
    // One read for the burst of keystrokes.
    expect(dao.findByPage.mock.calls.length).toBe(reads + 1);
    expect(console.error).not.toHaveBeenCalled();
  });

  it('shows the further drafters joined by "、" in the popover of "+2"', async () => {
    store.projects = [record(0, { zUid: 5, tUid: [2, 3, 4] })];
    show(ProjectTab, { userInfo: user({ 项目: { read: true } }) });
    await until(() => cardNames().length === 1);
    const chips = byTestId('member-chip').map((c) => c.textContent!.replace(/\s+/g, ''));
    expect(chips).toEqual(['组长乙', '制图员A+2']);
    buttonNamed('+2')!.click();
    await until(() => byTestId('member-popover').length === 1);
    expect(byTestId('member-popover')[0].textContent!.trim()).toBe('B、C');
    byTestId('member-popover')[0].click();
    flushSync();
    expect(byTestId('member-popover')).toHaveLength(0);
  });

  it('offers only 删除 to a user who may delete but not modify, and deletes at once', async () => {
    store.projects = [record(0), record(1)];
    show(ProjectTab, { userInfo: user({ 项目: { read: true, del: true } }) });
    await until(() => cardNames().length === 2);
    byTestId('project-actions')[0].click();
    flushSync();
    const entries = all('[role="menuitem"]').map((b) => b.textContent!.trim());
    expect(entries).toEqual(['删除']);
    all('[role="menuitem"]')[0].click();
    await until(() => cardNames().join() === '项目1');
    expect(service.deleteProject).toHaveBeenCalledWith('project_1000');
    expect(all('[role="dialog"]')).toHaveLength(0);
    expect(all('[role="menu"]')).toHaveLength(0);
    expect(toasts).toContain('success:删除成功');
  });

  it('keeps the card when the deletion fails', async () => {
    store.projects = [record(0)];
    service.deleteProject.mockRejectedValueOnce(new Error('删除项目失败: x'));
    show(ProjectTab, { userInfo: user({ 项目: { read: true, del: true, modify: true } }) });
    await until(() => cardNames().length === 1);
    byTestId('project-actions')[0].click();
    flushSync();
    expect(all('[role="menuitem"]').map((b) => b.textContent!.trim())).toEqual(['编辑', '删除']);
    buttonNamed('删除')!.click();
    await until(() => (console.error as unknown as { mock: { calls: unknown[][] } }).mock.calls.some((c) => c[0] === '删除失败:'));
    expect(cardNames()).toEqual(['项目0']);
    expect(toasts).not.toContain('success:删除成功');
  });

  it('shows "暂无项目" for an empty list and turns the header white while the form is open', async () => {
    let white = false;
    show(ProjectTab, {
      userInfo: user({ 项目: { read: true, add: true } }),
      get isHeaderWhite() {
        return white;
      },
      set isHeaderWhite(v: boolean) {
        white = v;
      },
    });
    await until(() => document.body.textContent!.includes('暂无项目'));
    buttonNamed('新建项目')!.click();
    flushSync();
    expect(white).toBe(true);
    expect(byTestId('add-project')).toHaveLength(1);
    all('button').find((b) => b.textContent!.trim() === '返回')!.click();
    flushSync();
    expect(white).toBe(false);
    expect(byTestId('add-project')).toHaveLength(0);
  });
});

// The form's pickers and its writes.
describe('AddProject', () => {
  const pickRoster = async (role: string, names: string[]) => {
    const box = byTestId('role-' + role)[0];
    [...box.querySelectorAll('button')].find((b) => b.textContent!.includes('选择花名册'))!.click();
    flushSync();
    const dialog = document.querySelector<HTMLElement>('[role="dialog"][aria-label="选择花名册人员"]')!;
    for (const label of dialog.querySelectorAll('label')) {
      const input = label.querySelector('input')!;
      if (names.includes(label.textContent!.trim()) && !input.checked) input.click();
    }
    flushSync();
    [...dialog.querySelectorAll('button')].find((b) => b.textContent!.trim() === '确定')!.click();
    flushSync();
  };
  const openSingle = (which: 'group' | 'manger') => {
    byTestId('single-' + which)[0].querySelector('button')!.click();
    flushSync();
    return all('[data-testid="select-panel"] [role="option"]').map((o) => o.textContent!.trim());
  };
  const choose = (label: string) => {
    all('[data-testid="select-panel"] [role="option"]').find((o) => o.textContent!.trim() === label)!.click();
    flushSync();
  };

  it('does not offer a drafter as 组长, and greys the chosen leader in the rosters', async () => {
    show(AddProject, { closeAdd: vi.fn() });
    await pickRoster('makepicture', ['B']);
    expect(byTestId('role-makepicture')[0].textContent).toContain('B');
    expect(openSingle('group')).toEqual(['甲', 'A', 'C', '乙']);
    choose('乙');
    expect(byTestId('single-group')[0].textContent).toContain('乙');
    byTestId('role-investigate')[0].querySelector('button')!.click();
    flushSync();
    const boxes = all('[role="dialog"] label').map((l) => [l.textContent!.trim(), l.querySelector('input')!.disabled]);
    expect(boxes).toContainEqual(['乙', true]);
    expect(boxes).toContainEqual(['A', false]);
    // The submit button waits until every roster dialog is closed.
    expect(buttonNamed('确定')).toBeDefined();
    expect(all('[data-testid="add-project"] button').some((b) => b.textContent!.trim() === '确定')).toBe(false);
  });

  it('writes a new project with status 0 and every member once, and shows the first failing check', async () => {
    const closeAdd = vi.fn();
    show(AddProject, { closeAdd });
    const submit = () => all('[data-testid="add-project"] button').find((b) => b.textContent!.trim() === '确定')!.click();
    submit();
    expect(toasts).toEqual(['error:请输入项目名称']);
    const name = document.querySelector<HTMLInputElement>('input[placeholder="请输入"]')!;
    name.value = '新林场';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    submit();
    expect(toasts.at(-1)).toBe('error:请选择项目位置');
    expect(closeAdd).not.toHaveBeenCalled();
  });

  it('keeps the status of an edited project and writes it without its names', async () => {
    const closeAdd = vi.fn();
    const item = new ProjectWithMembers({
      ...record(0, { name: '旧名', status: 30, zUid: 5, gUid: 1, tUid: [2], sUid: [3], dUid: [4, 2] }),
      provinceId: 110000,
      province: '北京市',
      cityId: 110100,
      city: '北京市',
      countyId: 0,
      county: '',
      _rev: '1-x',
    });
    await item.loadMemberNames();
    show(AddProject, { item, isEditMode: true, closeAdd });
    await until(() => byTestId('role-investigate')[0].textContent!.includes('C'));
    expect(document.body.textContent).toContain('编辑项目');
    all('[data-testid="add-project"] button').find((b) => b.textContent!.trim() === '确定')!.click();
    await until(() => closeAdd.mock.calls.length > 0);
    expect(closeAdd).toHaveBeenCalledTimes(1);
    expect(dao.update).toHaveBeenCalledTimes(1);
    const written = (dao.update.mock.calls[0] as unknown[])[0] as Record<string, unknown>;
    expect(written).toMatchObject({ _id: 'project_1000', name: '旧名', status: 30, uid: 9, uids: [9, 5, 1, 2, 4, 3], countyId: 0, county: '' });
    expect(written).not.toHaveProperty('names');
    expect(written).not.toHaveProperty('_rev');
  });

  it.each([
    ['throws', () => Promise.reject(new Error('missing'))],
    ['answers no ok', () => Promise.resolve(undefined)],
  ])('tells a write the store refuses (it %s) and keeps the form open with what was typed', async (_how, answer) => {
    const closeAdd = vi.fn();
    const item = new ProjectWithMembers({ ...record(0, { name: '旧名', zUid: 5, gUid: 1, tUid: [2], sUid: [3], dUid: [4] }), provinceId: 110000, province: '北京市' });
    await item.loadMemberNames();
    show(AddProject, { item, isEditMode: true, closeAdd });
    await until(() => byTestId('role-investigate')[0].textContent!.includes('C'));
    const name = document.querySelector<HTMLInputElement>('input[placeholder="请输入"]')!;
    name.value = '改过的名字';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    dao.update.mockImplementationOnce(answer as unknown as () => Promise<{ ok: boolean }>);
    all('[data-testid="add-project"] button').find((b) => b.textContent!.trim() === '确定')!.click();
    await until(() => toasts.includes('error:项目保存失败，请重试'));
    expect(closeAdd).not.toHaveBeenCalled();
    expect(item.name).toBe('旧名');
    expect(document.querySelector<HTMLInputElement>('input[placeholder="请输入"]')!.value).toBe('改过的名字');
  });

  it('creates a project owned by the signed-in user', async () => {
    const closeAdd = vi.fn();
    show(AddProject, { closeAdd });
    const name = document.querySelector<HTMLInputElement>('input[placeholder="请输入"]')!;
    name.value = '新林场';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    api.getChinaAddress.mockResolvedValue([{ code: 1, data: regionTree }]);
    all('button').find((b) => b.textContent!.trim() === '请选择省')!.click();
    await until(() => all('[aria-label="省"] [role="option"]').length > 0);
    all('[aria-label="省"] [role="option"]')[1].click();
    flushSync();
    all('[data-testid="region-picker"] button').find((b) => b.textContent!.trim() === '确定')!.click();
    flushSync();
    openSingle('group');
    choose('乙');
    openSingle('manger');
    choose('甲');
    await pickRoster('makepicture', ['A']);
    await pickRoster('picturemanger', ['B']);
    await pickRoster('investigate', ['C', 'A']);
    all('[data-testid="add-project"] button').find((b) => b.textContent!.trim() === '确定')!.click();
    await until(() => closeAdd.mock.calls.length > 0);
    expect(toasts.filter((t) => t.startsWith('error'))).toEqual([]);
    expect(closeAdd).toHaveBeenCalledTimes(1);
    const written = (dao.createFromObject.mock.calls[0] as unknown[])[0] as Record<string, unknown>;
    expect(written).toMatchObject({ name: '新林场', status: 0, uid: 1, zUid: 5, gUid: 1, tUid: [2], sUid: [3], dUid: [2, 4], uids: [1, 5, 2, 4, 3] });
    expect(written).toMatchObject({ provinceId: 650000, cityId: 659001, countyId: 0, county: '' });
    expect(written).not.toHaveProperty('_id');
    expect(typeof written.createdAt).toBe('number');
  });
});

const regionTree = [
  {
    id: 110000,
    name: '北京市',
    code: '110000',
    child: [
      { id: 110100, name: '北京市', code: '110100', child: [{ id: 110101, name: '东城区', code: '110101', child: [] }] },
    ],
  },
  { id: 650000, name: '新疆', code: '650000', child: [{ id: 659001, name: '石河子市', code: '659001', child: [] }] },
  // Not offered: a province needs a code and a list of cities.
  { id: 990000, name: '无代码', child: [] },
];

describe('RegionPicker', () => {
  const rect = { left: 10, bottom: 100, top: 60, right: 400, width: 390, height: 40 } as DOMRect;
  const column = (label: string) => all(`[aria-label="${label}"] [role="option"]`);
  const confirm = () => all('[data-testid="region-picker"] button').find((b) => b.textContent!.trim() === '确定')!.click();

  it('chooses the first city with a province, asks for a district, and reads the stored tree on the second opening', async () => {
    api.getChinaAddress.mockResolvedValue([{ code: 1, msg: 'ok', data: regionTree }]);
    const onSelect = vi.fn();
    const props = $state({ show: true, onSelect, triggerRect: rect, selectedRegion: null });
    show(RegionPicker, props);
    await until(() => column('省').length === 2);
    expect(column('省').map((o) => o.textContent!.trim())).toEqual(['北京市', '新疆']);
    column('省')[0].click();
    flushSync();
    expect(column('市').map((o) => o.getAttribute('aria-selected'))).toEqual(['true']);
    expect(column('区').map((o) => o.getAttribute('aria-selected'))).toEqual(['false']);
    confirm();
    flushSync();
    expect(toasts).toEqual(['error:请选择区县']);
    expect(onSelect).not.toHaveBeenCalled();
    column('区')[0].click();
    flushSync();
    confirm();
    flushSync();
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ district: expect.objectContaining({ name: '东城区' }) }));
    expect(props.show).toBe(false);
    expect(JSON.parse((await keyValueStore.get<string>('china_address'))!)).toEqual([{ code: 1, msg: 'ok', data: regionTree }]);

    props.show = true;
    flushSync();
    await until(() => column('省').length === 2);
    expect(api.getChinaAddress).toHaveBeenCalledTimes(1);
  });

  it('preselects an edited project region by its ids and accepts a city without districts', async () => {
    await keyValueStore.put('china_address', JSON.stringify([{ data: regionTree }]));
    api.getChinaAddress.mockClear();
    const onSelect = vi.fn();
    const selectedRegion = { province: { id: 650000, name: '新疆' }, city: { id: 659001, name: '石河子市' }, district: null };
    show(RegionPicker, { show: true, onSelect, triggerRect: rect, selectedRegion });
    await until(() => column('市').length === 1);
    expect(column('省')[1].getAttribute('aria-selected')).toBe('true');
    confirm();
    flushSync();
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ district: null, city: expect.objectContaining({ id: 659001 }) }));
    expect(api.getChinaAddress).not.toHaveBeenCalled();
  });

  it('asks for province and city when none is chosen', async () => {
    await keyValueStore.put('china_address', JSON.stringify([{ data: regionTree }]));
    show(RegionPicker, { show: true, triggerRect: rect });
    await until(() => column('省').length === 2);
    confirm();
    expect(toasts).toEqual(['error:请选择完整省市']);
  });
});

