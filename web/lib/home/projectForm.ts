// The project form's messages, its fields' labels, and its checks in their order (the
// first failure is shown and stops).
import { labelled, registerFieldLabels } from '$lib/data/notices';

/** Shown when the store refuses the project's write; the form stays open. */
export const PROJECT_SAVE_FAILED = '项目保存失败，请重试';

// What a save that met another device's edit calls each field: the form's labels.
export const projectFieldLabels: Record<string, string> = {
  name: '项目名称',
  notes: '其他备注',
  ...labelled('项目位置', 'province', 'city', 'county', 'address', 'provinceId', 'cityId', 'countyId'),
  zUid: '组长',
  gUid: '总工',
  tUid: '制图员',
  sUid: '制图审核员',
  dUid: '调查员',
  uids: '项目成员',
  uid: '创建人',
  status: '项目状态',
  cid: '所属企业',
};
registerFieldLabels('project_', projectFieldLabels);

export interface RegionNode {
  id: number;
  name: string;
  code?: string;
  child?: RegionNode[];
}

export interface RegionSelection {
  province: RegionNode | null;
  city: RegionNode | null;
  district: RegionNode | null;
}

export interface PersonChoice {
  id: number;
  name: string;
}

export interface ProjectFormInput {
  name: string;
  region: RegionSelection;
  zUid: number;
  gUid: number;
  makepicture: PersonChoice[];
  picturemanger: PersonChoice[];
  investigate: PersonChoice[];
}

export type ProjectFormResult =
  | { ok: false; message: string }
  | {
      ok: true;
      fields: {
        provinceId: number;
        cityId: number;
        countyId: number;
        province: string;
        city: string;
        county: string;
        tUid: number[];
        sUid: number[];
        dUid: number[];
      };
    };

export function validateProjectForm(f: ProjectFormInput): ProjectFormResult {
  if (!f.name || f.name.trim() === '') return { ok: false, message: '请输入项目名称' };
  if (!f.region.province) return { ok: false, message: '请选择项目位置' };
  if (!f.zUid) return { ok: false, message: '请选择组长' };
  if (!f.gUid) return { ok: false, message: '请选择总工' };
  if (f.makepicture.length === 0) return { ok: false, message: '请选择制图员' };
  if (f.picturemanger.length === 0) return { ok: false, message: '请选择制图审核员' };
  if (f.investigate.length === 0) return { ok: false, message: '请选择调查员' };
  const ids = (list: PersonChoice[]) => list.map((p) => Number(p.id));
  console.log('调查员: ', ids(f.investigate));
  return {
    ok: true,
    fields: {
      provinceId: f.region.province.id,
      cityId: f.region.city?.id ?? 0,
      countyId: f.region.district?.id ?? 0,
      province: f.region.province.name,
      city: f.region.city?.name ?? '',
      county: f.region.district?.name ?? '',
      tUid: ids(f.makepicture),
      sUid: ids(f.picturemanger),
      dUid: ids(f.investigate),
    },
  };
}

// The region picker's 确定.
export function acceptRegion(sel: RegionSelection): string | null {
  if (!sel.province || !sel.city) return '请选择完整省市';
  if ((sel.city.child?.length ?? 0) > 0 && !sel.district) return '请选择区县';
  return null;
}

// Single pickers offer everyone not in a member list, but always the current leader and engineer.
export function singlePickerOptions(
  people: Array<{ value: number; name: string }>,
  members: PersonChoice[][],
  zUid: number,
  gUid: number,
): Array<{ value: number; name: string }> {
  const taken = new Set(members.flat().map((p) => Number(p.id)));
  return people.filter((p) => !taken.has(Number(p.value)) || Number(p.value) === zUid || Number(p.value) === gUid);
}
