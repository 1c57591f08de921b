#!/usr/bin/env bash
# Unpacks a gzipped Tesseract model and keeps only what the LSTM recogniser reads:
# the standard models also carry the legacy engine's 40 MB of tables, which every
# recogniser would otherwise load into memory, one per thread.
# Usage: unpack.sh MODEL.traineddata.gz OUT.traineddata
set -euo pipefail
in=$1 out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gzip -dc "$in" > "$tmp/full.traineddata"
# The parts the model has (older models carry their character set inside the network).
parts=()
for part in $(combine_tessdata -d "$tmp/full.traineddata" 2>&1 | sed -n 's/^[0-9]*:\([a-z-]*\):size=.*/\1/p'); do
  case $part in lstm* | config | version) parts+=("$tmp/m.$part") ;; esac
done
combine_tessdata -e "$tmp/full.traineddata" "${parts[@]}" > "$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
[ -s "$tmp/m.lstm" ] || { echo "$in holds no LSTM model" >&2; exit 1; }
combine_tessdata "$tmp/m." > "$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
mv "$tmp/m.traineddata" "$out"
