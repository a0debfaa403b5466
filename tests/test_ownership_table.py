"""RecordTable: storage, cached record objects, the sequence protocol,
begin_slot_region, borrows and collection."""
import gc
import weakref

import pytest

from nuvio_core._native import ownership

RecordTable = ownership.RecordTable
METHODS = ["set_tuple_constructor", "append", "append_values", "patch", "begin_slot_region"]


class Counting:
    def __init__(self):
        self.calls = []

    def __call__(self, *fields):
        self.calls.append(fields)
        return ["record", *fields]


def table(width=3, rows=0):
    f = Counting()
    t = RecordTable(f, width)
    for k in range(rows):
        t.append_values(tuple(f"r{k}.{i}" for i in range(width)))
    return t, f


def test_class_shape():
    assert RecordTable.__module__ == "nuvio_core._ownership"
    assert RecordTable.__doc__ == ""
    assert RecordTable.__text_signature__ == "(factory, width)"
    assert [n for n in RecordTable.__dict__ if n in METHODS] == METHODS
    assert RecordTable.patch.__text_signature__ == "($self, index, fields)"
    assert RecordTable.begin_slot_region.__text_signature__ == (
        "($self, fills, fill_index, parent_index, ids, site, active, captured)")
    assert RecordTable.begin_slot_region.__doc__ == (
        "Resolve and append one active fill placement without exporting source rows.")
    t, _ = table()
    assert gc.is_tracked(t)
    with pytest.raises(TypeError):
        type("Sub", (RecordTable,), {})


@pytest.mark.parametrize("args, exc, message", [
    ((None, -1), OverflowError, None),
    ((None, 2**64), OverflowError, None),
    ((None, "3"), TypeError, "argument 'width': 'str' object cannot be interpreted as an integer"),
    ((None,), TypeError, "RecordTable.__new__() missing 1 required positional argument: 'width'"),
])
def test_constructor_refusals(args, exc, message):
    with pytest.raises(exc) as info:
        RecordTable(*args)
    if message:
        assert str(info.value) == message


def test_append_keeps_the_tuple_as_record():
    t, f = table()
    rec = ("a", "b", "c")
    t.append(rec)
    assert t[-1] is rec and t[0] is rec and f.calls == []
    assert len(t) == 1


def test_append_values_builds_lazily_once():
    t, f = table()
    t.append_values(("a", "b", "c"))
    assert f.calls == []
    first = t[0]
    assert first == ["record", "a", "b", "c"] and f.calls == [("a", "b", "c")]
    assert t[0] is first and len(f.calls) == 1


@pytest.mark.parametrize("method, arg, exc, message", [
    ("append", ["a", "b", "c"], TypeError, "argument 'value': 'list' object cannot be cast as 'tuple'"),
    ("append", ("a", "b"), ValueError, "unexpected stored record width"),
    ("append_values", ["a", "b", "c"], TypeError, "argument 'values': 'list' object cannot be cast as 'tuple'"),
    ("append_values", ("a",) * 4, ValueError, "unexpected stored record width"),
])
def test_append_refusals(method, arg, exc, message):
    t, _ = table(rows=1)
    with pytest.raises(exc) as info:
        getattr(t, method)(arg)
    assert str(info.value) == message
    assert len(t) == 1


def test_width_zero():
    t, f = table(width=0)
    t.append(())
    t.append_values(())
    assert t[0] == () and t[1] == ["record"] and f.calls == [()]


def test_indexing():
    t, _ = table(rows=3)
    assert t[-3] is t[0] and t[-1] is t[2]
    for bad in (3, -4, 2**63 - 1, -(2**63)):
        with pytest.raises(IndexError, match="^record index is out of range$"):
            t[bad]
    with pytest.raises(OverflowError):
        t[2**63]
    with pytest.raises(TypeError, match="^argument 'index': 'str' object cannot be interpreted as an integer$"):
        t["0"]
    empty, _ = table()
    for bad in (0, -1):
        with pytest.raises(IndexError):
            empty[bad]


