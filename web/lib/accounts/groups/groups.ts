// What the permission-group tab decides, apart from how it looks.
import type { PermissionFlags, PowerMap, UserInfo } from '$lib/data/session/userInfo';

export interface AccessGroup {
  id?: number;
  name: string;
  access: PowerMap;
}

/** The order and labels of the dialog's grid; storage and checks use the name. */
export const permissionModules = [
  { name: '花名册', key: 'roster' },
  { name: '部门管理', key: 'department' },
  { name: '权限组', key: 'privilege' },
  { name: '模板', key: 'template' },
  { name: '项目', key: 'project' },
] as const;

export const permissionActions: { action: keyof PermissionFlags; label: string }[] = [
  { action: 'read', label: '查看' },
  { action: 'modify', label: '编辑' },
  { action: 'add', label: '添加' },
  { action: 'del', label: '删除' },
];

export const SYSTEM_ADMIN_GROUP = '系统管理员';

const noFlags = (): PermissionFlags => ({ read: false, modify: false, add: false, del: false });

/** Every module present: the missing ones with all four flags false. */
export function withAllModules(access: PowerMap | undefined | null): PowerMap {
  const out: PowerMap = { ...(access ?? {}) };
  for (const { name } of permissionModules) out[name] = { ...noFlags(), ...(out[name] ?? {}) };
  return out;
}

/** Modify, add or del of a module ticks its read. */
export function impliesRead(access: PowerMap): PowerMap {
  const out: PowerMap = {};
  for (const [name, flags] of Object.entries(access)) {
    out[name] = flags.modify || flags.add || flags.del ? { ...flags, read: true } : { ...flags };
  }
  return out;
}

/** One box of the grid changed: the new map, with the read rule applied. */
export function setFlag(access: PowerMap, module: string, action: keyof PermissionFlags, value: boolean): PowerMap {
  const flags = { ...noFlags(), ...(access[module] ?? {}), [action]: value };
  return impliesRead({ ...access, [module]: flags });
}

/** "#" and six hexadecimal digits, letters in upper case. */
export function randomBadgeColor(random: () => number = Math.random): string {
  let colour = '#';
  for (let i = 0; i < 6; i++) colour += '0123456789ABCDEF'[Math.floor(random() * 16)];
  return colour;
}

export const byIdDescending = <T extends { id?: number | string }>(list: readonly T[]): T[] =>
  [...list].sort((a, b) => Number(b.id) - Number(a.id));

/** The signed-in user's own group, compared loosely (ids may come as text). */
export function isOwnGroup(userInfo: UserInfo | null | undefined, group: AccessGroup): boolean {
  return userInfo != null && group.id != null && Number(userInfo.accessId) === Number(group.id);
}

/** The UserInfo with the group's rights, once the back end has accepted them. */
export function withOwnGroupPower(userInfo: UserInfo, group: AccessGroup): UserInfo {
  return { ...userInfo, access: { ...userInfo.access, power: group.access } };
}
