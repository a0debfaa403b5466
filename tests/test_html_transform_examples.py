"""mark_html and transform_html on documents that once went wrong, and on
their neighbours (the same shape with another formatting tag, with the
end-name check on, in a page rather than a fragment, with placeholders),
judged by a browser's tree: lexbor through selectolax, scripting on, with
the judge of _lexbor_judge.py.

Where the root attribute belongs is the browser's business: a div that a
template holds is not at root level though the table around the template
is; what a select holds stays in it; a "</p>" with no p to close makes a p
where the browser makes it; a page's html, head or body tag takes the root
attribute from what it holds."""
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
SLOT = f'<template {PH}="s"></template>'
FORMATTING = sorted(_lexbor_judge.FORMATTING)


def marked(html):
    segments, placeholders = ht.mark_html(html, [R], PH)
    assert len(segments) == len(placeholders) + 1
    parts = [segments[0]]
    for (_, p, _), seg in zip(placeholders, segments[1:]):
        parts += [p, seg]
    return "".join(parts)


def judged(html, out, transform):
    """The kinds of disagreement of `out` with the browser's tree, less the
    two differences the judge tells apart (a reopened copy carries its
    original's attributes; an added attribute can change which formatting
    elements the browser reopens)."""
    kinds, _ = _lexbor_judge.Judge(html, probe, R, A).judge(out, transform)
    return kinds - _lexbor_judge.APART


def plain_refuses(html, strict):
    if oracle.html5lib is None:  # pragma: no cover
        pytest.skip("html5lib is not installed")
    return oracle.plain_refuses(html, strict)


def body_children(html):
    """The names of the elements the browser puts straight into the body."""
    body = LexborHTMLParser(html, scripting=True).body
    out, node = [], body.child if body is not None else None
    while node is not None:
        if node.tag and node.tag[0] not in "#-":
            out.append(node.tag)
        node = node.next
    return out


# --- the examples, marked as the browser's tree says ---------------------------------

MARKED = [
    # a template in a table holds the row and what the row moved out: the
    # div is template content, not at root level
    ("<table><template><tr><div>x</div></template></table>",
     '<table zq-r=""><template><tr><div>x</div></template></table>'),
    # a select holds the p its "</p>" makes, the template and the b; after
    # the select, the p is at root level again
    ("<select></p><template></template><b>y</b>",
     '<select zq-r=""></p><template></template><b>y</b>'),
    ("<select></p><template></template></select><p>y</p>",
     '<select zq-r=""></p><template></template></select><p zq-r="">y</p>'),
    # the browser keeps three of the four b's open past the "</p>" and puts
    # their copies at root level: the div stands beside them
    ("<p><b><b><b><b></p>x</b></b></b><div>d</div>",
     '<p zq-r=""><b><b><b><b></p>x</b></b></b><div zq-r="">d</div>'),
    # a td in a template's p is ignored; a table in a cell leaves the cell
    # open for a "</p>" that makes a p there
    ("<template><p><td></p>", '<template zq-r=""><p><td></p>'),
    ("<p><table><td><table></table></p>", '<p zq-r=""><table><td><table></table></p>'),
    # in quirks mode the table goes into the p; the second "</p>" finds no
    # p and makes one at root level
    ("<!DOCTYPE p><p><table></table></p></p>",
     '<!DOCTYPE p><p zq-r=""><table></table></p><p zq-r=""></p>'),
    # the p a "</p>" makes in a button is the button's
    ("<p><button></span></p></button>", '<p zq-r=""><button></span></p></button>'),
    # a page: the tag the markup wrote for html, head or body takes the root
    # attribute, what stands in it does not
    ("<body><div>x</div></body>", '<body zq-r=""><div>x</div></body>'),
    ("<html><head><style>s</style></head><p>x", '<html zq-r=""><head><style>s</style></head><p>x'),
    ("<head><title>t</title></head><p>x</p>", '<head zq-r=""><title>t</title></head><p zq-r="">x</p>'),
    # an end tag before anything is open changes nothing
    ("</x><p>", '</x><p zq-r="">'),
    # "</br>" at root level is a br there; "</p>" with no p open makes one,
    # but not before the browser has opened the body: it ignores it then
    ("</br>", '<br zq-r="">'),
    ("x</p>", 'x<p zq-r=""></p>'),
    ("<div>d</div></p>", '<div zq-r="">d</div><p zq-r=""></p>'),
    ("</p>", "</p>"),
]


