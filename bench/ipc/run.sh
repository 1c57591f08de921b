#!/usr/bin/env bash
# Page -> shell -> page round trips of the real program under Xvfb, and the serving
# time of the largest embedded file. Prints figures; asserts nothing.
# Needs the automation build: make build (or cmake --build out/build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/bench.mjs" "$@"
