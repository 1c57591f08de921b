// A file as the records hold it: its object name and metadata, never its content
// (identity-card items keep their compressed image for recognition until saved).
export interface UploadedFile {
  fileName: string;
  type: string;
  fileUrl: string;
  date: string;
  fileSrc?: string;
  isFront?: 'font' | 'back';
  imgbase64?: string;
  needRecognition?: boolean;
  fileContent?: string;
}

export interface ProofEntry {
  type: string;
  upFileDataArr: UploadedFile[];
  hasUpload?: boolean;
}

export const MAX_FILE_BYTES = 20 * 1024 * 1024;

export const PROOF_MIME_TYPES = [
  'image/jpeg',
  'image/png',
  'application/pdf',
  'application/msword',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  'application/vnd.ms-excel',
];

export const tooLargeMessage = (name: string) => '文件 ' + name + ' 超过20MB，无法上传。';
export const unsupportedMessage = (name: string) => '文件 ' + name + ' 格式不支持，仅支持 jpg、png、pdf、doc、docx、xls 格式。';

export const proofFileTypes = [
  '身份证', '统一社会信用代码证', '林权证', '土地证', '完税证明', '坐落变更证明', '借款合同', '抵押合同', '继承公证书', '离婚证',
  '结婚证', '规划许可证', '规划许可验收证', '竣工验收证明', '竣工验收备案表', '村委会证明', '村民小组证明', '乡镇土地所证明',
  '不动产测绘报告', '公告',
].map((name, id) => ({ id, name }));

// Every object name a record refers to, wherever its lists sit.
export function objectNamesIn(record: unknown, into = new Set<string>()): Set<string> {
  if (Array.isArray(record)) for (const item of record) objectNamesIn(item, into);
  else if (record && typeof record === 'object') {
    for (const [key, value] of Object.entries(record)) {
      if (key === 'fileUrl' && typeof value === 'string' && value) into.add(value);
      else if (value && typeof value === 'object') objectNamesIn(value, into);
    }
  }
  return into;
}

// The copy of a record to store: items lose what only this visit can use.
export function withoutContent(items: UploadedFile[] | undefined, drop: (keyof UploadedFile)[]): UploadedFile[] | undefined {
  return items?.map((item) => {
    const copy = { ...item };
    for (const key of drop) delete copy[key];
    return copy;
  });
}