@pytest.mark.parametrize("html, expected", MARKED)
def test_mark_examples(html, expected):
    assert marked(html) == expected
    assert judged(html, expected, False) == set()


TRANSFORMED = [
    ("<select></p><template></template><b>y</b>", [R], [],
     '<select zq-r=""></p><template></template><b>y</b>'),
    ("<select></p><template></template></select><p>y</p>", [R], [],
     '<select zq-r=""></p><template></template></select><p zq-r="">y</p>'),
    ("<table><template><tr><div>x</div></template></table>", [R], [],
     '<table zq-r=""><template><tr><div>x</div></template></table>'),
    ("<p><b><b><b><b></p>x</b></b></b><div>d</div>", [R], [],
     '<p zq-r=""><b><b><b><b></p>x</b></b></b><div zq-r="">d</div>'),
    # the "</p>" closes the template's p: nothing to write for it; in the
    # cell it makes a p, written out where the browser makes it
    ("<template><p><td></p>", [], [A], '<template zq-a=""><p zq-a=""><td zq-a=""></p>'),
    ("<p><table><td><table></table></p>", [], [A],
     '<p zq-a=""><table zq-a=""><td zq-a=""><table zq-a=""></table><p zq-a=""></p>'),
    ("<!DOCTYPE p><p><table></table></p></p>", [R], [A],
     '<!DOCTYPE p><p zq-r="" zq-a=""><table zq-a=""></table></p><p zq-r="" zq-a=""></p>'),
    ("<body><div>x</div></body>", [R], [A], '<body zq-r="" zq-a=""><div zq-a="">x</div></body>'),
    ("<html><head><style>s</style></head><p>x", [R], [],
     '<html zq-r=""><head><style>s</style></head><p>x'),
    ("<head><title>t</title></head><p>x</p>", [R], [],
     '<head zq-r=""><title>t</title></head><p zq-r="">x</p>'),
    ("</br>", [R], [A], '<br zq-r="" zq-a=""/>'),
    ("x</p>", [R], [A], 'x<p zq-r="" zq-a=""></p>'),
    ("<div>d</div></p>", [R], [], '<div zq-r="">d</div><p zq-r=""></p>'),
    # the browser ignores "</span>"; the "</p>" makes a p in the button
    ("<p><button></span></p></button>", [R], [A],
     '<p zq-r="" zq-a=""><button zq-a=""></span><p zq-a=""></p></button>'),
    ("<p><button></p></button>", [R], [A],
     '<p zq-r="" zq-a=""><button zq-a=""><p zq-a=""></p></button>'),
]


@pytest.mark.parametrize("html, roots, alls, expected", TRANSFORMED)
def test_transform_examples(html, roots, alls, expected):
    assert ht.transform_html(html, roots, alls) == (expected, {})
    if roots and alls:
        assert judged(html, expected, True) == set()


# --- neighbours: every one read as the browser reads it ---------------------------------

