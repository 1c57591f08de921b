// Brings the features of an imported shapefile into WGS84 longitude/latitude. A .prj is
// read as WKT (ESRI or OGC) for what it states; only a text that cannot be read is
// recognised by keyword. Without a usable one, each geometry is tried against the
// systems likely in the survey area, and as a last resort scaled into range; the
// systems so assumed are reported, so that the user can be told.
import proj4 from 'proj4';
import type { Feature, FeatureCollection, Geometry, Position } from 'geojson';

export const WGS84 = '+proj=longlat +datum=WGS84 +no_defs';

type Log = (...args: unknown[]) => void;
export interface ProjectionLog {
  log: Log;
  error: Log;
}
const silent: ProjectionLog = { log: () => undefined, error: () => undefined };

export interface CrsCandidate {
  name: string;
  proj: string;
  x: [number, number];
  y: [number, number];
}

const ZONE_34 = '+proj=tmerc +lat_0=0 +lon_0=102 +k=1 +x_0=34500000 +y_0=0 +ellps=GRS80 +units=m +no_defs';
const utm = (zone: number) => '+proj=utm +zone=' + zone + ' +datum=WGS84 +units=m +no_defs';
const GK_X: [number, number] = [34_000_000, 35_000_000];
const GK_Y: [number, number] = [2_000_000, 5_500_000];
const UTM_X: [number, number] = [200_000, 800_000];
const UTM_Y: [number, number] = [0, 10_000_000];

export const projectedCrsCandidates: CrsCandidate[] = [
  { name: 'CGCS2000 3-degree Zone 34 (EPSG:4513)', proj: ZONE_34, x: GK_X, y: GK_Y },
  {
    name: 'CGCS2000 3-degree Zone 35 (EPSG:4514)',
    proj: '+proj=tmerc +lat_0=0 +lon_0=105 +k=1 +x_0=35500000 +y_0=0 +ellps=GRS80 +units=m +no_defs',
    x: [35_000_000, 36_000_000],
    y: GK_Y,
  },
  {
    name: 'Xian 1980 3-degree Zone 34',
    proj: '+proj=tmerc +lat_0=0 +lon_0=102 +k=1 +x_0=34500000 +y_0=0 +ellps=IAU76 +towgs84=24.4,-123.8,-94.1,0,0,0,0 +units=m +no_defs',
    x: GK_X,
    y: GK_Y,
  },
  ...[47, 48, 49, 50].map((zone) => ({ name: `UTM Zone ${zone}N (EPSG:326${zone})`, proj: utm(zone), x: UTM_X, y: UTM_Y })),
];

const fallbackCandidates: CrsCandidate[] = [
  { name: 'CGCS2000 3-degree Zone 34 (推测)', proj: ZONE_34, x: GK_X, y: GK_Y },
  { name: 'UTM Zone 50N (默认尝试)', proj: utm(50), x: UTM_X, y: UTM_Y },
];

// --- Recognising a .prj -------------------------------------------------------------

const GAUSS = (wkt: string) => wkt.includes('Gauss_Kruger') || wkt.includes('Transverse_Mercator');
const plain = (n: number) => String(n);

// PARAMETER["name",value] with an unsigned value directly followed by "]".
function parameter(wkt: string, name: string): number | null {
  const m = new RegExp('PARAMETER\\["' + name + '",?(\\d+(?:\\.\\d+)?)\\]', 'i').exec(wkt);
  return m ? Number(m[1]) : null;
}
// The older, narrower reading: name, closing quote, comma and the number, case exact.
function xianParameter(wkt: string, name: string): number | null {
  const m = new RegExp(name + '",(\\d+(?:\\.\\d+)?)').exec(wkt);
  return m ? Number(m[1]) : null;
}

interface GaussParameters {
  meridian: number;
  easting: number;
  northing: number;
  scale: number;
}

function gaussParameters(read: (name: string) => number | null, easting = 500000): GaussParameters {
  return {
    meridian: read('Central_Meridian') ?? 105,
    easting: read('False_Easting') ?? easting,
    northing: read('False_Northing') ?? 0,
    scale: read('Scale_Factor') ?? 1,
  };
}

const tmerc = (p: GaussParameters, ending: string) =>
  '+proj=tmerc +lat_0=0 +lon_0=' + plain(p.meridian) + ' +k=' + plain(p.scale) + ' +x_0=' + plain(p.easting) + ' +y_0=' + plain(p.northing) + ending;

const KRASS = ' +ellps=krass +towgs84=15.8,-154.4,-82.3,0,0,0,0';
const IAU76 = ' +ellps=IAU76 +towgs84=24.4,-123.8,-94.1,0,0,0,0';

