// The proof groups of the registration record: merging what the dialog sends,
// removing a file, and the groups derived from the right-holder and obligor records.
import type { ProofEntry, UploadedFile } from '../files/uploadedFile';

export interface ReasonRecord {
  _id?: string;
  projectId?: string;
  acceptName?: string;
  emailcode?: string;
  acceptCode?: string;
  acceptDate?: string;
  unitLabel?: string;
  registrationTypes?: string;
  otherTypes?: string;
  resonList?: ProofEntry[];
  [key: string]: unknown;
}

export const OTHER_GROUP = '其他';

export const registrationCauseOptions = ['林地林木买卖', '抵押权设定', '林地林木继承', '坐落变更', '其他'].map((label, id) => ({ id, label }));
export const unitLabelOptions = ['平方米', '公顷', '亩', '万元'];
export const unitLabelText = (label: string) => (label === '亩' ? '（亩）' : label);

/** Adds the dialog's group: into the group of its kind (new names only), else as a new unsaved group. */
export function mergeProofGroup(list: ProofEntry[], group: ProofEntry): ProofEntry[] {
  const existing = list.find((g) => g.type === group.type);
  if (!existing) return [...list, { ...group, hasUpload: false }];
  const names = new Set(existing.upFileDataArr.map((f) => f.fileName));
  const fresh = group.upFileDataArr.filter((f) => !names.has(f.fileName));
  if (fresh.length === 0) {
    console.warn('所有文件已存在，将不进行添加。');
    return list;
  }
  return list.map((g) => (g === existing ? { ...g, upFileDataArr: [...g.upFileDataArr, ...fresh] } : g));
}

/** The list without that file, or null when no group has that kind. */
export function removeProofFile(list: ProofEntry[], type: string, objectName: string): ProofEntry[] | null {
  if (!list.some((g) => g.type === type)) return null;
  return list.map((g) => (g.type === type ? { ...g, upFileDataArr: g.upFileDataArr.filter((f) => f.fileUrl !== objectName) } : g));
}

export const markSaved = (list: ProofEntry[]) => list.map((g) => ({ ...g, hasUpload: true }));

export const hasFiles = (g: ProofEntry) => g.upFileDataArr.length > 0;

interface Holders {
  obligee?: { selectedIdType?: string; images?: UploadedFile[]; idcard_imageList?: UploadedFile[]; directorIDcardimages?: UploadedFile[] };
  obligor?: { obligorCardType?: string; obligorImages?: UploadedFile[] };
}

/** The photographs already attached to the right holder and the obligor, as read-only groups. */
export function derivedProofGroups({ obligee, obligor }: Holders): ProofEntry[] {
  const groups: ProofEntry[] = [
    { type: '权利人' + (obligee?.selectedIdType ?? ''), upFileDataArr: obligee?.images ?? [] },
    { type: '权利人身份证', upFileDataArr: obligee?.idcard_imageList ?? [] },
    { type: '法人身份证', upFileDataArr: obligee?.directorIDcardimages ?? [] },
    { type: '义务人' + (obligor?.obligorCardType ?? ''), upFileDataArr: obligor?.obligorImages ?? [] },
  ];
  return groups.filter(hasFiles).map((g) => ({ ...g, hasUpload: true }));
}
