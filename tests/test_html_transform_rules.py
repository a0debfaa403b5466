"""Where mark_html and transform_html put an element, judged by a browser's
tree (lexbor, through selectolax, with the judge of _lexbor_judge.py): a p
that a start tag closes, a "</p>" with no p to close, end tags the browser
ignores, formatting end tags over special elements, tables in tables and in
paragraphs, pages with their html, head and body tags.

The root attribute goes on the elements that the browser puts straight
into an html, head or body element that no start tag of the markup made,
and on a written html tag (or head or body tag before any html tag); the
transforms never invent an element or refuse what the plain count of open
start tags accepts."""
import itertools
import re

import pytest

import _html5lib_oracle as oracle
import _lexbor_judge
from nuvio_core import _native

ht = _native.html_transform

try:
    from selectolax.lexbor import LexborHTMLParser
except ImportError:  # pragma: no cover - selectolax is in requirements-dev.txt
    pytest.skip("selectolax is not installed", allow_module_level=True)
probe = pytest.importorskip("_html_probe", reason="the test probe extension is not built")

R, A, PH = "zq-r", "zq-a", "zq-ph"
_ADDED = re.compile(r' (?:%s|%s)=""' % (R, A))


def marked(html):
    segments, placeholders = ht.mark_html(html, [R], PH)
    parts = [segments[0]]
    for (_, p, _), seg in zip(placeholders, segments[1:]):
        parts += [p, seg]
    return "".join(parts)


def browser(html):
    return LexborHTMLParser(html)


def structure(html):
    """The browser's document, less the attributes the module adds."""
    return _ADDED.sub("", browser(html).html)


def placement(html):
    """(name, top, has root, has all) of every element the browser makes
    below html, head and body, in document order."""
    out = []
    for node in browser(html).root.traverse(include_text=False):
        parent = node.parent
        if node.tag in ("html", "head", "body") and (parent is None or parent.tag[:1] in "#-"
                                                      or parent.tag == "html"):
            continue
        attrs = node.attributes
        out.append((node.tag, parent.tag in ("body", "head", "html"), R in attrs, A in attrs))
    return out


def judged(html, out, transform):
    """The kinds of disagreement of `out` with the browser, less the two
    differences the judge tells apart (a reopened copy carries its
    original's attributes; an added attribute can change the Noah's Ark
    clause)."""
    kinds, _ = _lexbor_judge.Judge(html, probe, R, A).judge(out, transform)
    return kinds - _lexbor_judge.APART


def assert_as_the_browser_places(html, out, all_attribute):
    assert judged(html, out, all_attribute) == set(), out


