#!/usr/bin/env bash
# Builds the small shapefiles the morvek tests read (committed under fixtures/shp).
# Needs GDAL's command-line tools (ogr2ogr). Run from anywhere; rewrites the folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/fixtures/shp"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out"
mkdir -p "$out"

# Sub-compartments in CGCS2000 / 3-degree Gauss-Kruger CM 102E (EPSG:4543), 100 m squares
# near 102°E 25°N; D has a 40 m hole; E is a self-intersecting bow-tie.
cat > "$tmp/parcels.geojson" <<'JSON'
{"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"XBH":1,"DL":"乔木林地","XIAN":"禄劝彝族苗族自治县","MJ":1.0},
 "geometry":{"type":"Polygon","coordinates":[[[500000,2770000],[500100,2770000],[500100,2770100],[500000,2770100],[500000,2770000]]]}},
{"type":"Feature","properties":{"XBH":2,"DL":"灌木林地","XIAN":"禄劝彝族苗族自治县","MJ":1.0},
 "geometry":{"type":"Polygon","coordinates":[[[500100,2770000],[500200,2770000],[500200,2770100],[500100,2770100],[500100,2770000]]]}},
{"type":"Feature","properties":{"XBH":3,"DL":"宜林地","XIAN":"禄劝彝族苗族自治县","MJ":1.0},
 "geometry":{"type":"Polygon","coordinates":[[[500000,2770100],[500100,2770100],[500100,2770200],[500000,2770200],[500000,2770100]]]}},
{"type":"Feature","properties":{"XBH":4,"DL":"其他林地","XIAN":"禄劝彝族苗族自治县","MJ":0.84},
 "geometry":{"type":"Polygon","coordinates":[[[500100,2770100],[500200,2770100],[500200,2770200],[500100,2770200],[500100,2770100]],
   [[500130,2770130],[500130,2770170],[500170,2770170],[500170,2770130],[500130,2770130]]]}},
{"type":"Feature","properties":{"XBH":5,"DL":"无效图斑","XIAN":"禄劝彝族苗族自治县","MJ":0.5},
 "geometry":{"type":"Polygon","coordinates":[[[500300,2770000],[500400,2770100],[500400,2770000],[500300,2770100],[500300,2770000]]]}}
]}
JSON

# A second survey that overlaps the first by 50 m on the east (for merging).
cat > "$tmp/second.geojson" <<'JSON'
{"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"XBH":21,"DL":"竹林地"},
 "geometry":{"type":"Polygon","coordinates":[[[500150,2770000],[500250,2770000],[500250,2770200],[500150,2770200],[500150,2770000]]]}}
]}
JSON

# A line layer in WGS84 without .prj (longitude/latitude is assumed from its extent).
cat > "$tmp/roads.geojson" <<'JSON'
{"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"NAME":"road"},
 "geometry":{"type":"LineString","coordinates":[[102.0,25.0],[102.001,25.001]]}}
]}
JSON

gbk() { ogr2ogr -f "ESRI Shapefile" -lco ENCODING=CP936 "$@"; }

gbk -a_srs EPSG:4543 "$out/parcels_gbk.shp" "$tmp/parcels.geojson"
printf 'GBK\n' > "$out/parcels_gbk.cpg"

# The same GBK attributes with no .cpg and the .dbf's language byte cleared, as many
# forestry tools write them: the reader has to recognise the encoding itself.
gbk -a_srs EPSG:4543 "$out/parcels_nocpg.shp" "$tmp/parcels.geojson"
rm -f "$out/parcels_nocpg.cpg"
printf '\x00' | dd of="$out/parcels_nocpg.dbf" bs=1 seek=29 conv=notrunc status=none

# Projected coordinates and no .prj: the coordinate system is unknown.
gbk "$out/noprj.shp" "$tmp/parcels.geojson"
rm -f "$out/noprj.prj"

gbk -a_srs EPSG:4543 "$out/second.shp" "$tmp/second.geojson"
ogr2ogr -f "ESRI Shapefile" -lco ENCODING=UTF-8 "$out/roads.shp" "$tmp/roads.geojson"
rm -f "$out/roads.prj"

# The clip polygon of the tests: x 500050..500150, y 2770050..2770150 in WGS84.
cat > "$tmp/clip.geojson" <<'JSON'
{"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},
 "geometry":{"type":"Polygon","coordinates":[[[500050,2770050],[500150,2770050],[500150,2770150],[500050,2770150],[500050,2770050]]]}}
]}
JSON
ogr2ogr -f GeoJSON -s_srs EPSG:4543 -t_srs EPSG:4326 -lco COORDINATE_PRECISION=12 -lco RFC7946=YES \
  "$out/clip_center.geojson" "$tmp/clip.geojson"
ls -l "$out"
