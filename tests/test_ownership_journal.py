"""Journal: rows, records and their caches, retire_many, borrows, collection."""
import gc
import weakref
from collections import namedtuple

import pytest

from nuvio_core._native import ownership

Journal = ownership.Journal

METHODS = [
    "set_tuple_constructor", "capture", "bind", "settle", "retire_many", "retire_output",
    "invocation", "queue", "invocations", "queues", "set_invocation", "set_queue",
]


class Counting:
    """A record factory that counts its calls and tags what it builds."""

    def __init__(self, tag):
        self.tag = tag
        self.calls = 0

    def __call__(self, *fields):
        self.calls += 1
        return (self.tag,) + fields


def values(k=0):
    return tuple(f"v{k}.{i}" for i in range(12))


def make(rows=1):
    inv, q = Counting("inv"), Counting("q")
    j = Journal(inv, q, "ACTIVE", "ENQUEUED", "RENDERED")
    for k in range(rows):
        j.capture(values(k), f"eo{k}")
    return j, inv, q


# ---- the class --------------------------------------------------------------

def test_class_shape():
    assert Journal.__module__ == "nuvio_core._ownership"
    assert Journal.__doc__ == ""
    assert Journal.__text_signature__ == "(invocation_factory, queue_factory, active, enqueued, rendered)"
    assert [n for n in Journal.__dict__ if n in METHODS] == METHODS
    assert Journal.capture.__text_signature__ == "($self, values, enqueued_order)"
    assert Journal.retire_many.__text_signature__ == (
        "($self, indexes, order, retired, queue_retired, queue_failed)")
    assert not Journal.invocations.__doc__
    j, _, _ = make(0)
    assert gc.is_tracked(j)
    with pytest.raises(TypeError):
        type("Sub", (Journal,), {})
    with pytest.raises(TypeError):
        weakref.ref(j)
    with pytest.raises(AttributeError):
        j.extra = 1
    with pytest.raises(TypeError):
        j[0]
    with pytest.raises(TypeError):
        hash(j) == hash(j) and j < j


def test_constructor_binding():
    f = object()
    j = Journal(invocation_factory=f, queue_factory=f, active=1, enqueued=2, rendered=3)
    assert len(j) == 0
    with pytest.raises(TypeError, match=r"Journal.__new__\(\) missing 1 required positional argument: 'rendered'"):
        Journal(f, f, 1, 2)
    with pytest.raises(TypeError, match="unexpected keyword argument 'other'"):
        Journal(f, f, 1, 2, 3, other=4)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'enqueued_order'"):
        j.capture(values())


# ---- capture, bind, settle, records -----------------------------------------

def test_capture_and_records():
    j, inv, q = make(0)
    assert [j.capture(values(k), f"eo{k}") for k in range(3)] == [0, 1, 2]
    assert len(j) == 3
    assert j.invocation(1) == ("inv",) + values(1) + ((), "ACTIVE")
    assert j.queue(1) == ("q", "v1.0", "eo1", "v1.9", None, None, "ENQUEUED")
    Point = namedtuple("Point", [f"f{i}" for i in range(12)])
    k = j.capture(Point(*range(12)), None)
    assert j.invocation(k)[1:13] == tuple(range(12))


@pytest.mark.parametrize("arg, exc, message", [
    (tuple(range(11)), ValueError, "capture requires twelve invocation fields"),
    (tuple(range(13)), ValueError, "capture requires twelve invocation fields"),
    (list(range(12)), TypeError, "argument 'values': 'list' object cannot be cast as 'tuple'"),
])
def test_capture_refusals(arg, exc, message):
    j, _, _ = make(1)
    with pytest.raises(exc) as info:
        j.capture(arg, 0)
    assert str(info.value) == message
    assert len(j) == 1


def test_bind_without_selector():
    j, inv, q = make(1)
    assert j.bind(0, "cls", "render", 7, False) == "v0.2"
    assert j.queue(0) == ("q", "v0.0", "eo0", "render", 7, None, "RENDERED")
    rec = j.invocation(0)
    assert rec[7] == "cls" and rec[10] == "render"


