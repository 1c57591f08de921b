#!/usr/bin/env bash
# Page -> shell -> page round trips of the real program under Xvfb (against fetches
# of the same bytes to a loopback server), the main thread's longest stall during
# hostile calls and a 200 MB write, and the serving time of the largest embedded
# file; the text and task figures also without the page extension (the web view's
# message channel and posted bodies), in the same run. Prints figures; asserts nothing.
# Needs the automation build: make build (or cmake --build out/build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/bench.mjs" "$@"
