"""mark_html and transform_html against a browser's reading of HTML.

Every tree-construction input of the html5lib-tests corpus is marked and
transformed with a root and an all-element attribute; a WHATWG parser
(html5lib, scripting on) reads the input and the output.  The output's tree
must be the input's tree plus the added attributes, and its tokens the
input's tokens with exactly those attributes on the start tags that get
them (or transform_html refuses the input with one of its reader
messages): the root attribute where the browser's tree puts the element a
tag makes at root level (see oracle.with_added)."""
import re

import pytest
from hypothesis import assume, given, settings, strategies as st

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
    """The check of the module docstring; False when html5lib cannot read
    the input itself."""
    try:
        tree, tokens = oracle.read(html)
    except oracle.OracleFailure:
        return False

    marked = joined(*ht.mark_html(html, [ROOT], PH))
    got_tree, got_tokens = oracle.read(marked)
    assert _ADDED_LINE.sub("", got_tree) == tree, marked
    expected = oracle.with_added(tokens, ROOT, [], True)
    assert oracle.matches(got_tokens, expected), marked

    try:
        out, _ = ht.transform_html(html, [ROOT], [ALL])
    except ValueError as e:
        assert str(e).startswith(READER_PREFIXES)
        return True
    got_tree, got_tokens = oracle.read(out)
    assert _ADDED_LINE.sub("", got_tree) == tree, out
    expected = oracle.with_added(tokens, ROOT, [ALL], False)
    assert oracle.matches(got_tokens, expected), out
    return True


@pytest.mark.parametrize("case_id, html", CASES, ids=[c[0] for c in CASES])
def test_tree_construction_input_marked_and_transformed(case_id, html):
    try:
        assert check_marked_and_transformed(html), "html5lib cannot read this input"
    except AssertionError:
        if oracle.html5lib_departs(html):
            pytest.skip("html5lib builds another tree for this input than the corpus expects "
                        "(it follows an older version of the standard), so it cannot judge it")
        raise


# Random documents from the pieces that steer a browser's reading: text
# bodies, SVG and MathML with their integration points, select and
# frameset, odd attribute forms, comments and bogus markup.  (Template
# contents, and "</br>" and "</p>" inside SVG or MathML, are left out:
# html5lib 1.1 reads them by an older version of the standard.)
_NAMES = ["div", "p", "span", "b", "a", "svg", "math", "mi", "mtext", "annotation-xml",
          "foreignObject", "desc", "title", "style", "script", "textarea", "xmp", "iframe",
          "noembed", "noframes", "noscript", "plaintext", "select", "option", "optgroup", "table",
          "tr", "td", "frameset", "frame", "br", "img", "input", "font", "g", "body", "li", "h1",
          "button", "mglyph", "hr", "keygen", "pre", "image", "tbody", "colgroup", "col", "form",
          "ul", "ol", "dd", "caption", "h2"]
_ATTRS = ["", " a=1", " a='x>y'", ' a="q"', " encoding=text/html", " color=red", " type=hidden",
          " b=", " c= ", " x/", " =x", ' d=e"f', " /"]
_OTHER = ["x", " ", "\n", "&amp;", "<", "a < b", "1<2", "-->", "]]>", "'", '"', ">", "<!-- c -->",
          "<!-->", "<!--", "<![CDATA[", "<![CDATA[x]]>", "<!DOCTYPE html>", "<?pi>", "</>", "</ x>",
          "<!--<script>", "<!x>"]
_start = st.builds(lambda n, upper, a, slash: f"<{n.upper() if upper else n}{a}{'/' if slash else ''}>",
                   st.sampled_from(_NAMES), st.booleans(), st.sampled_from(_ATTRS), st.booleans())
_end = st.sampled_from([n for n in _NAMES if n not in ("br", "p")]).map(lambda n: f"</{n}>")
documents = st.lists(st.one_of(_start, _end, st.sampled_from(_OTHER)), min_size=1, max_size=14).map("".join)


@settings(max_examples=150, deadline=None)
@given(documents)
def test_random_documents_marked_and_transformed(html):
    assume(check_marked_and_transformed(html))


