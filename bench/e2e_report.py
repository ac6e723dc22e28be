#!/usr/bin/env python3
"""Turns the results of bench/e2e.sh into Markdown tables and checks the targets.

Times are medians of whole-process runs (hyperfine), with the range in
brackets; ratios compare medians of the same mode of one run. CPU time is
hyperfine's mean user + system time of a command and everything it started.
Memory is the median peak resident set (GNU time %M) of five runs.
"""
import json
import os
import statistics
import sys

out = sys.argv[1]
results = os.path.join(out, "results")
FEWEST_RUNS = 30  # below this, a ratio near its limit says little

with open(os.path.join(out, "bodies", "manifest.tsv"), encoding="utf-8") as source:
    manifest = [line.rstrip("\n").split("\t") for line in source if line.strip()]
names = [name for name, *_ in manifest]
twin_of = {name: twin for name, twin, _, _ in manifest if twin != "-"}
label_of = {name: label for name, _, _, label in manifest}
label_of["large-gzip"] = "large, gzip location"
eights = [name for name, _, eight, _ in manifest if eight == "8m"] + ["large-gzip"]
calls = names + ["large-gzip"]

failed = set()
fewest = [None]


def entries(group):
    with open(os.path.join(results, group + ".json")) as source:
        data = json.load(source)["results"]
    found = {}
    for entry in data:
        if any(code != 0 for code in entry.get("exit_codes", [])):
            failed.add((group, entry["command"]))
        count = len(entry["times"])
        fewest[0] = count if fewest[0] is None else min(fewest[0], count)
        found[entry["command"]] = entry
    return found


def times(group):
    return {command: [t * 1000 for t in entry["times"]] for command, entry in entries(group).items()}


def cpu_ms(group, command):
    entry = entries(group)[command]
    return (entry["user"] + entry["system"]) * 1000


def median(values):
    return statistics.median(values)


def cell(values):
    if values is None:
        return "–"
    return "%.1f [%.1f–%.1f]" % (median(values), min(values), max(values))


def ratio(a, b):
    return median(a) / median(b) if a is not None and b is not None else None


def fmt(value, digits=2):
    return "–" if value is None else "%.*f" % (digits, value)


def peak_kib(name):
    path = os.path.join(results, "rss-" + name)
    if not os.path.exists(path):
        return None
    with open(path) as source:
        # GNU time adds a line of its own when the command fails.
        return median(int(line) for line in source if line.strip().isdigit())


def size(name):
    return os.path.getsize(os.path.join(out, "bodies", ("large" if name == "large-gzip" else name)
                                        + ".json"))


def header(*columns):
    print("| " + " | ".join(column.replace("|", "\\|") for column in columns) + " |")
    print("|" + "---|" * len(columns))


checks = []


def check(label, value, limit, strict=False):
    met = value < limit if strict else value <= limit
    checks.append((label, value, ("below %s" if strict else "%s") % limit, met))


with open(os.path.join(results, "load")) as source:
    loads = [line.split(None, 1) for line in source if line.strip()]
print("Load average (1, 5, 15 min) at each stage: "
      + "; ".join("%s %s" % (stage, load.strip()) for stage, load in loads) + "\n")

print("### Start-up\n")
startup = times("startup")
version, curl_version = startup["quendaline version"], startup["curl --version"]
header("command", "time ms, median [range]", "peak RSS KiB")
print("| quendaline version | %s | %d |" % (cell(version), peak_kib("version")))
print("| curl --version | %s | %d |" % (cell(curl_version), peak_kib("curl-version")))
startup_ratio = ratio(version, curl_version)
print("\nquendaline version / curl --version: %.2f\n" % startup_ratio)
check("start-up: quendaline version / curl --version", startup_ratio, 1.1)

baseline = peak_kib("version")


def growth(name):
    """Peak resident memory above `quendaline version`'s, per byte of body."""
    return (peak_kib(name) - baseline) * 1024 / size(name)


def sides(mode, name):
    measured = times("%s-%s" % (mode, name))
    return (measured["quendaline"], measured["curl floor"], measured.get("curl | jq"),
            measured.get("quendaline, one CPU"))


print("### Calls, output to /dev/null\n")
header("body", "bytes", "quendaline ms", "curl floor ms", "curl | jq ms", "q / floor",
       "q / (curl | jq)", "RSS q KiB", "RSS curl KiB", "RSS jq KiB",
       "(RSS q − RSS version) / body")
