// The eight per-project form records: id = kind prefix + "_" + project id.
type Fields = Record<string, unknown>;

// A file as a record holds it: its object name and metadata (the workspace's upload
// widgets fill these).
export type RecordFile = { fileName: string; type: string; fileUrl: string; date: string } & Fields;
export type RecordProof = { type: string; upFileDataArr: RecordFile[]; hasUpload?: boolean } & Fields;
export type RecordAuditItem = { title: string; status: 0 | 1 | ''; notes: string } & Fields;

// What every form record has; a stored record may carry more fields than its kind
// builds (an update writes every field the caller passes).
type FormRecord<T> = { _id: string; _rev?: string; projectId: string; createdAt: number; updatedAt: number } & T & Fields;

export type ObligeeRecord = FormRecord<{
  selectedType: string;
  selectedIdType: string;
  images: RecordFile[];
  directorIDcardimages: RecordFile[];
  directorName: string;
  directorId: string;
  directorPhone: string;
  obligeeName: string;
  obligeeId: string;
  obligeePhone: string;
  obligeeAddress: string;
  agentName: string;
  agentPhone: string;
  notes: string;
  idcard_imageList: RecordFile[];
}>;

export type ProjectInfoRecord = FormRecord<{
  reasonsId: number[];
  otherReason: string;
  typesId: number[];
  otherType: string;
  maxDebtAmount: number;
  startDate: string | null;
  endDate: string | null;
  MortgageScope: string;
  landParcel: string;
  landUnit: string;
  certificateType: string;
  isSeparateCertificate: string;
  notes: string;
}>;

export type ObligorRecord = FormRecord<{
  obligorAddress: string;
  obligorAgentName: string;
  obligorAgentPhone: string;
  obligorCardType: string;
  obligorImages: RecordFile[];
  obligorNotes: string;
  obligorPersonName: string;
  obligorPersonIdcard: string;
  obligorPersonType: string;
  obligorPhone: string;
}>;

export type ReasonAndProofRecord = FormRecord<{
  registrationTypes: string;
  otherTypes: string;
  acceptName: string;
  emailcode: string;
  acceptCode: string;
  acceptDate: string;
  unitLabel: string;
  resonList: RecordProof[];
}>;

type ForestText =
  | 'fixedObject' | 'smallPlace' | 'serviceLife' | 'realEstateType' | 'sharedSituation' | 'someSharedSituation' | 'forestClass'
  | 'smallClass' | 'area' | 'ownership' | 'origin' | 'treeCount' | 'mainTreeSpecies' | 'smallClassForestType' | 'dominantFunction'
  | 'aafforestationYear' | 'parcelForestType' | 'totalVolume' | 'AttachmentCode' | 'forestAttachment' | 'rightSettingMethod'
  | 'nationalCode' | 'approvedUse' | 'approvedUseCode' | 'actualUse' | 'actualUseCode' | 'buildingType' | 'totalBuildingArea'
  | 'totalBuildingVolume' | 'sennlinType' | 'zuoluo' | 'categoryOfRights' | 'natureOfRights' | 'leavel';
export type ForestInvestigateRecord = FormRecord<{ [K in ForestText]: string } & { forestRightsList: RecordFile[] }>;

type GrassText =
  | 'grssArea' | 'origin' | 'location' | 'prairieSmallPlace' | 'ownership' | 'grasslandType' | 'prairieType' | 'prairieQualityGrade'
  | 'sharedSituation' | 'someSharedSituation';
export type GrassInvestigateRecord = FormRecord<{ [K in GrassText]: string }>;

export type AchievementAuditRecord = FormRecord<{ auditor: string; auditList: RecordAuditItem[] }>;

// The layer panel's list, as the panel gives it ("" until one is saved).
export type LayerInfoRecord = FormRecord<{ layerItems: unknown }>;

// Field name → default (a function for fresh lists) and an optional conversion.
type FieldSpec = [name: string, initial: unknown, convert?: (v: unknown) => unknown];

const numberList = (v: unknown) => (Array.isArray(v) ? v : v === undefined || v === null ? [] : [v]).map(Number);
const list = () => [] as unknown[];

export interface FormKind {
  prefix: string;
  fields: FieldSpec[];
}

function build(kind: FormKind, input: Fields): Fields {
  const record: Fields = {};
  for (const [name, initial, convert] of kind.fields) {
    let value = input[name];
    if (value === undefined) value = typeof initial === 'function' ? (initial as () => unknown)() : initial;
    record[name] = convert ? convert(value) : value;
  }
  const now = Date.now();
  record.createdAt = now;
  record.updatedAt = now;
  record._id = kind.prefix + '_' + String(input.projectId ?? '');
  return record;
}

const text = (...names: string[]): FieldSpec[] => names.map((n) => [n, ''] as FieldSpec);

