import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from '$lib/webshell/toast';
import type { UserInfo } from '$lib/data/session/userInfo';

const api = vi.hoisted(() => ({ updatePermissionGroup: vi.fn(), addPermissionGroup: vi.fn() }));
const setUserInfo = vi.hoisted(() => vi.fn(async () => undefined));
vi.mock('$lib/data/api/apiService', () => ({ apiService: { PermissionGroup: api } }));
vi.mock('$lib/data/session/authManager', () => ({ authManager: { setUserInfo } }));

import PermissionGroupDialog from './PermissionGroupDialog.svelte';

const portal = () => document.getElementById('portal')!;
const button = (text: string) => [...portal().querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent!.trim() === text)!;
const box = (name: string) => portal().querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
const settle = async () => {
  for (let i = 0; i < 5; i++) await tick();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

const me = { uid: 4, accessId: 12, access: { name: '调查员', power: { 项目: { read: true, modify: false, add: false, del: false } } } } as unknown as UserInfo;
const group = { id: 12, name: '调查员', access: { 项目: { read: true, modify: false, add: false, del: false } } };

function open(props: object) {
  const restList = vi.fn();
  const onsave = vi.fn();
  const state = $state({ show: true, isEdit: true, isreadonly: false, groupdata: group, userInfo: me, onsave, ...props });
  const c = mount(PermissionGroupDialog, { target: document.body, props: state, context: new Map([['restList', restList]]) });
  flushSync();
  return { state, restList, onsave, done: () => unmount(c) };
}

describe('PermissionGroupDialog', () => {
  beforeEach(() => {
    toast.clear();
    api.updatePermissionGroup.mockReset();
    api.addPermissionGroup.mockReset();
    setUserInfo.mockClear();
  });

  it('a failed save shows the failure, keeps the dialog open and leaves one\'s own rights alone', async () => {
    api.updatePermissionGroup.mockRejectedValue({ message: '没有权限访问' });
    const d = open({});
    box('roster-read').click();
    button('确定').click();
    await settle();
    expect(get(toast).map((t) => t.message)).toEqual(['没有权限访问']);
    expect(d.state.show).toBe(true);
    expect(setUserInfo).not.toHaveBeenCalled();
    expect(d.onsave).not.toHaveBeenCalled();
    d.done();
  });

  it('one\'s own group gets its new rights once the back end took them', async () => {
    api.updatePermissionGroup.mockResolvedValue({ code: 1 });
    const d = open({});
    box('roster-modify').click();
    flushSync();
    expect(box('roster-read').checked).toBe(true);
    button('确定').click();
    await settle();
    const sent = api.updatePermissionGroup.mock.calls[0][0];
    expect(sent.access['花名册']).toEqual({ read: true, modify: true, add: false, del: false });
    expect(Object.keys(sent.access)).toHaveLength(5);
    expect(setUserInfo).toHaveBeenCalledOnce();
    expect((setUserInfo.mock.calls[0] as unknown as [UserInfo])[0].access.power).toEqual(sent.access);
    expect(d.onsave).toHaveBeenCalledOnce();
    expect(d.state.show).toBe(false);
    d.done();
  });

  it('a new group takes its id from the reply', async () => {
    api.addPermissionGroup.mockResolvedValue({ code: 1, data: { id: 31, name: '外包', access: {} } });
    const d = open({ isEdit: false, groupdata: { name: '', access: {} } });
    button('确定').click();
    await settle();
    expect(portal().textContent).toContain('请输入名字');
    expect(api.addPermissionGroup).not.toHaveBeenCalled();
    const name = box('name');
    name.value = '外包';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    button('确定').click();
    await settle();
    expect(api.addPermissionGroup.mock.calls[0][0].name).toBe('外包');
    expect(d.restList).toHaveBeenCalledWith(undefined, expect.objectContaining({ id: 31, name: '外包' }));
    d.done();
  });

  it('read-only: nothing can change and 确定 only closes', async () => {
    const d = open({ isreadonly: true });
    expect(box('name').disabled).toBe(true);
    expect(box('project-read').disabled).toBe(true);
    button('确定').click();
    await settle();
    expect(api.updatePermissionGroup).not.toHaveBeenCalled();
    expect(d.state.show).toBe(false);
    d.done();
  });
});
