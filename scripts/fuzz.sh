#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets of fuzz/ with clang, in a configure of their own,
# and runs each for a bounded time from its seed corpus (fuzz/corpus/<name
# without "Fuzz">). New inputs go to a scratch folder, not into the seeds; an
# input that breaks a property is kept in <build>/fuzz-findings/<target>/.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
build=${LINTREL_FUZZ_BUILD_DIR:-build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLINTREL_FUZZ=ON -DLINTREL_GUI=OFF -DLINTREL_TESTS=OFF -DLINTREL_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz/*Fuzz; do targets+=("$(basename "$t")"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/fuzz-findings"
rm -rf "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
for name in "${targets[@]}"; do
  stem=${name%Fuzz}
  mkdir -p "$work/$name/new" "$work/$name/artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$work/$name/artifacts/")
  [ -f "fuzz/$stem.dict" ] && args+=(-dict="fuzz/$stem.dict")
  corpora=("$work/$name/new")
  [ -d "fuzz/corpus/$stem" ] && corpora+=("fuzz/corpus/$stem")

  status=0
  # The outer bound catches a target that hangs outside libFuzzer's own timer.
  timeout --kill-after=10 $((seconds + 120)) "$build/fuzz/$name" "${args[@]}" "${corpora[@]}" \
    > "$work/$name/log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -1)
  found=$(find "$work/$name/artifacts" -type f | wc -l)
  echo "$name: ${runs:-?} executions in ${seconds} s, $found finding(s), exit $status"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    mkdir -p "$findings/$name"
    cp -r "$work/$name/artifacts/." "$findings/$name/" 2>/dev/null || true
    cp "$work/$name/log" "$findings/$name/log"
    tail -n 40 "$work/$name/log" >&2
  fi
done
exit $failed
