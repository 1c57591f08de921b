// The imagery layers a project can show: the built-in one first, then the stored ones.
import { layerInfoDao } from '../data/daos';
import { tileTemplate } from './baseStyle';
import type { ScannedLayer } from './qrPayload';

export interface LayerItem {
  id: string;
  label: string;
  url: string;
}

export const BUILT_IN_ID = '1';

export const builtInLayerItem = (): LayerItem => ({ id: BUILT_IN_ID, label: 'Pellumo影像', url: tileTemplate('img') });

/** The list with the stored items whose id is not listed yet appended. */
export function mergeStoredItems(list: LayerItem[], stored: unknown): LayerItem[] {
  const out = [...list];
  if (!Array.isArray(stored)) return out;
  for (const item of stored as LayerItem[]) {
    if (!item || typeof item !== 'object' || typeof item.url !== 'string') continue;
    if (out.some((i) => i.id === String(item.id))) continue;
    out.push({ id: String(item.id), label: String(item.label ?? ''), url: item.url });
  }
  return out;
}

/** Drops an item; when it was the chosen one, the first remaining becomes chosen. */
export function removeItem(list: LayerItem[], index: number, chosenId: string | null): { list: LayerItem[]; chosenId: string | null } {
  const removed = list[index];
  const next = list.filter((_, i) => i !== index);
  if (removed && removed.id === chosenId) return { list: next, chosenId: next[0]?.id ?? null };
  return { list: next, chosenId };
}

/**
 * Adds a scanned layer, or updates the item of the same label when `confirmUpdate`
 * says yes. Returns the list and the item to choose.
 */
export function addScannedItem(list: LayerItem[], scanned: ScannedLayer, confirmUpdate: (label: string) => boolean): { list: LayerItem[]; item: LayerItem } {
  const index = list.findIndex((i) => i.label === scanned.name);
  if (index >= 0) {
    let item = list[index];
    if (confirmUpdate(scanned.name)) {
      item = { ...item, url: scanned.url };
      return { list: list.map((i, k) => (k === index ? item : i)), item };
    }
    return { list, item };
  }
  const item = { id: String(list.length + 1), label: scanned.name, url: scanned.url };
  return { list: [...list, item], item };
}

export const updateQuestion = (name: string) => `图层 "${name}" 已经存在，是否要更新？`;

export interface StoredLayerInfo {
  record: Record<string, unknown> | null;
  /** The stored items, without any that claims the built-in id. */
  items: LayerItem[];
}

export interface LayerInfoStore {
  getLayerItemsByProjectId(projectId: string): Promise<Record<string, unknown>[]>;
  updateLayerItems(record: Record<string, unknown>): Promise<unknown>;
  addLayerItems(record: Record<string, unknown>): Promise<unknown>;
}

export async function loadLayerInfo(projectId: string, dao: LayerInfoStore = layerInfoDao): Promise<StoredLayerInfo> {
  const records = await dao.getLayerItemsByProjectId(projectId);
  const first = records[0];
  if (!first) return { record: null, items: [] };
  return { record: first, items: mergeStoredItems([builtInLayerItem()], first.layerItems).slice(1) };
}

/** Stores every item but the built-in one, in the project's record (created when it has none). */
export async function saveLayerInfo(projectId: string, record: Record<string, unknown> | null, list: LayerItem[], dao: LayerInfoStore = layerInfoDao): Promise<void> {
  const layerItems = list.filter((i) => i.id !== BUILT_IN_ID);
  if (record?._id) await dao.updateLayerItems({ ...record, layerItems });
  else await dao.addLayerItems({ projectId, layerItems });
}
