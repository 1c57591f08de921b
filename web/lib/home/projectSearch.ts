// The search text is taken literally: "(" or "." search for those characters.
export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function projectSelector(status: number | null, search: string): Record<string, unknown> {
  const selector: Record<string, unknown> = {};
  if (status !== null) selector.status = status;
  if (search !== '') selector.name = { $regex: new RegExp(escapeRegExp(search), 'i') };
  return selector;
}

export const projectStatusTabs: Array<{ label: string; status: number | null }> = [
  { label: '全部', status: null },
  { label: '新项目', status: 0 },
  { label: '待制图', status: 10 },
  { label: '待调查', status: 20 },
  { label: '待审核', status: 30 },
  { label: '完成', status: 40 },
];
