#!/usr/bin/env bash
# Every libFuzzer harness of libmorvek (AddressSanitizer on; each input under a 2 GB and
# a FUZZ_TIMEOUT s limit, 10) for FUZZ_SECONDS each (600), from its seed corpus; prints
# executions and faults (crashes, leaks, time-outs, out-of-memory) per harness. Faulting
# and slow inputs are kept under out/fuzz/runs/<harness>/artifacts. The time limit is
# wall-clock time: on a machine busy with other work, raise it.
# Usage: bench/morvek-fuzz/run.sh [harness...]   (geojson entries shapefile recognition)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${FUZZ_SECONDS:-600}"
build="$root/out/fuzz"
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(geojson entries shapefile recognition)
command -v clang++ >/dev/null || { echo "clang++ is needed (setup/apt-packages.txt: clang, libclang-rt-14-dev)" >&2; exit 2; }

mkdir -p "$build"
cmake -S "$root/morvek/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > "$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "${JOBS:-3}" --target morvek_fuzz > "$build/build.log" 2>&1 \
  || { tail -n 40 "$build/build.log"; exit 1; }

printf '%-12s %12s %8s  %s\n' harness executions faults "(${seconds} s each)"
status=0
for h in "${harnesses[@]}"; do
  run="$build/runs/$h"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  cp "$root/morvek/fuzz/corpus/$h/"* "$run/corpus/"
  seeds=()
  [ "$h" = recognition ] && seeds=("$root/morvek/fixtures/idcard")
  # The seeds name fixtures relative to the repository root.
  (cd "$root" && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$build/fuzz_$h" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout="${FUZZ_TIMEOUT:-10}" \
    -artifact_prefix="$run/artifacts/" "$run/corpus" "${seeds[@]}" > "$run/log" 2>&1) || true
  execs=$(grep -Eo '^#[0-9]+' "$run/log" | tail -1 | tr -d '#')
  faults=$(find "$run/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-12s %12s %8s\n' "$h" "${execs:-0}" "$faults"
  [ "$faults" -eq 0 ] || status=1
done
exit $status