def test_sequence_protocol():
    t, _ = table(rows=3)
    # reversed() goes through the sequence length and item slots.
    assert list(reversed(t)) == [t[2], t[1], t[0]]
    assert list(t) == [t[0], t[1], t[2]]
    a, b, c = t
    assert a is t[0]


def test_item_assignment():
    t, f = table(rows=2)
    new = ("x", "y", "z")
    t[-1] = new
    assert t[1] is new
    t[0] = ("p", "q", "r")
    assert t[0] == ("p", "q", "r")


@pytest.mark.parametrize("index, value, exc, message", [
    ("0", ("x",) * 3, TypeError, "argument 'index': 'str' object cannot be interpreted as an integer"),
    (0, ["x"] * 3, TypeError, "argument 'value': 'list' object cannot be cast as 'tuple'"),
    (5, ("x",) * 2, ValueError, "unexpected stored record width"),  # width before index
    (5, ("x",) * 3, IndexError, "record index is out of range"),
])
def test_item_assignment_refusals(index, value, exc, message):
    t, _ = table(rows=1)
    before = t[0]
    with pytest.raises(exc) as info:
        t[index] = value
    assert str(info.value) == message
    assert t[0] is before


def test_assignment_width_checked_on_empty_table_and_deletion_refused():
    t, _ = table()
    with pytest.raises(ValueError, match="^unexpected stored record width$"):
        t[0] = ("x",)
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del t[0]
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del t["not even an index"]


def test_patch():
    t, f = table(rows=2)
    old = t[0]
    t.patch(0, [])
    assert t[0] is old
    t.patch(0, [(0, "a"), (2, "c"), (0, "b")])
    assert t[0] == ["record", "b", "r0.1", "c"]
    t.patch(-1, ((1, "z"),))
    assert t[1] == ["record", "r1.0", "z", "r1.2"]