NEIGHBOURS = [
    # a template in a table, in its body or row
    "<table><template><tr><b>x</b></template></table>",
    "<table><template><td><div>x</div></template></table>",
    "<table><tbody><template><tr><div>x</div></template></tbody></table>",
    "<table><template><tr><div>x</div></tr></template></table>",
    "<table><template><tr><div>x</div></template></table><div>y</div>",
    "<div><table><template><tr><div>x</div></template></table></div>",
    "<!DOCTYPE html><table><template><tr><div>x</div></template></table>",
    "<html><body><table><template><tr><div>x</div></template></table></body></html>",
    "<table><template><caption></template><div>x</div></table>",
    "<table><tr><template><div>x</div></template></tr></table><p>p</p>",
    "<template><table></template><div>d</div>",
    # a select holds the p its "</p>" makes and what follows
    "<select></p><template></template><i>y</i>",
    "<select></p><template></template><div>y</div>",
    "<select><template></template><b>y</b>",
    "<select></p><b>y</b>",
    "<div><select></p><template></template></select><p>y</p></div>",
    "<!DOCTYPE html><select></p><template></template></select><p>y</p>",
    "<html><body><select></p><template></template></select><p>y</p>",
    # formatting elements the browser reopens past a "</p>": three alike at
    # most, or all of them when their attributes differ
    "<p><b><b><b></p>x</b></b></b><div>d</div>",
    "<p><b><b><b><b><b></p>x</b></b></b><div>d</div>",
    "<p><b class=x><b class=x><b class=x><b class=x></p>x</b></b></b><div>d</div>",
    "<p><b class=x><b class=y><b class=x><b class=y></p>x</b></b></b><div>d</div>",
    "<!DOCTYPE html><p><b><b><b><b></p>x</b></b></b><div>d</div>",
    "<html><body><p><b><b><b><b></p>x</b></b></b><div>d</div>",
    "<b><b><b><b><p>x</b></b></b></b><div>d</div>",
    "<b><b><b><b></p>x</b></b></b></b><div>d</div>",
    "<a>1<b>2</a>3</b><div>d</div>",
    "<b>1<p>2</b>3</p><div>d</div>",
    "<b><table><td></b>x</td></table><div>d</div>",
    "<table><b><tr><td>x</td></tr></b></table><p>y</p>",
    # what a template's p ignores, and a "</p>" in a cell or caption
    "<template><p><tr></p>",
    "<template><p><th></p>",
    "<template><div><td></div>",
    "<template><p><td></p></template><p>x</p>",
    "<p><table><th><table></table></p>",
    "<p><table><caption><table></table></p>",
    "<div><table><td><table></table></p>",
    "<p><table><td><div></div></p>",
    "<!DOCTYPE html><p><table><td><table></table></p>",
    # (in a template, the table's body and row written out: the judge takes
    # every start tag in template contents for one the markup wrote)
    "<template><p><table><tbody><tr><td><table></table></p></template>",
    # a table in a p: quirks mode (no doctype, another name than html, an
    # old public id without a system id) keeps the p open, standards and
    # limited quirks mode close it
    "<p><table></table></p></p>",
    "<!DOCTYPE html><p><table></table></p></p>",
    '<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN"><p><table></table></p></p>',
    ('<!DOCTYPE html PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN" '
     '"http://www.w3.org/TR/html4/loose.dtd"><p><table></table></p></p>'),
    "<!DOCTYPE p><p><b><table></table></b></p></p>",
    "<!DOCTYPE p><p><table></table></p></p><div>d</div>",
    "<!DOCTYPE p><html><body><p><table></table></p></p>",
    # pages with some of their html, head and body tags
    "<body class=c><div>x</div></body>",
    "<!DOCTYPE html><body><div>x</div></body>",
    "<!-- c --><body><div>x</div></body>",
    " <body><div>x</div></body>",
    "<BODY><div>x</div></BODY>",
    "<body><div>x</div></body><p>after</p>",
    "<div>x</div><body class=c>",
    "<html lang=en><head><style>s</style></head><p>x",
    "<!DOCTYPE html><html><head><style>s</style></head><p>x",
    "<html><style>s</style><p>x",
    "<html><head><title>t</title></head><body><p>x</body></html>",
    "<head><style>s</style></head><div>x</div>",
    "<head></head><p>x</p>",
    "<head><title>t</title></head><body><p>x</p></body>",
    "<head><title>t</title></head><html><p>x</p>",
    "<!DOCTYPE html><head><title>t</title></head><p>x</p>",
    # end tags the browser ignores before the body, and where a "</br>" or
    # "</p>" makes its element
    "</x><div>d</div>",
    "</div><p>",
    "</x></y><p>a</p><p>b</p>",
    "</html><p>",
    "</body><p>",
    "</head><p>",
    "</BR>",
    "</br class=c>",
    "x</br>y",
    "<div></br></div>",
    "</br><p>x</p>",
    "<b></br></b>",
    "<!DOCTYPE html></br>",
    "<html></br>",
    "<table></br></table>",
    "<br></p>",
    "<span>s</span></p>",
    "<table></p></table>",
    "<b></p></b>",
    "<html></p>",
    "<!DOCTYPE html>x</p>",
    "x</P>",
    # a "</br>", "</p>" or HTML start tag that leaves SVG or MathML first
    "<svg></br></svg>",
    "<math><mi></br></mi></math>",
    "<svg></p>",
    "<math></p>",
    "<svg><p>x</p></svg><div>d</div>",
    "<svg><b>x</b></svg>",
    "<svg><font color=red>x</font></svg><i>i</i>",
    "<svg><font>x</font></svg><i>i</i>",
    "<p><svg><div>x</div></svg></p>",
    "<math><table><td>x</td></table></math>",
    "<math><mtext><p>x</p></mtext></math><div>d</div>",
    "<svg><foreignObject><p>x</p></foreignObject></svg><p>y</p>",
    # framesets, and what the browser drops after one
    "<frameset><frame></frameset>",
    "<frameset><frame></frameset><p>x</p>",
    "<html><frameset><frame></frameset></html>",
    "<p>x</p><frameset><frame></frameset>",
    "<div></div><frameset></frameset>",
    "<head></head><frameset><frame></frameset><div>x</div>",
    "<frameset></frameset></br>",
    "<frameset></frameset></p>",
    "<template><frameset></template><p>x</p>",
    # Formatting elements that characters reopen, and the tag after them:
    # one that pops past them, one that leaves them (an ignored end tag),
    # and one that puts something inside them.
    "<p><b><i>a</p>x<p>y</p><div>d</div>",
    "<div><b>a</div><div>x</div><div>y</div>",
    "<ul><li><b>a</li><li>x</li></ul><p>y</p>",
    "<dl><dd><b>a</dd><dt>x</dt></dl><p>y</p>",
    "<h1><b>a</h1><h2>x</h2><p>y</p>",
    "<p><b>a</p>x</p><p>y</p>",
    "<p><b>a</p>x</li></dd></div><span>s</span>",
    "<p><b>a</p>x<div>d</div>",
    "<p><b>a</p>x<!-- c --><img><p>y</p>",
    "<p><b>a</p>x</b><p>y</p>",
    "<table><td><b>a</td></table>x<div>d</div>",
    "<svg><foreignObject><p><b>a</p>x</foreignObject></svg><p>y</p>",
    "<svg><foreignObject><p><b>a</p>x<![CDATA[c]]></foreignObject></svg><p>y</p>",
    "<template><p><b>a</p>x</template><p>y</p>",
    "<p><b>a</p>x<!DOCTYPE html><p>y</p>",
    "<p><b>a</p>x",
]

