#!/usr/bin/env bash
# Peak resident memory (GNU time %M) of answers larger than the program may
# hold, against bench/large_bodies_server.py over HTTPS on 127.0.0.1:
#   quendaline version                              (the floor of every run)
#   quendaline call GET /empty                       (the floor of a call: libcurl, TLS)
#   quendaline call GET /download --output FILE      512 MiB streamed into FILE
#   quendaline call GET /bomb                        1 GiB of gzip from 1 MiB
#   quendaline call GET /stacked --output /dev/null  three gzip layers, 4 GiB from 1 KiB
#   quendaline call GET /endless                     a chunked body without end
#   quendaline call GET /headers --timeout 2         a head of 60,000 short lines
# Each is run RUNS times (default 5); the table gives the median peak, wall
# and CPU time, and the line of the first run. The server stops with the script.
#
# Environment: RUNS; DOWNLOAD_MIB (default 512); QUENDALINE (the binary to
# measure, default build/quendaline, built first); BEFORE (another binary,
# measured beside it, except for /endless, which it would take without end).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-5}

source bench/common.sh
require_tools openssl python3 /usr/bin/time
quendaline=$(measured_binary)

out="$root/build/bench/large-bodies"
rm -rf "$out"
mkdir -p "$out"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill "$server_pid"; fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/large_bodies_server.py "$out" > "$out/port" &
server_pid=$!
for _ in $(seq 300); do
  [ -s "$out/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || exit 2
  sleep 0.1
done
base="https://127.0.0.1:$(cat "$out/port")"

export SSL_CERT_FILE="$out/ca.pem"
export QUENDALINE_TOKEN=qdl_benchmark_token
unset QUENDALINE_TOKEN_FILE QUENDALINE_CREDENTIAL_TYPE

# label, binary, then the program's arguments: one row of the table.
measure() {
  local label=$1 binary=$2
  shift 2
  local times="$out/$label.times" line="$out/$label.line"
  : > "$times"
  for run in $(seq "$runs"); do
    local code=0
    /usr/bin/time -f "%M %e %U %S" -a -o "$times" "$binary" "$@" </dev/null > "$out/$label.$run" || code=$?
    [ "$run" = 1 ] && { cp "$out/$label.1" "$line"; echo "$code" > "$out/$label.code"; }
  done
  python3 - "$label" "$times" "$line" "$(cat "$out/$label.code")" <<'PY'
import statistics, sys
label, times, line, code = sys.argv[1:]
rows = [row.split() for row in open(times) if row.strip() and row.split()[0].isdigit()]
peak = statistics.median(int(row[0]) for row in rows) / 1024
wall = statistics.median(float(row[1]) for row in rows)
cpu = statistics.median(float(row[2]) + float(row[3]) for row in rows)
text = open(line, encoding="utf-8", errors="replace").read().strip()
print(f"| {label} | {code} | {peak:.1f} | {wall:.2f} | {cpu:.2f} | `{text[:150]}` |")
PY
}

echo "| run | exit | peak RSS MiB (median of $runs) | wall s | CPU s | line |"
echo "|---|---|---|---|---|---|"
for side in now before; do
  binary=$quendaline
  if [ "$side" = before ]; then
    [ -n "${BEFORE:-}" ] || continue
    binary=$(realpath "$BEFORE")
  fi
  measure "$side-version" "$binary" version
  measure "$side-empty" "$binary" --base-url "$base" call GET /empty
  measure "$side-download" "$binary" --base-url "$base" call GET /download --output "$out/download.bin"
  rm -f "$out/download.bin"
  measure "$side-bomb" "$binary" --base-url "$base" call GET /bomb
  measure "$side-stacked" "$binary" --base-url "$base" call GET /stacked --output /dev/null
  measure "$side-headers" "$binary" --base-url "$base" call GET /headers --timeout 2
  if [ "$side" = now ]; then
    measure "$side-endless" "$binary" --base-url "$base" call GET /endless
  fi
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "binary: $quendaline${BEFORE:+, before: $(realpath "$BEFORE")}"
