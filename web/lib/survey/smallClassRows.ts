// The sub-compartments (小班) picked on the layer-making map, as rows of the forest form.
import type { FeatureCollection } from 'geojson';
import { v4 as uuidv4 } from 'uuid';
import { ForestCodeTables } from './forestCodeTables';

export interface SmallClassRow {
  id: string;
  forestClass: string;
  smallClass: string;
  sennlinType: string;
  origin: string;
  mainTreeSpecies: string;
  smallClassForestType: string;
  aafforestationYear: string;
}

export const SMALL_CLASS_COLUMNS = [
  'forestClass',
  'smallClass',
  'sennlinType',
  'origin',
  'mainTreeSpecies',
  'smallClassForestType',
  'aafforestationYear',
] as const satisfies readonly (keyof SmallClassRow)[];

export type SmallClassColumn = (typeof SMALL_CLASS_COLUMNS)[number];

const textOf = (value: unknown) => (value === null || value === undefined ? '' : String(value));

/** One row per feature that has properties and a 小班; the codes become names. */
export function smallClassRowsOf(collection: FeatureCollection | undefined | null): SmallClassRow[] {
  const rows: SmallClassRow[] = [];
  for (const feature of collection?.features ?? []) {
    const p = feature.properties;
    if (!p) continue;
    const row: SmallClassRow = {
      id: uuidv4(),
      forestClass: textOf(p.lin_ban),
      smallClass: textOf(p.xiao_ban),
      sennlinType: '',
      origin: ForestCodeTables.parseOrigin(p.qi_yuan),
      mainTreeSpecies: ForestCodeTables.parseTreeSpecies(p.you_shi_sz),
      smallClassForestType: ForestCodeTables.parseForestType(p.lin_zhong),
      aafforestationYear: '',
    };
    if (row.smallClass) rows.push(row);
  }
  return rows;
}

/**
 * Fills each empty summary field with the distinct non-empty values of its column,
 * in row order, joined by "、"; a field that holds a value keeps it.
 */
export function fillSummaries<R extends Partial<Record<SmallClassColumn, unknown>>>(record: R, rows: readonly SmallClassRow[]): R {
  const out: R = { ...record };
  for (const column of SMALL_CLASS_COLUMNS) {
    if (textOf(out[column]) !== '') continue;
    const seen = [...new Set(rows.map((r) => r[column]).filter((v) => v !== ''))];
    (out as Record<string, unknown>)[column] = seen.join('、');
  }
  return out;
}
