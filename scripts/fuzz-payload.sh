#!/usr/bin/env bash
# Fuzzes the payload's ZIP reader and manifest decoder: builds each target
# natively with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# replays the kept regression inputs once, then fuzzes for a bounded time.
#
#   scripts/fuzz-payload.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGETs: zip_reader, manifest (default both).
# A crash leaves its input in <build>/fuzz/artifacts/; copy it into
# tests/fuzz/regressions/<target>/ so every later run replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSERINE_BUILD:-$root/build}
out=$build/fuzz
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(zip_reader manifest)

cxx=${TESSERINE_FUZZ_CXX:-clang++}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root")
sources=("$root/setup/payload/zip_reader.cpp" "$root/setup/payload/manifest.cpp"
         "$root/setup/core/text.cpp" "$root/setup/core/errors.cpp")
mkdir -p "$out/artifacts"

for target in "${targets[@]}"; do
  exe=$out/$target
  "$cxx" "${flags[@]}" "$root/tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" -lz -o "$exe"

  mapfile -t kept < <(find "$root/tests/fuzz/regressions/$target" -type f ! -name '.*' | sort)
  if ((${#kept[@]})); then
    echo "== $target: replaying ${#kept[@]} regression input(s)"
    "$exe" -runs=1 "${kept[@]}" 2>&1 | tail -n 3
  fi

  echo "== $target: fuzzing for $seconds s"
  mkdir -p "$out/corpus/$target"
  rm -f "$out/artifacts/$target-"*
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$out/artifacts/$target-" -print_final_stats=1 \
    "$out/corpus/$target" "$root/tests/fuzz/corpus/$target" 2>&1 |
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' || true
  # The pipeline above hides libFuzzer's exit code; a crash leaves an artifact.
  if compgen -G "$out/artifacts/$target-*" >/dev/null; then
    echo "== $target: crashing input(s) in $out/artifacts/" >&2
    exit 1
  fi
done