# Inputs whose every element the reader places where the browser does.
FOLLOWED = [
    # a block's start tag closes the p; the "</p>" then makes a p of its own
    "<p>a<div>d</div></p><footer>f</footer>",
    "<p>a<ul><li>i</li></ul></p><p>next</p>",
    "<p><hr></p><footer>f</footer>",
    "<p>a<section>s</section></p><p>b</p><i>c</i>",
    "<p>a<h2>h</h2>b</p><nav>n</nav>",
    "<p>a<pre>x</pre></p><div>d</div>",
    "<p>a<xmp><b></xmp></p><i>i</i>",
    "<p><span>s</span><blockquote>q</blockquote></p><footer>f</footer>",
    "<p>a<p>b</p></p><div>c</div>",
    "<section><p>a<div>d</div></p></section><footer>f</footer>",
    # "</p>" with no p to close, at the top and nested
    "x</p>y<div>d</div>",
    "<br></p></p><i>i</i>",
    "<div></p></div><i>i</i>",
    "<div><p>x</p></p></div><span>s</span>",
    # nothing for the tree rules to do
    "<div><p>x</p></div><i>y</i>",
    # a table closed by its own end tag, having moved out only text or held
    # only its own parts, leaves the stack as it found it
    "A<table><tbody><tr> B</tr> B</tbody></table></p><footer>f</footer>",
    "<table><tbody><tr><td>c</td></tr></tbody></table></p><p>n</p>",
    "<div><table><tbody><tr><td>c</td></tr></tbody></table></p></div><i>i</i>",
    # an element in formatting elements that hold a "</p>"'s p: it stays
    # there unless a formatting end tag comes while it is open
    "<b></p><i>t</i>",
    "<b></p><p>n</p>",
    "<a></p><section><p>s</p></section>",
    "<em></p><ul><li>a</li></ul>",
    "<b></p><div>d</div></b><footer>f</footer>",
    "<font></p><p>n</p></font><p>m</p>",
    "<b><i></p><u>x</u><div>d</div></i></b><nav>n</nav>",
    # an item's start tag closes the open item of its kind, and what is in
    # it, unless a special element other than address, div and p stands
    # between; an end tag that closes the item too
    "<ul><li><p>a<span>s</span><li>d</li></p></p><p>n</p>",
    "<ul><li>a<li>b</ul></p><p>x</p>",
    "<ul><li><div>a<li>b</div></ul></p><i>i</i>",
    "<dl><dt>a<dd>b<dt>c</dl></p><footer>f</footer>",
    "<dl><dd><p>a<dt>b</dl></p><p>n</p>",
    "<ul><li><address>a<li>b</ul></p><p>n</p>",
    "<ul><li><section>a<li>b</section></li></ul></p><p>n</p>",
    "<div><p>a</div></p><p>x</p>",
    # a table goes into an open p in quirks mode (no doctype) and closes
    # the p in standards mode
    "<p>a<table><tbody><tr><td>c</td></tr></tbody></table></p><p>n</p>",
    "<p>a<span>s</span><table>d</table></p></p><p>n</p>",
    "<!-- c --> <p><table></table></p><i>i</i>",
    "<section><p>a<table>d</table></p></p></section><p>n</p>",
    "<!DOCTYPE html><p>a<table><tbody><tr><td>c</td></tr></tbody></table></p><p>n</p>",
    "<!doctype HTML><div><p>a<table><tbody><tr><td>d</td></tr></tbody></table></p></div><footer>f</footer>",
    "<!DOCTYPE html><table></table><p>x</p>",
    # a page with its html, head and body tags
    "<html><body><div>d</div><p>p</p></body></html>",
    "<!DOCTYPE html><html><head><title>t</title></head><body><p>a<div>d</div></p><footer>f</footer></body></html>",
    # tags a browser drops make nothing
    "<tr><td>x</td></tr><p>n</p>",
    "<form><p>a</p></form><form><p>b</p></form>",
    "<table><form></table><form><p>b</p></form><i>i</i>",
    # what a table holds is nested, what it moves out stands beside it
    "<table></p><tbody><tr><td>c</td></tr></tbody></table><p>n</p>",
    "<div><table></p><tbody><tr><td>c</td></tr></tbody></table></div><p>n</p>",
    "<table><img><tbody><tr><td>c</td></tr></tbody></table><footer>f</footer>",
    "<table><tbody><tr><td><b>b</b></td></tr></tbody></table><p>n</p>",
    "<ul><table><select></select></table></ul><p>n</p>",
    # a tag that closes a misplaced p is misplaced where the p stood
    "<table><p>a<pre>x</pre></table><p>n</p>",
    "<table><p><small>s</small><figure>f</figure></table><i>i</i>",
    # what a select holds is nested; an input closes it
    "<select></p><p>n</p></select><footer>f</footer>",
    "<div><select><option>o</option></select></div><p>n</p>",
    "<select><option>x<input></select><p>n</p>",
    # while a select is open what stands below it is out of scope: a tag
    # that closes a p, a formatting end tag, a form's or a button's leave
    # it open
    "<p><select><div>x</div></select><footer>f</footer>",
    "<p>a<select><div>x</div></select></p><footer>f</footer>",
    "<p><select><p>x</select>y</p><hr>",
    "<p><select></p>x</select><p>n</p>",
    "<b><select><div></b>x</div></select><i>y</i>",
    "<font></p><select>p><meta><title></title></font>",
    "<form><select></form>x</select><p>n</p>",
    "<button><select><button>x</select></button><p>n</p>",
    # a table in a select that a table, its body or a row holds closes the
    # select and that table
    "<div><table><svg><foreignObject><select><table><</p>s>",
    "<div><table><div><select><option>o<table><tbody><tr><td>x</td></tr></tbody></table></p><footer>f</footer>",
    # leaving SVG or MathML content
    "<math>x</dd></p><p>n</p>",
    "<svg><style><b>b</b></style></svg><i>i</i>",
    "<svg></p><foo></foo>",
    # a heading closes a heading that is the current element, a button a
    # button in scope, an a the open a
    "<h1>a<h2>b</h2></p><p>n</p>",
    "<p><h1>a<h2>b</h2></p><p>n</p>",
    "<button>a<button>b</button></p><footer>f</footer>",
    "<a>1<a>2</a></p><p>n</p>",
    "<div><a>1<a>2</a></div></p><p>n</p>",
    # a form's end tag takes the form out and leaves what it holds open;
    # ruby parts close what has implied end tags; what a cell or a
    # template holds closes with it and does not reopen
    "<form><div>a</form>b</div><p>n</p>",
    # the form pointer names one form: a form's end tag that finds it
    # closed, or let go of, closes no other form
    "<!doctype html><form><table></form><form></table></form></p><i>i</i>",
    "<!doctype html><form><table><form></table></form></p><i>i</i>",
    # an element that its own end tag closes stays where it was, though
    # what it closed with it may reopen
    "<strike><span></strike><code><strike></code>",
    "<ruby><div><rt>x</rt></div></ruby></p><p>n</p>",
    "<table><tbody><tr><td><b>b</td></tr></tbody></table><p>n</p>",
    "<nobr><template><nobr>x</template></nobr><header>h</header>",
    # formatting elements that something else closed reopen as copies
    # where the next text or ordinary element goes, holding it
    "<div></p><b></div><div><i>a</i></div>",
    "<!DOCTYPE html><font></p><b>test</font>",
    "<!DOCTYPE html><font></p><b>test</font><div>x</div>",
    "<div></p><b></div></b>x",
    "<font><ul><nobr><li><nobr>",
    # an applet, object or marquee that something else closes leaves its
    # marker: what opened before it is not reopened and no adoption
    # agency runs for it
    "<nobr><table><marquee></table><nobr>x",
    "<table><object></table><main>m</main>",
    "<b><table><object></table><div></b>x",
    "<a><table><object></table><a>x",
    "<p><b><table><tbody><tr><td><object></td></tr></tbody></table></p><i>x",
    # so does a template whose end tag clears another marker than its own
    "<table><template><tr><template><td></template></tr></template><ble>b</ble></table>",
    "<table><template><tr><template><td></template></tr></template></table><li>x",
    # in a column group anything but a col closes it first and is read by
    # the table's rules
    "<table><colgroup><div>d</div></table>",
    "<table><colgroup><col><col></colgroup><tbody><tr><td>x</td></tr></tbody></table><p>n</p>",
    "<table><colgroup><col><tbody><tr><td>x</td></tr></tbody></table><p>n</p>",
    # a table straight in a table, its body or a row closes that one and
    # takes its place
    "<p><table><table><div></table></p><br>",
    "<p><table>x<table></table></p><p>n</p>",
    "<p><table><tbody><table><caption></table></p><br>",
    "x<table><table></p>x",
    "<table><table><div></table></table><p>x</p>",
    # what a table moves before itself that closes an element of its kind
    # (or a p) moved out before it goes where that element stood
    "<table><h1>a<h4>b</h4></table><p>n</p>",
    "<table><li>a<li>b</table><footer>f</footer>",
    "<table><dd>a<dt>b</table><i>i</i>",
    "<table><button>a<button>b</table>",
    "<table><option>a<optgroup>b</table>",
    "<table><h1><p>a<h4>b</table>",
    "<table><li><p>a<li>b</table>",
    # SVG or MathML left open in a cell or caption closes with it
    "<table><caption><svg>x</table><p>q</p>",
    "<table><tbody><tr><td><svg><g>x</table><p>q</p>",
    "<table><tbody><tr><td><math><mi>x</td></tr></tbody></table><footer>f</footer>",
    "<table><caption><svg><foreignObject><div>x</caption></table><p>q</p>",
    # ruby parts straight in their ruby close nothing first
    "<ruby><rt></p><i>t</i>",
    "<ruby>a<rt>b</rt></ruby></p><footer>f</footer>",
    "<ruby>a<rp>(</rp><rt>b</rt><rp>)</rp></ruby></p><p>n</p>",
]


