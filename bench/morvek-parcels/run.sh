#!/usr/bin/env bash
# check_and_fix_blank and check_and_fix_overlapped of libmorvek on survey layers of 500,
# 2,000 and 10,000 parcels (or the counts given); prints seconds per call and the growth
# against n log n. Target: 2,000 parcels within 1 s, growth no worse than n log n.
# Usage: bench/morvek-parcels/run.sh [N...]   (LIB=path/to/libmorvek.so, default out/bin)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
lib="${LIB:-$root/out/bin/libmorvek.so}"
[ -f "$lib" ] || { echo "build libmorvek first (cmake --build out/build --target morvek)" >&2; exit 2; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cc -O2 -o "$tmp/driver" "$(dirname "$0")/driver.c" -ldl -lm
MORVEK_LOG=/dev/null "$tmp/driver" "$lib" "$@"
