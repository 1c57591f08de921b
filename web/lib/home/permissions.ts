import type { UserInfo, PowerMap, PermissionFlags } from '$lib/data/session/userInfo';
import { tabIcons } from './homeArt';

export type PermissionAction = keyof PermissionFlags;

export function hasPower(power: PowerMap | string | undefined | null, module: string, action: PermissionAction): boolean {
  if (!power || typeof power !== 'object') return false;
  return Boolean(power[module]?.[action]);
}

// `hidden` is true when the action is allowed: callers show a control then.
export function checkPermission(userInfo: UserInfo | null | undefined, module: string, action: PermissionAction): { hidden: boolean } {
  return { hidden: hasPower(userInfo?.access?.power as PowerMap | undefined, module, action) };
}

export interface HomeTab {
  id: 'project' | 'roster' | 'department' | 'permission' | 'template';
  label: string;
  module: string;
  icon: string;
}

export const homeTabs: HomeTab[] = [
  { id: 'project', icon: tabIcons.project, label: '项目', module: '项目' },
  { id: 'roster', icon: tabIcons.roster, label: '花名册', module: '花名册' },
  { id: 'department', icon: tabIcons.department, label: '部门', module: '部门管理' },
  { id: 'permission', icon: tabIcons.permission, label: '权限组', module: '权限组' },
  { id: 'template', icon: tabIcons.template, label: '模板', module: '模板' },
];

export function visibleTabs(userInfo: UserInfo | null | undefined): HomeTab[] {
  return homeTabs.filter((tab) => checkPermission(userInfo, tab.module, 'read').hidden);
}

// Neighbours to preload around position i: i−1, i+1, i−2, i+2, i−3, i+3, inside the list.
export function neighbourOrder(i: number, count: number): number[] {
  const order: number[] = [];
  for (let d = 1; d <= 3; d++) for (const j of [i - d, i + d]) if (j >= 0 && j < count) order.push(j);
  return order;
}

// Loads a tab's component with up to three attempts; null when all failed.
export async function loadWithRetries<T>(id: string, loader: (() => Promise<{ default?: T } | T>) | undefined, attempts = 3): Promise<T | null> {
  for (let attempt = 1; attempt <= attempts; attempt++) {
    try {
      if (!loader) throw new Error('无效的组件加载器: ' + id);
      const module = (await loader()) as { default?: T };
      const component = module && typeof module === 'object' && 'default' in module ? module.default : (module as T);
      if (!component) throw new Error('组件加载失败: ' + id);
      return component;
    } catch (err) {
      if (attempt < attempts) console.warn('加载' + id + '失败，正在进行第 ' + attempt + ' 次重试:', err);
      else console.error('加载' + id + '失败，达到最大重试次数:', err);
    }
  }
  return null;
}
