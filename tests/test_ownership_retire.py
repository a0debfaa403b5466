"""Journal.retire_output: argument checks in their order, strict reads, the
write-back, and what a refused call leaves behind (nothing)."""
import pytest

from nuvio_core._native import ownership

UnsupportedRetirement = ownership.UnsupportedRetirement
STATES = ("CAPTURED", "RETIRED", "QRETIRED", "QFAILED", "RRETIRED")
ACTIVE = "ACTIVE"


def record(*fields):
    return fields


def fresh(s):
    return "".join(list(s))


def row(inv_id, order, owner, render=None, region=None, selectors=()):
    f = [f"i{inv_id}.{k}" for k in range(14)]
    f[0], f[1], f[2], f[9], f[10], f[12], f[13] = inv_id, order, owner, render, region, selectors, ACTIVE
    return f


def link(order, id_, link_id=None, state=ACTIVE, payload="payload"):
    return [order, id_, payload, "x", "x", link_id, "x", state]


def edge(order, inv_id, child, parent):
    return [order, inv_id, child, parent, "LIVE"]


def fill(fill_id, order, owner=None, outlet=None, slot="slot"):
    return [fill_id, order, "x", slot, "x", owner, "x", "x", "x", outlet, "f10", "x", "FILL"]


def region(region_id, order, fill_id, outlet=None, parent=None, state="CAPTURED"):
    return [region_id, order, fill_id, outlet, "x", "x", "x", parent, "f8", None, state]


class Scenario:
    def __init__(self, rows=(), links=(), edges=(), fills=(), regions=(), queue_states=None):
        self.journal = ownership.Journal(record, record, ACTIVE, "ENQ", "REND")
        for k, f in enumerate(rows):
            i = self.journal.capture(tuple(f[:12]), "eo")
            self.journal.set_invocation(i, tuple(f))
            state = queue_states[k] if queue_states else "REND"
            self.journal.set_queue(i, (f[0], "eo", f[9], None, None, state))
        self.tables = []
        for width, records in ((8, links), (5, edges), (13, fills), (11, regions)):
            t = ownership.RecordTable(record, width)
            for r in records:
                t.append_values(tuple(r))
            self.tables.append(t)
        self.tables = tuple(self.tables)

    def snapshot(self):
        return (self.journal.invocations(), self.journal.queues(), [list(t) for t in self.tables])

    def retire(self, output="out", cutoff=5, extra=(), kept=(), kept_regions=(), order=10, states=STATES):
        as_set = lambda x: x if isinstance(x, set) else set(x)  # noqa: E731
        inputs = (output, cutoff, as_set(extra), as_set(kept), as_set(kept_regions))
        return self.journal.retire_output(self.tables, inputs, order, states)


def baseline():
    return Scenario(
        rows=[row(1, 1, "out")],
        links=[link(1, "out")],
        edges=[edge(1, 1, "child", "out")],
        fills=[fill(100, 1, owner="out")],
        regions=[region(200, 1, 100, outlet="out")],
    )


def test_baseline_retires_everything_the_output_owned():
    s = baseline()
    assert s.retire() == ([], 11, False)
    rows, queues, (links, edges, fills, regions) = s.snapshot()
    assert rows[0][13] == "RETIRED" and queues[0][4:] == (11, "QRETIRED")
    assert links[0][1] == "out" and links[0][7] == "ACTIVE"  # the output's own link stays
    assert edges[0][4] == "RETIRED" and fills[0][12] == "RETIRED" and regions[0][10] == "RRETIRED"


class BadEq:
    def __eq__(self, other):
        raise ArithmeticError("no equality here")


class SetCopyFails(set):
    def copy(self):
        raise LookupError("no copy")


class SetDifferenceGivesFrozen(set):
    def copy(self):
        return SetDifferenceGivesFrozen(self)

    def difference(self, other):
        return frozenset(["o"])


class SetIterFails(set):
    def __iter__(self):
        raise KeyError("no iteration")


class StrSub(str):
    pass


class IntSub(int):
    pass


def with_tables(change):
    def call(s):
        tables = list(s.tables)
        change(tables, s)
        return s.journal.retire_output(tuple(tables), ("out", 5, set(), set(), set()), 10, STATES)
    return call