@pytest.mark.parametrize("index, fields, exc, message", [
    (0, [(0, "a"), (3, "b")], IndexError, "field index is out of range"),
    (9, [(0, "a"), (3, "b")], IndexError, "record index is out of range"),
    (0, "ab", TypeError, "argument 'fields': Can't extract `str` to `Vec`"),
    (0, 12, TypeError, "argument 'fields': 'int' object cannot be cast as 'Sequence'"),
    (0, [[0, "a"]], TypeError, "argument 'fields': 'list' object cannot be cast as 'tuple'"),
    (0, [(0, "a", "b")], ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (0, [(-1, "a")], OverflowError, None),
    (0, [("0", "a")], TypeError, "argument 'fields': 'str' object cannot be interpreted as an integer"),
    ("0", [(0, "a")], TypeError, "argument 'index': 'str' object cannot be interpreted as an integer"),
    # A bad pair is reported before a bad record index.
    (9, [(0, "a", "b")], ValueError, "expected tuple of length 2, but got tuple of length 3"),
])
def test_patch_refusals_touch_nothing(index, fields, exc, message):
    t, _ = table(rows=1)
    before = t[0]
    with pytest.raises(exc) as info:
        t.patch(index, fields)
    if message:
        assert str(info.value) == message
    assert t[0] is before


def test_patch_fields_length_is_only_a_hint():
    class ClaimsHugeLength:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            return [(1, "patched")][i]

    t, _ = table(rows=1)
    t.patch(0, ClaimsHugeLength())
    assert t[0][2] == "patched"


def test_tuple_constructor():
    t, f = table(rows=3)
    first = t[0]
    made = []

    def construct(factory, fields):
        made.append((factory, fields))
        return ("via", fields)

    t.set_tuple_constructor(construct)
    assert t[0] is first
    assert t[1] == ("via", ("r1.0", "r1.1", "r1.2")) and made[0][0] is f
    assert type(made[0][1]) is tuple
    t.set_tuple_constructor(None)
    assert t[2] == ["record", "r2.0", "r2.1", "r2.2"]


def test_iteration_failure_keeps_earlier_records():
    def factory(*fields):
        if fields[0] == "r2.0":
            raise ValueError("bad record")
        return list(fields)

    t = RecordTable(factory, 1)
    for k in range(4):
        t.append_values((f"r{k}.0",))
    with pytest.raises(ValueError, match="bad record"):
        iter(t)
    cached = [t[0], t[1]]
    with pytest.raises(ValueError):
        list(t)
    assert t[0] is cached[0] and t[1] is cached[1]


def test_iterator_is_a_snapshot():
    t, _ = table(rows=2)
    it = iter(t)
    t.append(("n", "e", "w"))
    assert len(list(it)) == 2


@pytest.mark.parametrize("action, message", [
    (len, "Already mutably borrowed"),
    (lambda t: t[0], "Already borrowed"),
    (lambda t: t.append(("a", "b", "c")), "Already borrowed"),
    (lambda t: t.patch(0, []), "Already borrowed"),
    (lambda t: list(t), "Already borrowed"),
    (lambda t: t.__setitem__(0, ("a", "b", "c")), "Already borrowed"),
])
def test_reentrant_factory(action, message):
    seen = []

    def factory(*fields):
        try:
            action(holder[0])
        except RuntimeError as e:
            seen.append(str(e))
        return fields

    t = RecordTable(factory, 3)
    holder = [t]
    t.append_values(("a", "b", "c"))
    t[0]
    assert seen == [message]
    assert len(t) == 1  # the borrow was given back


def test_index_object_conversion_runs_under_the_borrow():
    seen = []

    class Index:
        def __index__(self):
            for action in (len, lambda t: t[0]):
                try:
                    action(t)
                except RuntimeError as e:
                    seen.append(str(e))
            return 0

    t, _ = table(rows=1)
    t[Index()]
    t.patch(Index(), [])
    assert seen == ["Already mutably borrowed", "Already borrowed"] * 2


# ---- begin_slot_region ------------------------------------------------------

def fill_record(k, state="ACTIVE"):
    r = [f"fill{k}.{i}" for i in range(13)]
    r[12] = state
    return tuple(r)


def slot_tables(fills=2, regions=0):
    fill_table = RecordTable(lambda *a: a, 13)
    for k in range(fills):
        fill_table.append_values(fill_record(k, "ACTIVE" if k % 2 == 0 else "OFF"))
    region_table = RecordTable(lambda *a: a, 11)
    for k in range(regions):
        region_table.append_values(tuple(f"reg{k}.{i}" for i in range(11)))
    return fill_table, region_table


def test_begin_slot_region_fields():
    fills, regions = slot_tables(regions=2)
    assert regions.begin_slot_region(fills, 0, None, ("r", "o", "f", "p"), None, "ACTIVE", "CAP") == 2
    assert regions[2] == ("r", "o", "f", "fill0.9", "fill0.11", "fill0.5", "fill0.7", "p",
                          "fill0.9", None, "CAP")
    assert regions.begin_slot_region(
        fills=fills, fill_index=-2, parent_index=-1, ids=("r2", 1, 2, None), site=("a", "b"),
        active="ACTIVE", captured="CAP") == 3
    assert regions[3] == ("r2", 1, 2, "a", "b", "fill0.5", "fill0.7", None, "fill0.5", None, "CAP")
    assert len(fills) == 2


def test_begin_slot_region_inactive_fill_changes_nothing():
    fills, regions = slot_tables(regions=1)
    assert regions.begin_slot_region(fills, 1, 99, ("r", "o", "f", "p"), None, "ACTIVE", "CAP") is None
    assert len(regions) == 1


def test_begin_slot_region_compares_by_equality():
    class Marker:
        def __init__(self):
            self.calls = []

        def __eq__(self, other):
            self.calls.append(other)
            return other == "ACTIVE"

    fills = RecordTable(lambda *a: a, 13)
    marker = Marker()
    fills.append_values(fill_record(0, marker))
    regions = RecordTable(lambda *a: a, 11)
    assert regions.begin_slot_region(fills, 0, None, (1, 2, 3, 4), None, "ACT" + "IVE", 0) == 0
    assert marker.calls == ["ACTIVE"]  # the fill's state is the left operand


@pytest.mark.parametrize("swap, kwargs, exc, message", [
    (False, {"fills": []}, TypeError, "argument 'fills': 'list' object cannot be cast as 'RecordTable'"),
    (False, {"fill_index": "0"}, TypeError,
     "argument 'fill_index': 'str' object cannot be interpreted as an integer"),
    (False, {"fill_index": 2**63}, OverflowError, None),
    (False, {"parent_index": 1.5}, TypeError,
     "argument 'parent_index': 'float' object cannot be interpreted as an integer"),
    (False, {"ids": [1, 2, 3, 4]}, TypeError, "argument 'ids': 'list' object cannot be cast as 'tuple'"),
    (False, {"site": ["a", "b"]}, TypeError, "argument 'site': 'list' object cannot be cast as 'tuple'"),
    (False, {"ids": (1, 2, 3)}, ValueError, "unexpected region IDs or outlet fields"),
    (False, {"site": ("a",)}, ValueError, "unexpected region IDs or outlet fields"),
    (False, {"fill_index": 2}, IndexError, "record index is out of range"),
    (False, {"fill_index": -3}, IndexError, "record index is out of range"),
    (False, {"parent_index": 0}, IndexError, "record index is out of range"),
    # Conversions come before the width check, the width check before shapes and indexes.
    (True, {"ids": [1]}, TypeError, "argument 'ids': 'list' object cannot be cast as 'tuple'"),
    (True, {"ids": (1,), "fill_index": 99}, ValueError, "expected region and logical fill tables"),
])
def test_begin_slot_region_refusals(swap, kwargs, exc, message):
    fills, regions = slot_tables()
    receiver, fill_arg = (fills, regions) if swap else (regions, fills)
    args = dict(fills=fill_arg, fill_index=0, parent_index=None, ids=(1, 2, 3, 4), site=None,
                active="ACTIVE", captured="CAP")
    args.update(kwargs)
    with pytest.raises(exc) as info:
        receiver.begin_slot_region(**args)
    if message:
        assert str(info.value) == message
    assert len(regions) == 0 and len(fills) == 2


def test_begin_slot_region_borrows():
    fills, regions = slot_tables()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        regions.begin_slot_region(regions, 0, None, (1, 2, 3, 4), None, "ACTIVE", "CAP")
    seen = []

    class Probe:
        def __eq__(self, other):
            for action in (len, lambda t: t[0]):
                for t in (regions, fills):
                    try:
                        seen.append(action(t))
                    except RuntimeError as e:
                        seen.append(str(e))
            return True

    fills.append_values(fill_record(2, Probe()))
    assert regions.begin_slot_region(fills, 2, None, (1, 2, 3, 4), None, "ACTIVE", "CAP") == 0
    assert seen == ["Already mutably borrowed", 3, "Already borrowed", "Already borrowed"]
    assert len(regions) == 1


# ---- garbage collection -----------------------------------------------------

def test_collects_a_table_that_refers_to_itself():
    class Factory:
        def __call__(self, *fields):
            return fields

    factory = Factory()
    t = RecordTable(factory, 2)
    factory.table = t
    t.append((t, factory))
    t.append_values((factory, 1))
    t[1]
    ref = weakref.ref(factory)
    del factory, t
    gc.collect()
    assert ref() is None


def test_traverse_order():
    f, c = object(), object()
    t = RecordTable(f, 2)
    a, b = object(), object()
    rec = (a, b)
    t.append(rec)
    t.append_values((b, a))
    assert gc.get_referents(t) == [f, a, b, rec, b, a]
    t.set_tuple_constructor(c)
    assert gc.get_referents(t)[:2] == [f, c]


def test_deep_chain_of_tables_is_released():
    head = None
    for _ in range(200_000):
        t = RecordTable(None, 1)
        t.append((head,))
        head = t
    del t
    del head
