#!/usr/bin/env python3
"""Turns the results of bench/e2e.sh into Markdown tables and checks the targets.

Times are medians of whole-process runs (hyperfine), with the range in
brackets; ratios compare medians from the same run. Memory is the median
peak resident set (GNU time %M) of five runs.
"""
import json
import os
import statistics
import sys

out = sys.argv[1]
results = os.path.join(out, "results")


failed = set()


def times(group):
    with open(os.path.join(results, group + ".json")) as source:
        data = json.load(source)["results"]
    for entry in data:
        if any(code != 0 for code in entry.get("exit_codes", [])):
            failed.add((group, entry["command"]))
    return {entry["command"]: [t * 1000 for t in entry["times"]] for entry in data}


def median(values):
    return statistics.median(values)


def cell(values):
    return "%.1f [%.1f–%.1f]" % (median(values), min(values), max(values))


def peak_kib(name):
    with open(os.path.join(results, "rss-" + name)) as source:
        # GNU time adds a line of its own when the command fails.
        return median(int(line) for line in source if line.strip().isdigit())


def size(name):
    return os.path.getsize(os.path.join(out, "bodies", name + ".json"))


checks = []


def check(label, value, limit, unit=""):
    checks.append((label, value, limit, unit, value <= limit))


bodies = [("small", "about 1 KB"), ("medium", "1 MiB"), ("large", "just under 8 MiB"),
          ("keys", "100,000 keys"), ("nested", "400 levels")]

print("### Start-up\n")
startup = times("startup")
version, curl_version = startup["quendaline version"], startup["curl --version"]
print("| command | time ms, median [range] | peak RSS KiB |")
print("|---|---|---|")
print("| quendaline version | %s | %d |" % (cell(version), peak_kib("version")))
print("| curl --version | %s | %d |" % (cell(curl_version), peak_kib("curl-version")))
ratio = median(version) / median(curl_version)
print("\nquendaline version / curl --version: %.2f\n" % ratio)
check("start-up: quendaline version / curl --version", ratio, 1.1)

print("### Calls\n")
print("| body | bytes | quendaline ms | curl floor ms | curl \\| jq ms | "
      "q / floor | q / (curl \\| jq) | RSS q KiB | RSS curl KiB | RSS jq KiB | "
      "(RSS q − RSS version) / body |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
baseline = peak_kib("version")
groups = bodies + [("large-gzip", "just under 8 MiB, gzip")]
for name, label in groups:
    measured = times(name)
    q, floor, jq = measured["quendaline"], measured["curl floor"], measured["curl | jq"]
    body = size(name.split("-")[0])
    rss = peak_kib(name)
    growth = (rss - baseline) * 1024 / body
    curl_rss = "%d" % peak_kib(name + "-curl") if name != "large-gzip" else "–"
    jq_rss = "%d" % peak_kib(name + "-jq") if name != "large-gzip" else "–"
    print("| %s (%s) | %d | %s | %s | %s | %.2f | %.3f | %d | %s | %s | %.2f |" % (
        name, label, body, cell(q), cell(floor), cell(jq), median(q) / median(floor),
        median(q) / median(jq), rss, curl_rss, jq_rss, growth))
    if name == "large":
        check("8 MiB body: quendaline / curl floor", median(q) / median(floor), 2.0)
        check("8 MiB body: quendaline / (curl | jq)", median(q) / median(jq), 0.08)
        check("8 MiB body: (peak RSS - start-up RSS) / body size", growth, 4.0)
    if name == "keys":
        check("100,000 keys: quendaline / (curl | jq)", median(q) / median(jq), 0.1)

for group, command in sorted(failed):
    print("\n%s, %s: the command failed (exit code other than 0); its times are those of the"
          " failing runs." % (group, command))
    if group == "nested" and "jq" in command:
        print("jq 1.6 refuses documents nested deeper than 256 levels.")

print("\n### Targets\n")
print("| target | measured | limit | met |")
print("|---|---|---|---|")
for label, value, limit, unit, met in checks:
    print("| %s | %.3f | %s | %s |" % (label.replace("|", "\\|"), value, limit, "yes" if met else "**no**"))