# The same for mark_html alone: transform_html refuses an end tag that
# matches no open start tag.
MARK_FOLLOWED = [
    # an end tag that closes nothing changes nothing, at the top or inside
    "</x><p><b>b</b></p><div>d</div>",
    "<br></div><i>i</i><p>p</p>",
    "<div></span><p>p</p></div><i>i</i>",
    "</i><section>s</section></td><p>n</p>",
    "<p></x>a<div>d</div></p><footer>f</footer>",
    "<table><caption>x</p></x><div>d</div></caption></table><p>n</p>",
    # a form's end tag that finds the form the pointer named let go of
    "<!doctype html><form><table></form></table></form></p><p>n</p>",
    # the end tag of a table's body or row, with none open and none added
    "<table></tr><pre>x</pre></table></p><p>n</p>",
    "<table></tbody><caption>c</caption></table></p><footer>f</footer>",
    # the end tag of a body or row the browser added, right before the
    # table's own end tag
    "<table><td>test</tbody></table></p>",
    "<table><td>a</tr> </table></p><p>n</p>",
    "<table><colgroup></x><footer>f</footer>",
    "<table><colgroup></p><section>s</section>",
    "<table><colgroup></td><br>",
    # a table in a table closes it (the browser adds the body that holds a
    # row, which transform_html does not mark)
    "<table><table><tr><td></table></table><p>x</p>",
    "<table><tr><table></table></table><p>x</p>",
    "<p><table><tr><table><td></table></p><div>d</div>",
]