// The datum's own name, not the "WGS84" inside a TOWGS84[...] clause of another datum.
const namesWgs84 = (wkt: string) => wkt.includes('GCS_WGS_1984') || /(?<!TO)WGS84/.test(wkt);

/** The proj4 definition of an ESRI WKT text, or null when it is not recognised. */
export function wktToProj4(wkt: string): string | null {
  if (namesWgs84(wkt)) {
    if (wkt.includes('PROJCS') && (wkt.includes('UTM') || wkt.includes('Transverse_Mercator'))) {
      let zone: number | null = null;
      let south = false;
      const named = /UTM_Zone_(\d+)([NS])/i.exec(wkt);
      if (named) {
        zone = Number(named[1]);
        south = named[2].toUpperCase() === 'S';
      } else {
        const meridian = parameter(wkt, 'Central_Meridian');
        if (meridian !== null) {
          zone = Math.floor((meridian + 180) / 6) + 1;
          south = parameter(wkt, 'False_Northing') === 10000000;
        }
      }
      if (zone !== null) return utm(zone) + (south ? ' +south' : '');
    }
    return WGS84;
  }
  if (wkt.includes('GCS_China_Geodetic_Coordinate_System_2000') || wkt.includes('CGCS2000')) {
    if (wkt.includes('PROJCS') && GAUSS(wkt)) {
      const zone = /_3_Degree_GK_Zone_(\d+)/.exec(wkt);
      const easting = zone ? Number(zone[1]) * 1_000_000 + 500_000 : 500000;
      return tmerc(gaussParameters((n) => parameter(wkt, n), easting), ' +ellps=GRS80 +units=m +no_defs');
    }
    return '+proj=longlat +ellps=GRS80 +no_defs';
  }
  if (wkt.includes('Beijing_1954')) {
    if (wkt.includes('PROJCS') && GAUSS(wkt)) return tmerc(gaussParameters((n) => parameter(wkt, n)), KRASS + ' +units=m +no_defs');
    return '+proj=longlat' + KRASS + ' +no_defs';
  }
  if (wkt.includes('Xian_1980')) {
    if (GAUSS(wkt)) return tmerc(gaussParameters((n) => xianParameter(wkt, n)), IAU76 + ' +units=m +no_defs');
    return '+proj=longlat' + IAU76 + ' +no_defs';
  }
  return null;
}

/**
 * The definition proj4 is given for a .prj: the WKT itself when proj4 reads a system
 * from it, else the keyword reading; null when neither gives one.
 */
export function prjDefinition(prj: string): string | null {
  const wkt = prj.trim();
  return readsAsWkt(wkt) ? wkt : wktToProj4(wkt);
}

function readsAsWkt(wkt: string): boolean {
  try {
    const system = proj4.Proj(wkt) as { projName?: unknown; a?: unknown };
    return typeof system.projName === 'string' && Number.isFinite(system.a);
  } catch {
    return false;
  }
}

// --- Systems assumed without a usable .prj ---------------------------------------

/**
 * The Gauss-Kruger zone that a zone-prefixed easting names: 3-degree zones 25 to 45
 * (central meridian 3n) and 6-degree zones 13 to 23 (6n - 3), read on CGCS2000.
 */
export function prefixedZone(samples: Position[]): CrsCandidate | null {
  const zones = new Set(samples.map((p) => Math.floor(p[0] / 1_000_000)));
  if (zones.size !== 1) return null;
  const zone = [...zones][0];
  const threeDegree = zone >= 25 && zone <= 45;
  if (!threeDegree && !(zone >= 13 && zone <= 23)) return null;
  if (!samples.every((p) => p[1] >= UTM_Y[0] && p[1] <= UTM_Y[1])) return null;
  const meridian = threeDegree ? 3 * zone : 6 * zone - 3;
  return {
    name: `CGCS2000 ${threeDegree ? 3 : 6}度带第${zone}带（中央经线${meridian}°）`,
    proj: `+proj=tmerc +lat_0=0 +lon_0=${meridian} +k=1 +x_0=${zone * 1_000_000 + 500_000} +y_0=0 +ellps=GRS80 +units=m +no_defs`,
    x: [zone * 1_000_000, (zone + 1) * 1_000_000],
    y: UTM_Y,
  };
}

export const ASSUMED_DEGREES = 'WGS84 经纬度';
export const ASSUMED_SCALED = '按范围缩放（坐标系未知）';

