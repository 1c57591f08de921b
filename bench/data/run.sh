#!/usr/bin/env bash
# Local document store and replication figures: in node (PouchDB memory adapter; the
# stand-in back end and document database on free loopback ports), then in the real
# web view (IndexedDB; the stand-ins on free loopback ports, handed to the page by the shell),
# then the window test of many replicated projects at the bench's size (its time to
# replicate them printed as a diagnostic).
# BENCH_PROJECTS and BENCH_RECORDS change the sizes (10000 and 1000); 100000 runs too,
# for a long while.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
[ -x out/bin/quorvant-backend ] || { echo "build the back end first: cmake --build out/build -j4 --target quorvant-backend" >&2; exit 1; }
npx vite-node --config bench/data/config.ts bench/data/bench.ts
node bench/data/window.mjs
DATA_SCALE_PROJECTS="${BENCH_PROJECTS:-10000}" node --test tests/e2e/data-scale.test.mjs | grep -E '^\s*# [0-9]+ projects replicated|^# (pass|fail)'
