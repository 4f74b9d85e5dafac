#!/usr/bin/env bash
# Runs every fuzz target for a while: scripts/fuzz.sh [seconds per target, default 60]
# Builds build-fuzz with clang-19 first, then prints executions and crashes per target. New inputs
# collect in build-fuzz/corpus/<target>/, crashing ones in build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19 >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/crashes" "$build/logs"

failed=0
printf '%-16s %12s %8s\n' target executions crashes
for binary in "$build"/fuzz_*; do
  target=${binary##*/fuzz_}
  mkdir -p "$build/corpus/$target"
  log="$build/logs/$target.log"
  before=$(find "$build/crashes" -name "$target-*" | wc -l)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$target-" "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" \
      >"$log" 2>&1 || true
  after=$(find "$build/crashes" -name "$target-*" | wc -l)
  runs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
  crashes=$((after - before))
  [ "$crashes" -eq 0 ] || failed=1
  printf '%-16s %12s %8s\n' "$target" "$runs" "$crashes"
done
exit "$failed"
