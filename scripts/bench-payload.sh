#!/usr/bin/env bash
# Benchmark of unpacking the payload (not a test): builds setups with
# synthetic payloads (200 MB in about 2,000 files, then 10 MB and 500 MB),
# runs each quiet install under Wine beside native `unzip -q` of the same
# archive and prints wall time, peak memory and their ratios.
#   scripts/bench-payload.sh [--pairs N] [--sizes 200,10,500]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSERINE_BUILD:-$root/build}
exec python3 "$root/tests/bench/bench_payload.py" --build "$build" "$@"
