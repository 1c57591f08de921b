// The eight per-project form records: id = kind prefix + "_" + project id.
type Fields = Record<string, unknown>;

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

function entity(kind: FormKind) {
  return class {
    constructor(fields: Fields = {}) {
      Object.assign(this, build(kind, fields));
    }
  } as unknown as new (fields?: Fields) => Fields;
}

export const Obligee = entity(FORM_KINDS.obligee);
export const ProjectInfo = entity(FORM_KINDS.projectInfo);
export const Obligor = entity(FORM_KINDS.obligor);
export const ReasonAndProof = entity(FORM_KINDS.reasonAndProof);
export const ForestInvestigate = entity(FORM_KINDS.forest);
export const GrassInvestigate = entity(FORM_KINDS.grass);
export const AchievementAudit = entity(FORM_KINDS.audit);
export const LayerInfo = entity(FORM_KINDS.layerInfo);
