#!/usr/bin/env bash
# Configures and builds the setup, its stand-ins and its tests into build/.
# Extra arguments go to CMake, e.g. -DTESSERINE_PAYLOAD_DIR=/path/to/payload.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSERINE_BUILD:-$root/build}

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "$@" >/dev/null
cmake --build "$build"
echo "Built $build/TesserineSetup.exe"
