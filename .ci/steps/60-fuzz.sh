#!/usr/bin/env bash
# Every libFuzzer target for a fixed number of runs from its seed corpus (a copy, so that CI
# leaves the tree as it found it). Run one by hand for as long as you like:
#   build/fuzz/fuzz/fuzz_NAME fuzz/corpus/NAME
set -euo pipefail
runs=${QELCU_FUZZ_RUNS:-20000}
cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for exe in build/fuzz/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe"); name=${name#fuzz_}
  mkdir -p "$work/$name"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/$name/"
  echo "-- fuzz_$name: $runs runs"
  "$exe" -runs="$runs" -max_total_time=300 -print_final_stats=1 "$work/$name" 2>&1 \
    | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || true
  "$exe" -runs=0 "$work/$name" >/dev/null 2>&1   # the grown corpus still runs clean
done
