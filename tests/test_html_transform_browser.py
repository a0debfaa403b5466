"""mark_html and transform_html against a browser's reading of HTML.

Every tree-construction input of the html5lib-tests corpus is marked and
transformed with a root and an all-element attribute; a WHATWG parser
(html5lib, scripting on) reads the input and the output.  The output's tree
must be the input's tree plus the added attributes, and its tokens the
input's tokens with exactly those attributes on the start tags that get
them (or transform_html refuses the input with one of its reader
messages)."""
import re

import pytest

import _html5lib_oracle as oracle
from nuvio_core import _native

ht = _native.html_transform

if oracle.html5lib is None:  # pragma: no cover
    pytest.skip("html5lib is not installed", allow_module_level=True)
if not oracle.corpus_present():  # pragma: no cover
    pytest.skip("../shared/data/html5lib-tests is absent", allow_module_level=True)

ROOT, ALL, PH = "zq-root", "zq-all", "zq-ph"
READER_PREFIXES = ("syntax error: ", "ill-formed document: ")
_ADDED_LINE = re.compile(r'\n\|\s*(?:%s|%s)=""(?=\n|$)' % (ROOT, ALL))


def joined(segments, placeholders):
    parts = [segments[0]]
    for (_, html, _), seg in zip(placeholders, segments[1:]):
        parts += [html, seg]
    return "".join(parts)


CASES = oracle.tree_inputs()


def check_marked_and_transformed(html):
    tree, tokens = oracle.read(html)

    marked = joined(*ht.mark_html(html, [ROOT], PH))
    got_tree, got_tokens = oracle.read(marked)
    assert _ADDED_LINE.sub("", got_tree) == tree, marked
    expected = oracle.with_added(tokens, ROOT, [], True)
    assert oracle.comparable(got_tokens) == oracle.comparable(expected), marked

    try:
        out, _ = ht.transform_html(html, [ROOT], [ALL])
    except ValueError as e:
        assert str(e).startswith(READER_PREFIXES)
        return
    got_tree, got_tokens = oracle.read(out)
    assert _ADDED_LINE.sub("", got_tree) == tree, out
    expected = oracle.with_added(tokens, ROOT, [ALL], False)
    assert oracle.comparable(got_tokens) == oracle.comparable(expected), out


@pytest.mark.parametrize("case_id, html", CASES, ids=[c[0] for c in CASES])
def test_tree_construction_input_marked_and_transformed(case_id, html):
    try:
        check_marked_and_transformed(html)
    except AssertionError:
        if oracle.html5lib_departs(html):
            pytest.skip("html5lib builds another tree for this input than the corpus expects "
                        "(it follows an older version of the standard), so it cannot judge it")
        raise
