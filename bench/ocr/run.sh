#!/usr/bin/env bash
# id_card_ocr of libmorvek on 100 generated card photographs (or COUNT): cards read
# exactly, wrong answers reported as success, median and 95th-percentile time per card
# on one thread, the CPU time a card costs its thread (which the load of a shared
# machine leaves alone), and the throughput of 8 threads. Printed beside the figures of
# the path that read the name with the system's two models (previous.txt) and of the
# one before it, which first located and straightened the card (today.txt; set
# BEFORE=path/to/an/older/libmorvek.so to measure one again).
# Usage: bench/ocr/run.sh [COUNT]   (LIB=path/to/libmorvek.so, default out/bin)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
lib="${LIB:-$root/out/bin/libmorvek.so}"
[ -f "$lib" ] || { echo "build libmorvek first (cmake --build out/build --target morvek)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
c++ -std=c++20 -O2 -o "$tmp/driver" -I"$root/morvek/src" -I"$root/morvek/tests" "$here/driver.cpp" \
  "$root/morvek/tests/id_card_maker.cpp" "$root/morvek/src/common/base64.cpp" \
  $(pkg-config --cflags --libs cairo lept) -ldl -pthread
export MORVEK_LOG=/dev/null
printf 'now:    '; "$tmp/driver" "$lib" "${1:-100}"
printf 'previous: '; cat "$here/previous.txt"
if [ -n "${BEFORE:-}" ]; then printf 'before: '; "$tmp/driver" "$BEFORE" "${1:-100}"
else printf 'before: '; cat "$here/today.txt"; fi
