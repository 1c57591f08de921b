#!/usr/bin/env bash
# Shapefile import: the generated 50,000-polygon GBK shapefile (bench/lib/make_cells_shp.sh)
# imported through the layer panel of the real window, from the picked files to the
# "SHP 文件导入成功" message, against `ogr2ogr -f GeoJSON -t_srs EPSG:4326` on the same files.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/shp-import/import.mjs "$@"
