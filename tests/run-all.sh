#!/usr/bin/env bash
# Runs every test suite that exists and prints one closing line:
# "total: N passed, N failed". Exits non-zero when anything failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
logs="$top/out/test-logs"
rm -rf "$logs"; mkdir -p "$logs"
passed=0; failed=0; broken=()

count() { # name passed failed
  passed=$((passed + $2)); failed=$((failed + $3))
  printf '%-12s %4d ok, %d not ok\n' "$1" "$2" "$3"
}

stage() { # name command...
  local name=$1; shift
  echo "== $name"
  NO_COLOR=1 FORCE_COLOR=0 "$@" > "$logs/$name.log" 2>&1
  local rc=$?
  # Counts are read from plain text: drop any colour codes a runner still wrote.
  sed -i 's/\x1b\[[0-9;]*m//g' "$logs/$name.log"
  local p=0 f=0
  case "$name" in
    native)
      p=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/$name.log" | tail -1 | awk '{print $6-$1}')
      f=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/$name.log" | tail -1 | awk '{print $1}') ;;
    types)
      [ $rc -eq 0 ] && p=1 || f=1 ;;
    web-unit)
      p=$(grep -E '^\s+Tests\s' "$logs/$name.log" | tail -1 | grep -Eo '[0-9]+ passed' | grep -Eo '[0-9]+')
      f=$(grep -E '^\s+Tests\s' "$logs/$name.log" | tail -1 | grep -Eo '[0-9]+ failed' | grep -Eo '[0-9]+') ;;
    *)
      p=$(grep -E '^# pass [0-9]+' "$logs/$name.log" | tail -1 | awk '{print $3}')
      f=$(grep -E '^# fail [0-9]+' "$logs/$name.log" | tail -1 | awk '{print $3}') ;;
  esac
  p=${p:-0}; f=${f:-0}
  if [ $rc -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  if [ $rc -ne 0 ]; then broken+=("$name"); tail -n 80 "$logs/$name.log"; fi
  count "$name" "$p" "$f"
}

# C++ unit and integration tests of the shell, the native library and the back end.
if [ -f out/build/CTestTestfile.cmake ]; then
  stage native ctest --test-dir out/build --output-on-failure -j "$(nproc)" --timeout 600
fi

# The web UI's types (TypeScript strict; a warning fails too), then its unit tests.
if [ -f svelte.config.js ]; then
  stage types bash -c 'npx svelte-kit sync && npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings'
fi
if [ -f vitest.config.ts ] || [ -f vitest.config.js ]; then
  stage web-unit npx vitest run
fi

# Node test runner: the services' own tests, then end to end in the real window. Every
# e2e file has its own display, folders and service ports (the shell hands the page the
# addresses of its settings file), so they can run side by side (E2E_CONCURRENCY). Two at
# a time by default: with three, the software-rendered map and the workspace's saves
# were seen to outlast their waits.
mapfile -t service_tests < <(ls services/*/test/*.test.mjs 2>/dev/null)
if [ ${#service_tests[@]} -gt 0 ]; then
  stage services node --test --test-concurrency=4 "${service_tests[@]}"
fi
mapfile -t e2e_tests < <(ls tests/e2e/*.test.mjs 2>/dev/null)
if [ ${#e2e_tests[@]} -gt 0 ]; then
  stage e2e node --test --test-concurrency="${E2E_CONCURRENCY:-2}" "${e2e_tests[@]}"
fi

echo "logs in out/test-logs"
# CI keeps only the last lines of this output: name each failed test and its error here.
for name in "${broken[@]}"; do
  # A multi-line error (YAML `error: |-`) is told by its first two lines.
  awk '/^[[:space:]]*not ok |^[[:space:]]*[0-9]+\/[0-9]+ Test +#[0-9]+: .*(Failed|Timeout)|FAIL / { if ($0 !~ /# SKIP/) print; next }
       /^[[:space:]]+error: \|-?$/ { block = 2; line = "error:"; next }
       /^[[:space:]]+error: / { print; next }
       block > 0 { sub(/^[[:space:]]+/, ""); line = line " " $0; if (--block == 0) print line; next }' "$logs/$name.log" \
    | head -n 12 | sed "s/^ */$name: /" | cut -c1-300
done
[ ${#broken[@]} -eq 0 ] || echo "failing suites: ${broken[*]}"
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ ${#broken[@]} -eq 0 ]