# The same with placeholders, which open and close where they stand.
PLACED = [
    f"<table><template><tr>{SLOT}<div>x</div></template></table>",
    f"<table>{SLOT}<template><tr><div>x</div></template></table>",
    f"<select></p>{SLOT}<b>y</b>",
    f"<select></p>{SLOT}</select><p>y</p>",
    f"<p><b><b><b><b></p>{SLOT}x</b></b></b><div>d</div>",
    f"<p><b><b><b><b></p>x</b></b></b>{SLOT}<div>d</div>",
    f"<p><table><td>{SLOT}<table></table></p>",
    f"<!DOCTYPE p><p><table>{SLOT}</table></p></p>",
    f"<body>{SLOT}<div>x</div></body>",
    f"<html><head>{SLOT}</head><p>x",
    f"<head>{SLOT}</head><p>x</p>",
    f"</x>{SLOT}<p>",
    f"{SLOT}</br>",
    f"x{SLOT}</p>",
    f"<div>{SLOT}</div></p>",
    f"{SLOT}</p>",
    f"<svg>{SLOT}<g></g></svg><b>x</b>",
    f'{SLOT}<template {PH}="t"> </template><p>x</p>',
]


@pytest.mark.parametrize("html", [h for h, _ in MARKED] + NEIGHBOURS + PLACED)
def test_mark_neighbours_as_the_browser(html):
    out = marked(html)
    assert judged(html, out, False) == set(), out


@pytest.mark.parametrize("html", [h for h, _ in MARKED] + NEIGHBOURS + PLACED)
@pytest.mark.parametrize("strict", [False, True])
def test_transform_neighbours_as_the_browser(html, strict):
    try:
        out, _ = ht.transform_html(html, [R], [A], check_end_names=strict)
    except ValueError:
        # refused only where the plain count of open start tags refuses
        assert plain_refuses(html, strict), html
        return
    assert judged(html, out, True) == set(), out


