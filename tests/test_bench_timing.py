"""The benchmarks' round cap and slow-call rounds (bench/_timing.py), and
the summary's marking of the sizes a peer was not run at: what keeps
scripts/bench.sh within minutes must skip, and say so, only where it should."""
import json
import subprocess
import sys
import time

import pytest

from conftest import ROOT

sys.path.insert(0, str(ROOT / "bench"))
import _timing  # noqa: E402

signal = pytest.importorskip("signal")
needs_alarm = pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer on this platform")


def spin(seconds):
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass


def test_estimate_from_the_smaller_sizes():
    cap = _timing.RoundCap(5)
    assert cap.estimate(100) is None
    cap.timed(100, 0.1)
    assert cap.estimate(1000) == pytest.approx(1.0)  # one size seen: linear
    cap.timed(1000, 1.0 * 100 / 10)  # quadratic between the two
    assert cap.estimate(10000) == pytest.approx(1000.0)
    sub = _timing.RoundCap(5)
    sub.timed(10, 1.0)
    sub.timed(100, 2.0)  # sublinear growth is taken as linear
    assert sub.estimate(1000) == pytest.approx(20.0)


def test_a_peer_expected_over_the_cap_is_not_called_and_larger_sizes_follow():
    cap = _timing.RoundCap(2)
    calls = []
    cap.timed(100, 0.5)
    reason = cap.check(1000, lambda: calls.append(1))
    assert reason == "not run: over 2 s per round (estimated 5 s from the smaller sizes)"
    assert cap.check(10, lambda: calls.append(1)) == "not run: over 2 s per round"
    assert calls == [] and cap.reason() == "not run: over 2 s per round"


@needs_alarm
def test_a_round_past_the_cap_is_stopped_and_the_alarm_restored():
    before = signal.getsignal(signal.SIGALRM)
    cap = _timing.RoundCap(0.2)

    def peer():
        try:
            spin(5)
        except Exception:  # a peer's own handler must not swallow the stop
            pytest.fail("the cap was caught as an Exception")

    t0 = time.perf_counter()
    assert cap.check(1, peer) == "not run: over 0.2 s per round (one round stopped at the cap)"
    assert time.perf_counter() - t0 < 2
    assert not cap.warmed and signal.getsignal(signal.SIGALRM) is before
    assert signal.getitimer(signal.ITIMER_REAL) == (0.0, 0.0)


@needs_alarm
def test_a_round_within_the_cap_runs_once_and_counts_as_warm_up():
    cap = _timing.RoundCap(2)
    calls = []
    assert cap.check(1, lambda: calls.append(1)) is None
    assert calls == [1] and cap.warmed
    cap.timed(1, 0.01)
    assert cap.check(2, lambda: calls.append(2)) is None  # far below the cap: no trial call
    assert calls == [1] and not cap.warmed


def test_a_slow_contender_runs_in_few_rounds_and_skips_a_given_warm_up():
    calls = {"slow": 0, "quick": 0}

    def slow():
        calls["slow"] += 1
        spin(_timing.SLOW_CALL + 0.02)

    def quick():
        calls["quick"] += 1

    best = _timing.interleaved({"slow": slow, "quick": quick}, min_seconds=0.05, min_rounds=3, warmed={"slow"})
    # The timed call after the (skipped) warm-up, then one call in each of the slow rounds.
    assert calls["slow"] == 1 + _timing.SLOW_ROUNDS
    assert best["slow"] >= _timing.SLOW_CALL and 0 < best["quick"] < 1e-3
    assert calls["quick"] > 1000  # batches of about 50 ms, not of single calls


@pytest.mark.parametrize("min_rounds, calls", [(1, 2), (3, 1 + _timing.SLOW_ROUNDS)])
def test_a_slow_warm_up_is_the_first_timed_call(monkeypatch, min_rounds, calls):
    # A call of seconds runs no more rounds than asked for, and its warm-up
    # is not thrown away: at 13 s a call every extra call is 13 s of bench.sh.
    monkeypatch.setattr(_timing, "SLOW_CALL", 0.02)
    times = iter([0.05] + [0.03] * 10)
    made = []

    def slow():
        made.append(1)
        spin(next(times))

    best = _timing.interleaved({"slow": slow}, min_seconds=0.05, min_rounds=min_rounds)
    assert len(made) == calls
    assert 0.03 <= best["slow"] < 0.05  # the warm-up counted, the best is a later call


def test_a_warm_up_slow_only_by_first_time_work_is_then_timed_in_batches(monkeypatch):
    monkeypatch.setattr(_timing, "SLOW_CALL", 0.02)
    made = []

    def lazy():
        if not made:
            spin(0.05)  # e.g. a table built on first use
        made.append(1)

    best = _timing.interleaved({"lazy": lazy}, min_seconds=0.05, min_rounds=3)
    assert best["lazy"] < 1e-3 and len(made) > 1000


def test_summary_marks_the_sizes_not_run(tmp_path):
    rows = tmp_path / "rows.jsonl"
    with open(rows, "w", encoding="utf-8") as f:
        for row in ({"road": "catalog compile", "size": "100 messages", "ours": 0.01, "peer": 0.1, "note": "n",
                     "section": "headline", "peer_name": "fluent-compiler"},
                    {"road": "catalog compile", "size": "10000 messages", "ours": 1.5, "peer": None, "note": "n",
                     "section": "headline", "peer_name": "fluent-compiler",
                     "skipped": "not run: over 5 s per round"}):
            f.write(json.dumps(row) + "\n")
    out = subprocess.run([sys.executable, str(ROOT / "bench" / "summary.py"), str(rows)], capture_output=True,
                         text=True, check=True).stdout
    timed, skipped = [line for line in out.splitlines() if line.startswith("catalog compile")]
    assert timed.endswith("10.00 ms  100.00 ms   10.0x  n")
    # "not run" in the peer's column, no ratio, and the reason before the note.
    assert skipped.endswith("1.50 s    not run       -  fluent-compiler not run: over 5 s per round; n")


def test_bench_script_hands_the_timing_setting_to_every_benchmark_that_takes_one():
    # NUVIO_BENCH_SECONDS shortens a whole run only if each benchmark with a
    # timing flag gets it (or reads the setting itself).
    import re
    script = (ROOT / "scripts" / "bench.sh").read_text(encoding="utf-8")
    runs = re.findall(r"^run (bench/\S+\.py)(.*)$", script, re.M)
    assert len(runs) > 10
    for path, flags in runs:
        source = (ROOT / path).read_text(encoding="utf-8")
        timing = re.findall(r'add_argument\(\s*"(--min-seconds|--seconds)"', source)
        if not timing or "NUVIO_BENCH_SECONDS" in source:
            continue
        assert f'{timing[0]} "$seconds"' in flags, path