def test_bind_with_selector_appends_render_ids():
    j, inv, q = make(1)
    before = j.queue(0)
    j.bind(0, "c1", "a", 1, True)
    j.bind(0, "c2", "b", 2, True)
    rec = j.invocation(0)
    assert rec[13] == ("a", "b") and type(rec[13]) is tuple
    assert rec[7] == "v0.6" and rec[10] == "v0.9"
    assert j.queue(0) is before


def test_bind_refusals_change_nothing():
    j, inv, q = make(1)
    j.set_invocation(0, tuple(range(12)) + (["not", "a", "tuple"], "ACTIVE"))
    with pytest.raises(TypeError) as info:
        j.bind(0, "c", "r", 1, True)
    assert str(info.value) == "'list' object cannot be cast as 'tuple'"
    assert j.invocation(0)[12] == ["not", "a", "tuple"]
    with pytest.raises(TypeError) as info:
        j.bind(0, "c", "r", 1, 1)
    assert str(info.value) == "argument 'selector': 'int' object cannot be cast as 'bool'"
    with pytest.raises(IndexError, match="^journal row index is out of range$"):
        j.bind(1, "c", "r", 1, False)


def test_selector_accepts_numpy_bool():
    np = pytest.importorskip("numpy")
    j, _, _ = make(1)
    j.bind(0, "c", "r", 1, np.bool_(True))
    assert j.invocation(0)[13] == ("r",)


def test_settle_last_call_wins():
    j, _, _ = make(1)
    j.settle(0, 5, "DONE")
    assert j.queue(0) == ("q", "v0.0", "eo0", "v0.9", None, 5, "DONE")
    j.settle(0, 6, "AGAIN")
    assert j.queue(0)[5:] == (6, "AGAIN")


@pytest.mark.parametrize("index, exc, message", [
    (-1, OverflowError, None),
    (2**64, OverflowError, None),
    ("0", TypeError, "argument 'index': 'str' object cannot be interpreted as an integer"),
    (1, IndexError, "journal row index is out of range"),
])
def test_index_conversion(index, exc, message):
    j, _, _ = make(1)
    for call in (lambda: j.invocation(index), lambda: j.queue(index),
                 lambda: j.settle(index, 1, 2), lambda: j.bind(index, 1, 2, 3, False)):
        with pytest.raises(exc) as info:
            call()
        if message:
            assert str(info.value) == message


def test_index_objects_are_converted():
    class Index:
        def __index__(self):
            return 0

    j, _, _ = make(1)
    assert j.invocation(Index()) is j.invocation(0)


# ---- set_invocation, set_queue ----------------------------------------------

@pytest.mark.parametrize("method, value, exc, message", [
    ("set_invocation", [0] * 14, TypeError, "'list' object cannot be cast as 'tuple'"),
    ("set_invocation", (0,) * 13, ValueError, "invocation requires fourteen fields"),
    ("set_invocation", (0,) * 14, IndexError, "journal row index is out of range"),
    ("set_queue", [0] * 6, TypeError, "'list' object cannot be cast as 'tuple'"),
    ("set_queue", (0, 1), ValueError, "queue requires six fields"),
    ("set_queue", (0,) * 6, IndexError, "journal row index is out of range"),
])
def test_set_refusals_check_shape_before_index(method, value, exc, message):
    j, _, _ = make(1)
    before = (j.invocation(0), j.queue(0))
    with pytest.raises(exc) as info:
        getattr(j, method)(99, value)
    assert str(info.value) == message
    assert (j.invocation(0), j.queue(0)) == before
    with pytest.raises(OverflowError):
        getattr(j, method)(-1, value)


def test_set_invocation_and_set_queue_install_their_tuples():
    j, inv, q = make(1)
    new = tuple(f"n{i}" for i in range(14))
    j.set_invocation(0, new)
    assert j.invocation(0) is new
    assert j.queue(0) == ("q", "n0", "eo0", "n9", None, None, "ENQUEUED")
    queue = ("ignored0", "eo-new", "ignored2", None, 4, "STATE")
    j.set_queue(0, queue)
    assert j.queue(0) is queue
    assert j.invocation(0) is new
    j.settle(0, 9, "LATER")
    assert j.queue(0) == ("q", "n0", "eo-new", "n9", None, 9, "LATER")


