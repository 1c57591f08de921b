#!/usr/bin/env bash
# Runs every benchmark (bench/<topic>/run.sh) and prints its figures.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=0
for b in "$here"/*/run.sh; do
  [ -f "$b" ] || continue
  echo "== $(basename "$(dirname "$b")")"
  bash "$b" || { echo "(failed)"; status=1; }
done
exit $status
