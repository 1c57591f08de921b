// The grassland survey record and its choices.
export const GRASS_FIELDS = [
  'grssArea', 'origin', 'location', 'prairieSmallPlace', 'ownership', 'grasslandType', 'prairieType',
  'prairieQualityGrade', 'sharedSituation', 'someSharedSituation',
] as const;

export type GrassRecord = { projectId?: string; _id?: string } & Partial<Record<(typeof GRASS_FIELDS)[number], string>> & Record<string, unknown>;

export const blankGrassRecord = (): GrassRecord => Object.fromEntries(GRASS_FIELDS.map((f) => [f, ''])) as GrassRecord;

export const PRAIRIE_ORIGINS = ['天然草原', '人工草原'] as const;
export const GRASSLAND_TYPES = ['高寒草甸', '温性草原'] as const;
export const QUALITY_GRADES = ['优', '良', '中', '差'] as const;
