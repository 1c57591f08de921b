// Workspace roles: which sections a user's permission group may open, and who may edit.
import type { UserInfo } from '$lib/data/session/userInfo';

export const UserRole = {
  GENERAL_ENGINEER: '总工',
  TEAM_LEADER: '组长',
  SYSTEM_ADMIN: '系统管理员',
  SURVEYOR: '调查员',
  DRAFTSMAN: '制图员',
  REVIEWER: '审核员',
} as const;

export const WorkspaceSection = {
  PROJECT_INFO: '项目信息',
  RIGHT_HOLDER_INFO: '权利人信息',
  OBLIGOR_INFO: '义务人信息',
  REGISTRATION_REASON: '登记原因及证明',
  LAYER_PRODUCTION: '图层制作',
  PARCEL_MAP_DESIGN: '宗地图设计',
  SURVEY: '调查',
  RESULT: '成果',
} as const;

export const HOME_SECTION = '首页';

const ALL_SECTIONS = Object.values(WorkspaceSection) as string[];

export const sectionAccessByRole: Record<string, string[]> = {
  [UserRole.GENERAL_ENGINEER]: ALL_SECTIONS,
  [UserRole.TEAM_LEADER]: ALL_SECTIONS,
  [UserRole.SYSTEM_ADMIN]: ALL_SECTIONS,
  [UserRole.SURVEYOR]: ALL_SECTIONS,
  [UserRole.DRAFTSMAN]: [WorkspaceSection.LAYER_PRODUCTION, WorkspaceSection.PARCEL_MAP_DESIGN, WorkspaceSection.SURVEY, WorkspaceSection.RESULT],
  [UserRole.REVIEWER]: [WorkspaceSection.SURVEY, WorkspaceSection.RESULT],
};

export const readOnlyRoles: string[] = [UserRole.GENERAL_ENGINEER];

// Section title → the roles that may open it, in menu order.
export const rolesBySection: Record<string, string[]> = Object.fromEntries(
  ALL_SECTIONS.map((title) => [title, Object.keys(sectionAccessByRole).filter((role) => sectionAccessByRole[role].includes(title))]),
);

type MaybeUser = Pick<UserInfo, 'access'> | null | undefined;

const roleOf = (user: MaybeUser): string | undefined => {
  const name = (user?.access as { name?: unknown } | undefined)?.name;
  return typeof name === 'string' && name !== '' ? name : undefined;
};

export function hasRole(user: MaybeUser, roles: string | string[]): boolean {
  const role = roleOf(user);
  if (!role) return false;
  return Array.isArray(roles) ? roles.includes(role) : roles === role;
}

export function canEdit(user: MaybeUser): boolean {
  const role = roleOf(user);
  return !role || !readOnlyRoles.includes(role);
}

export interface SideNavItem {
  icon: string;
  label: string;
  action?: 'toggle';
  show: boolean;
}

// The menu: the collapse entry, 首页, then the sections the user's role opens.
export function sideNavItems(user: MaybeUser, iconFor: (label: string) => string): SideNavItem[] {
  const items: SideNavItem[] = [
    { icon: iconFor(''), label: '', action: 'toggle', show: true },
    { icon: iconFor(HOME_SECTION), label: HOME_SECTION, show: true },
    ...Object.keys(rolesBySection).map((title) => ({ icon: iconFor(title), label: title, show: hasRole(user, rolesBySection[title]) })),
  ];
  return items.filter((item) => item.show);
}

// The slides of the visible entries first, in slide order, then the rest, so menu
// position p (0 is the collapse entry) is slide p - 1.
export function orderSlides<T extends { title: string }>(slides: readonly T[], visible: readonly SideNavItem[]): T[] {
  const labels = new Set(visible.map((item) => item.label));
  return [...slides.filter((s) => labels.has(s.title)), ...slides.filter((s) => !labels.has(s.title))];
}
