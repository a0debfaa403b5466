"""retire_output agrees with the plain-Python model on random small tables."""
import random

import pytest

from nuvio_core._native import ownership

from ownership_model import ModelError, apply

IDS = ["o0", "o1", "o2", "o3", "o4", "o5"]
ACTIVE = "ACTIVE"
STATES = ("CAPTURED", "RETIRED", "QRETIRED", "QFAILED", "RRETIRED")


def as_record(*fields):
    return fields


def maybe(rng, pool, p_none=0.3):
    return None if rng.random() < p_none else rng.choice(pool)


def fresh(s):
    # An equal str held in a distinct object.
    return "".join(list(s))


def generate(rng):
    n_inv = rng.randint(0, 7)
    n_fill = rng.randint(0, 4)
    n_region = rng.randint(0, 5)
    inv_ids = rng.sample(range(10), n_inv)
    fill_ids = rng.sample(range(100, 106), n_fill)
    region_ids = rng.sample(range(200, 208), n_region)
    if rng.random() < 0.04 and n_inv >= 2:
        inv_ids[-1] = inv_ids[0]
    if rng.random() < 0.04 and n_fill >= 2:
        fill_ids[-1] = fill_ids[0]
    if rng.random() < 0.04 and n_region >= 2:
        region_ids[-1] = region_ids[0]
    order = lambda: rng.randint(0, 6)  # noqa: E731
    cutoff = rng.randint(1, 5)
    ident = lambda: fresh(rng.choice(IDS))  # noqa: E731

    rows, queues = [], []
    for k in range(n_inv):
        f = [f"f{k}.{i}" for i in range(14)]
        f[0] = inv_ids[k]
        f[1] = order()
        f[2] = ident()
        f[9] = maybe(rng, IDS)
        f[10] = maybe(rng, region_ids + [299], 0.5) if region_ids else None
        f[12] = tuple(ident() for _ in range(rng.choice((0, 0, 1, 2))))
        f[13] = ACTIVE
        rows.append(f)
        state = rng.choice(("REND", "DONE", "QFAILED", fresh("QFAILED")))
        queues.append([f[0], f"eo{k}", f[9], None, None, state])
    links = []
    for k in range(rng.randint(0, 5)):
        links.append([order(), ident(), f"payload{k}", "x", "x", maybe(rng, IDS, 0.4), "x",
                      rng.choice((ACTIVE, fresh(ACTIVE), "OLD"))])
    edges = []
    for k in range(rng.randint(0, 4)):
        inv = rng.choice(inv_ids) if inv_ids and rng.random() < 0.7 else 50
        edges.append([order(), inv, ident(), ident(), "LIVE"])
    fills = []
    for k in range(n_fill):
        fills.append([fill_ids[k], order(), "x", f"slot{k}", "x", maybe(rng, IDS, 0.2), "x", "x",
                      "x", maybe(rng, IDS, 0.4), "payload?", "x", "FILLSTATE"])
    regions = []
    for k in range(n_region):
        fill = rng.choice(fill_ids) if fill_ids and rng.random() < 0.85 else 199
        parent = maybe(rng, region_ids, 0.6) if region_ids else None
        regions.append([region_ids[k], order(), fill, maybe(rng, IDS, 0.3), "x", "x", "x", parent,
                        "x8", None, rng.choice(("CAPTURED", fresh("CAPTURED"), "DONE"))])
    sub = lambda pool, p: {fresh(x) if isinstance(x, str) else x for x in pool if rng.random() < p}  # noqa: E731
    inputs = (
        rng.choice(IDS),
        cutoff,
        sub(IDS, 0.2),
        sub(IDS, 0.15),
        sub(region_ids + [298], 0.15),
    )
    return rows, queues, links, edges, fills, regions, inputs, rng.randint(0, 50)


def build_native(rows, queues, links, edges, fills, regions):
    j = ownership.Journal(as_record, as_record, ACTIVE, "ENQ", "REND")
    for f, q in zip(rows, queues):
        i = j.capture(tuple(f[:12]), q[1])
        j.set_invocation(i, tuple(f))
        j.set_queue(i, tuple(q))
    tables = []
    for width, records in ((8, links), (5, edges), (13, fills), (11, regions)):
        t = ownership.RecordTable(as_record, width)
        for r in records:
            t.append_values(tuple(r))
        tables.append(t)
    return j, tuple(tables)


def snapshot(j, tables):
    return (j.invocations(), j.queues(), [list(t) for t in tables])


def run_case(seed):
    rng = random.Random(seed)
    rows, queues, links, edges, fills, regions, inputs, order = generate(rng)
    j, tables = build_native(rows, queues, links, edges, fills, regions)
    before = snapshot(j, tables)
    copies = [[list(x) for x in part] for part in (rows, queues, links, edges, fills, regions)]
    try:
        expected, plan = apply(*copies, inputs, order, STATES, ACTIVE)
    except ModelError as e:
        with pytest.raises(e.kind) as info:
            j.retire_output(tables, inputs, order, STATES)
        assert str(info.value) == e.message
        assert snapshot(j, tables) == before
        return "refused"
    got = j.retire_output(tables, inputs, order, STATES)
    assert got == expected, seed
    rows_after, queues_after, tables_after = snapshot(j, tables)
    assert rows_after == [tuple(r) for r in copies[0]], seed
    assert queues_after == [tuple(q) for q in copies[1]], seed
    for got_t, want_t in zip(tables_after, copies[2:]):
        assert got_t == [tuple(r) for r in want_t], seed
    return "retired" if any(plan[k] for k in plan) else "nothing"


def test_agrees_with_model_on_random_tables():
    outcomes = {"refused": 0, "retired": 0, "nothing": 0}
    for seed in range(1500):
        outcomes[run_case(seed)] += 1
    # The generator must exercise every road, not just the empty plan.
    assert outcomes["retired"] > 500 and outcomes["refused"] > 10, outcomes
