import fs from 'node:fs';
import path from 'node:path';
import type { FeatureCollection, Geometry, Position } from 'geojson';
import proj4 from 'proj4';
import { read } from 'shapefile';
import { describe, expect, it } from 'vitest';
import { assumedSystemMessage, projectCollection, projectedCrsCandidates, scaleCoordinatesToWGS84Range, transformCoordinates, WGS84, wktToProj4 } from './projection';

const here = path.join(__dirname, 'fixtures');
const text = (name: string) => fs.readFileSync(path.join(here, name), 'utf8');
const bytes = (name: string) => new Uint8Array(fs.readFileSync(path.join(here, name)));
const tm = (lon: number, x: number, ending = ' +ellps=GRS80 +units=m +no_defs') => `+proj=tmerc +lat_0=0 +lon_0=${lon} +k=1 +x_0=${x} +y_0=0${ending}`;
const KRASS = ' +ellps=krass +towgs84=15.8,-154.4,-82.3,0,0,0,0 +units=m +no_defs';
const IAU76 = ' +ellps=IAU76 +towgs84=24.4,-123.8,-94.1,0,0,0,0 +units=m +no_defs';
const GEOG = 'PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]';
const WGS_GCS = `GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],${GEOG}`;
const BEIJING_OGC = 'GEOGCS["Beijing 1954",DATUM["Beijing_1954",SPHEROID["Krassowsky 1940",6378245,298.3],TOWGS84[15.8,-154.4,-82.3,0,0,0,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]';
const XIAN_OGC = 'GEOGCS["Xian 1980",DATUM["Xian_1980",SPHEROID["IAG 1975",6378140,298.257],TOWGS84[24.4,-123.8,-94.1,0,0,0,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]';
const ogcParameters = (lon: number, x: number) =>
  `PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",${lon}],PARAMETER["scale_factor",1],PARAMETER["false_easting",${x}],PARAMETER["false_northing",0],UNIT["metre",1]`;

describe('wktToProj4', () => {
  const fixtures: [string, string][] = [
    ['wgs84', WGS84],
    ['utm48n', '+proj=utm +zone=48 +datum=WGS84 +units=m +no_defs'],
    ['cgcs2000-zone34', tm(102, 34500000)],
    ['cgcs2000-zone35', tm(105, 35500000)],
    ['cgcs2000-cm105', tm(105, 500000)],
    ['cgcs2000-geographic', '+proj=longlat +ellps=GRS80 +no_defs'],
    ['xian1980-zone34', tm(102, 34500000, IAU76)],
    ['xian1980-geographic', '+proj=longlat +ellps=IAU76 +towgs84=24.4,-123.8,-94.1,0,0,0,0 +no_defs'],
    ['beijing1954-zone34', tm(102, 34500000, KRASS)],
    ['beijing1954-geographic', '+proj=longlat +ellps=krass +towgs84=15.8,-154.4,-82.3,0,0,0,0 +no_defs'],
  ];
  it.each(fixtures)('%s.prj', (name, proj) => expect(wktToProj4(text(name + '.prj'))).toBe(proj));

  const variants: [string, string, string | null][] = [
    [
      'WGS84 Transverse Mercator without a zone name, CM 105, false northing 10000000',
      `PROJCS["WGS_1984_Transverse_Mercator",${WGS_GCS},PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",10000000.0],PARAMETER["Central_Meridian",105.0],PARAMETER["Scale_Factor",0.9996],UNIT["Meter",1.0]]`,
      '+proj=utm +zone=48 +datum=WGS84 +units=m +no_defs +south',
    ],
    ['a southern UTM zone name in lower case', `PROJCS["WGS_1984_UTM_zone_50s",${WGS_GCS},PROJECTION["Transverse_Mercator"]]`, '+proj=utm +zone=50 +datum=WGS84 +units=m +no_defs +south'],
    [
      'CGCS2000 with a blank after each comma: the zone in the name, the other defaults',
      'PROJCS["CGCS2000_3_Degree_GK_Zone_34",GEOGCS["GCS_China_Geodetic_Coordinate_System_2000"],PROJECTION["Gauss_Kruger"],PARAMETER["False_Easting", 34500000.0],PARAMETER["Central_Meridian", 102.0]]',
      tm(105, 34500000),
    ],
    [
      'CGCS2000 with a blank after each comma and no zone in the name',
      'PROJCS["CGCS2000_3_Degree_GK_CM_102E",GEOGCS["GCS_China_Geodetic_Coordinate_System_2000"],PROJECTION["Gauss_Kruger"],PARAMETER["False_Easting", 500000.0],PARAMETER["Central_Meridian", 102.0]]',
      tm(105, 500000),
    ],
    ['a negative parameter falls back to the default', 'PROJCS["CGCS2000_3_Degree_GK_CM_105E",GEOGCS["CGCS2000"],PROJECTION["Gauss_Kruger"],PARAMETER["False_Northing",-100.0]]', tm(105, 500000)],
    [
      'OGC WKT1 with lower-case parameter names',
      `PROJCS["CGCS2000 / 3-degree Gauss-Kruger zone 35",GEOGCS["China Geodetic Coordinate System 2000",DATUM["China_2000",SPHEROID["CGCS2000",6378137,298.257222101]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],${ogcParameters(105, 35500000)}]`,
      tm(105, 35500000),
    ],
    ['Beijing 1954 with a TOWGS84 clause is not WGS84', BEIJING_OGC, '+proj=longlat +ellps=krass +towgs84=15.8,-154.4,-82.3,0,0,0,0 +no_defs'],
    ['Beijing 1954 Gauss-Kruger with a TOWGS84 clause', `PROJCS["Beijing 1954 / 3-degree Gauss-Kruger zone 35",${BEIJING_OGC},${ogcParameters(105, 35500000)}]`, tm(105, 35500000, KRASS)],
    ['Xian 1980 with a TOWGS84 clause is not WGS84', XIAN_OGC, '+proj=longlat +ellps=IAU76 +towgs84=24.4,-123.8,-94.1,0,0,0,0 +no_defs'],
    // Xi'an 1980 reads its parameters case exact: the lower-case ones fall back.
    ['Xian 1980 Gauss-Kruger with a TOWGS84 clause', `PROJCS["Xian 1980 / 3-degree Gauss-Kruger zone 35",${XIAN_OGC},${ogcParameters(104, 35500000)}]`, tm(105, 500000, IAU76)],
    ['Web Mercator reads as WGS84 degrees', `PROJCS["WGS_1984_Web_Mercator_Auxiliary_Sphere",${WGS_GCS},PROJECTION["Mercator_Auxiliary_Sphere"]]`, WGS84],
    ['an unknown system', 'PROJCS["NAD83 / UTM zone 10N",GEOGCS["NAD83"],PROJECTION["Transverse_Mercator"]]', null],
  ];
  it.each(variants)('%s', (_name, wkt, proj) => expect(wktToProj4(wkt)).toBe(proj));
});

