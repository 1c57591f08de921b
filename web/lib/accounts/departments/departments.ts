// What the department tab decides, apart from how it looks.
import type { SelectOption } from '$lib/webshell/selectPopup';

export interface Department {
  id: number;
  name: string;
  did?: number | null;
  nickname?: string;
  parent?: number | null;
  userIds?: number[];
  users?: { uid: number; nickname: string }[];
  note?: string;
  children?: Department[];
}

export interface DepartmentFormData {
  id?: number;
  name: string;
  did: number | null;
  parent?: number | null;
  note: string;
  userIds: number[];
  [key: string]: unknown;
}

interface Member {
  uid: number;
  nickname: string;
  status: number;
}

export const INDENT_PX = 10;
export const LEVEL_ICON_DEPTHS = 5;

/** The first three members' names, "..." when there are more; the tooltip lists them all. */
export function membersCell(users: Department['users']): { text: string; all: string } {
  const names = (users ?? []).map((u) => u.nickname);
  return { text: names.slice(0, 3).join(', ') + (names.length > 3 ? '...' : ''), all: names.join(', ') };
}

/** The head choices: 请选择 first, then every member who is not disabled. */
export function headChoices(roster: readonly Member[]): (SelectOption & { id: number })[] {
  return [{ id: -1, name: '请选择' }, ...roster.filter((m) => m.status !== -1).map((m) => ({ id: m.uid, name: m.nickname }))].map(
    (c) => ({ ...c, value: c.id }),
  );
}

export const memberChoices = (members: readonly Member[]) => members.filter((m) => m.status !== -1);

/** What the form opens with: a new department (under `parent` when given) or a copy of one. */
export function formFor(mode: { kind: 'top' } | { kind: 'sub'; parent: Department } | { kind: 'edit'; department: Department }): DepartmentFormData {
  if (mode.kind === 'edit') {
    const { children: _children, ...record } = mode.department;
    return { ...record, did: record.did ?? -1, note: record.note ?? '', userIds: [] };
  }
  return { name: '', did: -1, note: '', userIds: [], parent: mode.kind === 'sub' ? mode.parent.id : undefined };
}

/** The add body {name, did, parent, userIds}, or the whole record when editing. */
export function departmentRequest(form: DepartmentFormData, ticked: readonly number[], isAddMode: boolean) {
  const userIds = [...ticked];
  if (isAddMode) return { name: form.name.trim(), did: form.did ?? -1, parent: form.parent ?? undefined, userIds };
  return { ...form, name: form.name.trim(), userIds };
}