# A NUL byte in a tag name is U+FFFD to a browser: the name is another
# one, never the void, text-body or placeholder element that it spells
# without the NUL.  Every such name is tried with NULs at its end, in its
# middle and in runs, in start and end tags, before markup that shows
# whether the tag opened a text body or an element.
_NUL_NAMES = ["br", "IMG", "input", "hr", "wbr",  # void
              "xmp", "style", "iframe", "noembed", "noframes", "noscript",  # raw text
              "textarea", "Title",  # RCDATA
              "plaintext", "script", "template", "svg", "math", "select", "table", "frameset"]


def _nul_spellings(name):
    middle = len(name) // 2
    return [name + "\0", name + "\0\0\0", name[:middle] + "\0" + name[middle:],
            name[0] + "\0" + name[1:] + "\0", "\0" + name]


_AFTER = "<p>x</p><b zq-ph>y<template zq-ph></template></b>"
_NUL_CASES = [f"<{spelled}>{_AFTER}</{spelled}>z{_AFTER}" for name in _NUL_NAMES
              for spelled in _nul_spellings(name)]
_NUL_CASES += [
    f"<{name}>a</{name}\0>{_AFTER}</{name}>{_AFTER}" for name in ("script", "style", "textarea", "xmp")]
_NUL_CASES += ["<svg><br\0/>" + _AFTER, "<math><mi><xmp\0>" + _AFTER, "<script><!--<script\0>-->" + _AFTER,
               "<script><!--<script>--></script\0>-->" + _AFTER + "</script>" + _AFTER]


@pytest.mark.parametrize("html", _NUL_CASES, ids=[repr(c)[:40] for c in _NUL_CASES])
def test_a_nul_byte_in_a_tag_name_makes_another_name(html):
    assert check_marked_and_transformed(html), "html5lib cannot read this input"


# Select elements read by the current standard (the "in select" insertion
# modes are gone): the oracle's html5lib follows it, as the corpus does.
_SELECT_TESTS = [pytest.param(html, document, scripting, id=case_id)
    for case_id, html, document, scripting in oracle.document_tests()
    # (html5lib 1.1 knows no template contents; selectedcontent mirrors an
    # option after parsing)
    if "<select" in html.lower() and "<template" not in html.lower()
    and "selectedcontent" not in html.lower()]


@pytest.mark.parametrize("html, document, scripting", _SELECT_TESTS)
def test_oracle_reads_select_elements_as_the_corpus(html, document, scripting):
    assert oracle.corpus_tree(html, scripting is not False) == document


@pytest.mark.parametrize("html", [
    "<table><select><plaintext>a<caption>b",
    "<select><xmp><b>x</b></xmp><i>",
    "<select><svg><![CDATA[<b>]]><x/></svg><i>",
    "<select><math><mi><style>x<b></style></mi><x>",
    "<table><tr><td><select><textarea><b></textarea><iframe><i></iframe>",
    "<select><option><noscript><b></noscript><i>",
    "<select><title><b></title><style><i></style>",
    "<select><div><select><style><b></style><i>",
    "<select><input><style><b></style>",
    "<select><keygen><style><b></style><i>",
    "<select><frameset><style><b></style>",
    "<select><noembed><b></noembed><noframes><i></noframes>",
    "<table><select><tr><td><style><b></style><svg><x>",
    "<select><option><optgroup><hr><script><b></script>",
    "<select><button><select><style><b></style>",
    "<select></select><select><svg><style><x></style></svg>",
])
def test_select_contents_read_by_the_current_standard(html):
    assert check_marked_and_transformed(html)


# Deeper than any walk of the stack would go.
@pytest.mark.parametrize("html", [
    "<svg>" + "<g>" * 600 + "</svg><style><x></style>",
    "<math>" + "<mrow>" * 600 + "</math><textarea><x></textarea>",
    "<select>" + "<span>" * 600 + "</select><select><svg><style><x></style>",
    "<table>" + "<span>" * 600 + "<tr><td><svg>" + "</x>" * 50 + "<style><x></style>",
], ids=["svg", "math", "select", "table"])
def test_deep_stacks_read_as_a_browser_reads_them(html):
    assert check_marked_and_transformed(html)


