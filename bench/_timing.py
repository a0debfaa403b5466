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
- `RoundCap`: decides, size by size, whether a slow peer is timed at all:
  only where one round of it is expected, and then seen, to take at most a
  few seconds; the sizes it skips are marked "not run: over N s per round".
"""
import gc
import json
import math
import os
import pathlib
import signal
import sys
import time
import timeit

ROOT = pathlib.Path(__file__).resolve().parent.parent

SLOW_CALL = 0.25  # seconds: a call at least this long is a slow one
SLOW_ROUNDS = 2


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
    rounds so that a noisy machine slows all of them alike.  A slow
    contender (one call of SLOW_CALL seconds or more) counts its first call
    and runs in the first SLOW_ROUNDS rounds only, as in `interleaved`."""
    numbers, slow = {}, set()
    best = {name: float("inf") for name in contenders}
    for name, fn in contenders.items():
        number = 1
        while (t := timeit.timeit(lambda: fn(v), number=number)) < 0.02:
            number *= 2
        numbers[name] = number
        if number == 1 and t >= SLOW_CALL:
            slow.add(name)
            best[name] = t
    for k in range(rounds):
        for name, fn in contenders.items():
            if name in slow and k >= SLOW_ROUNDS:
                continue
            t = timeit.timeit(lambda: fn(v), number=numbers[name]) / numbers[name]
            best[name] = min(best[name], t)
    return best


def _one_call(fn):
    """The time of one call of `fn`, from enough calls in a row to fill a
    millisecond: one sub-microsecond call timed alone is mostly the clock's
    own cost, and would make the batches far shorter than `batch_seconds`
    (and the rounds, each with its collections, many)."""
    gc.collect()
    calls = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        elapsed = time.perf_counter() - t0
        if elapsed >= 1e-3 or calls >= 1 << 20:
            return elapsed / calls
        calls *= 2


def interleaved(contenders, min_seconds=0.5, min_rounds=5, batch_seconds=0.05, warmed=()):
    """Best wall time per call of each contender (a dict of name to a
    function of no arguments), in rounds that call every contender in turn
    until each has run `min_rounds` rounds and spent `min_seconds`.

    In a round a contender runs at least twice in a row and for about
    `batch_seconds`.  Calls of a millisecond or more are timed one by one
    (the best is the fastest call); quicker ones as a batch (the best is the
    batch's mean).  The collector runs before every batch, and every result
    is released inside its own timing, as a peer's is.

    A contender that has had its rounds and its time leaves the rounds, so
    that a slow one does not go on for as long as a quick one needs to fill
    `min_seconds` with batches.  A slow contender (a call of SLOW_CALL
    seconds or more) runs once per round, and only in the first SLOW_ROUNDS
    rounds (or `min_rounds`, when fewer) unless it still lacks
    `min_seconds`.  Its warm-up is timed and counts as its first call (a
    call of that length has nothing left to warm), so its best is that of
    1 + min(SLOW_ROUNDS, min_rounds) calls.  Many more calls would tell
    little more about a call of seconds and would keep a benchmark running
    for minutes.
    Contenders named in `warmed` have just run (RoundCap's trial call) and
    skip the warm-up; their next call is timed as the first."""
    numbers, single, slow = {}, {}, {}
    best = {name: float("inf") for name in contenders}
    spent = {name: 0.0 for name in contenders}
    for name, fn in contenders.items():
        first = 0.0
        if name not in warmed:
            gc.collect()
            t0 = time.perf_counter()
            fn()  # warm up, and check that it works
            first = time.perf_counter() - t0
        one = first if first >= SLOW_CALL else _one_call(fn)
        numbers[name] = max(2, int(batch_seconds / one)) if one > 0 else 1000
        single[name] = one >= 1e-3
        slow[name] = one >= SLOW_CALL
        if slow[name]:
            numbers[name] = 1
            best[name], spent[name] = one, one
    rounds = 0
    while True:
        # A contender leaves the rounds once it has had its rounds and its time.
        due = {name for name in contenders
               if rounds < (min(SLOW_ROUNDS, min_rounds) if slow[name] else min_rounds) or spent[name] < min_seconds}
        if not due:
            break
        for name, fn in contenders.items():
            if name not in due:
                continue
            n = numbers[name]
            gc.collect()
            if single[name]:
                for _ in range(n):
                    t0 = time.perf_counter()
                    fn()
                    dt = time.perf_counter() - t0
                    best[name] = min(best[name], dt)
                    spent[name] += dt
                if slow[name] and best[name] < SLOW_CALL:
                    # Only the warm-up was slow (first-time work): from the
                    # next round on, time it as the quick call it is.  The
                    # call is timed again in a row, as after a quick warm-up:
                    # the one call of this round may have waited for the
                    # processor on a loaded machine, and batches sized by it
                    # would be a few calls each.
                    one = _one_call(fn)
                    slow[name] = False
                    numbers[name] = max(2, int(batch_seconds / one)) if one > 0 else 1000
                    single[name] = one >= 1e-3
                continue
            t0 = time.perf_counter()
            for _ in range(n):
                fn()
            dt = time.perf_counter() - t0
            best[name] = min(best[name], dt / n)
            spent[name] += dt
        rounds += 1
    return best