def with_inputs(k, value):
    def call(s):
        inputs = ["out", 5, set(), set(), set()]
        inputs[k] = value
        return s.journal.retire_output(s.tables, tuple(inputs), 10, STATES)
    return call


def with_row(k, value, index=0):
    def call(s):
        f = list(s.journal.invocation(index))
        f[k] = value
        s.journal.set_invocation(index, tuple(f))
        return s.retire()
    call.mutates = True
    return call


def with_record(table, k, value, index=0):
    def call(s):
        s.tables[table].patch(index, [(k, value)])
        return s.retire()
    call.mutates = True
    return call


def call_with(**kw):
    def call(s):
        args = dict(tables=s.tables, inputs=("out", 5, set(), set(), set()), order=10, states=STATES)
        args.update(kw)
        return s.journal.retire_output(**args)
    return call


INT = "relationship IDs and orders require exact int values"
U64 = "relationship IDs and orders must fit u64"
STR = "relationship IDs require exact str values"

REFUSALS = [
    ("tables a list", call_with(tables=[], inputs=[]), TypeError,
     "argument 'tables': 'list' object cannot be cast as 'tuple'"),
    ("inputs a list", call_with(inputs=[], states=[]), TypeError,
     "argument 'inputs': 'list' object cannot be cast as 'tuple'"),
    ("states a list", call_with(states=[], order="not checked yet"), TypeError,
     "argument 'states': 'list' object cannot be cast as 'tuple'"),
    ("three tables", call_with(tables=(1, 2, 3)), ValueError,
     "retirement needs four tables, five inputs and five states"),
    ("four inputs", call_with(inputs=(1, 2, 3, 4)), ValueError,
     "retirement needs four tables, five inputs and five states"),
    ("six states", call_with(states=STATES + (1,)), ValueError,
     "retirement needs four tables, five inputs and five states"),
    ("a journal as table", with_tables(lambda t, s: t.__setitem__(1, s.journal)), TypeError,
     "'Journal' object cannot be cast as 'RecordTable'"),
    ("one table twice", with_tables(lambda t, s: t.__setitem__(3, t[2])), RuntimeError, "Already borrowed"),
    ("tables swapped", with_tables(lambda t, s: t.reverse()), ValueError, "unexpected ownership table width"),
    ("width before a later bad item",
     with_tables(lambda t, s: t.__setitem__(1, ownership.RecordTable(record, 8)) or t.__setitem__(3, 7)),
     ValueError, "unexpected ownership table width"),
    ("order True", call_with(order=True), UnsupportedRetirement, INT),
    ("order 3.0", call_with(order=3.0), UnsupportedRetirement, INT),
    ("order -1", call_with(order=-1), UnsupportedRetirement, U64),
    ("order 2**64", call_with(order=2**64), UnsupportedRetirement, U64),
    ("order an int subclass", call_with(order=IntSub(3)), UnsupportedRetirement, INT),
    ("output an int", with_inputs(0, 5), UnsupportedRetirement, STR),
    ("output a str subclass", with_inputs(0, StrSub("out")), UnsupportedRetirement, STR),
    ("output a lone surrogate", with_inputs(0, "o\ud800"), UnsupportedRetirement,
     "relationship ID is not representable as UTF-8"),
    ("cutoff a str", with_inputs(1, "5"), UnsupportedRetirement, INT),
    ("extra a frozenset", with_inputs(2, frozenset()), TypeError, "'frozenset' object cannot be cast as 'set'"),
    ("extra holding an int", with_inputs(2, {"a", 1}), UnsupportedRetirement, STR),
    ("kept a list", with_inputs(3, []), TypeError, "'list' object cannot be cast as 'set'"),
    ("kept a str subclass", with_inputs(3, {StrSub("a")}), UnsupportedRetirement, STR),
    ("kept regions of str", with_inputs(4, {"200"}), UnsupportedRetirement, INT),
    ("kept regions negative", with_inputs(4, {-1}), UnsupportedRetirement, U64),
    ("extra copy raising", with_inputs(2, SetCopyFails({"a"})), LookupError, "no copy"),
    ("extra difference not a set", with_inputs(2, SetDifferenceGivesFrozen({"a"})), TypeError,
     "'frozenset' object cannot be cast as 'set'"),
    ("extra iteration raising", with_inputs(2, SetIterFails({"a"})), KeyError, "'no iteration'"),
    ("row id a bool", with_row(0, True), UnsupportedRetirement, INT),
    ("row order too large", with_row(1, 2**64), UnsupportedRetirement, U64),
    ("row owner None", with_row(2, None), UnsupportedRetirement, STR),
    ("row render an int", with_row(9, 9), UnsupportedRetirement, STR),
    ("row region a str", with_row(10, "200"), UnsupportedRetirement, INT),
    ("row selectors a list", with_row(12, ["a"]), TypeError, "'list' object cannot be cast as 'tuple'"),
    ("row selector an int", with_row(12, ("a", 3)), UnsupportedRetirement, STR),
    ("link order a str", with_record(0, 0, "1"), UnsupportedRetirement, INT),
    ("link id None", with_record(0, 1, None), UnsupportedRetirement, STR),
    ("link link_id an int", with_record(0, 5, 3), UnsupportedRetirement, STR),
    ("link state raising", with_record(0, 7, BadEq()), ArithmeticError, "no equality here"),
    ("edge invocation a float", with_record(1, 1, 1.0), UnsupportedRetirement, INT),
    ("edge parent None", with_record(1, 3, None), UnsupportedRetirement, STR),
    ("fill slot None", with_record(2, 3, None), UnsupportedRetirement, "slot names require exact str values"),
    ("fill slot a str subclass", with_record(2, 3, StrSub("s")), UnsupportedRetirement,
     "slot names require exact str values"),
    ("fill owner an int", with_record(2, 5, 1), UnsupportedRetirement, STR),
    ("region parent a str", with_record(3, 7, "199"), UnsupportedRetirement, INT),
    ("region state raising", with_record(3, 10, BadEq()), ArithmeticError, "no equality here"),
]


