// The four Word-template documents: their two templates, preview element and file name.
import { templateUrl } from './docxTemplate';

export interface TemplateChoice {
  name: '模板1' | '模板2';
  value: 1 | 2;
  url: string;
}

export interface WordDocument {
  title: string;
  templates: [string, string];
  elementId: string;
  fileName: string;
}

export const WORD_DOCUMENTS = {
  surveyAudit: { title: '调查审核表', templates: ['diaochabiao.docx', 'diaocha1.docx'], elementId: 'diaocha', fileName: '调查审核表.docx' },
  forestTenure: { title: '林权调查表', templates: ['linquanbiao.docx', 'linquan1.docx'], elementId: 'linquan', fileName: '林权调查表.docx' },
  registrationApplication: {
    title: '不动产登记申请书',
    templates: ['budongchanbiao.docx', 'budongchan1.docx'],
    elementId: 'budongchan',
    fileName: '不动产登记申请书.docx',
  },
  parcelBasicInfo: { title: '宗地基本信息表', templates: ['zongdibiao.docx', 'zongdi1.docx'], elementId: 'zongdi', fileName: '宗地基本信息表.docx' },
} satisfies Record<string, WordDocument>;

export const templateChoices = (doc: WordDocument, base?: string): TemplateChoice[] => [
  { name: '模板1', value: 1, url: templateUrl(doc.templates[0], base) },
  { name: '模板2', value: 2, url: templateUrl(doc.templates[1], base) },
];

export const PREVIEW_QUIET_MS = 1000;