for name in calls:
    q, floor, jq, _ = sides("null", name)
    curl_rss, jq_rss = peak_kib(name + "-curl"), peak_kib(name + "-jq")
    print("| %s (%s) | %d | %s | %s | %s | %.2f | %s | %d | %s | %s | %.2f |" % (
        name, label_of[name], size(name), cell(q), cell(floor), cell(jq), ratio(q, floor),
        fmt(ratio(q, jq), 3), peak_kib(name), "–" if curl_rss is None else "%d" % curl_rss,
        "–" if jq_rss is None else "%d" % jq_rss, growth(name)))
    if name == "large":
        check("8 MiB array (large), output to /dev/null: quendaline / curl floor",
              ratio(q, floor), 2.0)
        check("8 MiB array (large), output to /dev/null: quendaline / (curl | jq)",
              ratio(q, jq), 0.08)
    if name == "keys":
        check("100,000 keys (keys), output to /dev/null: quendaline / (curl | jq)",
              ratio(q, jq), 0.1)

print("\n### Calls, output read through a pipe\n")
print("\"twin\" is the top-level array (or object) holding the same records, timed in "
      "the same group; "
      "\"one CPU\" is quendaline alone under `taskset -c 0`; CPU is user + system time, "
      "mean ms.\n")
header("body", "quendaline ms", "curl floor ms", "curl | jq ms", "q / floor", "q / (curl | jq)",
       "q / twin's q", "one CPU ms", "CPU q ms", "CPU one CPU ms", "CPU q / CPU one CPU")
for name in calls:
    q, floor, jq, one = sides("pipe", name)
    twin = times("pipe-" + name).get("quendaline, twin")
    group = "pipe-" + name
    cpu = cpu_ms(group, "quendaline")
    cpu_one = cpu_ms(group, "quendaline, one CPU") if one is not None else None
    cpu_ratio = cpu / cpu_one if cpu_one else None
    print("| %s | %s | %s | %s | %.2f | %s | %s | %s | %.1f | %s | %s |" % (
        name, cell(q), cell(floor), cell(jq), ratio(q, floor), fmt(ratio(q, jq), 3),
        fmt(ratio(q, twin)), cell(one), cpu, fmt(cpu_one, 1), fmt(cpu_ratio)))
    if twin is not None:
        check("%s, pipe: quendaline / the same records as %s" % (name, twin_of[name]),
              ratio(q, twin), 1.2)
    if name == "list-8m":
        check("8 MiB envelope (list-8m), pipe: quendaline / curl floor",
              ratio(q, floor), 2.0)
        check("8 MiB envelope (list-8m), pipe: quendaline / (curl | jq)",
              ratio(q, jq), 0.08)
    if name == "result-keys":
        check("100,000 keys in {result} (result-keys), pipe: quendaline / (curl | jq)",
              ratio(q, jq), 0.1)
    if cpu_ratio is not None:
        check("%s, pipe: CPU time / CPU time on one CPU" % name, cpu_ratio, 1.3)

print("\n### Calls on four CPUs (`taskset -c 0-3`), output read through a pipe\n")
header("body", "quendaline ms", "curl floor ms", "curl | jq ms", "q / floor", "q / (curl | jq)",
       "q / twin's q", "CPU q ms")
for name in calls:
    q, floor, jq, _ = sides("cpu4", name)
    twin = times("cpu4-" + name).get("quendaline, twin")
    print("| %s | %s | %s | %s | %.2f | %s | %s | %.1f |" % (
        name, cell(q), cell(floor), cell(jq), ratio(q, floor), fmt(ratio(q, jq), 3),
        fmt(ratio(q, twin)), cpu_ms("cpu4-" + name, "quendaline")))
    if name == "list-8m":
        check("8 MiB envelope (list-8m), four CPUs, pipe: quendaline / curl floor",
              ratio(q, floor), 2.5)

for name in eights:
    check("%s: (peak RSS − version's) / body size" % name, growth(name), 4.0, strict=True)

for group, command in sorted(failed):
    print("\n%s, %s: the command failed (exit code other than 0); its times are those of the"
          " failing runs." % (group, command))
print("\nnested, curl | jq: jq 1.6 refuses documents nested deeper than 256 levels (exit code"
      " 4), so these are the times of failing runs in every mode (behind a pipe the exit code"
      " is cat's).")

print("\n### Targets\n")
if fewest[0] < FEWEST_RUNS:
    print("**Only %d timed runs per command (fewer than %d): these verdicts are not a"
          " measurement of the targets.**\n" % (fewest[0], FEWEST_RUNS))
header("target", "measured", "limit", "verdict")
for label, value, limit, met in checks:
    print("| %s | %.3f | %s | %s |" % (label.replace("|", "\\|"), value, limit,
                                      "PASS" if met else "**MISS**"))
print("\n%d of %d targets met." % (sum(1 for *_, met in checks if met), len(checks)))