const positionsOf = (fc: FeatureCollection) => fc.features.flatMap((f) => (f.geometry as Extract<Geometry, { coordinates: unknown }>).coordinates.flat(3) as number[]);
async function imported(name: string, prj: boolean) {
  const source = await read(bytes(name + '.shp'), bytes(name + '.dbf'), { encoding: 'GBK' });
  return transformCoordinates(source, prj ? text(name + '.prj') : null);
}
function expectClose(actual: number[], expected: number[], tolerance = 1e-6) {
  expect(actual.length).toBe(expected.length);
  const worst = Math.max(...actual.map((v, i) => Math.abs(v - expected[i])));
  expect(worst).toBeLessThan(tolerance);
}

interface TableEntry {
  name: string;
  form: 'esri' | 'ogc' | 'none';
  epsg: number;
  prj: string | null;
  positions: { xy: [number, number]; wgs84: [number, number] }[];
}
// Written by fixtures/make-projection-table.sh: GDAL's own reading of each position.
const table = JSON.parse(text('projection-table.json')) as TableEntry[];

describe('projectCollection against GDAL', () => {
  const ring = (e: TableEntry): FeatureCollection => ({
    type: 'FeatureCollection',
    features: [{ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[...e.positions.map((p) => p.xy), e.positions[0].xy]] } }],
  });
  it.each(table.map((e) => [e.form + ': ' + e.name, e] as const))('%s lands within 1e-6° of GDAL', (_name, e) => {
    const { collection, assumed } = projectCollection(ring(e), e.prj);
    const expected = [...e.positions.map((p) => p.wgs84), e.positions[0].wgs84].flat();
    expectClose(positionsOf(collection), expected);
    if (e.prj !== null) expect(assumed).toEqual([]);
    // Without a .prj the zone named by the eastings' leading digits is assumed and said.
    else expect(assumed).toEqual([`CGCS2000 3度带第${Math.floor(e.positions[0].xy[0] / 1e6)}带（中央经线${3 * Math.floor(e.positions[0].xy[0] / 1e6)}°）`]);
  });

  it.each([
    ['no .prj, degrees', null, [[104.5, 26.5], [104.51, 26.5], [104.51, 26.51]], '未找到投影文件，已按 WGS84 经纬度 导入，请核对位置'],
    ['an unreadable .prj, zone-35 eastings', 'LOCAL_CS["site"]', table.at(-2)!.positions.map((p) => p.xy), '投影文件无法识别，已按 CGCS2000 3度带第35带（中央经线105°） 导入，请核对位置'],
    ['no .prj, eastings without a prefix', null, [[450_000, 2_930_000], [450_400, 2_930_000], [450_400, 2_930_400]], '未找到投影文件，已按 UTM Zone 47N (EPSG:32647) 导入，请核对位置'],
  ])('%s: the user is told what was assumed', (_name, prj, corners, message) => {
    const fc: FeatureCollection = { type: 'FeatureCollection', features: [{ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[...corners, corners[0]]] } }] };
    expect(assumedSystemMessage(prj !== null, projectCollection(fc, prj).assumed)).toBe(message);
  });
});

