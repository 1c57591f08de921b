// What the roster decides, apart from how it looks.
import type { UserInfo } from '$lib/data/session/userInfo';
import { SYSTEM_ADMIN_ACCESS_ID } from '$lib/data/session/userInfo';
import type { PermissionAction } from '$lib/home/permissions';

export interface RosterMember {
  uid: number | string;
  nickname: string;
  face: string;
  departmentId: number | string | null;
  department: string;
  position: string;
  accessId: number | string | null;
  accessName: string;
  phone: string;
  status: number;
  lastIp?: string;
  manager?: { name: string }[];
}

export const newMember = (): RosterMember => ({
  uid: '',
  nickname: '',
  face: '',
  departmentId: '',
  department: '',
  position: '',
  accessId: '',
  accessName: '',
  phone: '',
  status: 1,
});

export const rosterMenuActions: { id: 'edit' | 'ban' | 'delete'; label: string; needs: PermissionAction }[] = [
  { id: 'edit', label: '编辑', needs: 'modify' },
  { id: 'ban', label: '启用/禁用', needs: 'modify' },
  { id: 'delete', label: '移除', needs: 'del' },
];

export const presetAvatars = Array.from({ length: 130 }, (_, i) => ({ id: String(i + 1), face: '/face/' + (i + 1) + '.png' }));

/** A base address ending in "/" and a path starting with "/" join with one slash. */
export const joinUrl = (base: string, path: string) => base.replace(/\/+$/, '') + '/' + path.replace(/^\/+/, '');

/** The department name, then the heads' names, each distinct non-empty text once. */
export function departmentLabel(member: Pick<RosterMember, 'department' | 'manager'>): string {
  if (!member.manager?.length) return member.department ?? '';
  const texts = [member.department, ...member.manager.map((m) => m.name)].filter((t) => t);
  return [...new Set(texts)].join(', ');
}

export const shortLabel = (label: string, max = 8) => (label.length > max ? label.slice(0, max) + '...' : label);

export const byUidDescending = (list: readonly RosterMember[]) => [...list].sort((a, b) => Number(b.uid) - Number(a.uid));

const isSelf = (userInfo: UserInfo | null | undefined, member: Pick<RosterMember, 'uid'>) =>
  userInfo != null && Number(userInfo.uid) === Number(member.uid);

/** The status request of 启用/禁用, or the refusal to show. */
export function statusChange(userInfo: UserInfo | null | undefined, member: RosterMember): { refusal: string } | { payload: { uid: RosterMember['uid']; status: number } } {
  if (isSelf(userInfo, member)) return { refusal: '不能修改自己的账号状态' };
  return { payload: { uid: member.uid, status: member.status === 1 ? -1 : 1 } };
}

/** Why a member may not be removed, or "". */
export function deleteRefusal(userInfo: UserInfo | null | undefined, member: RosterMember): string {
  if (isSelf(userInfo, member)) return '不能删除自己的账号';
  if (Number(member.accessId) === SYSTEM_ADMIN_ACCESS_ID) return '不能删除超级管理员账号';
  return '';
}

export { isSelf };

const SPECIAL = /[~!@#$%^&*()_+<>?:{},./;[\]"']/;

export function validateName(raw: string): string {
  const name = raw.trim();
  if (!name) return '姓名不能为空';
  if ([...name].length < 2) return '姓名至少需要2个字符';
  if ([...name].length > 20) return '姓名长度不能超过20个字符';
  if (/^\d+$/.test(name)) return '姓名不能全为数字';
  if (SPECIAL.test(name)) return '姓名不能包含特殊字符';
  return '';
}

export function validatePhone(raw: string): string {
  const phone = raw.trim();
  if (!phone) return '手机号不能为空';
  if (!/^\d+$/.test(phone)) return '手机号只能包含数字';
  if (phone.length !== 11) return '手机号必须为11位';
  if (!/^1[3-9]\d{9}$/.test(phone)) return '请输入正确的手机号格式';
  return '';
}

export function validateRosterForm(form: Pick<RosterMember, 'nickname' | 'phone'>): { name: string; phone: string; valid: boolean } {
  const name = validateName(form.nickname ?? '');
  const phone = validatePhone(form.phone ?? '');
  return { name, phone, valid: !name && !phone };
}

/** The body of add and update. */
export function rosterInput(form: RosterMember, withUid: boolean) {
  const input = {
    name: form.nickname.trim(),
    phone: form.phone.trim(),
    departmentId: form.departmentId,
    accessId: form.accessId,
    face: form.face,
    position: form.position,
  };
  return withUid ? { ...input, uid: form.uid } : input;
}

export const SIGN_OUT_AFTER_GROUP_CHANGE_MS = 1500;

/**
 * After one's own entry was saved with another group: the notice, then sign-out
 * 1500 ms later. Returns whether it was scheduled.
 */
export function signOutIfOwnGroupChanged(
  edited: { self: boolean; openedAccessId: unknown; savedAccessId: unknown },
  notify: (text: string) => void,
  signOut: () => void,
  schedule: (fn: () => void, ms: number) => unknown = setTimeout,
): boolean {
  if (!edited.self || Number(edited.openedAccessId) === Number(edited.savedAccessId)) return false;
  notify('权限已更改，正在退出登录...');
  schedule(signOut, SIGN_OUT_AFTER_GROUP_CHANGE_MS);
  return true;
}

/**
 * Where the avatar panel opens: 4 px below the trigger, or 10 px above it when below has
 * under 320 px and above has at least 320; at most 320 px high.
 */
export function avatarPanelPlace(windowHeight: number, rect: { top: number; bottom: number }): { above: boolean; offset: number; maxHeight: number } {
  const below = windowHeight - rect.bottom - 4;
  const aboveSpace = rect.top - 4;
  const above = below < 320 && aboveSpace >= 320;
  const fit = 0.9 * (Math.max(below, aboveSpace) - 60);
  return { above, offset: above ? windowHeight - rect.top + 10 : rect.bottom + 4, maxHeight: fit < 320 ? Math.max(0, fit) : 320 };
}

/** A member's avatar from the object store, or the default one when `face` is empty. */
export const avatarSrc = (face: string | undefined, base: string, fallback: string) => (face ? joinUrl(base, face) : fallback);
