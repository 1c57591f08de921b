#!/usr/bin/env bash
# The stand-in services under load: clients signing in, listing the roster and
# replicating, beside slow clients; prints requests per second and latencies.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/services/load.mjs "$@"