# Copies of closed formatting elements stand in the stack as any element
# does: a "</p>" after their end tags makes a p at the top.  (A formatting
# element and its copy share one start tag, so one of the two may carry
# the root attribute where its place does not give it: the judge tells
# copies apart.)
AFTER_COPIES = [
    ("<a>1<b>2</a>3</b></p>", "b"),
    ("<p><b></p>3</b></p><div>d</div>", "b"),
    ("<a>1<b>2</a>3</b>4</p><i>t</i>", "b"),
    ("<div></p><b><i></div>x</i></b></p><p>n</p>", "b i"),
    ("<p><b><i></p>x</i>y</b></p>", "b i"),
]


@pytest.mark.parametrize("html, copied", AFTER_COPIES)
def test_elements_after_closed_copies_get_root_attributes_as_the_browser(html, copied):
    for out, transform in ((marked(html), False), (ht.transform_html(html, [R], [A])[0], True)):
        assert any(name == "p" and top and root for name, top, root, _ in placement(out)), out
        assert judged(html, out, transform) == set(), out


@pytest.mark.parametrize("html", FOLLOWED + MARK_FOLLOWED)
def test_mark_places_root_attributes_as_the_browser(html):
    assert_as_the_browser_places(html, marked(html), False)


@pytest.mark.parametrize("html", FOLLOWED)
@pytest.mark.parametrize("strict", [False, True])
def test_transform_places_attributes_as_the_browser(html, strict):
    try:
        out, _ = ht.transform_html(html, [R], [A], check_end_names=strict)
    except ValueError:
        # Only the end-name check refuses these, at a "</p>" or an end tag
        # after one that the browser reads differently from its start tag.
        assert strict
        return
    assert_as_the_browser_places(html, out, True)


# A special element in formatting elements that hold a "</p>"'s p: a
# formatting end tag while it is open moves it to the top, its own end tag
# first leaves it inside.  (The copy of the formatting element that the
# browser puts in the moved element carries the root attribute of the
# original: only the tracked element is judged.)
WAITING = [
    '<b></p><div data-t="1">x</b>y',
    '<b></p><div data-t="1"><p>x</p></b>y',
    '<b></p><div data-t="1">x</div></b>y',
    '<i><b></p><section data-t="1">x</section>y</b></i>',
    '<b></p><p data-t="1">x',
    # where the readings agree too, the one special element above the
    # formatting element goes to the top, what stands between leaving the
    # stack; a p that another p closed stays where it was
    '<b><div data-t="1">d</b>x',
    '<b><span>s<div data-t="1">d</b>x',
    '<div><b><span><span>s<section data-t="1">d</b>x</section></div>',
    '<b><option><center data-t="1"></b>x',
    '<a><p data-t="1"><p>x</a>y',
    '<a><p><p data-t="1">x</a>y',
    # an a start tag over an open a runs the adoption agency too
    '<a><span><div data-t="1">x<a>y</a></div>',
    '<a><span>s<address data-t="1"><a>',
    # an element in the copies of closed formatting elements, or below an
    # element the adoption agency runs for, stays where it is; a special
    # element moved out of misplaced formatting goes before the table
    '<object></p><small data-t="1"><listing><u><option><fieldset><li><p><small><dialog></td><strike>',
    '<p><hr><font data-t="1"></tr><ul><h5><nobr><address><dl><aside></b><li></code><nobr>',
    '<table><b><center data-t="1"></b>x</center></table>',
    '<div><table><b><center data-t="1"></b>x</center></table></div>',
    # special elements above the first one: it goes where the formatting
    # element stands, and they stay inside it
    '<a><dialog><header data-t="1"><h2></a>',
    '<a><span><header data-t="1"><h2></a>x',
    '<a><header data-t="1"><b><h2></a>x</b>',
    '<table><a><header data-t="1"><h2></a>',
    '<div><a><header data-t="1"><h2></a></div>',
]


