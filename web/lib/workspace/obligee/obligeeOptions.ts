import type { UploadedFile } from '../files/uploadedFile';

export interface ObligeeRecord {
  _id?: string;
  projectId?: string;
  selectedType?: string;
  selectedIdType?: string;
  idcard_imageList?: UploadedFile[];
  images?: UploadedFile[];
  directorIDcardimages?: UploadedFile[];
  directorName?: string;
  directorId?: string;
  directorPhone?: string;
  obligeeName?: string;
  obligeeId?: string;
  obligeeAddress?: string;
  obligeePhone?: string;
  agentName?: string;
  agentPhone?: string;
  notes?: string;
  [key: string]: unknown;
}

export const obligeeTypes = ['买方', '抵押权人'];
export const obligeeIdTypes = ['身份证', '护照', '营业执照', '事业单位法人证', '社会信用代码证'];
export const organisationIdTypes = ['营业执照', '事业单位法人证', '社会信用代码证'];

export const isOrganisation = (idType: string | undefined) => organisationIdTypes.includes(idType ?? '');
