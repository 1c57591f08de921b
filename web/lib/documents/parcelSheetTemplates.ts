// The two templates of the parcel sheet (宗地图) and how their fields get values.
import { MU_M2, roundHalfUp } from './parcelArea';

export interface HeaderField {
  label: string;
  value: string;
  position: 'left' | 'right';
  editable: boolean;
  isPadding?: boolean;
}

export interface FooterField {
  label: string;
  value: string;
  format?: string;
  align: 'left' | 'center' | 'right';
}

export interface LegendEntry {
  id: string;
  description: string;
  editable: boolean;
}

export interface ParcelSheetTemplate {
  title: string;
  unitName: string;
  headerFields: HeaderField[];
  footerFields: FooterField[];
  showCompanyNameImage: boolean;
  showBoundaryPointsLegend: boolean;
  boundaryPointsLegend: LegendEntry[];
}

export type TemplateName = 'default' | 'forestry';

export function sheetTemplates(areaMainUnit: string): Record<TemplateName, ParcelSheetTemplate> {
  return {
    default: {
      title: '宗 地 图',
      unitName: areaMainUnit,
      headerFields: [
        { label: '宗地代码', value: 'normalCode', position: 'left', editable: false },
        { label: '林地使用权/森林、林木使用权权利人', value: 'rightHolder', position: 'right', editable: true },
        { label: '所在图幅号', value: 'sheetNumber', position: 'left', editable: false },
        { label: '宗地面积', value: 'area', position: 'right', editable: false },
      ],
      footerFields: [
        { label: '解析法测绘界址点', value: 'currentDate', align: 'left' },
        { label: '制图日期', value: 'currentDate', align: 'left' },
        { label: '审核日期', value: '', align: 'left' },
        { label: '比例尺', value: 'scale', format: '1:{value}', align: 'center' },
        { label: '制图员', value: 'drawer', align: 'right' },
        { label: '审核人', value: 'reviewer', align: 'right' },
      ],
      showCompanyNameImage: true,
      showBoundaryPointsLegend: false,
      boundaryPointsLegend: [],
    },
    forestry: {
      title: '宗 地 图',
      unitName: 'm.m²',
      headerFields: [
        { label: '宗地编号', value: 'normalCode', position: 'left', editable: false },
        { label: '权利人', value: 'rightHolder', position: 'right', editable: true },
        { label: '地籍图号', value: 'sheetNumber', position: 'left', editable: true },
        { label: '土地座落', value: 'landLocation', position: 'left', editable: true },
        { label: '编号', value: 'code', position: 'right', editable: true, isPadding: true },
      ],
      footerFields: [
        { label: '绘图日期', value: 'currentDate', align: 'left' },
        { label: '审核日期', value: 'currentDate', align: 'left' },
        { label: '', value: 'scale', format: '1:{value}', align: 'center' },
        { label: '绘图', value: 'drawer', align: 'right' },
        { label: '审核', value: 'reviewer', align: 'right' },
        { label: '标准', value: '2000国家大地坐标系', align: 'left' },
      ],
      showCompanyNameImage: false,
      showBoundaryPointsLegend: true,
      boundaryPointsLegend: [
        { id: 'JXX—JXX', description: '连接线', editable: true },
        { id: 'JXX—JXX', description: '闭合线', editable: true },
      ],
    },
  };
}

export interface SheetValues {
  normalCode: string;
  rightHolder: string;
  landLocation: string;
  code: string;
  sheetNumber: string;
  area: number | string;
  currentDate: string;
  scale: number | string;
  drawer: string;
  reviewer: string;
}

const SOURCES = new Set(['normalCode', 'rightHolder', 'landLocation', 'code', 'sheetNumber', 'area', 'currentDate', 'scale', 'drawer', 'reviewer']);

/** A field's text: its source's value (put into `format`), or the literal itself. */
export function fieldValue(field: { value: string; format?: string }, values: SheetValues): string {
  const raw = SOURCES.has(field.value) ? String(values[field.value as keyof SheetValues] ?? '') : field.value;
  return field.format ? field.format.replace('{value}', raw) : raw;
}

/**
 * The area label's text, as first added and as rewritten on every new image or 编号: it
 * names its units, so it gives square metres and 亩 whatever the settings' unit.
 */
export function areaLabelText(code: string, squareMetres: number, rewritten: boolean): string {
  const mu = roundHalfUp(squareMetres / MU_M2, 2).toFixed(2);
  return `${code}\n\r${roundHalfUp(squareMetres, 2)}${rewritten ? '平方米, 合' : '平方米,'}${mu}亩`;
}