@pytest.mark.parametrize("html", WAITING)
def test_an_element_inside_formatting_gets_root_attributes_where_the_browser_moves_it(html):
    top = browser(html).css_first("[data-t]").parent.tag == "body"
    out, captured = ht.transform_html(
        html, [R], [A], track_added_attributes_for_tags_with_this_attribute="data-t")
    assert (R in captured["1"]) == top, out
    assert (R in browser(out).css_first("[data-t]").attributes) == top, out
    assert (R in browser(marked(html)).css_first("[data-t]").attributes) == top


# A placeholder is a template that opens and closes where it stands: it
# moves nothing, so the elements waiting for their reading keep waiting,
# and like any tag it makes a later doctype one the browser ignores.
PLACEHOLDERS = [
    f'<template {PH}="s"></template><!DOCTYPE html><p>a<table><td></table></p><i>t</i>',
    f'<template {PH}="s"></template><!DOCTYPE html><p>a<table><div></table></p><p>n</p>',
    f'<b><x></b><i><template {PH}="s"></template>',
    f'<b><x></b><i>x<template {PH}="s"></template></i><p>n</p>',
    f'<b></p><div><template {PH}="s"></template>x</div></b>y<p>n</p>',
    f'<b></p><div><template {PH}="s"></template>x</b>y</div>',
]


@pytest.mark.parametrize("html", PLACEHOLDERS)
def test_placeholders_leave_the_reading_as_the_browser_has_it(html):
    assert_as_the_browser_places(html, marked(html), False)


# An element still waiting for its reading when a placeholder ends its
# segment (the adoption agency has moved it to the top, and a formatting
# element that could move it again is still open) is decided later: its
# root attribute goes into the segment that holds its tag, and nothing
# else moves.
@pytest.mark.parametrize("html", [
    f'<b><div>x<template {PH}="s"></template></b>e',
    f'<b><div><template {PH}="s"></template><template {PH}="t"></template></b>e',
    f'<b><div>x</b>y<template {PH}="s"></template>e',
])
def test_an_element_waiting_past_a_placeholder_is_marked_in_its_own_segment(html):
    segments, placeholders = ht.mark_html(html, [R], PH)
    assert len(segments) == len(placeholders) + 1
    assert f'<div {R}="">' in segments[0], segments
    assert marked(html).replace(f' {R}=""', "") == html
    assert_as_the_browser_places(html, marked(html), False)


# A table's misplaced content, a table started in a table, an end tag the
# browser ignores before a "</p>" it puts in a cell: the p that "</p>"
# makes is written where the browser makes it, and nothing else is added.
FALLBACK = [
    ("<p><table><i><table></table></p>", [], [A], '<p zq-a=""><table zq-a=""><i zq-a=""><table zq-a=""></table></p>'),
    ("<table><td><table><tr><td></p>", [], [A],
     '<table zq-a=""><td zq-a=""><table zq-a=""><tr zq-a=""><td zq-a=""><p zq-a=""></p>'),
]


@pytest.mark.parametrize("html, roots, alls, expected", FALLBACK)
def test_transform_writes_only_the_p_an_end_tag_makes(html, roots, alls, expected):
    out, _ = ht.transform_html(html, roots, alls)
    assert out == expected
    assert structure(out) == structure(html)


@pytest.mark.parametrize("html, roots, alls, expected", FALLBACK)
def test_mark_adds_no_element_there(html, roots, alls, expected):
    assert structure(marked(html)) == structure(html)


