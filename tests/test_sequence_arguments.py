"""List-like arguments are read by iteration and their length is only a
capacity hint; but an exception raised by `__len__` is the caller's, so
everything but TypeError goes on out of the call, as it does from list()."""
import pytest

from _catalog_compile_util import catalog, compile_doc, request
from nuvio_core._native import html_transform, ownership, template_formatter as tf


class Counting:
    def __call__(self, *fields):
        return fields


class RaisingLength:
    """A sequence of `items` whose `__len__` raises `error`."""

    def __init__(self, items, error):
        self.items, self.error = list(items), error

    def __len__(self):
        raise self.error

    def __getitem__(self, i):
        return self.items[i]


class TypeErrorKind(TypeError):
    pass


def journal():
    j = ownership.Journal(Counting(), Counting(), "ACTIVE", "ENQUEUED", "RENDERED")
    j.capture(tuple(f"v{i}" for i in range(12)), "eo")
    return j


def record_table():
    t = ownership.RecordTable(Counting(), 2)
    t.append_values(("a", "b"))
    return t


_CATALOG = []


def compiled_catalog():
    if not _CATALOG:
        formats = {"list": {"and": {"kind": "and", "length": "wide"}}}
        _CATALOG.append(compile_doc(request([catalog("app/en.ftl", "hello = Hello\n")], formats=formats))[0])
    return _CATALOG[0]


# (surface, the list argument's items, the call with that argument)
SURFACES = [
    ("mark_html", ["r"], lambda seq: html_transform.mark_html("<p>x</p>", seq, "data-ph")),
    ("transform_html roots", ["r"], lambda seq: html_transform.transform_html("<p>x</p>", seq, [], True)),
    ("transform_html alls", ["a"], lambda seq: html_transform.transform_html("<p>x</p>", ["r"], seq, True)),
    ("finish_embedded_format", [], lambda seq: tf.finish_embedded_format(
        tf.prepare_embedded_format("<p>x</p>\n"), seq)),
    ("retire_many", [0], lambda seq: journal().retire_many(seq, 0, "R", "QR", "QF")),
    ("patch", [(1, "patched")], lambda seq: record_table().patch(0, seq)),
    ("format_list", ["a", "b"], lambda seq: compiled_catalog().format_list("en", "and", seq)),
]

PROPAGATED = [KeyboardInterrupt("k"), SystemExit(3), MemoryError("m"), RuntimeError("r"),
              ValueError("v"), OverflowError("o"), KeyError("k")]


@pytest.mark.parametrize("surface, items, call", SURFACES, ids=[s[0] for s in SURFACES])
@pytest.mark.parametrize("error", PROPAGATED, ids=lambda e: type(e).__name__)
def test_an_exception_from_len_propagates(surface, items, call, error):
    with pytest.raises(type(error)) as info:
        call(RaisingLength(items, error))
    assert info.value is error


@pytest.mark.parametrize("surface, items, call", SURFACES, ids=[s[0] for s in SURFACES])
@pytest.mark.parametrize("error", [TypeError("no length"), TypeErrorKind("no length")],
                         ids=lambda e: type(e).__name__)
def test_a_type_error_from_len_means_no_hint(surface, items, call, error):
    assert call(RaisingLength(items, error)) == call(list(items))