/** What the user is told when the system was assumed, not read from a .prj. */
export function assumedSystemMessage(hadPrj: boolean, systems: string[]): string {
  return (hadPrj ? '投影文件无法识别' : '未找到投影文件') + '，已按 ' + systems.join('、') + ' 导入，请核对位置';
}

// --- Positions and samples ----------------------------------------------------------

const SIX = new Set(['Point', 'LineString', 'MultiPoint', 'Polygon', 'MultiLineString', 'MultiPolygon']);
type Coordinates = Position | Position[] | Position[][] | Position[][][];
type MapPosition = (p: unknown) => Position;

// Every position of one of the six geometry types through fn; other types unchanged.
function mapPositions(geometry: Geometry, fn: MapPosition): Geometry {
  const g = geometry as { type: string; coordinates: unknown };
  const depth = { Point: 0, LineString: 1, MultiPoint: 1, Polygon: 2, MultiLineString: 2, MultiPolygon: 3 }[g.type];
  if (depth === undefined) return geometry;
  const walk = (c: unknown, d: number): unknown => (d === 0 ? fn(c) : Array.isArray(c) ? c.map((inner) => walk(inner, d - 1)) : c);
  return { ...geometry, coordinates: walk(g.coordinates, depth) as Coordinates } as Geometry;
}

function positions(geometry: Geometry): unknown[] {
  const found: unknown[] = [];
  mapPositions(geometry, (p) => {
    found.push(p);
    return p as Position;
  });
  return found;
}

export function getSampleCoordinates(geometry: Geometry | null): Position[] {
  if (!geometry) return [];
  const g = geometry as { type: string; coordinates: unknown };
  const list = (c: unknown) => (Array.isArray(c) ? (c as Position[]) : []);
  const five = (c: unknown) => list(c).slice(0, 5);
  switch (g.type) {
    case 'Point':
      return Array.isArray(g.coordinates) ? [g.coordinates as Position] : [];
    case 'LineString':
    case 'MultiPoint':
      return five(g.coordinates);
    case 'Polygon':
    case 'MultiLineString':
      return list(g.coordinates).slice(0, 2).flatMap(five);
    case 'MultiPolygon':
      return list(g.coordinates).slice(0, 2).flatMap((poly) => list(poly).slice(0, 2).flatMap(five));
    default:
      return [];
  }
}

const isPair = (p: unknown): p is Position => Array.isArray(p) && p.length >= 2 && typeof p[0] === 'number' && typeof p[1] === 'number';
const inRange = (p: Position) => p[0] >= -180 && p[0] <= 180 && p[1] >= -90 && p[1] <= 90;

export function isValidCoordinate(p: unknown): boolean {
  return isPair(p) && Number.isFinite(p[0]) && Number.isFinite(p[1]) && inRange(p);
}

export function detectProjectedCoordinates(geometry: Geometry): boolean {
  return getSampleCoordinates(geometry).some((p) => isPair(p) && (Math.abs(p[0]) > 180 || Math.abs(p[1]) > 90));
}

export function validateCoordinate(p: unknown): Position {
  if (!isPair(p)) return [0, 0];
  const fix = (v: number, limit: number) => Math.min(limit, Math.max(-limit, Number.isFinite(v) ? v : 0));
  return [fix(p[0], 180), fix(p[1], 90), ...p.slice(2)];
}

// --- Transformation -----------------------------------------------------------------

type Converter = { forward: (p: number[]) => number[] };

// A position that cannot be converted comes back as NaN, never as [0, 0], so that the
// feature is dropped rather than drawn off the coast of Africa.
export function transformGeometryWithFunction(geometry: Geometry, convert: (p: number[]) => number[], log: ProjectionLog = silent): Geometry {
  if (!SIX.has(geometry.type)) {
    log.log('不支持的几何类型:', geometry.type);
    return geometry;
  }
  return mapPositions(geometry, (p) => {
    if (!Array.isArray(p) || p.length < 2) {
      log.error('坐标转换失败:', p);
      return [NaN, NaN];
    }
    try {
      const out = convert([p[0], p[1]]);
      return [out[0], out[1], ...p.slice(2)];
    } catch (err) {
      log.error('坐标转换失败:', p, err);
      return [NaN, NaN];
    }
  });
}

export function transformGeometry(geometry: Geometry, converter: Converter, log: ProjectionLog = silent): Geometry {
  return transformGeometryWithFunction(geometry, (p) => converter.forward(p), log);
}

export function isValidTransformedGeometry(geometry: Geometry): boolean {
  const samples = getSampleCoordinates(geometry);
  return samples.length > 0 && samples.every(isValidCoordinate);
}

