#!/usr/bin/env bash
# Time to the sign-in page, and from signing in to a project list of N projects.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/road/road.mjs "$@"
