"""Journal and RecordTable against a straightforward pure-Python implementation.

Times capture, bind, settle, retire_many and retire_output on 100,000 journal
rows (and four record tables of 10,000 records each), and prints the
time of each side and the ratio python / native.  For the per-call
operations it also prints what the same loop costs around a call of an
empty Python function: a floor that both sides pay, which bounds their ratio.

    python bench/bench_ownership.py [rows ...]   (default: 10000 100000)

The pure-Python peer keeps rows as lists and plans retirement with the same
rules (the plain-Python model that the tests use as their oracle, in
tests/ownership_model.py), without the native side's strict type checks.
The collector is paused while an operation is timed, for both sides alike.
"""
import gc
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from _timing import record as summary_row, record_growth, use_build  # noqa: E402

use_build()  # NUVIO_BUILD_DIR, else build/<cache tag>

from nuvio_core._native import ownership  # noqa: E402

import ownership_model  # noqa: E402

ACTIVE, ENQUEUED, RENDERED = "ACTIVE", "ENQUEUED", "RENDERED"
STATES = ("CAPTURED", "RETIRED", "QRETIRED", "QFAILED", "RRETIRED")
BRANCHING = 10


# ---- the pure-Python peer ---------------------------------------------------

class PyJournal:
    """Rows are lists: 14 invocation fields, enqueued order, queue state,
    bind order, settle order, cached invocation record, cached queue record."""

    def __init__(self, invocation_factory, queue_factory, active, enqueued, rendered):
        self.invocation_factory = invocation_factory
        self.queue_factory = queue_factory
        self.active, self.enqueued, self.rendered = active, enqueued, rendered
        self.rows = []

    def __len__(self):
        return len(self.rows)

    def _row(self, index):
        if index < 0:
            raise OverflowError("can't convert negative int to unsigned")
        if index >= len(self.rows):
            raise IndexError("journal row index is out of range")
        return self.rows[index]

    def capture(self, values, enqueued_order):
        if not isinstance(values, tuple):
            raise TypeError("argument 'values': cannot be cast as 'tuple'")
        if len(values) != 12:
            raise ValueError("capture requires twelve invocation fields")
        self.rows.append([*values, (), self.active, enqueued_order, self.enqueued, None, None, None, None])
        return len(self.rows) - 1

    def bind(self, index, class_id, render_id, order, selector):
        if type(selector) is not bool:
            raise TypeError("argument 'selector': cannot be cast as 'bool'")
        row = self._row(index)
        if selector:
            if not isinstance(row[12], tuple):
                raise TypeError("cannot be cast as 'tuple'")
            row[12] = (*row[12], render_id)
            row[18] = None
        else:
            row[6] = class_id
            row[9] = render_id
            row[16] = order
            row[15] = self.rendered
            row[19] = None
            row[18] = None
        return row[2]

    def settle(self, index, order, state):
        row = self._row(index)
        row[17] = order
        row[15] = state
        row[19] = None

    def retire_many(self, indexes, order, retired, queue_retired, queue_failed):
        indexes = list(indexes)
        for i in indexes:
            self._row(i)
        return self._retire_rows(indexes, order, retired, queue_retired, queue_failed)

    def _retire_rows(self, indexes, order, retired, queue_retired, queue_failed):
        steps = []
        advanced = set()
        for i in indexes:
            state = queue_retired if i in advanced else self.rows[i][15]
            if state == queue_failed:
                steps.append((i, None))
                continue
            order = order + 1
            steps.append((i, order))
            advanced.add(i)
        for i, new in steps:
            row = self.rows[i]
            row[13] = retired
            row[18] = None
            if new is not None:
                row[17] = new
                row[15] = queue_retired
                row[19] = None
        return order

    def retire_output(self, tables, inputs, order, states):
        links, edges, fills, regions = (t.records for t in tables)
        plan, inv = ownership_model.plan(self.rows, links, edges, fills, regions, inputs,
                                         self.active, states[0])
        ids = set()
        row_by_id = {}
        for r in plan["invocations"]:
            ids.add(inv[r]["id"])
            row_by_id[inv[r]["id"]] = r
        numbered = [row_by_id[i] for i in ids]
        reached = self._retire_rows(numbered, order, states[1], states[2], states[3])
        for t, field, value, records in ((tables[0], 7, states[1], plan["links"]),
                                         (tables[1], 4, states[1], plan["edges"])):
            for r in records:
                t.set_field(r, field, value)
        result = []
        for fill_index, owner, link_index in plan["fill_rebinds"]:
            f = fills[fill_index]
            result.append((owner, f[3], f[0]))
            tables[2].set_field(fill_index, 9, owner)
            tables[2].set_field(fill_index, 10, links[link_index][2] if link_index is not None else None)
            tables[2].set_field(fill_index, 12, self.active)
        for region_index, owner in plan["region_rebinds"]:
            if regions[region_index][7] is None:
                tables[3].set_field(region_index, 8, owner)
            tables[3].set_field(region_index, 3, owner)
        for r in plan["fills"]:
            tables[2].set_field(r, 12, states[1])
        for r in plan["regions"]:
            tables[3].set_field(r, 10, states[4])
        return result, reached, bool(plan["region_rebinds"])


