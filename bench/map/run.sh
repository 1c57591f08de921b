#!/usr/bin/env bash
# Layer-making map: time to the first full render of the section, and tiles filed
# per second by the offline cache while panning, with the tile service at 0 ms and
# at 100 ms latency.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/map/map.mjs "$@"
