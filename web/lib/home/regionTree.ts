// The national region tree, fetched once and kept in the key-value store until sign-out.
import { keyValueStore } from '$lib/data/session/keyValueStore';
import { apiService } from '$lib/data/api/apiService';
import type { RegionNode, RegionSelection } from './projectForm';

export const REGION_TREE_KEY = 'china_address';

// The reply is a list whose first element's `data` holds the provinces.
export function provincesOf(reply: unknown): RegionNode[] {
  const first = Array.isArray(reply) ? (reply[0] as { data?: unknown } | undefined) : undefined;
  const nodes = Array.isArray(first?.data) ? (first.data as RegionNode[]) : [];
  return nodes.filter((n) => n && n.code && Array.isArray(n.child));
}

export async function loadRegionTree(): Promise<RegionNode[]> {
  const stored = await keyValueStore.get<string>(REGION_TREE_KEY);
  if (typeof stored === 'string' && stored !== '') {
    try {
      return provincesOf(JSON.parse(stored));
    } catch (err) {
      // A damaged copy is fetched again rather than leaving the picker empty until sign-out.
      console.warn('地区缓存无效，重新获取:', err);
    }
  }
  const reply = await apiService.getChinaAddress();
  await keyValueStore.put(REGION_TREE_KEY, JSON.stringify(reply));
  return provincesOf(reply);
}

// Nodes given by an edit form carry only id and name; their ids are the region codes.
const codeOf = (n: RegionNode | null | undefined) => (n ? (n.code ?? String(n.id)) : undefined);

export function findByCode(nodes: RegionNode[] | undefined, node: RegionNode | null | undefined): RegionNode | null {
  const code = codeOf(node);
  if (code === undefined || !nodes) return null;
  return nodes.find((n) => codeOf(n) === code) ?? null;
}

// The given choice matched against the tree, so the columns show its rows.
export function preselect(provinces: RegionNode[], given: RegionSelection | null | undefined): RegionSelection {
  const province = findByCode(provinces, given?.province);
  const city = findByCode(province?.child, given?.city);
  const district = findByCode(city?.child, given?.district);
  return { province, city, district };
}

// A province brings its first city with it, with no district chosen.
export function chooseProvince(province: RegionNode): RegionSelection {
  return { province, city: province.child?.[0] ?? null, district: null };
}

// Columns are 320 px high, less when the window leaves less room under the control.
export function columnHeight(windowHeight: number, controlBottom: number): number {
  const room = 0.9 * (windowHeight - controlBottom - 4 - 60);
  return room < 320 ? room : 320;
}
