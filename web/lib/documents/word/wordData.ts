// The data the four Word templates are filled with, one builder per document. Every key
// has a text value ("" when the source is missing), so no document shows "undefined".
import type { InvestData } from '$lib/survey/investData';
import type { ProveData } from '$lib/workspace/proveData';
import type { ZoneRange } from '$lib/drawing/zoneRange';
import { FOREST_KINDS, dateText, forestKind, idBoxes, labelBoxes, plainText, summaryValues, text } from './wordValues';

type Source = Record<string, unknown> | undefined;
export type WordData = Record<string, string>;

/** The codes of the map settings the documents print. */
export interface DocumentCodes {
  normalCode?: string;
  propertyCode?: string;
  boundaryPaintCode?: string;
}

/** The parcel information of the parcel-map design section. */
export interface ParcelFacts {
  scale?: number | string | null;
  sheetNumber?: string | null;
}

const field = (record: Source, name: string) => text(record?.[name]);
const either = (record: Source, first: string, second: string) => field(record, first) || field(record, second);

export const ORIGINS = ['天然林', '人工林'];
export const FOREST_CATEGORIES = ['公益林', '商品林'];
export const SHARING = ['单独所有', '共同所有', '部分按份共有(所占比例%)'];
export const ID_DOCUMENTS = ['身份证', '护照', '营业执照', '事业单位法人证', '统一社会信用代码证', '户口本'];
export const UNITS = ['平方米', '公顷', '亩', '万元'];
export const RIGHT_KINDS = [
  '土地所有权', '国有建设用地使用权', '宅基地使用权', '集体建设用地使用权', '土地承包经营权', '林地使用权', '房屋所有权',
  '构筑物所有权', '森林、林木所有权', '森林、林木使用权', '抵押权', '地役权', '其他',
];
export const REGISTRATION_KINDS = ['首次登记', '转移登记', '预告登记', '查封登记', '变更登记', '注册登记', '更正登记', '异议登记', '其他'];
export const REGISTRATION_CAUSES = ['林地林木买卖', '抵押权设定', '林地林木继承', '坐落变更', '其他'];
export const APPLICATION_FOREST_KINDS = ['用材林', '经济林', '薪炭林', '防护林', '特种用途林'];
export const PROOF_KINDS = [
  '身份证', '统一社会信用代码证', '林权证', '土地证', '完税证明', '坐落变更证明', '借款合同', '抵押合同', '继承公证书', '离婚证',
  '结婚证', '规划许可证', '规划许可验收证', '竣工验收证明', '竣工验收备案表', '村委会证明', '村民小组证明', '乡镇土地所证明',
  '不动产测绘报告', '公告', '土地使用证', '其他',
];
// One line of the application's proof boxes per group; together they hold every kind.
export const PROOF_GROUPS: string[][] = [
  PROOF_KINDS.slice(0, 5),
  PROOF_KINDS.slice(5, 9),
  PROOF_KINDS.slice(9, 13),
  PROOF_KINDS.slice(13, 18),
  PROOF_KINDS.slice(18, 22),
];
const OTHER_PROOF = '其他';

// The right-holder and obligor forms call the credit-code certificate 社会信用代码证.
const idDocument = (value: string) => (value === '社会信用代码证' ? '统一社会信用代码证' : value);

/** The application's kind of a forest type: itself when it is one of the boxes, else the kind of its group. */
function applicationForestKind(name: string): string {
  if (APPLICATION_FOREST_KINDS.includes(name)) return name;
  const kind = forestKind(name);
  return kind === '能源林' ? '薪炭林' : kind;
}

// ---- 调查审核表 ----

export function surveyAuditData(invest: Partial<InvestData> | undefined): WordData {
  const audit = invest?.shehe_data;
  const notes = plainText(audit?.notes);
  const opinion = audit?.selectedType === true ? '审核通过：' + notes : audit?.selectedType === false ? '审核不通过：' + notes : notes;
  return {
    权属调查记事: plainText(invest?.quanshu_Data?.notes),
    调查员: '',
    调查日期: '',
    不动产测绘记事: plainText(invest?.budognchan_jihui_Data?.notes),
    测量员: '',
    测量时间: '',
    地籍调查成果审核意见: opinion,
    审核员: '',
    审核时间: '',
  };
}

// ---- 林权调查表 ----

