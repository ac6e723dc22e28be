#!/usr/bin/env python3
"""Writes the response bodies of the end-to-end benchmark into a directory,
with manifest.tsv, which names each body, the top-level array that holds
the same records ("twin", - for none), whether it is one of the bodies of
just under 8 MiB ("8m", else -), and a label.

Top-level values:
small.json          about 1 KB of API records (two records)
medium.json         1 MiB of API records (just under 1 MiB of text)
array-1m.json       API records, just over 1 MiB of text
large.json          just under 8 MiB of API records
events-array.json   just under 8 MiB of run events (each holding an API record)
keys.json           one object of 100,000 keys in random order
nested.json         an object nested 400 levels deep

The shapes the service answers with, each built from the records of a
top-level body above, byte for byte, so that the two can be compared:
list-1m.json        {"data":[array-1m's records],"meta":{…},"links":{…},"warnings":[],"schema_version":…}
list-8m.json        the same around large.json's records
events.json         {"events":[events-array's events],"next_after":N}
two-arrays.json     {"data":[first half of large's records],"included":[the rest]}
pages.json          [[100 records],[100 records],…]: large's records in pages of 100
big-pages.json      [[…],…]: large's records in 7 arrays of more than 1 MiB each
result-keys.json    {"result":keys.json's object}

Every body is at most 8,388,608 bytes, the largest body shown inline. The
output is the same for the same arguments.
"""
import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_api_records import pieces, record, text  # noqa: E402

LARGEST_INLINE = 8 * 1024 * 1024
MIB = 1024 * 1024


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


EVENT_TYPES = ["ticket.created", "ticket.updated", "comment.added", "status.changed",
               "step.finished", "attachment.removed"]


def event(rng, index):
    """A run event as a page of events holds it: a cursor, a kind, who did it
    and the record it concerns."""
    fields = {
        "id": 5000000 + index,
        "type": rng.choice(EVENT_TYPES),
        "occurred_at": "2026-%02d-%02dT%02d:%02d:%02d.%03dZ" % (
            rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59),
            rng.randint(0, 59), rng.randint(0, 999)),
        "actor": {"kind": rng.choice(["user", "service", "workflow"]),
                  "id": rng.randint(1, 99999), "name": text(rng, 2)},
        "summary": text(rng, rng.randint(3, 10)),
        "data": record(rng, index),
    }
    keys = list(fields)
    rng.shuffle(keys)
    return {key: fields[key] for key in keys}


def array(parts):
    return "[" + ",".join(parts) + "]"


def member(name, value):
    return json.dumps(name) + ":" + json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def listing(parts):
    """A list endpoint's answer: the records, then small meta and links."""
    path = "/api/tickets?status=open&sort=-updated_at&per_page=%d" % len(parts)
    meta = {"page": 1, "per_page": len(parts), "total": len(parts), "total_pages": 1,
            "sort": "-updated_at", "filters": {"status": ["open", "pending"], "owner": "me",
                                               "updated_after": "2026-01-01T00:00:00Z"},
            "request_id": "req_7f3a9c41d2e84b6f", "generated_at": "2026-03-02T09:15:27Z",
            "took_ms": 184}
    links = {"self": path + "&page=1", "first": path + "&page=1", "last": path + "&page=1",
             "prev": None, "next": None}
    return ('{"data":' + array(parts) + "," + member("meta", meta) + "," + member("links", links)
            + ',"warnings":[],"schema_version":"2026-01-15"}')


def grouped(parts, groups):
    """The records as `groups` arrays (their texts) of about equal text."""
    total = sum(len(part.encode("utf-8")) + 1 for part in parts)
    result, current, size = [], [], 0
    for part in parts:
        current.append(part)
        size += len(part.encode("utf-8")) + 1
        if size >= total * (len(result) + 1) / groups and len(result) < groups - 1:
            result.append(array(current))
            current = []
    result.append(array(current))
    return result


def paged(parts, per_page):
    return array([array(parts[start:start + per_page])
                  for start in range(0, len(parts), per_page)])


def main():
    directory = sys.argv[1]
    # Just over 1 MiB, so that the records' array is at the size from which
    # the engine reads and writes on several threads.
    mib_records = pieces(MIB + 1024)
    large_records = pieces(8 * MIB - 4096)
    events = pieces(8 * MIB - 4096, event, seed=20260302)
    keys = many_keys(100000)
    half = len(large_records) // 2
    big_pages = grouped(large_records, 7)
    assert len(array(mib_records).encode("utf-8")) >= MIB
    assert all(len(page.encode("utf-8")) > MIB for page in big_pages)
    bodies = [
        # name, text, twin, just under 8 MiB, label
        ("small", array(pieces(1200)), "-", "-", "about 1 KB"),
        ("medium", array(pieces(MIB)), "-", "-", "1 MiB"),
        ("array-1m", array(mib_records), "-", "-", "records, top-level array, just over 1 MiB"),
        ("list-1m", listing(mib_records), "array-1m", "-", "the same records in {data, meta, links}"),
        ("large", array(large_records), "-", "8m", "records, top-level array, just under 8 MiB"),
        ("list-8m", listing(large_records), "large", "8m", "the same records in {data, meta, links}"),
        ("two-arrays", '{"data":' + array(large_records[:half]) + ',"included":'
         + array(large_records[half:]) + "}", "large", "8m",
         "the same records in two arrays of about 4 MiB"),
        ("pages", paged(large_records, 100), "large", "8m",
         "the same records in arrays of 100 (59 KB)"),
        ("big-pages", array(big_pages), "large", "8m",
         "the same records in 7 arrays of over 1 MiB"),
        ("events-array", array(events), "-", "8m", "run events, top-level array"),
        ("events", '{"events":' + array(events) + ',"next_after":%d}' % (5000000 + len(events) - 1),
         "events-array", "8m", "the same events in {events, next_after}"),
        ("keys", keys, "-", "-", "100,000 keys"),
        ("result-keys", '{"result":' + keys + "}", "keys", "-", "the same keys in {result}"),
        ("nested", nested(400), "-", "-", "400 levels"),
    ]
    manifest = []
    for name, body, twin, eight, label in bodies:
        data = body.encode("utf-8")
        assert len(data) <= LARGEST_INLINE, (name, len(data))
        with open(os.path.join(directory, name + ".json"), "wb") as out:
            out.write(data)
        manifest.append("\t".join([name, twin, eight, label]))
    with open(os.path.join(directory, "manifest.tsv"), "w", encoding="utf-8") as out:
        out.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