# --- template contents: lexbor is the oracle ----------------------------------
#
# html5lib 1.1 reads a template's contents as a body's; lexbor reads them by
# the "in template" insertion mode, and agrees with every corpus tree that
# holds a template.

_LEXBOR_ADDED = re.compile(r' (?:%s|%s)=""' % (ROOT, ALL))
_TEMPLATE_DOCUMENTS = [pytest.param(html, document, id=case_id)
                       for case_id, html, document, _ in oracle.document_tests()
                       if "<template" in html.lower()]


@pytest.mark.parametrize("html, document", _TEMPLATE_DOCUMENTS)
def test_lexbor_reads_templates_as_the_corpus(html, document):
    got = oracle.lexbor_html(html)
    if got is None:
        pytest.skip("selectolax is not installed")
    assert got == oracle.serialize_dump(document)


def check_with_lexbor(html):
    """mark_html's and transform_html's output read by lexbor: the input's
    tree with the added attributes (or transform_html refuses the input)."""
    tree = oracle.lexbor_html(html)
    if tree is None:
        pytest.skip("selectolax is not installed")
    marked = joined(*ht.mark_html(html, [ROOT], PH))
    assert _LEXBOR_ADDED.sub("", oracle.lexbor_html(marked)) == tree, marked
    try:
        out, _ = ht.transform_html(html, [ROOT], [ALL])
    except ValueError as e:
        assert str(e).startswith(READER_PREFIXES)
        return
    assert _LEXBOR_ADDED.sub("", oracle.lexbor_html(out)) == tree, out


_END_TAGS_IN_TEMPLATES = [
    "<template>a</br>b</template>",
    "<template></br></template>",
    "<template></BR ></template>x",
    "<template><div></div></br></template>",
    "<template><col></br>x</template>",
    "<template><col><style><b></style></template>",
    "<template><script></script></br></template>",
    "<template><meta></br>x</template>",
    "<template>a</p>b</template>",
    "<template><template></template></br></template>",
    "<template><tr></br></template>",
    "<div><template>a</br></template></br>",
    "<template></div>x</template>",
    "<div><template></div>Hello",
    "<template>x</br><svg><![CDATA[<b>]]></svg></template>",
    "<template></br></br><p>x</template><br>",
    "<template></br></template><frameset><style><b></style>",
    "<template><svg></br><style><b></style></template>",
]


@pytest.mark.parametrize("html", _END_TAGS_IN_TEMPLATES + [
    html for _, html in CASES if "<template" in html.lower()])
def test_template_contents_marked_and_transformed(html):
    check_with_lexbor(html)


@pytest.mark.parametrize("check_end_names", [False, True])
def test_br_end_tag_in_template_contents_makes_no_br(check_end_names):
    html = "<template>a</br>b</template>"
    assert ht.transform_html(html, ["r"], [], check_end_names) == ('<template r="">ab</template>', {})
    assert ht.mark_html(html, ["r"], PH) == (['<template r="">a</br>b</template>'], [])
    # once an element has opened in the contents, "</br>" is a br again
    assert ht.transform_html("<template><i></i></br></template>", [], ["a"])[0] == (
        '<template a=""><i a=""></i><br a=""/></template>')


# --- "</p>" with no p in button scope -------------------------------------------
#
# A browser makes an empty p element of it (once the document has a body;
# before that, and first in a template's contents, it drops the tag).  The
# transforms read it so: transform_html writes the p with what every
# element gets, mark_html splices the root attributes into a root-level
# one, and neither lets it close another element.  html5lib is the oracle
# in a body, a table and a select; lexbor in template contents, SVG or
# MathML content and a select inside a p (whose p is out of scope there),
# which html5lib 1.1 reads by an older standard.

