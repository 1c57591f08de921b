import type { UploadedFile } from '../files/uploadedFile';

export interface ObligorRecord {
  _id?: string;
  projectId?: string;
  obligorPersonType?: string;
  obligorCardType?: string;
  obligorImages?: UploadedFile[];
  obligorPersonName?: string;
  obligorPersonIdcard?: string;
  obligorAddress?: string;
  obligorPhone?: string;
  obligorAgentName?: string;
  obligorAgentPhone?: string;
  obligorNotes?: string;
  [key: string]: unknown;
}

export const obligorPersonTypes = [
  { id: 0, label: '卖方' },
  { id: 1, label: '抵押人' },
];

export const obligorCardTypes = [
  { id: 0, label: '身份证' },
  { id: 1, label: '护照' },
  { id: 2, label: '军官证' },
  { id: 3, label: '户口本' },
  { id: 4, label: '其他' },
];
