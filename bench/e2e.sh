#!/usr/bin/env bash
# End to end: whole processes against a real HTTPS server on 127.0.0.1.
#
# Starts Debian's nginx with a CA and certificate made here, serves the
# bodies of bench/make_bodies.py, and times in one run, side by side:
#   quendaline call GET <path>   against  curl -s (the transfer floor)
#                                 and      curl -s | jq -cS .   (what a user would pick instead)
#   quendaline version           against  curl --version
# in three modes (see "times" below), and the peak resident memory of each
# (GNU time %M). The server stops with the script. Results: a table on
# standard output and in build/bench/e2e/.
#
# Environment: RUNS (timed runs per command, default 30), WARMUP (default 3),
# QUENDALINE (the binary to measure, default build/quendaline, built first).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-30}
warmup=${WARMUP:-3}

source bench/common.sh
require_tools nginx hyperfine jq curl openssl python3 taskset /usr/bin/time
quendaline=$(measured_binary)

out="$root/build/bench/e2e"
rm -rf "$out"
mkdir -p "$out/bodies" "$out/tmp" "$out/results"
# nginx's workers may run as another user: they need to read the bodies.
chmod 755 "$out" "$out/bodies"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid"
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM  # the EXIT trap then stops the server

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "start $(cut -d' ' -f1-3 /proc/loadavg)" > "$out/results/load"

# --- certificates: a CA, and a server certificate for 127.0.0.1 signed by it
(
  cd "$out"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout ca.key -out ca.pem -subj "/CN=quendaline bench CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem 2>/dev/null
)

python3 bench/make_bodies.py "$out/bodies"

# --- the server
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$out/nginx.conf" <<EOF
worker_processes 1;
pid $out/nginx.pid;
error_log $out/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $out/tmp/body;
  proxy_temp_path $out/tmp/proxy;
  fastcgi_temp_path $out/tmp/fastcgi;
  uwsgi_temp_path $out/tmp/uwsgi;
  scgi_temp_path $out/tmp/scgi;
  types { application/json json; }
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $out/server.pem;
    ssl_certificate_key $out/server.key;
    location /api/ { alias $out/bodies/; }
    location /gzip/ {
      alias $out/bodies/;
      gzip on;
      gzip_types application/json;
      gzip_min_length 0;
    }
  }
}
EOF
nginx -c "$out/nginx.conf" -p "$out" -g 'daemon off;' &
server_pid=$!
base="https://127.0.0.1:$port"
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$out/ca.pem" "$base/api/small.json" && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$out/error.log" >&2; exit 2; }
  sleep 0.1
done

export SSL_CERT_FILE="$out/ca.pem"
export QUENDALINE_TOKEN=qdl_benchmark_token
unset QUENDALINE_TOKEN_FILE QUENDALINE_CREDENTIAL_TYPE

# manifest.tsv: name, the top-level array with the same records, "8m" for
# the bodies of just under 8 MiB, label.
names=()
eights=" large-gzip "
declare -A twin_of
while IFS=$'\t' read -r name twin eight _; do
  names+=("$name")
  if [ "$eight" = 8m ]; then eights+="$name "; fi
  if [ "$twin" != - ]; then twin_of[$name]=$twin; fi
done < "$out/bodies/manifest.tsv"
# curl | jq only where a target or an older row compares with it: it takes
# most of the run's time.
jq_bodies=" small medium large keys nested list-8m result-keys large-gzip "

# --- every answer is checked once: exit code 0 and the same value as the body
for name in "${names[@]}"; do
  "$quendaline" --base-url "$base" call GET "/api/$name.json" </dev/null > "$out/results/$name.line"
  "$quendaline" --base-url "$base" call GET "/gzip/$name.json" </dev/null > "$out/results/$name.gzip.line"
done
python3 - "$out" <<'EOF'
import json, sys
out = sys.argv[1]
manifest = [line.rstrip("\n").split("\t") for line in open(f"{out}/bodies/manifest.tsv", encoding="utf-8")]
bodies = {}
for name, *_ in manifest:
    body = bodies[name] = json.load(open(f"{out}/bodies/{name}.json", encoding="utf-8"))
    for suffix in ["line", "gzip.line"]:
        line = open(f"{out}/results/{name}.{suffix}", "rb").read()
        assert line.endswith(b"\n") and line.count(b"\n") == 1, name
        envelope = json.loads(line)
        assert envelope["ok"] is True and envelope["status"] == 200, (name, envelope.get("body"))
        assert envelope["body"] == body, name


def records(name, body):
    """The records of an envelope, as its top-level twin holds them."""
    if name.startswith("list-"):
        return body["data"]
    if name == "events":
        return body["events"]
    if name == "two-arrays":
        return body["data"] + body["included"]
    if name.endswith("pages"):
        return [item for page in body for item in page]
    if name == "result-keys":
        return body["result"]
    raise AssertionError("no rule for the envelope " + name)


