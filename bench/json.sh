#!/usr/bin/env bash
# Measures reading and writing an 8 MiB API body: quendaline's JSONValue
# beside simdjson's bare DOM parse (Google Benchmark) and `jq -cS .` (what a
# user would pick instead), all on the same file in one run, then checks the
# targets from the medians.
#
# Environment: REPETITIONS (Google Benchmark repetitions, default 5), JQ_RUNS
# (default 5), JSON_BENCHMARK (the benchmark binary, default the one built here).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target JSONBenchmark >/dev/null
repetitions=${REPETITIONS:-5}
jq_runs=${JQ_RUNS:-5}

body=build/bench/api-records.json
python3 bench/make_api_records.py $((8 * 1024 * 1024 - 4096)) > "$body"
echo "body: $(stat -c %s "$body") bytes; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Each benchmark in a process of its own, so each peak is its own (the
# allocator and the reader keep memory between benchmarks).
results=build/bench/json-results
mkdir -p "$results"
for name in DecodeAndEncodeSorted Decode EncodeSorted SimdjsonDOMParse; do
  QUENDALINE_BENCH_BODY="$body" "${JSON_BENCHMARK:-build/bench/JSONBenchmark}" \
    --benchmark_filter="^$name/" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_out="$results/$name.json" \
    --benchmark_out_format=json | grep -E "^$name"
done

# jq: repeated whole runs, with its peak resident memory.
jq_times=build/bench/jq-times.txt
: > "$jq_times"
for _ in $(seq "$jq_runs"); do
  start=$(date +%s%N)
  jq -cS . "$body" > /dev/null
  echo $((($(date +%s%N) - start) / 1000)) >> "$jq_times"
done
jq_peak=$(/usr/bin/time -f %M jq -cS . "$body" 2>&1 >/dev/null)
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$results" "$jq_times" "$jq_peak" "$(stat -c %s "$body")" <<'EOF'
import json, statistics, sys
import glob
results, jq_times, jq_peak, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
runs = [run for path in glob.glob(results + "/*.json") for run in json.load(open(path))["benchmarks"]]
def aggregate(name, kind):
    for run in runs:
        if run["run_name"].split("/")[0] == name and run.get("aggregate_name") == kind:
            return run
    raise SystemExit("missing %s %s" % (name, kind))
def ms(run):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    return run["real_time"] * scale
jq = sorted(int(line) / 1000 for line in open(jq_times))
print("\n| measurement | median ms | mean ms | stddev ms | peak above start, MiB (x body) |")
print("|---|---|---|---|---|")
for name in ["DecodeAndEncodeSorted", "Decode", "EncodeSorted", "SimdjsonDOMParse"]:
    median, mean, stddev = (aggregate(name, kind) for kind in ["median", "mean", "stddev"])
    print("| %s | %.1f | %.1f | %.1f | %.1f (%.2f) |" % (name, ms(median), ms(mean), ms(stddev),
          median["peak_MiB"], median["peak_per_body"]))
print("| jq -cS . (whole process) | %.1f | %.1f | [%.1f–%.1f] | %.1f (%.2f) |" % (
    statistics.median(jq), statistics.mean(jq), jq[0], jq[-1], jq_peak / 1024, jq_peak * 1024 / size))
both = ms(aggregate("DecodeAndEncodeSorted", "median"))
dom = ms(aggregate("SimdjsonDOMParse", "median"))
peak = aggregate("DecodeAndEncodeSorted", "median")["peak_per_body"]
repeated = aggregate("DecodeAndEncodeSorted", "median")["repeated_peak_per_body"]
print("\nDecodeAndEncodeSorted's peak is the first document's, as in a run of the program;"
      " over all its repetitions in one process: %.2f x body." % repeated)
print("\n| target | measured | limit | met |")
print("|---|---|---|---|")
for label, value, limit, met in [
        ("throughput / jq's (at least)", statistics.median(jq) / both, 10, statistics.median(jq) / both >= 10),
        ("time / bare DOM parse", both / dom, 2.5, both / dom <= 2.5),
        ("peak memory / body size (one document)", peak, 4, peak < 4)]:
    print("| %s | %.2f | %s | %s |" % (label, value, limit, "yes" if met else "**no**"))
EOF
