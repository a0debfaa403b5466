"""Compiled markup as a browser reads it.

The markup strings of a compiled template must build, in a WHATWG parser
(html5lib), the tree that the template's source builds wherever the
template means what HTML means.  Where it means something else on purpose,
the check compares with the HTML that the template means: a self-closing
non-void tag `<div/>` is an empty element (`<div></div>`), and so is a void
element inside svg and math, a template comment is gone, `#n-ignore` is the attribute ` data-nuvio-morph="ignore"`
and `#n-key` writes nothing.

Two places where the compiler once wrote markup that reads otherwise:
- a void element's `/>` straight after an unquoted value, which an HTML
  tokenizer reads as part of the value (`<img src=a.png/>` is
  src="a.png/");
- tags inside an element whose body a browser reads as text (xmp, iframe,
  noembed, noframes, noscript, and all that follows a plaintext start tag):
  rebuilt there, they change that text.  In SVG and MathML content those
  names make ordinary elements, and the tags inside them are rebuilt.
"""
import random
import re

import html5lib
import pytest

from nuvio_core._native import template_parser as tp

from _compile_util import program, run
from conftest import SHARED_DATA

TREE_CONSTRUCTION = SHARED_DATA / "html5lib-tests" / "tree-construction"

# Elements whose body the HTML tokenizer reads as text (noscript as a
# browser that runs scripts reads it), and the one after whose start tag
# everything is text.
TEXT_BODIES = {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"}
REST_IS_TEXT = "plaintext"
VOID = {name.lower() for name in tp.HTML_VOID_ELEMENTS}

_PARSER = html5lib.HTMLParser()


def browser_tree(html, scripting):
    return _PARSER.tree.testSerializer(_PARSER.parse(html, scripting=scripting))


def assert_reads_alike(markup, reference):
    for scripting in (False, True):
        assert browser_tree(markup, scripting) == browser_tree(reference, scripting), (markup, reference, scripting)


def markup(body):
    """The markup that a recorded body writes: its strings, an
    interpolation X, the key node nothing, an attribute node its static
    attributes, quoted."""
    out = []
    for item in body:
        if isinstance(item, str):
            out.append(item)
        elif item[0] == "ExprNode":
            out.append("X")
        elif item[0] == "ElementAttrsNode":
            for attr in item[3]:
                assert attr[0] == "StaticHtmlAttr", item
                name, value = attr[3], attr[4]
                out.append(f" {name}" if value is True else f' {name}="{value.replace(chr(34), "&quot;")}"')
        else:
            assert item[0] == "ElementKeyNode", item
    return "".join(out)


# ---------------------------------------------------------------- shapes

# source, the compiled body's items (a str for markup, a constructor name
# for a node), and the HTML that the template means ("" for its source, None
# where the template syntax inside a text body has no plain reading).
SHAPES = [
    # An unquoted last value: the slash stands apart.
    ("<img src=a.png>", ["<img src=a.png />"], ""),
    ("<link rel=stylesheet href=a.css>", ["<link rel=stylesheet href=a.css />"], ""),
    ("<input type=hidden value=x>", ["<input type=hidden value=x />"], ""),
    ("<img alt=x src=y.png />", ["<img alt=x src=y.png />"], ""),
    ("<IMG\nSRC=a\t>", ["<IMG SRC=a />"], ""),
    ("<img src=a.png/>", ["<img src=a.png/ />"], ""),
    ("<table><input type=hidDEN></table>", ["<table><input type=hidDEN /></table>"], ""),
    ("<br clear=all{# c #}>", ["<br clear=all />"], "<br clear=all>"),
    ("<input value=x {# c #} />", ["<input value=x />"], "<input value=x>"),
    ('<img src=a.png #n-key="k">', ["<img src=a.png", "ElementKeyNode", " />"], "<img src=a.png>"),
    ('<n-element is="img" src=a.png />', ["<img src=a.png />"], "<img src=a.png>"),
    # Neighbours that stay as they were.
    ('<img src="a.png">', ['<img src="a.png"/>'], ""),
    ("<img src='a.png'>", ["<img src='a.png'/>"], ""),
    ("<img src=a.png alt>", ["<img src=a.png alt/>"], ""),
    ('<img src=a.png alt="">', ["<img src=a.png alt/>"], ""),
    ("<img src=a.png #n-ignore>", ['<img src=a.png data-nuvio-morph="ignore"/>'],
     '<img src=a.png data-nuvio-morph="ignore">'),
    ('<img src=a.png @n-click="go">', ["<img", "ElementAttrsNode", "/>"], ""),
    ('<img src=a.png data-nev-x=y>', ["<img", "ElementAttrsNode", "/>"], ""),
    ("<div title=a />", ["<div title=a></div>"], "<div title=a></div>"),
    ("<p title=a>x</p>", ["<p title=a>x</p>"], ""),
    ("<br>", ["<br/>"], ""),
    # Tags in a body that a browser reads as text are written as they stand.
    ("<xmp><br></xmp>", ["<xmp><br></xmp>"], ""),
    ("<XMP><p  class=a>x</P ></XMP>", ["<XMP><p  class=a>x</P ></XMP>"], ""),
    ("<iframe><img src=a.png></iframe>", ["<iframe><img src=a.png></iframe>"], ""),
    ("<noembed><br><div/></noembed>", ["<noembed><br><div/></noembed>"], ""),
    ("<noframes><hr ></noframes>", ["<noframes><hr ></noframes>"], ""),
    ("<noscript><link rel=stylesheet href=a.css><b>x</b ></noscript>",
     ["<noscript><link rel=stylesheet href=a.css><b>x</b ></noscript>"], ""),
    ("<div><plaintext><b >x</b ></plaintext ></div ><p  >y</p>",
     ["<div><plaintext><b >x</b ></plaintext ></div ><p  >y</p>"], ""),
    ("<p><br ></p ><xmp><i>x</i></xmp ><br >", ["<p><br/></p><xmp><i>x</i></xmp><br/>"], ""),
    # ...and a plaintext start tag inside such a body is text too.
    ("<xmp><plaintext></plaintext></xmp><br >", ["<xmp><plaintext></plaintext></xmp><br/>"], ""),
    ("<xmp>a{{ x }}b{# c #}<br></xmp>", ["<xmp>a", "ExprNode", "b<br></xmp>"], None),
    # In SVG and MathML content those names make ordinary elements, whose
    # tags are rebuilt, up to an HTML integration point; a name that leaves
    # foreign content leaves it for the elements after it too.
    ("<svg><plaintext></plaintext></svg><span/>x", ["<svg><plaintext></plaintext></svg><span></span>x"],
     "<svg><plaintext></plaintext></svg><span></span>x"),
    ("<svg><xmp><i/>x</xmp></svg>", ["<svg><xmp><i></i>x</xmp></svg>"], "<svg><xmp><i></i>x</xmp></svg>"),
    ("<math><iframe><g><noembed><i/>x</noembed></g></iframe></math>",
     ["<math><iframe><g><noembed><i></i>x</noembed></g></iframe></math>"],
     "<math><iframe><g><noembed><i></i>x</noembed></g></iframe></math>"),
    ("<svg><foreignObject><xmp><i/>x</xmp></foreignObject></svg>",
     ["<svg><foreignObject><xmp><i/>x</xmp></foreignObject></svg>"], ""),
    ("<svg><desc><plaintext><i/>x</plaintext></desc></svg><b/>y",
     ["<svg><desc><plaintext><i/>x</plaintext></desc></svg><b/>y"], ""),
    ("<math><mi><xmp><i/>x</xmp></mi></math>", ["<math><mi><xmp><i/>x</xmp></mi></math>"], ""),
    ("<math><mi><mglyph><xmp><i/>x</xmp></mglyph></mi></math>",
     ["<math><mi><mglyph><xmp><i></i>x</xmp></mglyph></mi></math>"],
     "<math><mi><mglyph><xmp><i></i>x</xmp></mglyph></mi></math>"),
    ('<math><annotation-xml encoding="text/html"><xmp><i/>x</xmp></annotation-xml></math>',
     ['<math><annotation-xml encoding="text/html"><xmp><i/>x</xmp></annotation-xml></math>'], ""),
    ("<math><annotation-xml><xmp><i/>x</xmp></annotation-xml></math>",
     ["<math><annotation-xml><xmp><i></i>x</xmp></annotation-xml></math>"],
     "<math><annotation-xml><xmp><i></i>x</xmp></annotation-xml></math>"),
    ("<svg><p><xmp><i/>x</xmp></p></svg>", ["<svg><p><xmp><i/>x</xmp></p></svg>"], ""),
    ("<svg><g><p></p></g><xmp><i/>x</xmp></svg>", ["<svg><g><p></p></g><xmp><i/>x</xmp></svg>"], ""),
    ('<svg><font color=red></font><xmp><i/>x</xmp></svg>',
     ['<svg><font color=red></font><xmp><i/>x</xmp></svg>'], ""),
    ("<svg><font></font><xmp><i/>x</xmp></svg>", ["<svg><font></font><xmp><i></i>x</xmp></svg>"],
     "<svg><font></font><xmp><i></i>x</xmp></svg>"),
    # Template syntax in a tag there: the tag is rebuilt.
    ("<xmp><b  #n-ignore>x</b ></xmp>", ['<xmp><b data-nuvio-morph="ignore">x</b></xmp>'], None),
    ("<xmp><p {# c #} a=b>x</p></xmp>", ["<xmp><p a=b>x</p></xmp>"], None),
    ("<xmp><p>x</p {# c #}></xmp>", ["<xmp><p>x</p></xmp>"], None),
    ('<xmp><b @n-click="go" >x</b></xmp>', ["<xmp><b", "ElementAttrsNode", ">x</b></xmp>"], None),
]


@pytest.mark.parametrize("source,items,reference", SHAPES, ids=[s[0] for s in SHAPES])
def test_compiled_markup_reads_as_the_template_means(source, items, reference):
    body = run(tp.parse_template(source))
    assert [item if isinstance(item, str) else item[0] for item in body] == items
    if reference is not None:
        assert_reads_alike(markup(body), reference or source)


def test_the_generated_code_spells_the_slash_apart():
    assert tp.compile_template(tp.parse_template("<img src=a.png>")) == program('["""<img src=a.png />""",]')


# ---------------------------------------------------------------- html5lib inputs

# Template syntax: interpolations, comments, directives, the n- tags.
TEMPLATE_SYNTAX = re.compile(r"\{\{|\{#|#n-|</?n-")


def element_nodes(elements):
    for e in elements:
        if isinstance(e, tp.TemplateElement.Node):
            yield e[0]


def _marked_attributes(html):
    """The names of the attributes of the elements a browser (running
    scripts, as the compiler assumes) builds from `html`."""
    names = set()
    for element in _PARSER.parse(html, scripting=True).iter():
        names.update(element.attrib)
    return names


def template_meaning(source, tree):
    """The source with every self-closing non-void tag that a browser reads
    as a tag written as the empty element the template makes of it.  Which
    tags a browser reads as tags (not as the text of an element such as
    xmp, or of all that follows plaintext, nor inside SVG and MathML, where
    those names make ordinary elements) the browser tells: each such tag
    gets a marker attribute, and the markers found on elements are the
    tags it read."""
    data = source.encode()
    tags = []
    stack = [list(element_nodes(tree.elements))]
    while stack:
        for node in stack.pop():
            if isinstance(node, tp.Node.SelfClosing):
                if node.start_tag.name.content.lower() not in VOID:
                    tags.append(node.start_tag)
            else:
                stack.append(list(element_nodes(node.body.elements)))
    marked = data
    for i, tag in sorted(enumerate(tags), key=lambda t: -t[1].name.end_index):
        marked = marked[:tag.name.end_index] + f" zqmark{i}".encode() + marked[tag.name.end_index:]
    read = _marked_attributes(marked.decode()) if tags else set()
    for i, tag in sorted(enumerate(tags), key=lambda t: -t[1].token.start_index):
        if f"zqmark{i}" in read:
            token = tag.token
            assert token.content.endswith("/>")
            data = (data[:token.start_index] + (token.content[:-2] + "></" + tag.name.content + ">").encode()
                    + data[token.end_index:])
    return data.decode()


def tree_construction_inputs():
    for path in sorted(TREE_CONSTRUCTION.glob("*.dat")):
        for block in ("\n" + path.read_text(encoding="utf-8")).split("\n#data\n")[1:]:
            yield path.name, block.split("\n#errors")[0]


@pytest.mark.skipif(not TREE_CONSTRUCTION.is_dir(), reason="../shared/data/html5lib-tests is absent")
def test_html5lib_tree_construction_inputs_read_alike():
    checked, misread = 0, []
    for name, source in tree_construction_inputs():
        if TEMPLATE_SYNTAX.search(source):
            continue
        try:
            tree = tp.parse_template(source)
        except (SyntaxError, ValueError):
            continue
        body = run(tree)
        assert all(isinstance(item, str) for item in body), source
        reference = template_meaning(source, tree)
        checked += 1
        for scripting in (False, True):
            if browser_tree("".join(body), scripting) != browser_tree(reference, scripting):
                misread.append((name, scripting, source, "".join(body)))
    assert not misread
    assert checked > 400


# ---------------------------------------------------------------- generated templates

ATTR_NAMES = ["src", "type", "value", "alt", "Title", "data-x", "href"]
VALUES = ["a.png", "a.png/", "x/y", "/", "hidden", "hidDEN", "1", "&amp;", "a&b", "é", "`x`"]
SPACES = [" ", "  ", "\n", "\t"]
VOIDS = ["img", "br", "input", "link", "IMG", "hr", "meta", "source", "wbr"]
ELEMENTS = ["div", "p", "span", "b", "Div", "svg", "math", "table", "td", "select", "template", "pre"]
RAW = ["xmp", "iframe", "noembed", "noframes", "noscript", "XMP"]
TEXT_CONTAINERS = ["textarea", "title", "script", "style"]
TEXTS = ["x", " ", "\n", "&amp;", "<!-- c -->", "é", "a b"]


class Generator:
    """Random templates with the HTML they mean.  With `syntax`, template
    comments, `#n-key`, `#n-ignore`, attributes that need the runtime and
    interpolations join in (never inside tags that a browser reads as
    text, where they have no plain reading)."""

    def __init__(self, seed, syntax=False):
        self.rng = random.Random(seed)
        self.syntax = syntax
        self.rest_is_text = False  # a plaintext start tag was written

    def template(self):
        self.rest_is_text = False
        return self.content(0, False)

    def content(self, depth, text):
        rng = self.rng
        src, ref = [], []
        for _ in range(rng.randrange(1, 4)):
            r = rng.random()
            if r < 0.3:
                piece = rng.choice(TEXTS)
                src.append(piece)
                ref.append(piece)
            elif r < 0.4 and self.syntax:
                if rng.random() < 0.5:
                    src.append("{{ x }}")
                    ref.append("X")
                else:
                    src.append("{# c #}")
            else:
                s, f = self.element(depth, text)
                src.append(s)
                ref.append(f)
        return "".join(src), "".join(ref)

    def attrs(self, text):
        """Attributes as written and as meant; the second flag tells
        whether the written tag holds template syntax."""
        rng = self.rng
        src, ref, syntax = [], [], False
        for name in rng.sample(ATTR_NAMES, rng.randrange(0, 4)):
            space = rng.choice(SPACES)
            form = rng.randrange(5)
            if form == 0:
                written = name
            elif form == 1:
                written = f"{name}={rng.choice(VALUES)}"
            elif form == 2:
                written = f'{name}="{rng.choice(VALUES)} {rng.choice(VALUES)}"'
            elif form == 3:
                written = f"{name}='{rng.choice(VALUES)}'"
            else:
                written = f'{name}=""'
            src.append(space + written)
            ref.append(space + written)
            if self.syntax and not text and rng.random() < 0.25:
                syntax = True
                extra = rng.choice(["{# c #}", " #n-ignore", ' #n-key="k"', ' @n-click="go"', " data-nev-y=z"])
                src.append(extra)
                ref.append({"{# c #}": " ", " #n-ignore": ' data-nuvio-morph="ignore"', ' #n-key="k"': " "}
                           .get(extra, extra))
        if self.rng.random() < 0.3:
            space = rng.choice(SPACES)
            src.append(space)
            ref.append(space)
        return "".join(src), "".join(ref), syntax

    def element(self, depth, text):
        rng = self.rng
        text = text or self.rest_is_text
        r = rng.random()
        if r < 0.35 or depth >= 3:
            name = rng.choice(VOIDS)
            a_src, a_ref, _ = self.attrs(text)
            end = rng.choice([">", "/>", " />"])
            if text:
                return f"<{name}{a_src}{end}", f"<{name}{a_ref}{end}"
            # Empty, inside svg and math too; a slash straight after an
            # unquoted value is part of it, as for a browser.
            return f"<{name}{a_src}{end}", f"<{name}{a_ref}{'/ />' if end == '/>' else ' />'}"
        if r < 0.45:
            name = rng.choice(TEXT_CONTAINERS)
            body = rng.choice(["a<b>c", "</x>", "if (a < b) {}", "<br>", "x"])
            a_src, a_ref, _ = self.attrs(text)
            return f"<{name}{a_src}>{body}</{name}>", f"<{name}{a_ref}>{body}</{name}>"
        if r < 0.5 and depth == 0 and not text:
            name = REST_IS_TEXT
        else:
            name = rng.choice(RAW if r < 0.6 else ELEMENTS)
        a_src, a_ref, syntax = self.attrs(text)
        if name == REST_IS_TEXT:
            self.rest_is_text = True
        opens_text = name in RAW or name == REST_IS_TEXT
        if rng.random() < 0.15 and not (text and opens_text):
            # (Inside noscript, which a browser that runs no scripts reads as
            # markup, `<xmp/>` would open a text to the end of the page.)
            if text:  # written as it stands: a text that a browser shows as written
                return f"<{name}{a_src}/>", f"<{name}{a_ref}/>"
            return f"<{name}{a_src}/>", f"<{name}{a_ref}></{name}>"
        start = f"<{name}{a_src}>", f"<{name}{a_ref}>"
        body_src, body_ref = self.content(depth + 1, text or opens_text)
        end = rng.choice([f"</{name}>", f"</{name.upper()} >", f"</{name}\n>"])
        # Rebuilt outside text, the end tag is the start tag's name.
        end_ref = end if (text or self.rest_is_text) else f"</{name}>"
        return start[0] + body_src + end, start[1] + body_ref + end_ref


@pytest.mark.parametrize("syntax", [False, True], ids=["plain", "with-template-syntax"])
def test_generated_templates_read_as_they_mean(syntax):
    gen = Generator(57, syntax)
    parsed = 0
    for _ in range(600):
        source, reference = gen.template()
        try:
            tree = tp.parse_template(source)
        except (SyntaxError, ValueError):
            continue
        parsed += 1
        assert_reads_alike(markup(run(tree)), reference)
    assert parsed > 300
