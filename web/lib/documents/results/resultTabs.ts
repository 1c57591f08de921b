// The ten result documents of a project, their lazy creation and their audit.
export interface ResultTabDef {
  value: number;
  name: string;
  label: string;
  page: string;
}

export const RESULT_TABS: readonly ResultTabDef[] = [
  { value: 0, name: 'tab1', label: '项目位置图', page: 'LocationMapPage' },
  { value: 1, name: 'tab2', label: '宗地图', page: 'ParcelSheetPage' },
  { value: 2, name: 'tab3', label: '界址签章表', page: 'BoundarySignTablePage' },
  { value: 3, name: 'tab4', label: '界址标示表', page: 'BoundaryMarkerTablePage' },
  { value: 4, name: 'tab5', label: '界址说明表', page: 'BoundaryDescriptionPage' },
  { value: 5, name: 'tab6', label: '界址点成果表', page: 'BoundaryPointTablePage' },
  { value: 6, name: 'tab7', label: '调查审核表', page: 'SurveyAuditReportPage' },
  { value: 7, name: 'tab8', label: '林权调查表', page: 'ForestTenureSurveyReportPage' },
  { value: 8, name: 'tab9', label: '不动产登记申请书', page: 'RegistrationApplicationPage' },
  { value: 9, name: 'tab10', label: '宗地基本信息表', page: 'ParcelBasicInfoPage' },
];

/** 0 = 审核通过, 1 = 驳回, '' while nothing is chosen. */
export type AuditStatus = 0 | 1 | '';

export interface AuditItem {
  title: string;
  status: AuditStatus;
  notes: string;
}

export interface AchievementAuditRecord {
  projectId: string;
  auditor: string;
  auditList: AuditItem[];
  _id?: string;
  _rev?: string;
  [key: string]: unknown;
}

export interface ResultTab extends ResultTabDef {
  auditStatus: AuditStatus;
}

export const newAuditItem = (title = ''): AuditItem => ({ title, status: '', notes: '' });

/** The tabs to create once `index` is active: it and its neighbours. */
export function tabsToCreate(index: number, count: number): number[] {
  return [index - 1, index, index + 1].filter((i) => i >= 0 && i < count);
}

/** Each tab's status: that of the item with its label, else 0. */
export function tabStatuses(labels: readonly string[], list: readonly AuditItem[]): AuditStatus[] {
  return labels.map((label) => list.find((item) => item.title === label)?.status ?? 0);
}

export const REJECT_WITHOUT_REASON = '请输入驳回原因';

/** The dialog's 确定: the item as stored, or the message that keeps the dialog open. */
export function confirmAuditItem(item: AuditItem, title: string): { item: AuditItem } | { error: string } {
  const status = item.status;
  const notes = status === 0 ? '' : (item.notes ?? '');
  if (status === 1 && notes.trim() === '') return { error: REJECT_WITHOUT_REASON };
  return { item: { title, status, notes } };
}

/** Replaces the item with the same title, or appends it. */
export function putAuditItem(list: readonly AuditItem[], item: AuditItem): AuditItem[] {
  const at = list.findIndex((i) => i.title === item.title);
  return at < 0 ? [...list, item] : list.map((i, k) => (k === at ? item : i));
}
