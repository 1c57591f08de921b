import { describe, expect, it, vi } from 'vitest';
import type { UserInfo } from '$lib/data/session/userInfo';
import {
  avatarPanelPlace,
  avatarSrc,
  byUidDescending,
  deleteRefusal,
  departmentLabel,
  newMember,
  presetAvatars,
  rosterInput,
  shortLabel,
  signOutIfOwnGroupChanged,
  statusChange,
  validateName,
  validatePhone,
} from './roster';

const me = { uid: 7, accessId: 12 } as UserInfo;
const member = (over: object) => ({ ...newMember(), uid: 3, nickname: '刘洋', phone: '13800000004', ...over });

describe('the roster form validators', () => {
  it.each([
    ['', '姓名不能为空'],
    ['   ', '姓名不能为空'],
    ['A', '姓名至少需要2个字符'],
    [' 李 ', '姓名至少需要2个字符'],
    ['张'.repeat(21), '姓名长度不能超过20个字符'],
    ['12345', '姓名不能全为数字'],
    ['张@伟', '姓名不能包含特殊字符'],
    ['O\'Neil', '姓名不能包含特殊字符'],
    ['李"强', '姓名不能包含特殊字符'],
    ['a[b]', '姓名不能包含特殊字符'],
    ['张-伟', ''],
    ['张'.repeat(20), ''],
    ['  赵敏 ', ''],
  ])('name %j → %j', (name, error) => expect(validateName(name)).toBe(error));

  it.each([
    ['', '手机号不能为空'],
    ['138 0000000', '手机号只能包含数字'],
    ['1380000000a', '手机号只能包含数字'],
    ['1380000000', '手机号必须为11位'],
    ['138000000011', '手机号必须为11位'],
    ['12800000001', '请输入正确的手机号格式'],
    ['23800000001', '请输入正确的手机号格式'],
    [' 13800000001 ', ''],
    ['19900000000', ''],
  ])('phone %j → %j', (phone, error) => expect(validatePhone(phone)).toBe(error));

  it('the request body trims the name and phone and names the name `name`', () => {
    const form = member({ nickname: ' 王五 ', phone: ' 13800000009 ', departmentId: 4, accessId: 12, face: '/face/2.png', position: '调查员' });
    expect(rosterInput(form, false)).toEqual({ name: '王五', phone: '13800000009', departmentId: 4, accessId: 12, face: '/face/2.png', position: '调查员' });
    expect(rosterInput(form, true)).toMatchObject({ uid: 3 });
  });
});

describe('the department label', () => {
  it.each([
    ['no heads: the department alone', { department: '外业组', manager: [] }, '外业组'],
    ['heads after the department', { department: '外业组', manager: [{ name: '王芳' }] }, '外业组, 王芳'],
    ['repeats shown once', { department: '王芳', manager: [{ name: '王芳' }, { name: '李强' }, { name: '李强' }] }, '王芳, 李强'],
    ['empty texts left out', { department: '', manager: [{ name: '' }, { name: '李强' }] }, '李强'],
  ])('%s', (_, m, label) => expect(departmentLabel(m)).toBe(label));

  it('is cut to eight characters followed by "..."', () => {
    expect(shortLabel('技术部, 外业组组长')).toBe('技术部, 外业组...');
    expect(shortLabel('技术部, 王芳')).toBe('技术部, 王芳');
  });
});

describe('the roster guards', () => {
  it.each([
    [1, -1],
    [-1, 1],
  ])('a member with status %i is sent status %i', (status, next) => {
    expect(statusChange(me, member({ status }))).toEqual({ payload: { uid: 3, status: next } });
  });

  it('refuses changing one\'s own status, whatever the uid\'s type', () => {
    expect(statusChange(me, member({ uid: '7' }))).toEqual({ refusal: '不能修改自己的账号状态' });
  });

  it.each([
    ['oneself', member({ uid: 7 }), '不能删除自己的账号'],
    ['the system administrator', member({ accessId: -100 }), '不能删除超级管理员账号'],
    ['the system administrator, id as text', member({ accessId: '-100' }), '不能删除超级管理员账号'],
    ['anyone else', member({ accessId: 12 }), ''],
  ])('removing %s → %j', (_, m, refusal) => expect(deleteRefusal(me, m)).toBe(refusal));
});

describe('sign-out after one\'s own group changed', () => {
  it('shows the notice and signs out 1500 ms after saving', () => {
    vi.useFakeTimers();
    try {
      const notify = vi.fn();
      const signOut = vi.fn();
      expect(signOutIfOwnGroupChanged({ self: true, openedAccessId: '12', savedAccessId: 13 }, notify, signOut)).toBe(true);
      expect(notify).toHaveBeenCalledWith('权限已更改，正在退出登录...');
      vi.advanceTimersByTime(1499);
      expect(signOut).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(signOut).toHaveBeenCalledOnce();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['the same group, compared as numbers', { self: true, openedAccessId: '12', savedAccessId: 12 }],
    ['another member\'s group', { self: false, openedAccessId: 12, savedAccessId: 13 }],
  ])('does nothing for %s', (_, edited) => {
    const schedule = vi.fn();
    expect(signOutIfOwnGroupChanged(edited, vi.fn(), vi.fn(), schedule)).toBe(false);
    expect(schedule).not.toHaveBeenCalled();
  });
});

describe('avatars and order', () => {
  it('offers 130 preset avatars, /face/1.png … /face/130.png', () => {
    expect(presetAvatars).toHaveLength(130);
    expect(presetAvatars[0]).toEqual({ id: '1', face: '/face/1.png' });
    expect(presetAvatars[129]).toEqual({ id: '130', face: '/face/130.png' });
  });

  it('joins the base and the face with one slash, or falls back to the default', () => {
    expect(avatarSrc('/face/3.png', 'http://h/static/', 'd.svg')).toBe('http://h/static/face/3.png');
    expect(avatarSrc('face/3.png', 'http://h/oss', 'd.svg')).toBe('http://h/oss/face/3.png');
    expect(avatarSrc('', 'http://h/oss/', 'd.svg')).toBe('d.svg');
  });

  it.each([
    ['room below', 800, { top: 100, bottom: 140 }, { above: false, offset: 144, maxHeight: 320 }],
    ['little room below, much above', 800, { top: 600, bottom: 640 }, { above: true, offset: 210, maxHeight: 320 }],
    ['little room anywhere', 500, { top: 200, bottom: 240 }, { above: false, offset: 244, maxHeight: 0.9 * (256 - 60) }],
  ])('the avatar panel with %s', (_, h, rect, place) => expect(avatarPanelPlace(h, rect)).toEqual(place));

  it('lists members by uid, highest first', () => {
    expect(byUidDescending([member({ uid: 2 }), member({ uid: 10 }), member({ uid: '5' })]).map((m) => Number(m.uid))).toEqual([10, 5, 2]);
  });
});