export const FORM_KINDS = {
  obligee: {
    prefix: 'obligee',
    fields: [
      ...text('projectId', 'selectedType', 'selectedIdType'),
      ['images', list],
      ['directorIDcardimages', list],
      ...text('directorName', 'directorId', 'directorPhone', 'obligeeName', 'obligeeId', 'obligeePhone', 'obligeeAddress', 'agentName', 'agentPhone', 'notes'),
      ['idcard_imageList', list],
    ],
  },
  projectInfo: {
    prefix: 'projectinfo',
    fields: [
      ['projectId', ''],
      ['reasonsId', list, numberList],
      ['otherReason', ''],
      ['typesId', list, numberList],
      ['otherType', ''],
      ['maxDebtAmount', 0, Number],
      ['startDate', null],
      ['endDate', null],
      ...text('MortgageScope', 'landParcel', 'landUnit', 'certificateType', 'isSeparateCertificate', 'notes'),
    ],
  },
  obligor: {
    prefix: 'obligor',
    fields: [
      ...text('obligorAddress', 'obligorAgentName', 'obligorAgentPhone', 'obligorCardType'),
      ['obligorImages', list],
      ...text('obligorNotes', 'obligorPersonName', 'obligorPersonIdcard', 'obligorPersonType', 'obligorPhone', 'projectId'),
    ],
  },
  reasonAndProof: {
    prefix: 'registration',
    fields: [...text('projectId', 'registrationTypes', 'otherTypes', 'acceptName', 'emailcode', 'acceptCode', 'acceptDate', 'unitLabel'), ['resonList', list]],
  },
  forest: {
    prefix: 'forest',
    fields: [
      ...text(
        'projectId', 'fixedObject', 'smallPlace', 'serviceLife', 'realEstateType', 'sharedSituation', 'someSharedSituation',
        'forestClass', 'smallClass', 'area', 'ownership', 'origin', 'treeCount', 'mainTreeSpecies', 'smallClassForestType',
        'dominantFunction', 'aafforestationYear', 'parcelForestType', 'totalVolume', 'AttachmentCode', 'forestAttachment',
        'rightSettingMethod', 'nationalCode', 'approvedUse', 'approvedUseCode', 'actualUse', 'actualUseCode', 'buildingType',
        'totalBuildingArea', 'totalBuildingVolume',
      ),
      ['forestRightsList', list],
      ...text('sennlinType', 'zuoluo', 'categoryOfRights', 'natureOfRights', 'leavel'),
    ],
  },
  grass: {
    prefix: 'grass',
    fields: text(
      'projectId', 'grssArea', 'origin', 'location', 'prairieSmallPlace', 'ownership', 'grasslandType', 'prairieType',
      'prairieQualityGrade', 'sharedSituation', 'someSharedSituation',
    ),
  },
  audit: {
    prefix: 'audit',
    fields: [...text('projectId', 'auditor'), ['auditList', list]],
  },
  layerInfo: {
    prefix: 'layerinfo',
    fields: text('projectId', 'layerItems'),
  },
} satisfies Record<string, FormKind>;

export type FormKindName = keyof typeof FORM_KINDS;

export type FormEntity<T> = new (fields?: Fields) => T;

function entity<T>(kind: FormKind): FormEntity<T> {
  return class {
    constructor(fields: Fields = {}) {
      Object.assign(this, build(kind, fields));
    }
  } as unknown as FormEntity<T>;
}

export const Obligee = entity<ObligeeRecord>(FORM_KINDS.obligee);
export const ProjectInfo = entity<ProjectInfoRecord>(FORM_KINDS.projectInfo);
export const Obligor = entity<ObligorRecord>(FORM_KINDS.obligor);
export const ReasonAndProof = entity<ReasonAndProofRecord>(FORM_KINDS.reasonAndProof);
export const ForestInvestigate = entity<ForestInvestigateRecord>(FORM_KINDS.forest);
export const GrassInvestigate = entity<GrassInvestigateRecord>(FORM_KINDS.grass);
export const AchievementAudit = entity<AchievementAuditRecord>(FORM_KINDS.audit);
export const LayerInfo = entity<LayerInfoRecord>(FORM_KINDS.layerInfo);

// The content a record of that id has before anyone fills it in (its kind's defaults),
// or {} for an id of no form kind. Two records first made on two machines share no
// version; what each changed is what differs from this.
export function emptyRecordFor(id: string): Fields {
  const kind = Object.values(FORM_KINDS as Record<string, FormKind>).find((k) => id.startsWith(k.prefix + '_'));
  if (!kind) return {};
  const { createdAt: _c, updatedAt: _u, _id, ...fields } = build(kind, { projectId: id.slice(kind.prefix.length + 1) });
  void _c;
  void _u;
  void _id;
  return fields;
}