describe('transformCoordinates', () => {
  it.each([
    'wgs84',
    'utm48n',
    'cgcs2000-zone34',
    'cgcs2000-zone35',
    'cgcs2000-cm105',
    'cgcs2000-geographic',
    'xian1980-zone34',
    'xian1980-geographic',
    'beijing1954-zone34',
    'beijing1954-geographic',
    'gbk',
  ])('%s lands within 1e-6° of GDAL', async (name) => {
    const oracle = JSON.parse(text(name + '.wgs84.geojson')) as FeatureCollection;
    expectClose(positionsOf(await imported(name, true)), positionsOf(oracle));
  });

  it('without a .prj, degrees are kept as they are', async () => {
    const oracle = JSON.parse(text('noprj-degrees.wgs84.geojson')) as FeatureCollection;
    const fc = await imported('noprj-degrees', false);
    expect(fc.features).toHaveLength(3);
    expectClose(positionsOf(fc), positionsOf(oracle), 1e-12);
  });

  // Eastings without a zone prefix: the first candidate whose result is in range.
  it.each([['noprj-cm105', projectedCrsCandidates[3].proj]])('without a .prj, %s is read with the first candidate whose result is in range', async (name, proj) => {
    const source = await read(bytes(name + '.shp'), bytes(name + '.dbf'));
    const convert = proj4(proj, WGS84);
    const expected = positionsOf({ ...source, features: source.features.map((f) => ({ ...f, geometry: mapAll(f.geometry, (p) => convert.forward(p)) })) });
    expectClose(positionsOf(transformCoordinates(source, null)), expected);
  });

  const square = (c: Position[]): Geometry => ({ type: 'Polygon', coordinates: [c] });
  const collection = (...geometries: Geometry[]): FeatureCollection => ({
    type: 'FeatureCollection',
    features: geometries.map((geometry, i) => ({ type: 'Feature', properties: { i }, geometry })),
  });
  const zone35 = square([
    [35_440_000, 2_930_000],
    [35_440_400, 2_930_000],
    [35_440_400, 2_930_400],
    [35_440_000, 2_930_000],
  ]);

  it('drops a feature whose coordinate cannot be converted instead of drawing it at [0, 0]', () => {
    const broken = square([
      [35_440_000, 2_930_000],
      [Infinity, 2_930_000],
      [35_440_400, 2_930_400],
      [35_440_000, 2_930_000],
    ]);
    const fc = transformCoordinates(collection(zone35, broken), text('cgcs2000-zone35.prj'));
    expect(fc.features.map((f) => f.properties!.i)).toEqual([0]);
    const without = transformCoordinates(collection({ type: 'Point', coordinates: [NaN, 20] }, { type: 'Point', coordinates: [104, 26] }), null);
    expect(without.features.map((f) => f.geometry)).toEqual([{ type: 'Point', coordinates: [104, 26] }]);
  });

  it('with a .prj, keeps a feature without geometry and drops one of a type it cannot draw', () => {
    const fc: FeatureCollection = {
      type: 'FeatureCollection',
      features: [
        { type: 'Feature', properties: { i: 0 }, geometry: null as unknown as Geometry },
        { type: 'Feature', properties: { i: 1 }, geometry: { type: 'GeometryCollection', geometries: [zone35] } },
        { type: 'Feature', properties: { i: 2 }, geometry: zone35 },
      ],
    };
    const before = JSON.stringify(fc);
    expect(transformCoordinates(fc, text('cgcs2000-zone35.prj')).features.map((f) => f.properties!.i)).toEqual([0, 2]);
    // The collection given is left as it was.
    expect(JSON.stringify(fc)).toBe(before);
  });

  it('an unrecognised .prj repairs and drops nothing', () => {
    const fc = transformCoordinates(collection({ type: 'Point', coordinates: [104, 26, 1500] }), 'LOCAL_CS["site"]');
    expect(fc.features[0].geometry).toEqual({ type: 'Point', coordinates: [104, 26, 1500] });
  });

  it('scales a single projected point that no system takes without dividing by zero', () => {
    const point: Geometry = { type: 'Point', coordinates: [9e12, 9e12] };
    const fc = transformCoordinates(collection(point), null);
    const [x, y] = (fc.features[0].geometry as { coordinates: number[] }).coordinates;
    expect([Number.isFinite(x), Number.isFinite(y)]).toEqual([true, true]);
    expect(scaleCoordinatesToWGS84Range({ type: 'LineString', coordinates: [[34_100_000, 2_100_000], [34_300_000, 2_200_000]] }, [[34_100_000, 2_100_000], [34_300_000, 2_200_000]])).toEqual({
      type: 'LineString',
      coordinates: [[100.5, 21], [101.5, 22]],
    });
  });
});

function mapAll(g: Geometry, fn: (p: number[]) => number[]): Geometry {
  if (!('coordinates' in g)) return g;
  const walk = (c: unknown): unknown => (typeof (c as unknown[])[0] === 'number' ? fn(c as number[]) : (c as unknown[]).map(walk));
  return { ...g, coordinates: walk(g.coordinates) } as Geometry;
}