# ---- the cache matrix -------------------------------------------------------

# operation -> (invocation record rebuilt?, queue record rebuilt?)
CACHE_MATRIX = [
    ("bind, selector false", lambda j: j.bind(0, "c", "r", 1, False), True, True),
    ("bind, selector true", lambda j: j.bind(0, "c", "r", 1, True), True, False),
    ("settle", lambda j: j.settle(0, 1, "S"), False, True),
    ("set_invocation", lambda j: j.set_invocation(0, (0,) * 14), "value", True),
    ("set_queue", lambda j: j.set_queue(0, (0,) * 6), False, "value"),
    ("retire_many", lambda j: j.retire_many([0], 0, "R", "QR", "QF"), True, True),
    ("retire_many, failed queue", lambda j: j.retire_many([0], 0, "R", "QR", "ENQUEUED"), True, False),
    ("set_tuple_constructor", lambda j: j.set_tuple_constructor(lambda f, t: t), False, False),
    ("capture of another row", lambda j: j.capture(values(9), 0), False, False),
    ("bind of another row", lambda j: (j.capture(values(9), 0), j.bind(1, 1, 2, 3, False)), False, False),
    ("retire_many, empty", lambda j: j.retire_many([], 0, "R", "QR", "QF"), False, False),
]


@pytest.mark.parametrize("name, op, inv_rebuilt, queue_rebuilt", CACHE_MATRIX, ids=[c[0] for c in CACHE_MATRIX])
def test_cache_matrix(name, op, inv_rebuilt, queue_rebuilt):
    j2, inv2, q2 = make(1)
    first_inv, first_q = j2.invocation(0), j2.queue(0)
    op(j2)
    for rebuilt, old, reader in ((inv_rebuilt, first_inv, j2.invocation), (queue_rebuilt, first_q, j2.queue)):
        now = reader(0)
        assert reader(0) is now  # cached again after the rebuild
        if rebuilt is True:
            assert now is not old
        elif rebuilt is False:
            assert now is old
        else:  # the operation installed its own tuple
            assert type(now) is tuple and now[0] == 0 and now is not old


def test_factory_called_once_per_change():
    j, inv, q = make(1)
    a = j.invocation(0)
    assert j.invocation(0) is a and inv.calls == 1
    j.bind(0, "c", "r", 1, False)
    j.invocation(0)
    j.invocation(0)
    assert inv.calls == 2


def test_tuple_constructor():
    j, inv, q = make(2)
    cached = j.invocation(0)
    calls = []

    def construct(factory, fields):
        calls.append((factory, fields))
        return ("built", fields)

    j.set_tuple_constructor(construct)
    assert j.invocation(0) is cached
    rec = j.queue(1)
    assert calls == [(q, ("v1.0", "eo1", "v1.9", None, None, "ENQUEUED"))]
    assert rec == ("built", calls[0][1]) and type(calls[0][1]) is tuple
    j.set_tuple_constructor(None)
    assert j.invocation(1) == ("inv",) + values(1) + ((), "ACTIVE")
    j.set_tuple_constructor(constructor=construct)


def test_factory_failure_caches_nothing():
    class Flaky:
        fail = True

        def __call__(self, *a):
            if self.fail:
                raise LookupError("no record")
            return a

    f = Flaky()
    j = Journal(f, f, 1, 2, 3)
    j.capture(values(), 0)
    with pytest.raises(LookupError, match="no record"):
        j.invocation(0)
    f.fail = False
    assert j.invocation(0)[0] == "v0.0"


def test_invocations_stop_at_first_failure_keeping_earlier_records():
    built = []

    def factory(*fields):
        if fields[0] == "v2.0":
            raise KeyError("row 2")
        built.append(fields)
        return fields

    j = Journal(factory, factory, 1, 2, 3)
    for k in range(3):
        j.capture(values(k), 0)
    with pytest.raises(KeyError):
        j.invocations()
    assert len(built) == 2
    with pytest.raises(KeyError):
        j.invocations()
    assert len(built) == 2  # rows 0 and 1 were cached
    empty = Journal(None, None, 1, 2, 3)
    assert empty.invocations() == [] and empty.queues() == []


