#!/usr/bin/env bash
# id_card_ocr of libmorvek on generated card photographs (COUNT of them, seeds from
# FIRST_SEED): cards read exactly, wrong answers reported as success, median and
# 95th-percentile time per card on one thread, the CPU time a card costs its thread
# (which the load of a shared machine leaves alone), and the throughput of 8 threads.
# The photographs are scans turned up to 10°, photos on a desk or in a hand turned up
# to 10° and leaning up to 10° from the camera, under uneven light, blurred or noisy
# (morvek/tests/id_card_maker.cpp). The default seeds 1001 to 1100 were not used to
# tune the recogniser; nor were 2001-2300, 3001-3300 and 4001-4500 (run.sh 300 2001). Printed beside the figures of the recogniser
# before its last change (today.txt, the same cards; set
# BEFORE=path/to/an/older/libmorvek.so to measure one again).
# Usage: bench/ocr/run.sh [COUNT] [FIRST_SEED]   (LIB=path/to/libmorvek.so, default out/bin;
#        prefix with taskset -c N for one core)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
lib="${LIB:-$root/out/bin/libmorvek.so}"
count="${1:-100}" first="${2:-1001}"
[ -f "$lib" ] || { echo "build libmorvek first (cmake --build out/build --target morvek)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
c++ -std=c++20 -O2 -o "$tmp/driver" -I"$root/morvek/src" -I"$root/morvek/tests" "$here/driver.cpp" \
  "$root/morvek/tests/id_card_maker.cpp" "$root/morvek/src/common/base64.cpp" \
  $(pkg-config --cflags --libs cairo lept) -ldl -pthread
export MORVEK_LOG=/dev/null
printf 'now:    '; "$tmp/driver" "$lib" "$count" "$first"
if [ -n "${BEFORE:-}" ]; then printf 'before: '; "$tmp/driver" "$BEFORE" "$count" "$first"
else printf 'before: '; cat "$here/today.txt"; fi