# The longest round of a peer that a benchmark times (RoundCap), in seconds.
PEER_ROUND_SECONDS = float(os.environ.get("NUVIO_BENCH_PEER_SECONDS") or 5)


class _OverCap(BaseException):
    """Raised by the alarm inside a peer's call that ran past its cap (a
    BaseException, so that the peer's own `except Exception` lets it by)."""


class RoundCap:
    """Keeps a slow peer's benchmark within minutes: the peer is timed only
    at the sizes where one round of it (one call, as `interleaved` runs a
    slow contender) takes at most `seconds`.

    Before a size, `check(n, fn)` extrapolates the round time from the sizes
    already timed (with the growth seen between the last two of them, never
    less than linear) and refuses a peer expected to take longer.  Unless
    the estimate is far below the cap, one call is then run under an alarm
    at `seconds` (where the platform has one); a call that the alarm ends
    skips the size too, and a call that ends in time serves as the warm-up
    (`warmed` is then true).  `check` returns None when the peer is to be
    timed, else the reason for the tables; `timed(n, t)` keeps a size's
    measured round time for the next estimate.  Once a size is skipped,
    every larger one is skipped without a call."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.seen = []  # (size, seconds per round), ascending sizes
        self.skipped = False
        self.warmed = False

    def reason(self):
        return f"not run: over {self.seconds:g} s per round"

    def estimate(self, n):
        if not self.seen:
            return None
        n1, t1 = self.seen[-1]
        exponent = 1.0
        if len(self.seen) > 1:
            n0, t0 = self.seen[-2]
            if n1 > n0 and t0 > 0 and t1 > 0:
                exponent = max(1.0, math.log(t1 / t0) / math.log(n1 / n0))
        return t1 * (n / n1) ** exponent

    def check(self, n, fn):
        self.warmed = False
        if self.skipped:
            return self.reason()
        estimate = self.estimate(n)
        if estimate is not None and estimate > self.seconds:
            self.skipped = True
            return self.reason() + f" (estimated {estimate:.0f} s from the smaller sizes)"
        if (estimate is not None and 4 * estimate < self.seconds) or not hasattr(signal, "setitimer"):
            return None

        def ring(signum, frame):
            raise _OverCap()

        previous = signal.signal(signal.SIGALRM, ring)
        try:
            signal.setitimer(signal.ITIMER_REAL, self.seconds)
            try:
                fn()
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
        except _OverCap:
            self.skipped = True
            return self.reason() + " (one round stopped at the cap)"
        finally:
            signal.signal(signal.SIGALRM, previous)
        self.warmed = True
        return None

    def timed(self, n, seconds):
        self.seen.append((n, seconds))


def growth(sizes_and_times):
    """Time per byte at the largest size over that at the smallest (1.00 is
    linear), from (bytes, seconds) pairs."""
    (b0, t0), (b1, t1) = min(sizes_and_times), max(sizes_and_times)
    return (t1 / b1) / (t0 / b0)


def record(road, size, ours, peer, note, section="headline", peer_name="", skipped=None):
    """One row of bench.sh's summary: `ours` and `peer` in seconds (peer may
    be None when it is not available), `note` a few words on what both sides
    do, `section` "headline", "engine" or "growth"; `skipped` the reason
    when the peer was not run at this size (RoundCap)."""
    path = os.environ.get("NUVIO_BENCH_SUMMARY")
    if not path:
        return
    row = {"road": road, "size": size, "ours": ours, "peer": peer, "note": note,
           "section": section, "peer_name": peer_name}
    if skipped:
        row["skipped"] = skipped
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