_STRAY_P_HTML5LIB = [
    "x</p>y", "<div></p></div><i>", "<section><p>a</p></p></section><b>", "<mi></p>",
    "<br></p></p><i>", "<body></p>", "<html><body></body></p><!--c-->", "\0</p>",
    "</p>x", "<meta></p><i>", "<head></head></p>", "<title>t</title> </p>&#32;</p>",
    "<p><button></p></button></p>", "<p><div></div></p>", "<p><hr></p>", "<b><p>x</b>y</p>",
    "<a><p></a></p>", "<p><span></p></span>", "<ul><li></p></ul>", "<dl><dt><p>x<dd></p>",
    "<table></p></table>", "<table><tr></p><td></p></td></tr></table>", "<p><table></p>",
    "<table><caption></p></caption></table>", "<table><colgroup></p><tr>",
    "<select></p></select>x", "<select><option></p><optgroup></p></select>",
    "<table><select></p></select></table>",
]


@pytest.mark.parametrize("html", _STRAY_P_HTML5LIB)
def test_stray_p_end_tag_read_as_html5lib_reads_it(html):
    assert check_marked_and_transformed(html)


_STRAY_P_LEXBOR = [
    "<svg></p><foo>", "<math></p>x", "<svg><g></p><i>", "<p><svg></p>x",
    "<svg><foreignObject></p></foreignObject></svg>", "<math><mi></p></mi></math>",
    "<math><annotation-xml encoding=text/html></p>", "<svg><desc><i></p>",
    "<template></p>x</template>", "<template><i></i></p></template>",
    "<template><tr></tr></p></template>", "<template><col></p></template>",
    "<template><meta></p></template>", "<template></template></p>",
    "<div><template><p></template></p></div>", "<template><svg></p></svg></template>",
    "<p><select></p></select>",
]

_TAG = re.compile(r'<([a-zA-Z][^\s/>]*)((?:\s+[^\s=>]+(?:="[^"]*")?)*)\s*/?>')


def _elements_without(html, attribute):
    """The start tags of a serialized tree that lack `attribute` (html, head
    and body, which the parser may make of nothing, aside)."""
    return [m.group(0) for m in _TAG.finditer(html)
            if m.group(1) not in ("html", "head", "body") and f' {attribute}=""' not in m.group(2)]


@pytest.mark.parametrize("html", _STRAY_P_LEXBOR)
def test_stray_p_end_tag_read_as_lexbor_reads_it(html):
    check_with_lexbor(html)
    try:
        out, _ = ht.transform_html(html, [], [ALL])
    except ValueError:
        return
    # every element the browser makes of the output got the attribute
    assert _elements_without(oracle.lexbor_html(out), ALL) == [], out


# (html, transform_html with ["r"], ["a"], mark_html with ["r"]); None for a refusal
_STRAY_P_OUTPUTS = [
    ("<div></p></div><i>", '<div r="" a=""><p a=""></p></div><i r="" a="">',
     '<div r=""></p></div><i r="">'),
    ("x</p>y", 'x<p r="" a=""></p>y', 'x<p r=""></p>y'),
    # (the p goes before the table, straight in the body)
    ("<table></p>", '<table r="" a=""><p r="" a=""></p>', '<table r=""><p r=""></p>'),
    ("<svg></p>", '<svg r="" a=""><p r="" a=""></p>', '<svg r=""><p r=""></p>'),
    ("<select></p></select>", '<select r="" a=""><p a=""></p></select>', '<select r=""></p></select>'),
    ("<template><i></i></p></template>", '<template r="" a=""><i a=""></i><p a=""></p></template>',
     '<template r=""><i></i></p></template>'),
    ("<template></p></template>", None, '<template r=""></p></template>'),
    ("</p>x", None, "</p>x"),
]


@pytest.mark.parametrize("html, transformed, marked", _STRAY_P_OUTPUTS)
def test_stray_p_end_tag_outputs(html, transformed, marked):
    assert ht.mark_html(html, ["r"], PH) == ([marked], [])
    if transformed is None:
        with pytest.raises(ValueError):
            ht.transform_html(html, ["r"], ["a"])
    else:
        assert ht.transform_html(html, ["r"], ["a"]) == (transformed, {})
    # the scan reads the same tree: a framework attribute after it still counts
    assert ht.scan_alpine_html([html + "<i x-on>", html + "<i>"]) == [True, False]