for name, twin, *_ in manifest:
    if twin != "-":
        assert records(name, bodies[name]) == bodies[twin], (name, twin)
print("checked: every answer (plain and gzip) is one line holding the served body;"
      " every envelope holds its twin's records")
EOF

# --- times. Each mode times every body; ratios compare commands of one mode.
#   null  output to /dev/null, as hyperfine leaves it
#   pipe  output read through a pipe, as a script reading the line would:
#         sh -c '… | cat > /dev/null' for every side; the bodies of just
#         under 8 MiB also with quendaline alone under taskset -c 0 (one CPU)
#   cpu4  every command of pipe under taskset -c 0-3 (four CPUs)
time_group() {  # name, then hyperfine's -n/command pairs
  local name=$1
  shift
  # jq 1.6 refuses to parse past 256 levels (exit code 4): the nested body's
  # curl | jq runs are timed as they fail, and the report says so.
  local ignore=()
  case "$name" in *-nested) ignore=(--ignore-failure) ;; esac
  hyperfine -N --style basic --warmup "$warmup" --runs "$runs" "${ignore[@]}" \
    --export-json "$out/results/$name.json" "$@" > "$out/results/$name.txt"
}
piped() { echo "sh -c '$1 | cat > /dev/null'"; }
time_body() {  # mode, name (a body, or large-gzip)
  local mode=$1 name=$2 location=api compressed="" file=$2 prefix=""
  if [ "$name" = large-gzip ]; then location=gzip compressed="--compressed " file=large; fi
  local url="$base/$location/$file.json"
  local q="$quendaline --base-url $base call GET /$location/$file.json"
  local fetch="curl -s $compressed--cacert $out/ca.pem $url"
  local sides=()
  if [ "$mode" = null ]; then
    sides=(-n quendaline "$q" -n "curl floor" "curl -s $compressed-o /dev/null --cacert $out/ca.pem $url")
    if [[ $jq_bodies == *" $name "* ]]; then sides+=(-n "curl | jq" "sh -c '$fetch | jq -cS .'"); fi
  else
    if [ "$mode" = cpu4 ]; then prefix="taskset -c 0-3 "; fi
    sides=(-n quendaline "$prefix$(piped "$q")")
    # An envelope's twin is timed in the same group: a ratio of groups timed
    # minutes apart moves with the machine.
    if [ -n "${twin_of[$name]:-}" ]; then
      local twin="$quendaline --base-url $base call GET /api/${twin_of[$name]}.json"
      sides+=(-n "quendaline, twin" "$prefix$(piped "$twin")")
    fi
    if [ "$mode" = pipe ] && [[ $eights == *" $name "* ]]; then
      sides+=(-n "quendaline, one CPU" "$(piped "taskset -c 0 $q")")
    fi
    sides+=(-n "curl floor" "$prefix$(piped "$fetch")")
    if [[ $jq_bodies == *" $name "* ]]; then
      sides+=(-n "curl | jq" "$prefix$(piped "$fetch | jq -cS .")")
    fi
  fi
  time_group "$mode-$name" "${sides[@]}"
}
time_group startup -n "quendaline version" "$quendaline version" -n "curl --version" "curl --version"
for mode in null pipe cpu4; do
  echo "$mode $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/results/load"
  for name in "${names[@]}" large-gzip; do
    time_body "$mode" "$name"
  done
done

# --- peak resident memory (KiB), the median of five runs of each, output
# to /dev/null
peak() {  # file, then the command
  local file=$1
  shift
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M -a -o "$file" "$@" </dev/null >/dev/null
  done
}
echo "memory $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/results/load"
peak "$out/results/rss-version" "$quendaline" version
peak "$out/results/rss-curl-version" curl --version
for name in "${names[@]}"; do
  peak "$out/results/rss-$name" "$quendaline" --base-url "$base" call GET "/api/$name.json"
  if [[ $jq_bodies != *" $name "* ]]; then continue; fi
  peak "$out/results/rss-$name-curl" curl -s -o /dev/null --cacert "$out/ca.pem" "$base/api/$name.json"
  for _ in 1 2 3 4 5; do
    # (jq fails on the nested body; its peak up to then still counts)
    /usr/bin/time -f %M -a -o "$out/results/rss-$name-jq" \
      sh -c "curl -s --cacert $out/ca.pem $base/api/$name.json | jq -cS . 2>/dev/null" \
      >/dev/null || true
  done
done
peak "$out/results/rss-large-gzip" "$quendaline" --base-url "$base" call GET /gzip/large.json

stop_server
echo "end $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/results/load"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "binary: $quendaline"
echo "run took $((SECONDS / 60)) min $((SECONDS % 60)) s"
python3 bench/e2e_report.py "$out" | tee "$out/report.md"