@pytest.mark.parametrize("html", PLACED)
def test_placeholders_are_cut_out_where_they_stand(html):
    _, placeholders = ht.mark_html(html, [R], PH)
    assert [p[0] for p in placeholders] == [v for v in "st" if f'{PH}="{v}"' in html]
    for _, placeholder, added in placeholders:
        # a placeholder takes the root attribute as any element would there
        assert placeholder.replace(f' {R}=""', "") in html
        assert added == ([R] if f' {R}=""' in placeholder else [])


# --- the same shapes with every formatting element ------------------------------------


@pytest.mark.parametrize("name", FORMATTING)
@pytest.mark.parametrize("count", [3, 4, 5])
def test_what_follows_formatting_reopened_past_a_p_is_at_root(name, count):
    html = f"<p>{f'<{name}>' * count}</p>x{f'</{name}>' * 3}<div>d</div>"
    top = body_children(html)[-1] == "div"
    out = marked(html)
    assert (f'<div {R}="">' in out) == top, out
    assert judged(html, out, False) == set(), out
    out, _ = ht.transform_html(html, [R], [A])
    assert (f'<div {R}="" {A}="">' in out) == top, out
    assert judged(html, out, True) == set(), out


@pytest.mark.parametrize("name", FORMATTING)
def test_formatting_in_a_templates_row_is_template_content(name):
    html = f"<table><template><tr><{name}>x</{name}><div>y</div></template></table>"
    assert marked(html) == html.replace("<table>", f'<table {R}="">', 1)
    assert judged(html, marked(html), False) == set()
    out, _ = ht.transform_html(html, [R], [])
    assert out == html.replace("<table>", f'<table {R}="">', 1)


@pytest.mark.parametrize("name", FORMATTING)
def test_formatting_in_a_select_stays_in_it(name):
    html = f"<select></p><template></template><{name}>y</{name}></select><{name}>z</{name}>"
    expected = html.replace("<select>", f'<select {R}="">').replace(
        f"</select><{name}>", f'</select><{name} {R}="">')
    assert marked(html) == expected
    assert ht.transform_html(html, [R], [])[0] == expected
    assert judged(html, expected, False) == set()


# --- an end tag the browser ignores, then a "</p>" that makes a p ----------------------
#
# The browser ignores "</span>" and makes a p of the "</p>" in the button (or
# another element that bounds the p's scope, or the block that closed the
# p): transform_html reads it and writes that p, with the end-name check
# off; with the check on, the "</span>" is the one end tag that does not
# repeat the innermost open name.

IGNORED_THEN_MADE_P = [
    ("<p><button></span></p></button>", "span"),
    ("<p><button></i></p></button>", "i"),
    ("<p><button></x></p></button><p>n</p>", "x"),
    ("<p><button></span></p></button><p>n</p>", "span"),
    ("<p><button></span>" + SLOT + "</p></button>", "span"),
    ("<!DOCTYPE html><p><button></span></p></button>", "span"),
    ("<div><p><button></span></p></button></div>", "span"),
    ("<html><body><p><button></span></p></button>", "span"),
    ("<p><button><b></span></p></b></button>", "span"),
    ("<p><object></span></p></object>", "span"),
    ("<p><marquee></span></p></marquee>", "span"),
    ("<p><applet></span></p></applet>", "span"),
    ("<p><table><td></span></p></td></table>", "span"),
    ("<p><div></span></p></div>", "span"),
    ("<p><section></span></p></section>", "span"),
    ("<p><ul></span></p></ul>", "span"),
]


@pytest.mark.parametrize("html, ignored", IGNORED_THEN_MADE_P)
def test_an_ignored_end_tag_before_a_made_p_is_accepted(html, ignored):
    out, _ = ht.transform_html(html, [R], [A])
    assert out.count(f'<p {A}=""></p>') == 1, out
    assert judged(html, out, True) == set(), out
    out = marked(html)
    assert judged(html, out, False) == set(), out


@pytest.mark.parametrize("html, ignored", IGNORED_THEN_MADE_P)
def test_the_end_name_check_refuses_the_ignored_end_tag_itself(html, ignored):
    try:
        out, _ = ht.transform_html(html, [R], [A], check_end_names=True)
    except ValueError as e:
        assert f"but `</{ignored}>` was found" in str(e)
        return
    assert judged(html, out, True) == set(), out

