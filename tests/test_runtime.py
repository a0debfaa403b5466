"""The binding runtime, exercised through the test-only _runtime_probe module.

The probe links the same runtime library as nuvio_core._native and exposes
its argument binding, conversions, borrows, one-time cells and the entry
bracket directly.
"""
import gc
import subprocess
import sys
import threading
import time

import pytest

probe = pytest.importorskip("_runtime_probe", reason="the runtime probe is built with NUVIO_BUILD_TESTS")


BINDING_CASES = [
    # (args, kwargs, expected message)
    ((), {}, "bind() missing 1 required positional argument: 'a'"),
    ((1, 2, 3), {"c": 1}, "bind() takes from 1 to 2 positional arguments but 3 were given"),
    ((1,), {"a": 2, "c": 3}, "bind() got multiple values for argument 'a'"),
    ((1,), {"c": 3, "zz": 1}, "bind() got an unexpected keyword argument 'zz'"),
    ((1,), {}, "bind() missing 1 required keyword argument: 'c'"),
]


@pytest.mark.parametrize("args,kwargs,message", BINDING_CASES)
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        probe.bind(*args, **kwargs)
    assert str(info.value) == message


def test_binding_success_and_keyword_order():
    assert probe.bind(1, c=3) == (1, None, 3, None)
    assert probe.bind(d=4, c=3, b=2, a=1) == (1, 2, 3, 4)


def test_constructor_binding_names_new():
    with pytest.raises(TypeError) as info:
        probe.Box(1, 2)
    assert str(info.value) == "Box.__new__() takes from 0 to 1 positional arguments but 2 were given"
    with pytest.raises(TypeError) as info:
        probe.Box(y=1)
    assert str(info.value) == "Box.__new__() got an unexpected keyword argument 'y'"


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class BadIndex:
    def __index__(self):
        raise TypeError("inner failure")


CONVERSION_CASES = [
    ("str", "héllo", "héllo"),
    ("bool", True, True),
    ("u64", 2**64 - 1, 2**64 - 1),
    ("u64", True, 1),
    ("u64", Index(7), 7),
    ("strs", ["a", "b"], ["a", "b"]),
    ("strs", ("a",), ["a"]),
    ("dict", {"k": 1}, [("k", 1)]),
]


@pytest.mark.parametrize("kind,value,expected", CONVERSION_CASES)
def test_conversions(kind, value, expected):
    assert probe.extract(kind, value) == expected


