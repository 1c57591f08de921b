// Several map records of one project (each machine working offline made its own) merged
// into one, field by field: what either machine set survives. The drawing (the parcel
// outline with its boundary points, numbered by position) is one unit, taken whole from
// the machine that drew it later; mixing two drawings would give two outlines and points
// of both. Other features merge by id. The four sides, the side texts, the settings and
// each survey note merge key by key; where both set one differently, the later edit of
// that field wins.
import { GEO_JSON_FIELDS, toReadForm, type GeoJsonField, type ProjectGeoJsonRead } from '../entities/projectGeoJson';
import { randomDigits } from '../ids';
import { editTimes, isBlank, laterTimes, sameValue, type EditTimes } from '../merge';
import type { StoredDoc } from '../pouch';
import { initialInvestData } from '../../survey/investData';

type Doc = Record<string, unknown>;

interface Feature {
  id?: string | number;
  [key: string]: unknown;
}

// Part of the drawing: an outline, or a boundary point (which carries its mark number).
export function isDrawing(feature: Feature): boolean {
  const geometry = feature.geometry as { type?: string } | null | undefined;
  const type = geometry?.type;
  if (type === 'Polygon' || type === 'MultiPolygon') return true;
  const properties = feature.properties as Record<string, unknown> | null | undefined;
  return type === 'Point' && (properties?.markNumber !== undefined || feature.markNumber !== undefined);
}

const isObject = (v: unknown): v is Doc => !!v && typeof v === 'object' && !Array.isArray(v);

// What a field holds before anyone set it: the survey notes start from their templates.
const UNSET: Partial<Record<GeoJsonField, unknown>> = { investData: initialInvestData() };

// Two values of one field from two machines; `bLater`: b's edit of the field is the later.
function mergeValue(a: unknown, b: unknown, unset: unknown, bLater: boolean): unknown {
  if (sameValue(a, b)) return isBlank(a) ? b : a;
  if (isBlank(a) || sameValue(a, unset)) return b;
  if (isBlank(b) || sameValue(b, unset)) return a;
  if (isObject(a) && isObject(b)) {
    const out: Doc = {};
    for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
      const value = mergeValue(a[key], b[key], isObject(unset) ? unset[key] : undefined, bLater);
      if (value !== undefined) out[key] = value;
    }
    return out;
  }
  return bLater ? b : a;
}

const featuresOf = (v: unknown): Feature[] => (isObject(v) && Array.isArray(v.features) ? (v.features as Feature[]) : []);

function mergeGeoJson(a: unknown, b: unknown, bLater: boolean): unknown {
  const [later, earlier] = bLater ? [b, a] : [a, b];
  const laterDrawing = featuresOf(later).filter(isDrawing);
  const drawing = laterDrawing.length > 0 ? laterDrawing : featuresOf(earlier).filter(isDrawing);
  const seen = new Set<string | number>();
  const others: Feature[] = [];
  for (const feature of [...featuresOf(later), ...featuresOf(earlier)]) {
    if (feature.id === undefined || feature.id === null || feature.id === '') feature.id = 'feature_' + Date.now() + '_' + randomDigits();
    if (isDrawing(feature) || seen.has(feature.id)) continue;
    seen.add(feature.id);
    others.push(feature);
  }
  if (drawing.length === 0 && others.length === 0) return mergeValue(a, b, undefined, bLater);
  const shell = isObject(later) ? later : isObject(earlier) ? earlier : { type: 'FeatureCollection' };
  return { ...shell, features: [...drawing, ...others] };
}

export interface MergedMapRecord {
  survivor: StoredDoc; // the newest record, which takes the merged values
  merged: ProjectGeoJsonRead;
  editTimes: EditTimes;
  changed: boolean; // the merged values differ from the survivor's
}

const savedAt = (doc: Doc) => (typeof doc.updatedAt === 'number' ? doc.updatedAt : 0);

export function mergeMapRecords(docs: StoredDoc[]): MergedMapRecord {
  // Newest first, ties by id, so that every machine picks the same survivor.
  const ordered = [...docs].sort((x, y) => savedAt(y) - savedAt(x) || (x._id < y._id ? 1 : x._id > y._id ? -1 : 0));
  const survivor = ordered[0];
  const merged = toReadForm(survivor);
  const fieldTime = (doc: Doc, field: GeoJsonField) => editTimes(doc)[field] ?? savedAt(doc);
  const times = Object.fromEntries(GEO_JSON_FIELDS.map((f) => [f, fieldTime(survivor, f)])) as Record<GeoJsonField, number>;
  let edited = editTimes(survivor);
  for (const doc of ordered.slice(1)) {
    const other = toReadForm(doc);
    for (const field of GEO_JSON_FIELDS) {
      const time = fieldTime(doc, field);
      const otherLater = time > times[field];
      merged[field] =
        field === 'geoJson' ? mergeGeoJson(merged.geoJson, other.geoJson, otherLater) : mergeValue(merged[field], other[field], UNSET[field], otherLater);
      times[field] = Math.max(times[field], time);
    }
    edited = laterTimes(edited, editTimes(doc));
  }
  const original = toReadForm(survivor);
  const changed = GEO_JSON_FIELDS.some((f) => !sameValue(merged[f], original[f]));
  return { survivor, merged, editTimes: edited, changed };
}
