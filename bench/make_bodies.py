#!/usr/bin/env python3
"""Writes the response bodies of the end-to-end benchmark into a directory.

small.json   about 1 KB of API records (two records)
medium.json  1 MiB of API records
large.json   just under 8 MiB of API records (the largest body shown inline)
keys.json    one object of 100,000 keys in random order
nested.json  an object nested 400 levels deep

The output is the same for the same arguments.
"""
import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_api_records import records  # noqa: E402


def many_keys(count):
    rng = random.Random(100000)
    words = ["alpha", "Zoë", "status", "naïve", "東京", "metric", "señal", "id"]
    members = []
    for index in range(count):
        key = "%s_%06d" % (rng.choice(words), index)
        kind = index % 4
        if kind == 0:
            value = rng.randint(-10**9, 10**9)
        elif kind == 1:
            value = "%s %d" % (rng.choice(words), rng.randint(0, 999))
        elif kind == 2:
            value = rng.random() < 0.5
        else:
            value = round(rng.uniform(-100, 100), 3)
        members.append((key, value))
    rng.shuffle(members)
    return json.dumps(dict(members), ensure_ascii=False, separators=(",", ":"))


def nested(levels):
    text = '"bottom"'
    for level in reversed(range(levels)):
        text = '{"level":%d,"name":"level %d","next":%s}' % (level, level, text)
    return text


def main():
    directory = sys.argv[1]
    bodies = {
        "small.json": records(1200),
        "medium.json": records(1024 * 1024),
        "large.json": records(8 * 1024 * 1024 - 4096),
        "keys.json": many_keys(100000),
        "nested.json": nested(400),
    }
    for name, text in bodies.items():
        with open(os.path.join(directory, name), "w", encoding="utf-8") as out:
            out.write(text)


if __name__ == "__main__":
    main()
