#!/usr/bin/env bash
# clip_shp and read_shp of libmorvek against GDAL's own ogr2ogr on the same generated
# 50,000-polygon shapefile (CGCS2000 GK CM 102E, GBK attributes, 17 vertices each).
# Usage: bench/morvek-shp/run.sh [path/to/libmorvek.so]   (default: out/bin/libmorvek.so)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
lib="${1:-$root/out/bin/libmorvek.so}"
[ -f "$lib" ] || { echo "build libmorvek first (cmake --build out/build --target morvek)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cc -O2 -o "$tmp/driver" "$(dirname "$0")/driver.c" -ldl

# 250 x 200 cells of 40 m, each a 16-sided polygon with a little jitter.
"$root/bench/lib/make_cells_shp.sh" "$tmp/cells"
echo "shapefile: $(ogrinfo -so -al "$tmp/cells.shp" | grep -o 'Feature Count: [0-9]*'), $(du -k "$tmp/cells.shp" | cut -f1) KB .shp"

# A clip polygon over roughly a quarter of the area, crossing many cells.
clip_wkt="POLYGON((502000 2771500,507000 2772000,508000 2776000,503500 2777500,501500 2775000,502000 2771500))"
printf 'ID,WKT\n1,"%s"\n' "$clip_wkt" > "$tmp/clip.csv"
ogr2ogr -f GeoJSON -s_srs EPSG:4543 -t_srs EPSG:4326 -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO \
  -lco COORDINATE_PRECISION=12 "$tmp/clip.geojson" "$tmp/clip.csv"

now() { date +%s.%N; }
timed() { local t0 t1; t0=$(now); "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; return 1; }; t1=$(now); echo "$t1 - $t0" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

# Best of three runs of each, same process shape: load, read, write a file.
best() { local b=""; for _ in 1 2 3; do t=$("$@"); if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi; done; echo "$b"; }

ours_clip=$(best timed "$tmp/driver" "$lib" clip "$tmp/cells.shp" "$tmp/ours_clip.json" "$tmp/clip.geojson")
gdal_clip_run() { rm -f "$tmp/gdal_clip.json"; ogr2ogr -f GeoJSON -t_srs EPSG:4326 -clipsrc "$clip_wkt" "$tmp/gdal_clip.json" "$tmp/cells.shp"; }
gdal_read_run() { rm -f "$tmp/gdal_read.json"; ogr2ogr -f GeoJSON -t_srs EPSG:4326 "$tmp/gdal_read.json" "$tmp/cells.shp"; }
gdal_clip=$(best timed gdal_clip_run)
ours_read=$(best timed "$tmp/driver" "$lib" read "$tmp/cells.shp" "$tmp/ours_read.json")
gdal_read=$(best timed gdal_read_run)

count() { grep -o '"type":\s*"Feature"' "$1" | wc -l; }
count2() { grep -o '"type": "Feature"' "$1" | wc -l; }
printf '%-10s %12s %12s %8s %10s %10s\n' "job" "morvek (s)" "ogr2ogr (s)" "ratio" "features" "(ogr2ogr)"
printf '%-10s %12s %12s %8s %10s %10s\n' "clip_shp" "$ours_clip" "$gdal_clip" "$(ratio "$ours_clip" "$gdal_clip")" \
  "$(count "$tmp/ours_clip.json")" "$(count2 "$tmp/gdal_clip.json")"
printf '%-10s %12s %12s %8s %10s %10s\n' "read_shp" "$ours_read" "$gdal_read" "$(ratio "$ours_read" "$gdal_read")" \
  "$(count "$tmp/ours_read.json")" "$(count2 "$tmp/gdal_read.json")"
echo "ratio = morvek / ogr2ogr (target <= 1.5); each figure the best of 3 whole-process runs"