def test_invocations_and_queues_in_row_order():
    j, inv, q = make(3)
    assert j.invocations() == [j.invocation(k) for k in range(3)]
    assert [r[1] for r in j.queues()] == ["v0.0", "v1.0", "v2.0"]
    assert j.queues()[2] is j.queue(2)


# ---- retire_many ------------------------------------------------------------

def test_retire_many_numbers_rows_in_list_order():
    j, _, _ = make(3)
    assert j.retire_many([2, 0, 1], 10, "RETIRED", "QR", "QF") == 13
    assert [q[5:] for q in j.queues()] == [(12, "QR"), (13, "QR"), (11, "QR")]
    assert all(r[14] == "RETIRED" for r in j.invocations())


def test_retire_many_failed_queue_keeps_its_part():
    j, _, _ = make(2)
    j.settle(0, 4, "Q" + "F")  # equal to queue_failed, not the same object
    qrec = j.queue(0)
    assert j.retire_many((0, 1), 10, "RETIRED", "QR", "QF") == 11
    assert j.queue(0) is qrec
    assert j.invocation(0)[14] == "RETIRED"
    assert j.queue(1)[5:] == (11, "QR")


def test_retire_many_twice_listed():
    j, _, _ = make(1)
    assert j.retire_many([0, 0], 0, "R", "QR", "QF") == 2
    assert j.queue(0)[5:] == (2, "QR")
    # The second retirement compares queue_retired: equal to queue_failed here.
    j2, _, _ = make(1)
    assert j2.retire_many([0, 0], 0, "R", "QF", "QF") == 1


def test_retire_many_result_identity():
    j, _, _ = make(1)
    order = object()
    assert j.retire_many([], order, "R", "QR", "QF") is order
    j.settle(0, 1, "QF")
    assert j.retire_many([0], None, "R", "QR", "QF") is None


class Order:
    def __init__(self, n):
        self.n = n

    def __add__(self, other):
        return Order(self.n + other)

    def __eq__(self, other):
        return isinstance(other, Order) and other.n == self.n


def test_retire_many_uses_python_addition():
    j, _, _ = make(2)
    result = j.retire_many([0, 1], Order(5), "R", "QR", "QF")
    assert result == Order(7) and j.queue(1)[5] is result


@pytest.mark.parametrize("indexes, order, exc, message", [
    ([0, 5, 1], 0, IndexError, "journal row index is out of range"),
    ([0, -1], 0, OverflowError, None),
    ([0, "1"], 0, TypeError, "argument 'indexes': 'str' object cannot be interpreted as an integer"),
    ("01", 0, TypeError, "argument 'indexes': Can't extract `str` to `Vec`"),
    (5, 0, TypeError, "argument 'indexes': 'int' object cannot be cast as 'Sequence'"),
    ({0, 1}, 0, TypeError, "argument 'indexes': 'set' object cannot be cast as 'Sequence'"),
    # The addition fails on row 1: nothing at all is retired.
    ([0, 1], None, TypeError, "unsupported operand type(s) for +: 'NoneType' and 'int'"),
])
def test_retire_many_refusals_leave_the_journal_untouched(indexes, order, exc, message):
    j, _, _ = make(2)
    j.settle(0, 1, "QF")
    before = (j.invocations(), j.queues())
    with pytest.raises(exc) as info:
        j.retire_many(indexes, order, "R", "QR", "QF")
    if message:
        assert str(info.value) == message
    assert (j.invocations(), j.queues()) == before
    assert j.invocation(0) is before[0][0]