export function forestTenureData(prove: Partial<ProveData> | undefined, codes: DocumentCodes | undefined): WordData {
  const forest = prove?.forestInData;
  const holder = prove?.obligeeData;
  const obligor = prove?.obligorData;
  return {
    宗地代码: text(codes?.normalCode),
    定着物代码: field(forest, 'fixedObject'),
    不动产单元代码: text(codes?.propertyCode),
    所有权人: field(obligor, 'obligorPersonName'),
    所有权人证件: field(obligor, 'obligorCardType'),
    所有权人证件号: field(obligor, 'obligorPersonIdcard'),
    所有权人电话: field(obligor, 'obligorPhone'),
    所有权人地址: field(obligor, 'obligorAddress'),
    使用权人: either(holder, 'obligeeName', 'directorName'),
    使用权人地址: field(holder, 'obligeeAddress'),
    使用权人电话: field(holder, 'obligeePhone'),
    使用权人证件: field(holder, 'selectedIdType'),
    使用权人证件号: field(holder, 'obligeeId'),
    使用权人类型: field(forest, 'ownership'),
    坐落: field(forest, 'zuoluo'),
    造林年度: field(forest, 'aafforestationYear'),
    小地名: field(forest, 'smallPlace'),
    林班: field(forest, 'forestClass'),
    小班: field(forest, 'smallClass'),
    面积: field(forest, 'area'),
    株数: field(forest, 'treeCount'),
    树种: field(forest, 'mainTreeSpecies'),
    起源: labelBoxes(ORIGINS, summaryValues(forest?.origin)),
    森林类别: labelBoxes(FOREST_CATEGORIES, summaryValues(forest?.sennlinType)),
    林种: labelBoxes(FOREST_KINDS, summaryValues(forest?.smallClassForestType).map(forestKind)),
    共有情况: field(forest, 'sharedSituation'),
    共有比例: field(forest, 'someSharedSituation'),
    agentaname: field(holder, 'agentName'),
    agentphone: field(holder, 'agentPhone'),
  };
}

// ---- 不动产登记申请书 ----

interface ProofGroup {
  type?: unknown;
  upFileDataArr?: { fileName?: unknown }[];
}

const proofGroups = (reason: Source): ProofGroup[] => (Array.isArray(reason?.resonList) ? (reason.resonList as ProofGroup[]) : []);

export function registrationApplicationData(prove: Partial<ProveData> | undefined, codes: DocumentCodes | undefined): WordData {
  const project = prove?.projectData;
  const reason = prove?.resonData;
  const holder = prove?.obligeeData;
  const obligor = prove?.obligorData;
  const forest = prove?.forestInData;
  const groups = proofGroups(reason);
  const proofTypes = groups.map((g) => text(g?.type));
  const otherFiles = groups
    .filter((g) => text(g?.type) === OTHER_PROOF)
    .flatMap((g) => (Array.isArray(g.upFileDataArr) ? g.upFileDataArr : []))
    .map((f) => text(f?.fileName))
    .filter(Boolean);
  const data: WordData = {
    收件人: field(reason, 'acceptName'),
    编号: field(reason, 'acceptCode'),
    日期: dateText(reason?.acceptDate),
    单位: labelBoxes(UNITS, reason?.unitLabel),
    resonType: idBoxes(RIGHT_KINDS, project?.reasonsId),
    其他理由: field(project, 'otherReason'),
    其他类型: field(project, 'otherType'),
    typeName: idBoxes(REGISTRATION_KINDS, project?.typesId),
    selectedType: labelBoxes(['买方', '抵押权人'], holder?.selectedType),
    obligeeName: either(holder, 'obligeeName', 'directorName'),
    idCardType: labelBoxes(ID_DOCUMENTS, idDocument(field(holder, 'selectedIdType'))),
    idcardCode: field(holder, 'obligeeId'),
    obligeeaddrdss: field(holder, 'obligeeAddress'),
    obligeephone: field(holder, 'obligeePhone'),
    obligeenotes: field(holder, 'notes'),
    agentaname: field(holder, 'agentName'),
    agentphone: field(holder, 'agentPhone'),
    agentaddrdss: field(holder, 'agentAddress'),
    obligatNameType: labelBoxes(['卖方', '抵押人'], obligor?.obligorPersonType),
    obligatName: field(obligor, 'obligorPersonName'),
    obligarCode: field(obligor, 'obligorPersonIdcard'),
    obligaraddress: field(obligor, 'obligorAddress'),
    obligarphone: field(obligor, 'obligorPhone'),
    obligaragentname: field(obligor, 'obligorAgentName'),
    obligaragentphone: field(obligor, 'obligorAgentPhone'),
    obligaraNotes: field(obligor, 'obligorNotes'),
    obligatCardType: labelBoxes(ID_DOCUMENTS, idDocument(field(obligor, 'obligorCardType'))),
    buodongchancode: text(codes?.propertyCode),
    buodongchanType: field(forest, 'realEstateType'),
    area: field(forest, 'area'),
    shuzhong: field(forest, 'mainTreeSpecies'),
    yuanlinquanCode: field(forest, 'AttachmentCode'),
    smallpalce: field(forest, 'smallPlace'),
    time: field(forest, 'serviceLife'),
    spurce: labelBoxes(ORIGINS, summaryValues(forest?.origin)),
    linzhong: labelBoxes(APPLICATION_FOREST_KINDS, summaryValues(forest?.smallClassForestType).map(applicationForestKind)),
    共有情况: labelBoxes(SHARING, forest?.sharedSituation),
    共有比例: field(forest, 'someSharedSituation'),
    diyaCount: field(project, 'maxDebtAmount'),
    diyaRange: field(project, 'MortgageScope'),
    diyaZuoLuo: field(project, 'landParcel'),
    diyacode: field(project, 'landUnit'),
    startime: dateText(project?.startDate),
    endtime: dateText(project?.endDate),
    denjiType: labelBoxes(REGISTRATION_CAUSES, reason?.registrationTypes),
    其他登记: field(reason, 'otherTypes'),
    其他证明材料: otherFiles.join(','),
    banshuType: checkboxTextOfCodes(['单一版', '集成版'], project?.certificateType),
    banshuTypeis: checkboxTextOfCodes(['是', '否'], project?.isSeparateCertificate),
    坐落: field(forest, 'zuoluo'),
    用途: field(forest, 'actualUse'),
    构筑物类型: field(forest, 'buildingType'),
    用地类型: field(forest, 'actualUseCode'),
    法定代表人: field(holder, 'directorName'),
    法定人电话: field(holder, 'directorPhone'),
  };
  PROOF_GROUPS.forEach((kinds, i) => (data['denjiType' + (i + 1)] = labelBoxes(kinds, proofTypes)));
  return data;
}