export function guessPossibleCRS(samples: Position[]): CrsCandidate[] {
  const b = bounds(samples);
  const kept = projectedCrsCandidates.filter(
    (c) => b.minX >= 0.5 * c.x[0] && b.maxX <= 1.5 * c.x[1] && b.minY >= 0.5 * c.y[0] && b.maxY <= 1.5 * c.y[1],
  );
  return kept.length > 0 ? kept : fallbackCandidates;
}

function bounds(samples: Position[]) {
  const xs = samples.map((p) => p[0]);
  const ys = samples.map((p) => p[1]);
  return { minX: Math.min(...xs), maxX: Math.max(...xs), minY: Math.min(...ys), maxY: Math.max(...ys) };
}

export function scaleCoordinatesToWGS84Range(geometry: Geometry, samples: Position[]): Geometry {
  const b = bounds(samples);
  const chinaBand = b.minX >= 34_000_000 && b.maxX <= 35_000_000 && b.minY >= 2_000_000 && b.maxY <= 3_000_000;
  // A box of zero width or height (one point) lands in the middle of the range.
  const stretch = (v: number, min: number, span: number, range: number) => (span > 0 ? -range / 2 + ((v - min) * range) / span : 0);
  return mapPositions(geometry, (p) => {
    if (!isPair(p)) return [0, 0];
    if (chinaBand) return [100 + (p[0] - 34_000_000) / 200_000, 20 + (p[1] - 2_000_000) / 100_000];
    return [stretch(p[0], b.minX, b.maxX - b.minX, 360), stretch(p[1], b.minY, b.maxY - b.minY, 180)];
  });
}

interface Guessed {
  geometry: Geometry;
  system: string | null;
}

// An easting that names its zone is read in that zone; otherwise the candidates in turn.
function guessGeometry(geometry: Geometry, log: ProjectionLog): Guessed {
  const samples = getSampleCoordinates(geometry).filter(isPair);
  if (samples.length === 0) return { geometry, system: null };
  const named = prefixedZone(samples);
  for (const candidate of named ? [named] : guessPossibleCRS(samples)) {
    try {
      const result = transformGeometry(geometry, proj4(candidate.proj, WGS84), log);
      if (isValidTransformedGeometry(result)) {
        log.log('使用坐标系:', candidate.name);
        return { geometry: result, system: candidate.name };
      }
      log.log('坐标系不适用:', candidate.name);
    } catch (err) {
      log.error('坐标系转换失败:', candidate.name, err);
    }
  }
  return { geometry: scaleCoordinatesToWGS84Range(geometry, samples), system: ASSUMED_SCALED };
}

export function autoTransformProjectedCoordinates(geometry: Geometry, log: ProjectionLog = silent): Geometry {
  return guessGeometry(geometry, log).geometry;
}

function repairGeometry(geometry: Geometry, log: ProjectionLog): Guessed {
  if (detectProjectedCoordinates(geometry)) return guessGeometry(geometry, log);
  return { geometry: mapPositions(geometry, validateCoordinate), system: ASSUMED_DEGREES };
}

export function validateGeometryCoordinates(geometry: Geometry, log: ProjectionLog = silent): Geometry {
  return repairGeometry(geometry, log).geometry;
}

// The systems assumed on the way, in the order first used.
function repairCollection(fc: FeatureCollection, log: ProjectionLog, systems: Set<string>): FeatureCollection {
  const features = fc.features.map((f) => {
    if (!f.geometry) return f;
    const { geometry, system } = repairGeometry(f.geometry, log);
    if (system) systems.add(system);
    return { ...f, geometry };
  });
  return { ...fc, features };
}

export function validateCoordinates(fc: FeatureCollection, log: ProjectionLog = silent): FeatureCollection {
  return repairCollection(fc, log, new Set());
}

// --- Dropping what cannot be drawn --------------------------------------------------

export function hasValidGeometryCoordinates(geometry: Geometry): boolean {
  return SIX.has(geometry.type) && positions(geometry).every(isValidCoordinate);
}

export function isValidFeature(f: Feature): boolean {
  return !f.geometry || hasValidGeometryCoordinates(f.geometry);
}

export function filterInvalidFeatures(fc: FeatureCollection, log: ProjectionLog = silent): FeatureCollection {
  const features = fc.features.filter(isValidFeature);
  log.log('过滤后的要素数量: ' + features.length + '/' + fc.features.length);
  return { ...fc, features };
}

// Features with a position that is no finite pair: repair would move them to [0, 0].
function dropUnusable(fc: FeatureCollection): FeatureCollection {
  const usable = (f: Feature) =>
    !f.geometry || !SIX.has(f.geometry.type) || positions(f.geometry).every((p) => isPair(p) && Number.isFinite(p[0]) && Number.isFinite(p[1]));
  return { ...fc, features: fc.features.filter(usable) };
}

