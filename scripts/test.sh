#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: a bounded
# fuzzing smoke of the payload's ZIP reader and manifest decoder, then the
# unit test programs and the end-to-end tests under Wine, through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSERINE_BUILD:-$root/build}

bash "$root/scripts/bootstrap.sh"
bash "$root/scripts/build.sh" "$@"

bash "$root/scripts/fuzz-payload.sh" 60

jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
cd "$build"
ctest --output-on-failure -j "$jobs"
