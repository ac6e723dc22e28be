#!/usr/bin/env bash
# Measures reading and writing an 8 MiB API body: quendaline's JSONValue
# beside simdjson's bare DOM parse (Google Benchmark) and `jq -cS .` (what a
# user would pick instead), all on the same file in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target JSONBenchmark >/dev/null

body=build/bench/api-records.json
python3 bench/make_api_records.py $((8 * 1024 * 1024 - 4096)) > "$body"
echo "body: $(stat -c %s "$body") bytes"

QUENDALINE_BENCH_BODY="$body" build/bench/JSONBenchmark --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true

# jq: the median of repeated whole runs, with its peak resident memory.
runs=()
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  jq -cS . "$body" > /dev/null
  runs+=($((($(date +%s%N) - start) / 1000000)))
done
sorted=$(printf '%s\n' "${runs[@]}" | sort -n | tr '\n' ' ')
echo "jq -cS . runs (ms): $sorted (median $(printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p))"
/usr/bin/time -f "jq peak RSS: %M KiB" jq -cS . "$body" > /dev/null
