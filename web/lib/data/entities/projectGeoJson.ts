import { timeId } from '../ids';

export const GEO_JSON_FIELDS = ['geoJson', 'mapSetting', 'investData', 'locationMapNotes', 'zoneRange'] as const;
export type GeoJsonField = (typeof GEO_JSON_FIELDS)[number];

// The stored map record: the five values as JSON text (null when built without one).
export class ProjectGeoJson {
  [key: string]: unknown;
  projectId: string;
  _id: string;
  createdAt: number;
  updatedAt: number;

  constructor(projectId: string, geoJson: unknown = null, mapSetting: unknown = null, investData: unknown = null, locationMapNotes: unknown = null, zoneRange: unknown = null) {
    this.projectId = projectId;
    const values = { geoJson, mapSetting, investData, locationMapNotes, zoneRange };
    for (const field of GEO_JSON_FIELDS) {
      const value = values[field];
      this[field] = value === null || value === undefined ? null : JSON.stringify(value);
    }
    this._id = timeId('projectgeojson_');
    const now = Date.now();
    this.createdAt = now;
    this.updatedAt = now;
  }
}

// The read form: the five fields parsed back ("" when stored empty or null), no _rev.
export interface ProjectGeoJsonRead {
  projectId: string;
  geoJson: any;
  mapSetting: any;
  investData: any;
  locationMapNotes: any;
  zoneRange: any;
  updatedAt: number;
  createdAt: number;
  _id: string;
  mergeInfo?: string;
}

const parseField = (text: unknown) => (text === null || text === undefined || text === '' ? '' : JSON.parse(text as string));

export function toReadForm(doc: Record<string, unknown>): ProjectGeoJsonRead {
  return {
    projectId: doc.projectId as string,
    geoJson: parseField(doc.geoJson),
    mapSetting: parseField(doc.mapSetting),
    investData: parseField(doc.investData),
    locationMapNotes: parseField(doc.locationMapNotes),
    zoneRange: parseField(doc.zoneRange),
    updatedAt: doc.updatedAt as number,
    createdAt: doc.createdAt as number,
    _id: doc._id as string,
    ...(doc.mergeInfo !== undefined ? { mergeInfo: doc.mergeInfo as string } : {}),
  };
}

const serialiseField = (value: unknown) => (value === null || value === undefined || value === '' ? '' : JSON.stringify(value));

export function toStoredForm(read: Record<string, unknown>): Record<string, unknown> {
  const stored: Record<string, unknown> = { ...read };
  for (const field of GEO_JSON_FIELDS) stored[field] = serialiseField(read[field]);
  return stored;
}
