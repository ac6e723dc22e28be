#!/usr/bin/env python3
"""Writes a JSON array of API-like records of about the given size.

Records mix strings (non-ASCII included), integers, doubles, booleans,
nulls, nested objects and arrays, with keys in random order. The output is
the same for the same arguments.
"""
import json
import random
import sys

WORDS = ["report", "Zoë", "naïve", "Ångström", "東京", "data", "señal", "Müller",
         "workflow", "сеть", "élan", "price", "α-β", "ticket", "🚀 launch", "résumé"]


def text(rng, count):
    return " ".join(rng.choice(WORDS) for _ in range(count))


def record(rng, index):
    fields = {
        "id": index,
        "uuid": "%08x-%04x-4%03x-%04x-%012x" % (rng.getrandbits(32), rng.getrandbits(16),
                                              rng.getrandbits(12), 0x8000 | rng.getrandbits(14),
                                              rng.getrandbits(48)),
        "title": text(rng, rng.randint(2, 6)),
        "description": text(rng, rng.randint(5, 25)),
        "score": round(rng.uniform(-1000, 1000), rng.randint(0, 6)),
        "ratio": rng.random(),
        "count": rng.randint(0, 10**12),
        "active": rng.random() < 0.5,
        "deleted_at": None if rng.random() < 0.8 else "2026-%02d-%02dT12:00:00Z" % (
            rng.randint(1, 12), rng.randint(1, 28)),
        "tags": [rng.choice(WORDS) for _ in range(rng.randint(0, 5))],
        "owner": {"name": text(rng, 2), "employee_id": rng.randint(1, 99999),
                  "email": "user%d@example.com" % rng.randint(1, 9999)},
        "metrics": [{"t": rng.randint(0, 10**9), "v": rng.uniform(0, 1)}
                    for _ in range(rng.randint(0, 4))],
        "note": "line one\nline two\t\"quoted\" \\ path/to/thing",
    }
    keys = list(fields)
    rng.shuffle(keys)
    return {key: fields[key] for key in keys}


def pieces(target, make=None, seed=20261221):
    """The JSON texts of the records of an array of at most `target` bytes
    of UTF-8, each made by `make(rng, index)` (API records by default)."""
    make = make or record
    rng = random.Random(seed)
    parts = []
    size = 2
    index = 0
    while True:
        piece = json.dumps(make(rng, index), ensure_ascii=False, separators=(",", ":"))
        extra = len(piece.encode("utf-8")) + 1
        if size + extra > target:
            break
        parts.append(piece)
        size += extra
        index += 1
    return parts


def records(target):
    """The JSON text of an array of records, at most `target` bytes of UTF-8."""
    return "[" + ",".join(pieces(target)) + "]"


def main():
    target = int(sys.argv[1]) if len(sys.argv) > 1 else 8 * 1024 * 1024 - 4096
    sys.stdout.write(records(target))


if __name__ == "__main__":
    main()
