#!/usr/bin/env bash
# Builds the morvek tests under ThreadSanitizer in out/tsan (never the default build) and
# runs the concurrency tests. Usage: morvek/scripts/tsan_check.sh [gtest filter]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
filter="${1:-*Threads*}"
cmake -S "$root" -B "$root/out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANT_OUT="$root/out/tsan/out" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g -O1" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$root/out/tsan" -j4 --target morvek_tests
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/morvek/tests/tsan-suppressions.txt" \
  "$root/out/tsan/morvek/morvek_tests" --gtest_filter="$filter"
