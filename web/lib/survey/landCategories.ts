// Land categories of the sub-compartments of an imported shapefile, from the land-use
// code of each polygon, and the filter groups that the land-category dialog ticks.
import type { Feature } from 'geojson';

export interface LandCategory {
  categoryType: string;
  subType: string;
  color: string;
}

export interface LandCategorySubtype {
  polygonIndex: number;
  typeName: string;
  color: string;
  checked: boolean;
}

export interface LandCategoryGroup {
  typeName: string;
  checked: boolean;
  children: LandCategorySubtype[];
}

export interface LandCategoryFilterEntry {
  name: string;
  filters: LandCategoryGroup[];
}

export const UNKNOWN_CATEGORY_COLOR = '#808080';

const ROWS: [string, string, string, string][] = [
  ['0301', '林地', '乔木林地', '#228B22'],
  ['0302', '林地', '竹林地', '#32CD32'],
  ['0304', '林地', '森林沼泽', '#006400'],
  ['0305', '林地', '灌木林地', '#90EE90'],
  ['0307', '林地', '其他林地', '#98FB98'],
  ['0101', '耕地', '水田', '#FFD700'],
  ['0102', '耕地', '水浇地', '#DAA520'],
  ['0103', '耕地', '旱地', '#F0E68C'],
  ['0201', '园地', '果园', '#FF8C00'],
  ['0202', '园地', '茶园', '#FFA500'],
  ['0204', '园地', '其他园地', '#FFDAB9'],
  ['0401', '草地', '天然牧草地', '#ADFF2F'],
  ['0402', '草地', '沼泽草地', '#7CFC00'],
  ['0404', '草地', '其他草地', '#7FFF00'],
  ['1101', '湿地', '河流水面', '#1E90FF'],
  ['1102', '湿地', '湖泊水面', '#00BFFF'],
  ['1103', '湿地', '水库水面', '#87CEFA'],
  ['1104', '湿地', '坑塘水面', '#B0E0E6'],
  ['1104A', '湿地', '养殖坑塘', '#ADD8E6'],
  ['1106', '湿地', '内陆滩涂', '#E0FFFF'],
  ['1107', '湿地', '沟渠', '#00CED1'],
  ['1107A', '湿地', '干渠', '#48D1CC'],
  ['1108', '湿地', '沼泽地', '#20B2AA'],
  ['1109', '湿地', '水工建筑用地', '#5F9EA0'],
  ['0508', '其它', '物流仓储用地', '#A9A9A9'],
  ['05H1', '其它', '商业服务业设施用地', '#D3D3D3'],
  ['0601', '其它', '工业用地', '#808080'],
  ['0602', '其它', '采矿用地', '#696969'],
  ['0701', '其它', '城镇住宅用地', '#CD5C5C'],
  ['0702', '其它', '农村宅基地', '#F08080'],
  ['0809', '其它', '公用设施用地', '#BC8F8F'],
  ['0810', '其它', '公园与绿地', '#8FBC8F'],
  ['0810A', '其它', '广场用地', '#778899'],
  ['08H1', '其它', '机关团体新闻出版用地', '#708090'],
  ['08H2', '其它', '科教文卫用地', '#2F4F4F'],
  ['09', '其它', '特殊用地', '#4682B4'],
  ['1003', '其它', '公路用地', '#B0C4DE'],
  ['1004', '其它', '城镇村道路用地', '#6495ED'],
  ['1005', '其它', '交通服务场站用地', '#4169E1'],
  ['1006', '其它', '农村道路', '#191970'],
  ['1201', '其他土地', '空闲地', '#D2B48C'],
  ['1202', '其他土地', '设施农用地', '#DEB887'],
  ['1206', '其他土地', '裸土地', '#F4A460'],
  ['1207', '其他土地', '裸岩石砾地', '#8B4513'],
];

/** Land-use code (matched as text, exactly) to its category. */
export const landCategoryTable: Record<string, LandCategory> = Object.fromEntries(
  ROWS.map(([code, categoryType, subType, color]) => [code, { categoryType, subType, color }]),
);

export function landCategoryOf(properties: Record<string, unknown> | null | undefined): LandCategory {
  const code = properties?.dlbm;
  const known = typeof code === 'string' && Object.hasOwn(landCategoryTable, code) ? landCategoryTable[code] : undefined;
  if (known) return known;
  const name = properties?.dlmc;
  return { categoryType: '其它', subType: typeof name === 'string' && name !== '' ? name : '其它', color: UNKNOWN_CATEGORY_COLOR };
}

const isPolygonal = (f: Feature) => f.geometry?.type === 'Polygon' || f.geometry?.type === 'MultiPolygon';

/**
 * Sets categoryType, subType, polygonIndex, checked and color on every polygon (in
 * place) and returns the groups in the order of their first feature. A feature still in
 * its category colour (picked by the filter before) comes back checked.
 */
export function classifyLandCategories(features: Feature[]): LandCategoryGroup[] {
  const groups: LandCategoryGroup[] = [];
  features.forEach((feature, index) => {
    if (!isPolygonal(feature)) return;
    const p = (feature.properties ??= {});
    const category = landCategoryOf(p);
    p.categoryType = category.categoryType;
    p.subType = category.subType;
    p.polygonIndex = index;
    p.checked = p.color === category.color;
    p.color = category.color;
    let group = groups.find((g) => g.typeName === category.categoryType);
    if (!group) {
      group = { typeName: category.categoryType, checked: false, children: [] };
      groups.push(group);
    }
    if (!group.children.some((c) => c.typeName === category.subType)) {
      group.children.push({ polygonIndex: index, typeName: category.subType, color: category.color, checked: p.checked as boolean });
    }
  });
  for (const g of groups) g.checked = g.children.every((c) => c.checked);
  return groups;
}
