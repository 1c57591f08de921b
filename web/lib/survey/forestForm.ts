// The forest survey record and the rules of its attachment list.
import type { UploadedFile } from '$lib/workspace/files/uploadedFile';

export const FOREST_TEXT_FIELDS = [
  'rightSettingMethod', 'leavel', 'nationalCode', 'approvedUse', 'approvedUseCode', 'actualUse', 'actualUseCode',
  'buildingType', 'totalBuildingArea', 'totalBuildingVolume', 'fixedObject', 'smallPlace', 'zuoluo', 'serviceLife',
  'realEstateType', 'sharedSituation', 'someSharedSituation', 'area', 'ownership', 'treeCount', 'dominantFunction',
  'totalVolume', 'categoryOfRights', 'natureOfRights', 'AttachmentCode', 'forestClass', 'smallClass', 'sennlinType',
  'origin', 'mainTreeSpecies', 'smallClassForestType', 'aafforestationYear', 'parcelForestType', 'forestAttachment',
] as const;

export type ForestRecord = { projectId?: string; _id?: string; forestRightsList: UploadedFile[] } & Partial<
  Record<(typeof FOREST_TEXT_FIELDS)[number], string>
> &
  Record<string, unknown>;

export const blankForestRecord = (): ForestRecord => ({
  ...(Object.fromEntries(FOREST_TEXT_FIELDS.map((f) => [f, ''])) as Record<(typeof FOREST_TEXT_FIELDS)[number], string>),
  forestRightsList: [],
});

export const FOREST_PROOF_KIND = '林权证';
export const RIGHT_SETTING_OPTIONS = ['地表'] as const;
export const REAL_ESTATE_TYPES = ['土地', '房屋', '林地、林木'] as const;
export const FOREST_CATEGORY_OPTIONS = ['公益林', '商品林'] as const;

/** The list with the uploaded files whose name it does not hold yet appended. */
export function appendAttachments(list: readonly UploadedFile[], uploaded: readonly UploadedFile[]): UploadedFile[] {
  const names = new Set(list.map((f) => f.fileName));
  const out = [...list];
  for (const file of uploaded) {
    if (names.has(file.fileName)) continue;
    names.add(file.fileName);
    out.push(file);
  }
  return out;
}

/** An attachment's name as listed: its first 10 characters and "..." when longer. */
export function attachmentLabel(fileName: string): string {
  const chars = [...fileName];
  return chars.length > 10 ? chars.slice(0, 10).join('') + '...' : fileName;
}