class ClaimsHugeLength:
    """A sequence whose length is only a (wild) hint."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        return self.items[i]


def test_retire_many_length_is_only_a_hint():
    j, _, _ = make(2)
    assert j.retire_many(ClaimsHugeLength([1, 0]), 0, "R", "QR", "QF") == 2
    assert [q[5] for q in j.queues()] == [2, 1]


def test_retire_many_failing_equality_changes_nothing():
    class Bad:
        def __eq__(self, other):
            raise ArithmeticError("no equality")

    j, _, _ = make(2)
    j.settle(1, 1, Bad())
    with pytest.raises(ArithmeticError):
        j.retire_many([0, 1], 0, "R", "QR", "QF")
    assert j.invocation(0)[14] == "ACTIVE" and j.queue(0)[6] == "ENQUEUED"


# ---- borrows ----------------------------------------------------------------

def reentrant_factory(action):
    holder = {}

    def factory(*fields):
        try:
            action(holder["j"])
        except RuntimeError as e:
            holder["error"] = str(e)
        return fields

    return holder, factory


@pytest.mark.parametrize("action, message", [
    (len, "Already mutably borrowed"),
    (lambda j: j.queue(0), "Already borrowed"),
    (lambda j: j.capture(values(), 0), "Already borrowed"),
    (lambda j: j.set_tuple_constructor(None), "Already borrowed"),
    (lambda j: j.invocations(), "Already borrowed"),
])
def test_reentrant_factory(action, message):
    holder, factory = reentrant_factory(action)
    j = Journal(factory, factory, 1, 2, 3)
    holder["j"] = j
    j.capture(values(), 0)
    j.invocation(0)
    assert holder["error"] == message
    assert len(j) == 1 and j.queue(0)  # the outer borrow was given back


def test_reentrant_failure_propagates_unless_caught():
    holder = {}

    def factory(*fields):
        return holder["j"].queue(0)

    j = Journal(factory, factory, 1, 2, 3)
    holder["j"] = j
    j.capture(values(), 0)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        j.invocation(0)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        j.invocations()


def test_reentrant_equality_and_addition_in_retire_many():
    seen = []

    class Spy:
        def __eq__(self, other):
            for action in (len, lambda j: j.invocation(0)):
                try:
                    action(j)
                except RuntimeError as e:
                    seen.append(str(e))
            return False

    class SpyOrder(int):
        def __add__(self, other):
            try:
                j.settle(0, 1, 2)
            except RuntimeError as e:
                seen.append(str(e))
            return 99

    j, _, _ = make(1)
    j.set_queue(0, (0, 0, 0, None, None, Spy()))
    assert j.retire_many([0], SpyOrder(1), "R", "QR", "QF") == 99
    assert seen == ["Already mutably borrowed", "Already borrowed", "Already borrowed"]


def test_index_conversion_runs_under_the_borrow():
    seen = []

    class Index:
        def __index__(self):
            try:
                j.capture(values(), 0)
            except RuntimeError as e:
                seen.append(str(e))
            return 0

    j, _, _ = make(1)
    j.settle(Index(), 1, 2)
    assert seen == ["Already borrowed"] and len(j) == 1


# ---- garbage collection -----------------------------------------------------

class SelfFactory:
    def __init__(self):
        self.journal = None

    def __call__(self, *fields):
        return fields


def test_collects_a_journal_that_refers_to_itself_through_its_factory():
    factory = SelfFactory()
    j = Journal(factory, factory, 1, 2, 3)
    factory.journal = j
    j.capture(values(), factory)  # the row holds the factory too
    j.invocation(0)
    ref = weakref.ref(factory)
    del factory, j
    gc.collect()
    assert ref() is None


def test_traverse_order_and_exclusive_borrow():
    inv, q, a, e, r, tc = (object() for _ in range(6))
    j = Journal(inv, q, a, e, r)
    assert gc.get_referents(j) == [inv, q, a, e, r]
    j.set_tuple_constructor(tc)
    vals = tuple(object() for _ in range(12))
    eo = object()
    j.capture(vals, eo)
    refs = gc.get_referents(j)
    assert refs[:6] == [inv, q, a, e, r, tc]
    assert refs[6:18] == list(vals)
    assert refs[18] == () and refs[19] is a and refs[20] is e and refs[21] is eo
    assert len(refs) == 22

    seen = []

    def factory(*fields):
        seen.append(gc.get_referents(holder[0]))
        return fields

    holder = [Journal(factory, factory, 1, 2, 3)]
    holder[0].capture(values(), 0)
    holder[0].invocation(0)
    assert seen == [[]]


def test_deep_chain_of_journals_is_released():
    head = None
    for _ in range(200_000):
        j = Journal(None, None, None, None, None)
        j.capture((head,) + (None,) * 11, None)
        head = j
    del j
    del head  # must not exhaust the C stack
