// The five survey notes of the open project, saved with its map record.
import { writable } from 'svelte/store';

export interface SurveyNote {
  notes: string;
  checked?: boolean;
  selectedType?: boolean;
}

export type InvestDataKey = 'jiezhi_Data' | 'jiezhi_from_Data' | 'quanshu_Data' | 'budognchan_jihui_Data' | 'shehe_data';
export type InvestData = Record<InvestDataKey, SurveyNote>;

/** The notes in button order, each with the title of its button and dialog. */
export const SURVEY_NOTES: readonly { key: InvestDataKey; title: string }[] = [
  { key: 'jiezhi_Data', title: '界址点位说明' },
  { key: 'jiezhi_from_Data', title: '界址线走向说明' },
  { key: 'quanshu_Data', title: '权属调查记事' },
  { key: 'budognchan_jihui_Data', title: '不动产测绘记事' },
  { key: 'shehe_data', title: '审核' },
];

export const AUDIT_TITLE = '审核';

export const noteKeyOf = (title: string): InvestDataKey | undefined => SURVEY_NOTES.find((n) => n.title === title)?.key;

const red = (mark: string) => `<span style="color: red;">${mark}</span>`;

export const initialInvestData = (): InvestData => ({
  jiezhi_Data: {
    notes:
      `<p>北边界址点${red('J2')}位于本宗地西北角；东边界址点${red('J57')}位于本宗地东北角；南边界址点${red('J63')}` +
      `位于本宗地东南角；西边界址点${red('J67')}位于本宗地西南角。（内容可修改、添加）</p><br>`,
  },
  jiezhi_from_Data: {
    notes: `<p>${red('J49')}沿界址线东南偏东方向**米到${red('J57')};${red('J67')}沿界址线西北偏北方向**米到${red('J49')}。（内容可修改、添加）</p>`,
  },
  quanshu_Data: {
    notes:
      '该宗地位于**县*乡**委员会，为林地使用权/森林、林木使用权，权属来源依据持有林权证（或证明材料）：№000****，现状种植树种有：思茅松。' +
      '该宗地按原有收集的***矢量成果数据为基础，结合2021年林草湿荒成果，在剔除林权重叠部分、建设用地、耕地及部分碎图斑后的宗地范围获取界址点坐标及林木、林种、起源等信息，' +
      '确定宗地范围及四至关系，权属来源明确，权属界线无争议。（内容可修改、添加）',
  },
  budognchan_jihui_Data: {
    notes: '本宗地界址成果采用***矢量转换成果范围为基础，剔除相关要素后提取界址点成果编制，成果为2000国家大地坐标系，1985国家高程基准坐标。（内容可修改、添加）',
  },
  shehe_data: { notes: '经审核，该宗地权属调查方法正确，权源明确，界线无争议，调查程序合法。（内容可修改、添加）' },
});

export const investData = writable<InvestData>(initialInvestData());

const isNote = (value: unknown): value is SurveyNote =>
  !!value && typeof value === 'object' && typeof (value as SurveyNote).notes === 'string';

/**
 * Merges the given notes into the store (the map record's `investData` when it
 * loads). Only the five keys, each holding a note, are taken: the record comes by
 * replication and may carry anything.
 */
export function updateInvestData(notes: Partial<InvestData> | null | undefined): void {
  if (!notes || typeof notes !== 'object') return;
  const taken: Partial<InvestData> = {};
  for (const { key } of SURVEY_NOTES) if (isNote(notes[key])) taken[key] = notes[key];
  investData.update((current) => ({ ...current, ...taken }));
}

export function resetInvestData(): void {
  investData.set(initialInvestData());
}