// One position through the converter; null when it cannot be converted.
function converted(p: unknown, converter: Converter, log: ProjectionLog): Position | null {
  if (!Array.isArray(p) || p.length < 2) {
    log.error('坐标转换失败:', p);
    return null;
  }
  try {
    const out = converter.forward([p[0], p[1]]);
    if (!Number.isFinite(out[0]) || !Number.isFinite(out[1])) return null;
    return p.length === 2 ? [out[0], out[1]] : [out[0], out[1], ...p.slice(2)];
  } catch (err) {
    log.error('坐标转换失败:', p, err);
    return null;
  }
}

const DEPTH: Record<string, number> = { Point: 0, LineString: 1, MultiPoint: 1, Polygon: 2, MultiLineString: 2, MultiPolygon: 3 };

// The geometry's coordinates converted, in new arrays; null as soon as a position
// cannot be converted.
function convertedCoordinates(c: unknown, depth: number, converter: Converter, log: ProjectionLog): unknown {
  if (depth === 0) return converted(c, converter, log);
  if (!Array.isArray(c)) return c;
  const out = new Array(c.length);
  for (let i = 0; i < c.length; i++) {
    const inner = convertedCoordinates(c[i], depth - 1, converter, log);
    if (inner === null) return null;
    out[i] = inner;
  }
  return out;
}

function clampAll(c: unknown, depth: number): void {
  if (!Array.isArray(c)) return;
  if (depth === 0) {
    c[0] = Math.min(180, Math.max(-180, c[0] as number));
    c[1] = Math.min(90, Math.max(-90, c[1] as number));
  } else {
    for (const inner of c) clampAll(inner, depth - 1);
  }
}

// As transforming each geometry, dropping the unusable, repairing and filtering in turn
// (see validateCoordinates and filterInvalidFeatures), in one pass that makes each
// position once: the collection was copied five times over before (at 50,000 polygons,
// seconds and hundreds of megabytes). The collection given is left as it was.
function projectWith(fc: FeatureCollection, converter: Converter, log: ProjectionLog): FeatureCollection {
  const features: Feature[] = [];
  for (const f of fc.features) {
    if (!f.geometry) {
      features.push(f);
      continue;
    }
    const depth = DEPTH[f.geometry.type];
    if (depth === undefined) {
      log.log('不支持的几何类型:', f.geometry.type);
      continue;
    }
    const coordinates = convertedCoordinates((f.geometry as { coordinates: unknown }).coordinates, depth, converter, log);
    if (coordinates === null) continue;
    const geometry = { ...f.geometry, coordinates } as Geometry;
    // Still outside longitude/latitude (a .prj that does not fit the positions): guessed.
    if (detectProjectedCoordinates(geometry)) {
      const guessed = guessGeometry(geometry, log).geometry;
      if (hasValidGeometryCoordinates(guessed)) features.push({ ...f, geometry: guessed });
      continue;
    }
    clampAll(coordinates, depth);
    features.push({ ...f, geometry });
  }
  log.log('过滤后的要素数量: ' + features.length + '/' + fc.features.length);
  return { ...fc, features };
}

/** The collection in WGS84, and the systems assumed when none could be read from a .prj. */
export interface Projected {
  collection: FeatureCollection;
  assumed: string[];
}

function repairOnly(fc: FeatureCollection, log: ProjectionLog): Projected {
  const systems = new Set<string>();
  const collection = dropUnusable(repairCollection(dropUnusable(fc), log, systems));
  return { collection, assumed: [...systems] };
}

/** As `transformCoordinates`, also telling which systems were assumed (none when the .prj was read). */
export function projectCollection(fc: FeatureCollection, prj: string | null, log: ProjectionLog = silent): Projected {
  if (!prj) return repairOnly(fc, log);
  const source = prjDefinition(prj);
  if (!source) {
    log.log('无法解析坐标系定义:', prj);
    return repairOnly(fc, log);
  }
  try {
    return { collection: projectWith(fc, proj4(source, WGS84), log), assumed: [] };
  } catch (err) {
    log.error('坐标转换失败:', err);
    return { collection: filterInvalidFeatures(validateCoordinates(dropUnusable(fc), log), log), assumed: [] };
  }
}

/** The collection in WGS84 longitude/latitude, from the .prj text when there is one. */
export function transformCoordinates(fc: FeatureCollection, prj: string | null, log: ProjectionLog = silent): FeatureCollection {
  return projectCollection(fc, prj, log).collection;
}