class PyRecordTable:
    def __init__(self, factory, width):
        self.factory, self.width = factory, width
        self.records, self.objects = [], []

    def __len__(self):
        return len(self.records)

    def append_values(self, values):
        if not isinstance(values, tuple) or len(values) != self.width:
            raise ValueError("unexpected stored record width")
        self.records.append(list(values))
        self.objects.append(None)

    def set_field(self, r, f, value):
        self.records[r][f] = value
        self.objects[r] = None


# ---- the workload -------------------------------------------------------------

def record(*fields):
    return fields


def workload(rows):
    outputs = max(1, rows // BRANCHING)
    values = []
    for i in range(rows):
        owner = f"out{i // BRANCHING}"
        v = [f"f{i}.{k}" for k in range(12)]
        v[0], v[1], v[2], v[10] = i, i, owner, None
        values.append(tuple(v))
    binds = [(i, "Cls", f"out{i + 1}" if i + 1 < outputs else None, i, False) for i in range(rows)]
    settles = [(i, i, "DONE" if i % 7 else "QFAILED") for i in range(rows)]
    links = [(k, f"out{k}", "payload", "x", "x", None, "x", ACTIVE) for k in range(outputs)]
    edges = [(k, k * BRANCHING, f"out{k}", f"out{k // BRANCHING}", "LIVE") for k in range(outputs)]
    fills = [(k, k, "x", "slot", "x", f"out{k}", "x", "x", "x", f"out{(k + 1) % outputs}", None, "x",
              ACTIVE) for k in range(outputs)]
    regions = [(k, rows + 1 if k % 5 == 0 else k, k, f"out{k}", "x", "x", "x", None, "x", None,
                "CAPTURED") for k in range(outputs)]
    return values, binds, settles, (links, edges, fills, regions)


def timed(fn):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        fn()
        return time.perf_counter() - start
    finally:
        gc.enable()


def run_side(journal_cls, table_cls, data):
    values, binds, settles, table_rows = data
    j = journal_cls(record, record, ACTIVE, ENQUEUED, RENDERED)
    out = {}

    def capture():
        cap = j.capture
        for v in values:
            cap(v, 0)

    def bind():
        b = j.bind
        for args in binds:
            b(*args)

    def settle():
        s = j.settle
        for args in settles:
            s(*args)

    out["capture"] = timed(capture)
    out["bind"] = timed(bind)
    out["settle"] = timed(settle)
    tables = []
    for width, records in zip((8, 5, 13, 11), table_rows):
        t = table_cls(record, width)
        for r in records:
            t.append_values(r)
        tables.append(t)
    tables = tuple(tables)
    inputs = ("out0", len(values), set(), {"out3"}, set())
    result = {}
    out["retire_output"] = timed(lambda: result.setdefault("r", j.retire_output(tables, inputs, 0, STATES)))
    indexes = list(range(len(values)))
    out["retire_many"] = timed(lambda: j.retire_many(indexes, 0, "R", "QR", "QFAILED"))
    return out, result["r"]


def call_floor(data):
    """What the loops of capture, bind and settle cost around an empty call."""
    values, binds, settles, _ = data

    def noop(*args):
        pass

    def capture():
        for v in values:
            noop(v, 0)

    def bind():
        for args in binds:
            noop(*args)

    def settle():
        for args in settles:
            noop(*args)

    return {"capture": timed(capture), "bind": timed(bind), "settle": timed(settle)}


def main():
    counts = [int(a) for a in sys.argv[1:]] or [10_000, 100_000]
    totals = []
    for rows in counts:
        totals.append((rows, *run(rows)))
    if len(totals) > 1:
        (r0, n0, _), (r1, n1, _) = totals[0], totals[-1]
        g = (n1 / r1) / (n0 / r0)
        print(f"native time per row, {r1} rows over {r0}: {g:.2f} (1.00 = linear)")
        record_growth("ownership journal", g, "per row, all operations")


def run(rows):
    data = workload(rows)
    best = {"native": {}, "python": {}}
    for _ in range(3):
        for side, classes in (("native", (ownership.Journal, ownership.RecordTable)),
                              ("python", (PyJournal, PyRecordTable))):
            times, result = run_side(*classes, data)
            best[side] = {k: min(v, best[side].get(k, v)) for k, v in times.items()}
            if side == "native":
                native_result = result
            else:
                assert result[1:] == native_result[1:] and len(result[0]) == len(native_result[0])
    floor = {}
    for _ in range(3):
        floor = {k: min(v, floor.get(k, v)) for k, v in call_floor(data).items()}
    print(f"{rows} journal rows, {len(data[3][0])} records per table; "
          f"Python {sys.version.split()[0]}; best of 3")
    print(f"{'operation':<15}{'native ms':>12}{'python ms':>12}{'ratio':>9}{'empty-call loop ms':>20}")
    for op in ("capture", "bind", "settle", "retire_output", "retire_many"):
        n, p = best["native"][op] * 1e3, best["python"][op] * 1e3
        f = f"{floor[op] * 1e3:>20.2f}" if op in floor else ""
        print(f"{op:<15}{n:>12.2f}{p:>12.2f}{p / n:>8.1f}x{f}")
    total_n = sum(best["native"].values())
    total_p = sum(best["python"].values())
    print(f"{'all':<15}{total_n * 1e3:>12.2f}{total_p * 1e3:>12.2f}{total_p / total_n:>8.1f}x")
    summary_row("ownership journal", f"{rows} rows", total_n, total_p,
           "the same calls on the same Python values, all five operations; "
           "peer: the plain-Python model", peer_name="Python model")
    return total_n, total_p


if __name__ == "__main__":
    main()