CONVERSION_ERRORS = [
    ("str", 1, TypeError, "argument 'value': 'int' object cannot be cast as 'str'"),
    ("bool", 1, TypeError, "argument 'value': 'int' object cannot be cast as 'bool'"),
    ("u64", -1, OverflowError, "can't convert negative int to unsigned"),
    ("u64", 2**64, OverflowError, "int too big to convert"),
    ("u64", "7", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    ("u32", 2**32, OverflowError, "out of range integral type conversion attempted"),
    ("strs", "ab", TypeError, "argument 'value': Can't extract `str` to `Vec`"),
    ("strs", 5, TypeError, "argument 'value': 'int' object cannot be cast as 'Sequence'"),
    ("strs", {"a"}, TypeError, "argument 'value': 'set' object cannot be cast as 'Sequence'"),
    ("strs", ["a", 1], TypeError, "argument 'value': 'int' object cannot be cast as 'str'"),
    ("dict", [], TypeError, "argument 'value': 'list' object cannot be cast as 'dict'"),
]


@pytest.mark.parametrize("kind,value,exc,message", CONVERSION_ERRORS)
def test_conversion_errors(kind, value, exc, message):
    with pytest.raises(exc) as info:
        probe.extract(kind, value)
    assert type(info.value) is exc
    assert str(info.value) == message


def test_wrapping_keeps_the_cause_and_leaves_other_errors_alone():
    class WithCause:
        def __index__(self):
            try:
                raise KeyError("root")
            except KeyError as e:
                raise TypeError("bad index") from e

    with pytest.raises(TypeError) as info:
        probe.extract("u64", WithCause())
    assert str(info.value) == "argument 'value': bad index"
    assert isinstance(info.value.__cause__, KeyError)

    with pytest.raises(UnicodeEncodeError):
        probe.extract("str", "\ud800")

    class TypeErrorSubclass(TypeError):
        pass

    class RaisesSubclass:
        def __index__(self):
            raise TypeErrorSubclass("kept")

    with pytest.raises(TypeErrorSubclass) as info:
        probe.extract("u64", RaisesSubclass())
    assert str(info.value) == "kept"


def test_sequence_items_are_read_by_iteration():
    class Seq:
        def __len__(self):
            return 100  # only a hint

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError
            return "xy"[i]

    assert probe.extract("strs", Seq()) == ["x", "y"]


def test_dict_changed_during_iteration():
    d = {1: 1, 2: 2, 3: 3}
    with pytest.raises(RuntimeError) as info:
        probe.dict_visit(d, lambda k, v: d.pop(3, None))
    assert str(info.value) == "dictionary changed size during iteration"

    def churn(d):
        # Keeps the size but brings in new keys: more items than the
        # starting length come out.
        def visit(k, v):
            if k == 1:
                del d[2]
                d[3] = 3
            elif k == 3:
                del d[1]
                d[4] = 4
        return visit

    d = {1: 1, 2: 2}
    with pytest.raises(RuntimeError) as info:
        probe.dict_visit(d, churn(d))
    assert str(info.value) == "dictionary keys changed during iteration"
    # CPython's own iteration reports the same text for the same churn.
    d = {1: 1, 2: 2}
    visit = churn(d)
    with pytest.raises(RuntimeError, match="^dictionary keys changed during iteration$"):
        for k, v in d.items():
            visit(k, v)


def test_internal_failures_become_panic_exception():
    with pytest.raises(BaseException) as info:
        probe.panic("broken invariant")
    assert type(info.value) is probe.PanicException
    assert info.value.args == ("broken invariant",)
    assert not issubclass(probe.PanicException, Exception)
    assert issubclass(probe.PanicException, BaseException)
    with pytest.raises(probe.PanicException, match=r"a C\+\+ exception"):
        probe.panic()


def test_panic_exception_is_not_caught_by_except_exception():
    caught = None
    try:
        try:
            probe.panic("x")
        except Exception:  # noqa: BLE001 - the point of the test
            caught = "Exception"
    except BaseException as e:  # noqa: BLE001
        caught = type(e).__name__
    assert caught == "PanicException"


def test_panic_coming_back_through_python_is_resumed():
    code = (
        "import sys; sys.path[:0] = %r\n"
        "import _runtime_probe as p\n"
        "def inner(): p.panic('deep failure')\n"
        "try:\n"
        "    p.call(inner)\n"
        "except p.PanicException as e:\n"
        "    print('outer:', e)\n" % [x for x in sys.path if x]
    )
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "outer: deep failure"
    assert "Python stack trace below:" in proc.stderr
    assert "deep failure" in proc.stderr


def test_ordinary_errors_pass_through_calls():
    def fail():
        raise KeyError("k")

    with pytest.raises(KeyError):
        probe.call(fail)


def test_borrow_conflicts_and_restored_word():
    box = probe.Box()
    assert box.word() == 0
    assert box.shared(lambda: box.shared(box.word)) == 2
    assert box.exclusive(box.word) == 2**64 - 1
    with pytest.raises(RuntimeError) as info:
        box.exclusive(lambda: box.shared(lambda: None))
    assert str(info.value) == "Already mutably borrowed"
    assert box.word() == 0
    with pytest.raises(RuntimeError) as info:
        box.shared(lambda: box.exclusive(lambda: None))
    assert str(info.value) == "Already borrowed"
    assert box.word() == 0
    with pytest.raises(ZeroDivisionError):
        box.exclusive(lambda: 1 / 0)
    assert box.word() == 0


def test_class_docstring_and_signature():
    assert probe.Box.__text_signature__ == "(x=None)"
    assert probe.Box.__doc__ == "A probe object with a borrow word."
    assert probe.Box.shared.__text_signature__ == "($self, fn)"
    with pytest.raises(TypeError):
        type("Sub", (probe.Box,), {})


def test_one_time_cell_under_two_threads():
    calls = []
    started = threading.Event()

    def creator():
        calls.append(threading.get_ident())
        started.set()
        time.sleep(0.2)  # releases the interpreter lock; the other thread waits
        return object()

    results = []
    threads = [threading.Thread(target=lambda: results.append(probe.once_get(0, creator)))
               for _ in range(2)]
    threads[0].start()
    started.wait(5)
    threads[1].start()
    for t in threads:
        t.join(10)
    assert len(calls) == 1
    assert len(results) == 2 and results[0] is results[1]
    assert probe.once_get(0, creator) is results[0]


def test_failed_fill_leaves_the_cell_empty():
    def failing():
        raise ValueError("not now")

    with pytest.raises(ValueError):
        probe.once_get(1, failing)
    value = object()
    assert probe.once_get(1, lambda: value) is value
    assert probe.once_get(1, failing) is value


def test_memory_stays_flat_over_many_calls():
    import nuvio_core._native as native

    def work():
        for _ in range(10_000):
            import nuvio_core._native  # noqa: F401 - repeated import
            box = probe.Box()
            box.shared(box.word)
            try:
                probe.extract("strs", ["a", 1])
            except TypeError:
                pass
            try:
                probe.panic("x")
            except BaseException:  # noqa: BLE001
                pass
            probe.bind(1, c=2)
            native.template_parser.STRUCTURAL_TAG_ATTRIBUTE_NAMES["n-if"]

    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096

    work()
    gc.collect()
    rss_before = rss()
    before = sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else None
    import tracemalloc

    tracemalloc.start()
    snap1 = tracemalloc.take_snapshot()
    work()
    gc.collect()
    snap2 = tracemalloc.take_snapshot()
    tracemalloc.stop()
    growth = sum(s.size_diff for s in snap2.compare_to(snap1, "filename"))
    assert growth < 64 * 1024, growth
    # Native allocations are invisible to tracemalloc: watch the process too.
    work()
    gc.collect()
    assert rss() - rss_before < 4 * 1024 * 1024
    if before is not None:
        assert sys.gettotalrefcount() - before < 1000


def test_a_huge_claimed_length_is_only_a_hint():
    class Liar:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            if i:
                raise IndexError
            return "only"

    assert probe.extract("strs", Liar()) == ["only"]