@pytest.mark.parametrize("name, call, exc, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_leave_everything_as_it_was(name, call, exc, message):
    s = baseline()
    call_mutates = getattr(call, "mutates", False)
    before = None if call_mutates else s.snapshot()
    with pytest.raises(exc) as info:
        call(s)
    assert str(info.value) == message
    if exc is UnsupportedRetirement:
        assert info.value.args == (message,)
    if before is not None:
        assert s.snapshot() == before
    else:
        rows, queues, tables = s.snapshot()
        assert rows[0][13] is not STATES[1] and queues[0][5] is not STATES[2]
        assert tables[1][0][4] is not STATES[1] and tables[2][0][12] is not STATES[1]
        assert tables[3][0][10] is not STATES[4]
    # Every borrow was given back.
    assert len(s.journal) == 1 and all(len(t) == 1 for t in s.tables)


def test_read_order_fill_slot_before_fill_id():
    s = baseline()
    s.tables[2].patch(0, [(3, None), (0, "bad id")])
    with pytest.raises(UnsupportedRetirement, match="^slot names require exact str values$"):
        s.retire()


def test_failing_queue_comparison_writes_nothing():
    s = Scenario(rows=[row(1, 1, "out"), row(2, 1, "out")], queue_states=["REND", BadEq()],
                 links=[link(1, "gone")], edges=[edge(1, 1, "c", "out")])
    before = s.snapshot()
    with pytest.raises(ArithmeticError):
        s.retire()
    assert s.snapshot() == before


@pytest.mark.parametrize("rows, regions, message", [
    ([row(1, 1, "a"), row(1, 2, "b")], [], "duplicate invocation ID"),
    ([], [region(7, 1, 1), region(7, 1, 2)], "duplicate region ID"),
    ([row(1, 1, "a"), row(1, 2, "b")], [region(7, 1, 1), region(7, 1, 2)], "duplicate invocation ID"),
])
def test_duplicate_ids(rows, regions, message):
    s = Scenario(rows=rows, regions=regions)
    before = s.snapshot()
    with pytest.raises(ValueError) as info:
        s.retire()
    assert str(info.value) == message and s.snapshot() == before
    s = Scenario(fills=[fill(3, 1), fill(3, 2)], regions=regions)
    with pytest.raises(ValueError, match="^duplicate fill ID$"):
        s.retire()


def test_empty_tables():
    s = Scenario()
    order = 2**63 + 12345
    result = s.retire(order=order)
    assert result == ([], order, False) and result[1] is order


def test_numbering_follows_the_set_of_invocation_ids():
    # Plan order is row order here: IDs 3, 1, 2.  The set {3, 1, 2} iterates 1, 2, 3.
    s = Scenario(rows=[row(3, 1, "out"), row(1, 1, "out"), row(2, 1, "out"), row(4, 1, "out")],
                 queue_states=["REND", "REND", "REND", fresh("QFAILED")])
    assert s.retire(order=10) == ([], 13, False)
    queues = s.journal.queues()
    assert [q[4] for q in queues] == [13, 11, 12, None]
    assert queues[3][5] == "QFAILED" and s.journal.invocation(3)[13] == "RETIRED"


def test_largest_order_counts_on_past_u64():
    s = Scenario(rows=[row(1, 1, "out"), row(2, 1, "out")])
    assert s.retire(order=2**64 - 1)[1] == 2**64 + 1
    assert [q[4] for q in s.journal.queues()] == [2**64, 2**64 + 1]


def test_output_in_extra_is_not_an_extra_output():
    s = Scenario(links=[link(1, "out"), link(1, "x")])
    s.retire(extra={fresh("out"), "x"})
    links = list(s.tables[0])
    assert links[0][7] == ACTIVE and links[1][7] == "RETIRED"


def test_fill_rebinding_and_region_rebinding():
    # Fill 100 (owned by the output) has a newer captured region: it is rebound.
    s = Scenario(
        links=[link(1, "L", payload="link-payload")],
        fills=[fill(100, 1, owner="out"), fill(101, 1, owner="out", outlet="L")],
        regions=[region(200, 9, 100, outlet="zz"), region(201, 9, 100, outlet="yy", parent=7),
                 region(202, 9, 101, outlet="L")],
    )
    out = "o" + "ut"
    result = s.journal.retire_output(s.tables, (out, 5, set(), set(), set()), 10, STATES)
    assert result == ([("out", "slot", 100), ("L", "slot", 101)], 10, True)
    assert result[0][0][0] is out
    fills = list(s.tables[2])
    assert fills[0][9] is out and fills[0][10] is None and fills[0][12] == ACTIVE
    assert fills[1][9] == "L" and fills[1][10] == "link-payload"
    regions = list(s.tables[3])
    assert regions[0][3] is out and regions[0][8] is out       # no parent: field 8 follows
    assert regions[1][3] is out and regions[1][8] == "f8"      # a parent: field 8 kept
    assert regions[2][3] == "L" and regions[2][10] == "CAPTURED"  # outlet is an active link: left


def test_rebound_fill_without_region_rebinds():
    s = Scenario(links=[link(1, "L")], fills=[fill(100, 1, owner="out")],
                 regions=[region(200, 9, 100, outlet="L")])
    assert s.retire() == ([("L", "slot", 100)], 10, False)


def test_writes_drop_cached_records():
    s = baseline()
    cached = [t[0] for t in s.tables]
    s.retire()
    assert s.tables[0][0] is cached[0]  # not written
    assert all(t[0] is not c for t, c in zip(s.tables[1:], cached[1:]))


def test_reentrant_calls_during_retirement():
    seen = []
    holder = {}

    class Probe:
        def __eq__(self, other):
            s = holder["s"]
            for action in (len, lambda j: j.invocation(0)):
                try:
                    action(s.journal)
                except RuntimeError as e:
                    seen.append(str(e))
            for t in s.tables:
                try:
                    t[0]
                except RuntimeError as e:
                    seen.append(str(e))
            return True

    s = baseline()
    holder["s"] = s
    s.tables[3].patch(0, [(10, Probe())])
    s.retire()
    assert seen == ["Already mutably borrowed"] + ["Already borrowed"] * 5
    assert len(s.journal) == 1


def test_set_subclass_methods_are_used():
    calls = []

    class Tracking(set):
        def copy(self):
            calls.append("copy")
            return Tracking(self)

        def difference(self, other):
            calls.append(("difference", sorted(other)))
            return Tracking(set.difference(self, other))

    s = Scenario(rows=[row(1, 1, "a", render="r")], links=[link(1, "r"), link(1, "b")])
    s.retire(output="out", extra=Tracking({"r", "b"}), kept={"r"})
    # live_ids: the closure of "r" (its renderer's owner "a" too); output_ids: {"out"}.
    assert calls == ["copy", ("difference", ["a", "r"]), ("difference", ["out"])]
    assert [l[7] for l in s.tables[0]] == [ACTIVE, "RETIRED"]