def test_mark_after_an_ignored_end_tag_marks_the_div_alone():
    # The browser ignores "</span>" and puts the p that "</p>" makes in
    # the div: no root attribute for it.
    assert marked("<div></span></p></div>") == '<div zq-r=""></span></p></div>'


# The end-name check accepts what is nested one for one, whatever the
# browser closes on its own on the way (the "</p>" of a p that a block's
# start tag closed is that p's own end tag to the reader).
_CLOSERS = ["div", "ul", "section", "h1", "pre", "blockquote", "dl", "menu", "fieldset", "table"]
_INNER = {"ul": "<li>x</li>", "dl": "<dt>t</dt>", "table": "<tbody><tr><td>c</td></tr></tbody>"}
_WRAPS = ["", "section", "div", "article", "li", "td", "b"]


def _nested(wrap, closer):
    inner = f"<p><{closer}>{_INNER.get(closer, 'x')}</{closer}></p>"
    if wrap == "td":
        return f"<table><tbody><tr><td>{inner}</td></tr></tbody></table>"
    if wrap == "li":
        return f"<ul><li>{inner}</li></ul>"
    return f"<{wrap}>{inner}</{wrap}>" if wrap else inner


@pytest.mark.parametrize("wrap, closer", list(itertools.product(_WRAPS, _CLOSERS)))
def test_strict_end_names_accept_one_for_one_nesting(wrap, closer):
    html = _nested(wrap, closer) + "<footer>f</footer>"
    out, _ = ht.transform_html(html, [], [A], check_end_names=True)
    assert judged(html, out, True) & {"structure", "all_missing"} == set(), out


# Shapes around each rule, each read by the browser: the transforms never
# add or drop an element (only the p a "</p>" makes is written out), and
# transform_html refuses only what the plain count of open start tags
# refuses (an end tag with none open; with the check on, one whose name is
# not the innermost open one's), apart from a "</p>" that makes a p.
_CONTEXTS = ["", "<div>", "<p>", "<b>", "<table>", "<table><tr><td>", "<select>", "<template>",
             "<svg>", "<math><mi>", "<ul><li>", "<button>", "<html>", "x", "<div></span>",
             "<p><b>", "<a>", "<h1>", "<form>"]
_ENDS = ["p", "div", "span", "b", "li", "td", "table", "body", "form", "a", "br"]
_TAILS = ["<footer>f</footer>", "<p>n</p>", "t<i>i</i>"]


def _shapes():
    out = []
    for ctx, end in itertools.product(_CONTEXTS, _ENDS):
        out.append(f"{ctx}</{end}>{_TAILS[len(out) % 3]}")
    for name in ["div", "hr", "ul", "h2", "table", "li", "dd", "xmp", "form", "p"]:
        body = "" if name == "hr" else f"d</{name}>"
        for ctx in ["", "<div>", "<b>", "<ul><li>", "<table><td>", "<!DOCTYPE html>"]:
            out.append(f"{ctx}<p>a<{name}>{body}</p>{_TAILS[len(out) % 3]}</p>")
    for f, s in itertools.product(["b", "a", "i", "nobr"], ["div", "p", "table", "ul", "td"]):
        out.append(f"<{f}><{s}>x</{f}>y</{s}><p>z</p></p>")
        out.append(f"<{f}>" * 2 + f"<{s}>" * 2 + f"</{f}>" * 2 + "</p>")
        out.append(f"<p><{f}>x</p>y<{s}>z</{s}></p><i>i</i>")
    for a, b in itertools.product(["", "<tr>", "<td>", "<i>", "x", "<p>"], repeat=2):
        out.append(f"<p><table>{a}<table>{b}</table></p><p>x</p>")
    return out


SHAPES = _shapes()


def _plain_refuses(html, strict):
    if oracle.html5lib is None:  # pragma: no cover
        pytest.skip("html5lib is not installed")
    return oracle.plain_refuses(html, strict)


@pytest.mark.parametrize("html", SHAPES)
def test_rule_shapes_keep_the_browsers_elements(html):
    assert structure(marked(html)) == structure(html)
    for strict in (False, True):
        try:
            out, _ = ht.transform_html(html, [R], [A], check_end_names=strict)
        except ValueError:
            assert _plain_refuses(html, strict), html
            continue
        assert structure(out) == structure(html), out
