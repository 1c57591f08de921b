// The choice tables of the project-information record and how its view reads them.
import type { CheckboxOption } from '../widgets/types';

export interface ProjectInfoRecord {
  _id?: string;
  projectId?: string;
  reasonsId?: number[];
  otherReason?: string;
  typesId?: number[];
  otherType?: string;
  maxDebtAmount?: string | number;
  startDate?: string | null;
  endDate?: string | null;
  MortgageScope?: string;
  landParcel?: string;
  landUnit?: string;
  certificateType?: string;
  isSeparateCertificate?: string;
  notes?: string;
  [key: string]: unknown;
}

const REASONS = [
  '土地所有权', '国有建设用地使用权', '宅基地使用权', '集体建设用地使用权', '土地承包经营权', '林地使用权', '房屋所有权',
  '构筑物所有权', '森林、林木所有权', '森林、林木使用权', '抵押权', '地役权', '其他',
];
const TYPES = ['首次登记', '转移登记', '预告登记', '查封登记', '变更登记', '注册登记', '更正登记', '异议登记', '其他'];

const options = (labels: string[]): CheckboxOption[] => labels.map((label, id) => ({ id, label, checked: false }));

// Each section builds its own copies: the form ticks them in place.
export const registrationReasons = () => options(REASONS);
export const registrationTypes = () => options(TYPES);

export function tickFrom(list: CheckboxOption[], ids: unknown): CheckboxOption[] {
  const chosen = new Set((Array.isArray(ids) ? ids : []).map(Number));
  return list.map((o) => ({ ...o, checked: chosen.has(o.id) }));
}

export const tickedIds = (list: CheckboxOption[]) => list.filter((o) => o.checked).map((o) => o.id);

/** The labels of the ids (unknown ids dropped) joined by " , "; an other-text stands in for 其他. */
export function labelsOf(list: CheckboxOption[], ids: unknown, other = ''): string {
  const byId = new Map(list.map((o) => [o.id, o.label]));
  return (Array.isArray(ids) ? ids : [])
    .map((id) => byId.get(Number(id)))
    .filter((label): label is string => label !== undefined && !(other && label === '其他'))
    .join(' , ');
}

export const amountText = (amount: unknown) => (amount ? String(amount) : '-') + '万';

export const termText = (start: unknown, end: unknown) => (start && end ? start + ' - ' + end : '-');

export const choiceText = (value: unknown, zero: string, other: string) => (value === undefined || value === null || value === '' ? '-' : value === '0' ? zero : other);
