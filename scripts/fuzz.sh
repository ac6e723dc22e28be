#!/usr/bin/env bash
# Configures and builds build-fuzz/ (clang-14, libFuzzer, ASan and UBSan;
# only what changed is rebuilt), then runs every fuzz target for SECONDS
# seconds (default 60), all at once, each on its own corpus under
# build-fuzz/corpus/<target>/, which starts from the target's seeds and keeps
# growing from run to run. Fails when any target finds a crash, a leak, a
# time-out or runs out of memory; the input is kept under
# build-fuzz/artifacts/<target>/ and the whole output in build-fuzz/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DQUENDALINE_BUILD_FUZZERS=ON \
  -DQUENDALINE_BUILD_TESTS=OFF -DQUENDALINE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build"

symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
if [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$symbolizer}"; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

names=()
pids=()
while IFS=$'\t' read -r name max_len seeds; do
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  IFS=: read -r -a seed_dirs <<<"$seeds"
  for dir in "${seed_dirs[@]}"; do
    if [ -d "$dir" ]; then cp -n "$dir"/* "$corpus"/ 2>/dev/null || true; fi
  done
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
           -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -f "fuzz/$name.dict" ]; then options+=(-dict="fuzz/$name.dict"); fi
  "$build/fuzz/$name" "${options[@]}" "$corpus" >"$build/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done <"$build/fuzz/fuzzers.tsv"

failed=0
passed=0
for i in "${!names[@]}"; do
  name="${names[$i]}"
  log="$build/$name.log"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    # The last status line: "#N DONE cov: C ft: F corp: INPUTS/SIZE ..."
    corpus=$(sed -n 's/.*DONE .* corp: \([0-9]*\)\/\([0-9]*[a-zA-Z]*\).*/\1 inputs, \2/p' "$log" | tail -n 1)
    echo "fuzz: $name: ${runs:-?} executions in $seconds s, corpus ${corpus:-?}"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz: $name FAILED; log: $log"
    grep -E '(==[0-9]+== ?ERROR|^SUMMARY|Test unit written|runtime error)' "$log" || tail -n 30 "$log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
