"""Prints the summary table of scripts/bench.sh from the rows the benchmarks
recorded (one JSON object per line, see _timing.record).

Usage: python3 bench/summary.py ROWS_FILE
"""
import importlib.metadata
import json
import os
import sys


# The pinned peers (requirements-bench.txt) the benchmarks compare against.
PEERS = ("jinja2", "RestrictedPython", "selectolax", "orjson", "msgspec", "pydantic", "fluent.syntax",
         "babel", "ruff", "djlint", "djhtml", "fluent.runtime", "fluent-compiler")


def fmt_time(s):
    if s is None:
        return "-"
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.2f} ms"
    return f"{s * 1e6:.1f} us"


def version(dist):
    try:
        return importlib.metadata.version(dist)
    except importlib.metadata.PackageNotFoundError:
        return "absent"


def table(rows):
    head = f"{'road':<27} {'size':>14} {'ours':>10} {'peer':>10} {'ratio':>7}  what both sides do"
    lines = [head, "-" * len(head)]
    for r in rows:
        ratio = "-"
        if r.get("peer") and r.get("ours"):
            x = r["peer"] / r["ours"]
            ratio = f"{x:.1f}x" if x >= 10 else f"{x:.2f}x"
        peer, note = fmt_time(r.get("peer")), r["note"]
        if r.get("skipped"):
            # A peer left out at this size: say so, and why, instead of a time.
            peer, note = "not run", f"{r.get('peer_name') or 'peer'} {r['skipped']}; {note}"
        lines.append(f"{r['road']:<27} {r['size']:>14} {fmt_time(r['ours']):>10} "
                     f"{peer:>10} {ratio:>7}  {note}")
    return lines


def main():
    rows = []
    with open(sys.argv[1], encoding="utf-8") as f:
        rows = [json.loads(line) for line in f if line.strip()]
    peers = ", ".join(f"{d} {version(d)}" for d in PEERS)
    print()
    print(f"== Summary: Python {sys.version.split()[0]}, {os.cpu_count()} cores; peers {peers}")
    print("ratio = peer time / our time (above 1: we are faster); both sides start from the same "
          "input and end at the same kind of result")
    print()
    for line in table([r for r in rows if r["section"] == "headline"]):
        print(line)
    growth = [r for r in rows if r["section"] == "growth"]
    if growth:
        print()
        print("Growth: time per byte at the largest size over the smallest (1.00 = linear)")
        for r in growth:
            print(f"  {r['road']:<27} {r['growth']:>6.2f}  {r['note']}")
    engine = [r for r in rows if r["section"] == "engine"]
    if engine:
        print()
        print("Engine figures (narrower work than the peer's, or no peer; not equal-work ratios)")
        for line in table(engine):
            print(line)


if __name__ == "__main__":
    main()