// The two certificate choices store the code "0"/"1" of their label.
const checkboxTextOfCodes = (labels: string[], code: unknown) => idBoxes(labels, code === undefined || code === null || code === '' ? [] : [Number(code)]);

// ---- 宗地基本信息表 ----

export function parcelBasicInfoData(
  prove: Partial<ProveData> | undefined,
  codes: DocumentCodes | undefined,
  parcel: ParcelFacts | undefined,
  sides: Partial<ZoneRange> | undefined,
): WordData {
  const holder = prove?.obligeeData;
  const forest = prove?.forestInData;
  // A scale of 0 is one not yet computed.
  const scale = Number(parcel?.scale) > 0 ? text(parcel?.scale) : '';
  return {
    所有权: field(forest, 'ownership'),
    使用权类别: field(holder, 'obligeeName') ? '☑ 权利人  □ 实际使用人' : ' □ 权利人 □ 实际使用人',
    使用人: field(holder, 'obligeeName'),
    权利人类型: field(holder, 'selectedType'),
    证件种类: field(holder, 'selectedIdType'),
    证件号: field(holder, 'obligeeId'),
    权利人地址: field(holder, 'obligeeAddress'),
    权利人电话: field(holder, 'obligeePhone'),
    法人姓名: field(holder, 'directorName'),
    法人证件: field(holder, 'directorName') ? '身份证' : '',
    法人证件号: field(holder, 'directorId'),
    法人电话: field(holder, 'directorPhone'),
    代理人姓名: field(holder, 'agentName'),
    代理人证件: field(holder, 'agentName') ? '身份证' : '',
    代理人证件号: '',
    代理人电话: field(holder, 'agentPhone'),
    权利类型: field(forest, 'categoryOfRights'),
    权利性质: field(forest, 'natureOfRights'),
    土地权材料: field(forest, 'AttachmentCode'),
    坐落: field(forest, 'zuoluo'),
    权利设定方式: field(forest, 'rightSettingMethod'),
    国名经济代码: field(forest, 'nationalCode'),
    等级: field(forest, 'leavel'),
    价格: '',
    批准用途: field(forest, 'approvedUse'),
    批准地类编码: field(forest, 'approvedUseCode'),
    实际用途: field(forest, 'actualUse'),
    实际地类编码: field(forest, 'actualUseCode'),
    批准面积: field(forest, 'area'),
    宗地面积: field(forest, 'area'),
    总建筑占地面积: field(forest, 'totalBuildingArea'),
    总建筑面积: field(forest, 'totalBuildingVolume'),
    土地使用期限: field(forest, 'serviceLife'),
    共有情况: labelBoxes(SHARING, forest?.sharedSituation),
    共有比例: field(forest, 'someSharedSituation'),
    预编宗地代码: text(codes?.boundaryPaintCode),
    宗地代码: text(codes?.normalCode),
    不动产单元代码: text(codes?.propertyCode),
    比例尺: scale ? '1:' + scale : '',
    图幅号: text(parcel?.sheetNumber),
    宗地北: '北：' + text(sides?.north),
    宗地东: '东：' + text(sides?.east),
    宗地南: '南：' + text(sides?.south),
    宗地西: '西：' + text(sides?.west),
    说明: '',
    填表人: '',
    填表事件: '',
  };
}
