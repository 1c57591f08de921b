#!/usr/bin/env bash
# Writes OUT.shp (.shx .dbf .prj): 250 x 200 cells of 40 m in CGCS2000 GK CM 102E
# (EPSG:4543), each a 16-sided polygon with a little jitter, GBK attributes in the
# fields the survey import reads (dlbm, dlmc, lin_ban, xiao_ban, qi_yuan, you_shi_sz,
# lin_zhong). Usage: make_cells_shp.sh OUT [ROWS] (a path without extension; ROWS rows
# of 250 cells, 200 by default).
set -euo pipefail
out="$1"
rows="${2:-200}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
awk -v rows="$rows" 'BEGIN {
  srand(7); print "WKT,dlbm,dlmc,lin_ban,xiao_ban,qi_yuan,you_shi_sz,lin_zhong"; n = 0
  split("0301 0305 0307 0101", code, " "); split("乔木林地 灌木林地 其他林地 水田", name, " ")
  split("天然 人工", origin, " "); split("云南松 桉树 华山松", species, " ")
  for (j = 0; j < rows; j++) for (i = 0; i < 250; i++) {
    cx = 500000 + i * 40 + 20; cy = 2770000 + j * 40 + 20; w = "POLYGON(("
    for (k = 0; k < 16; k++) {
      a = -k * 2 * 3.14159265358979 / 16; r = 17 + rand() * 2
      x = cx + r * cos(a); y = cy + r * sin(a)
      if (k == 0) { x0 = x; y0 = y }
      w = w sprintf("%.3f %.3f,", x, y)
    }
    w = w sprintf("%.3f %.3f))", x0, y0); n++; c = n % 4 + 1
    printf "\"%s\",%s,%s,林班%03d,小班%05d,%s,%s,用材林\n", w, code[c], name[c], j, n, origin[n % 2 + 1], species[n % 3 + 1]
  } }' > "$tmp/cells.csv"
printf '"String","String","String","String","String","String","String","String"\n' > "$tmp/cells.csvt"
ogr2ogr -f "ESRI Shapefile" -a_srs EPSG:4543 -lco ENCODING=CP936 -lco RESIZE=YES -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO \
  "$out.shp" "$tmp/cells.csv"
rm -f "$out.cpg"
