"""Timing and set-up shared by the benchmarks.

- `build_dir()` / `use_build()`: the build to import the extension from:
  `--build-dir`, else NUVIO_BUILD_DIR, else build/<cache tag>; a relative
  path is taken from the current folder when it exists there, else from the
  repository root, so every benchmark runs from any folder.
- `measure()` and `interleaved()`: best times of several contenders in
  interleaved rounds, so that a noisy machine slows all of them alike.
- `import_probe()`: a test-only probe module of the build (those benchmarks
  that time a native stage no public entry stops at need
  -DNUVIO_BUILD_TESTS=ON, which scripts/bench.sh sets).
- `record()`: one row of the summary table that scripts/bench.sh prints at
  the end (appended to the file named by NUVIO_BENCH_SUMMARY; nothing
  without it).
"""
import gc
import json
import os
import pathlib
import sys
import time
import timeit

ROOT = pathlib.Path(__file__).resolve().parent.parent


def build_dir(arg=None) -> pathlib.Path:
    d = pathlib.Path(arg or os.environ.get("NUVIO_BUILD_DIR") or f"build/{sys.implementation.cache_tag}")
    if d.is_absolute():
        return d
    here = pathlib.Path.cwd() / d
    return here.resolve() if here.exists() else (ROOT / d).resolve()


def use_build(arg=None) -> pathlib.Path:
    """Puts the build's python/ folder first on sys.path; returns the build."""
    d = build_dir(arg)
    if not (d / "python" / "nuvio_core").is_dir():
        sys.exit(f"{d}: no built extension there (build it, or set NUVIO_BUILD_DIR)")
    sys.path.insert(0, str(d / "python"))
    return d


def import_probe(name):
    """Imports the test-only probe `name` from the build (after use_build),
    or exits with the reason when the build has none."""
    import importlib
    try:
        return importlib.import_module(name)
    except ImportError:
        sys.exit(f"{name}: not in this build (configure it with -DNUVIO_BUILD_TESTS=ON)")


def measure(contenders, v, rounds):
    """Best time per call of each contender on `v`, measured in interleaved
    rounds so that a noisy machine slows all of them alike."""
    numbers = {}
    for name, fn in contenders.items():
        number = 1
        while timeit.timeit(lambda: fn(v), number=number) < 0.02:
            number *= 2
        numbers[name] = number
    best = {name: float("inf") for name in contenders}
    for _ in range(rounds):
        for name, fn in contenders.items():
            t = timeit.timeit(lambda: fn(v), number=numbers[name]) / numbers[name]
            best[name] = min(best[name], t)
    return best


def interleaved(contenders, min_seconds=0.5, min_rounds=5, batch_seconds=0.05):
    """Best wall time per call of each contender (a dict of name to a
    function of no arguments), in rounds that call every contender in turn
    until each has run `min_rounds` rounds and spent `min_seconds`.

    In a round a contender runs at least twice in a row and for about
    `batch_seconds`.  Calls of a millisecond or more are timed one by one
    (the best is the fastest call); quicker ones as a batch (the best is the
    batch's mean).  The collector runs before every batch, and every result
    is released inside its own timing, as a peer's is."""
    numbers, single = {}, {}
    for name, fn in contenders.items():
        fn()  # warm up, and check that it works
        t0 = time.perf_counter()
        fn()
        one = time.perf_counter() - t0
        numbers[name] = max(2, int(batch_seconds / one)) if one > 0 else 1000
        single[name] = one >= 1e-3
    best = {name: float("inf") for name in contenders}
    spent = {name: 0.0 for name in contenders}
    rounds = 0
    while rounds < min_rounds or min(spent.values()) < min_seconds:
        for name, fn in contenders.items():
            n = numbers[name]
            gc.collect()
            if single[name]:
                for _ in range(n):
                    t0 = time.perf_counter()
                    fn()
                    dt = time.perf_counter() - t0
                    best[name] = min(best[name], dt)
                    spent[name] += dt
                continue
            t0 = time.perf_counter()
            for _ in range(n):
                fn()
            dt = time.perf_counter() - t0
            best[name] = min(best[name], dt / n)
            spent[name] += dt
        rounds += 1
    return best


def growth(sizes_and_times):
    """Time per byte at the largest size over that at the smallest (1.00 is
    linear), from (bytes, seconds) pairs."""
    (b0, t0), (b1, t1) = min(sizes_and_times), max(sizes_and_times)
    return (t1 / b1) / (t0 / b0)


def record(road, size, ours, peer, note, section="headline", peer_name=""):
    """One row of bench.sh's summary: `ours` and `peer` in seconds (peer may
    be None when it is not available), `note` a few words on what both sides
    do, `section` "headline", "engine" or "growth"."""
    path = os.environ.get("NUVIO_BENCH_SUMMARY")
    if not path:
        return
    row = {"road": road, "size": size, "ours": ours, "peer": peer, "note": note,
           "section": section, "peer_name": peer_name}
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(row) + "\n")


def record_growth(road, value, note):
    """A growth figure (time per byte, largest size over smallest)."""
    path = os.environ.get("NUVIO_BENCH_SUMMARY")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps({"road": road, "growth": value, "note": note, "section": "growth"}) + "\n")


def size_label(nbytes):
    if nbytes >= 1_000_000:
        return f"{nbytes / 1e6:.1f} MB"
    if nbytes >= 1000:
        return f"{nbytes / 1e3:.0f} KB"
    return f"{nbytes} B"


def peak_kb():
    """This process's peak resident size in KB: the high-water mark of /proc
    where there is one (a child's ru_maxrss starts from its parent's size at
    the fork), else ru_maxrss."""
    import resource
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
