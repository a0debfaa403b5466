"""format_template over generated templates: every input gives text or a
TemplateFormatError (never an internal failure); every output parses,
formats to itself, and equals its input once ASCII white space is removed
outside interpolations, whose expressions keep their Python syntax tree.
Also templates at the parser's nesting limit."""
import ast
import random
import re

import pytest
from hypothesis import given, settings, strategies as st

from nuvio_core._native import template_formatter as tf
from nuvio_core._native import template_parser as tp

fmt = tf.format_template
TFE = tf.TemplateFormatError

BLOCK = ["div", "p", "ul", "li", "section", "table", "tr", "td", "header"]
INLINE = ["span", "a", "b", "em", "label"]
EXPRS = ["x", "a+b", "user.name", "f(a, b=1)", "[i for i in xs]", '{"k": 1}', "a if b else c",
         "x # note\n", "(\n  a +\n  b\n)", "  spaced  ", "d['k']", "not ok", "n * 2", "'é'",
         "x  # fmt: skip\n", "lambda: 1"]
ATTRS = ['class="a b"', "id='x'", "disabled", 'data-x = "1"', 'n-x="a+b"', 'n-y="f(x)  "',
         'title="%s"', '#n-key="item.id"', 'style="color: red"']
WS = ["", " ", "\n", "\n  ", "\n\n", "\t", " \n    ", "\n        "]


def attrs(r):
    out = ""
    for a in r.sample(ATTRS, r.randint(0, 3)):
        if "%s" in a:
            a = a % ("w" * r.randint(1, 70))
        out += r.choice([" ", "  ", "\n  "]) + a
    return out


def element(r, depth):
    k = r.random()
    if depth > 4 or k < 0.25:
        return r.choice(["text", "hello  world", "{{" + r.choice(EXPRS) + "}}", "{# c #}",
                         "<!-- h -->", "&amp;", "é ü", "a{{x}}b"])
    if k < 0.32:
        return "<br" + attrs(r) + r.choice([">", "/>", " />"])
    if k < 0.40:
        c = r.choice(["a", "b"])
        out = '<n-if cond="%s">' % c + body(r, depth + 1) + "</n-if>"
        if r.random() < 0.6:
            out += r.choice(WS) + "<n-else>" + body(r, depth + 1) + "</n-else>"
        return out
    if k < 0.44:
        return '<n-for each="i%d in items">' % depth + body(r, depth + 1) + "</n-for>" + r.choice(
            ["", "<n-empty>none</n-empty>"])
    if k < 0.47:
        return r.choice(["<pre>  x\n   y </pre>", "<script>\n  var a  = 1;\n</script>",
                         "<style>\n a { b: c }\n</style>", "<textarea> t </textarea>"])
    if k < 0.50:
        return "{# fmt: off #}" + r.choice(WS) + '<p   a="1">x</p>' + r.choice(WS) + "{# fmt: on #}"
    if k < 0.53:
        return "{# fmt: skip #}" + r.choice(WS) + '<p   a="1">x  y</p>'
    if k < 0.56:
        inner = body(r, depth + 2).replace('"', "'")
        return '<n-Card n-title="<>' + inner + '</>"></n-Card>'
    if k < 0.58:
        return "<p a='1' {# fmt: skip #} b = '2'" + attrs(r) + ">x</p>"
    tag = r.choice(BLOCK + INLINE)
    return "<" + tag + attrs(r) + ">" + body(r, depth + 1) + "</" + tag + ">"


def body(r, depth):
    return "".join(r.choice(WS) + element(r, depth) for _ in range(r.randint(0, 4))) + r.choice(WS)


def template(seed):
    r = random.Random(seed)
    text = body(r, 0)
    if r.random() < 0.15:
        text = text.replace("\n", "\r\n")
    return text


INTERP = re.compile(r"\{\{(.*?)\}\}(?!\})", re.S)


# Expression attributes of the generator, whose values the Python
# formatter lays out (and may parenthesise when they break).
EXPR_ATTR = re.compile(r"""((?:n-x|n-y|#n-key)\s*=\s*)(?:"([^"]*)"|'([^']*)')""")


def split(text):
    """The text outside interpolations and expression attribute values
    without ASCII white space, and the syntax trees of the interpolations
    and of those values."""
    trees = []

    def tree(code):
        try:
            return ast.dump(ast.parse("(\n" + code + "\n)", mode="eval"))
        except SyntaxError:
            return None

    for m in INTERP.finditer(text):
        trees.append(tree(m.group(1)))
    outside = INTERP.sub("\0", text)
    for m in EXPR_ATTR.finditer(outside):
        trees.append(tree(m.group(2) if m.group(2) is not None else m.group(3)))
    outside = EXPR_ATTR.sub(lambda m: m.group(1) + '"\1"', outside)
    outside = re.sub(r"[ \t\n\r\f]", "", outside)
    return outside, trees


def check(src):
    try:
        out = fmt(src)
    except TFE as e:
        assert e.code.startswith("nuvio.format.")
        return None
    tp.parse_template(out)
    assert fmt(out) == out, (src, out)
    assert split(out) == split(src), (src, out)
    return out


def test_generated_templates():
    formatted = refused = 0
    for seed in range(1200):
        src = template(seed)
        try:
            tp.parse_template(src)
        except (SyntaxError, ValueError):
            continue
        if check(src) is None:
            refused += 1
        else:
            formatted += 1
    assert formatted >= 1000
    assert refused <= formatted // 20


PIECES = list("<>/{}#\"'= \n\tabpdiv-") + ["{{x}}", "<p>", "</p>", "<div>", "</div>", "{# c #}", "é",
                                           "{# fmt: off #}", "{# fmt: on #}", "{# fmt: skip #}"]


@settings(max_examples=150, deadline=None)
@given(st.lists(st.sampled_from(PIECES), max_size=40).map("".join))
def test_arbitrary_text_never_crashes(text):
    try:
        tp.parse_template(text)
    except (SyntaxError, ValueError):
        with pytest.raises(TFE) as info:
            fmt(text)
        assert info.value.code == "nuvio.format.syntax"
        return
    check(text)


@settings(max_examples=100, deadline=None)
@given(st.integers(min_value=0, max_value=10**9))
def test_hypothesis_seeds(seed):
    src = template(seed)
    try:
        tp.parse_template(src)
    except (SyntaxError, ValueError):
        return
    check(src)


@pytest.mark.parametrize("depth", [255, 256, 257])
def test_nesting_limit(depth):
    src = "<div>" * depth + "x" + "</div>" * depth
    try:
        tp.parse_template(src)
    except (SyntaxError, ValueError):
        with pytest.raises(TFE) as info:
            fmt(src)
        assert info.value.code == "nuvio.format.syntax"
        return
    try:
        out = fmt(src)
    except TFE as e:
        assert e.code.startswith("nuvio.format.")
        return
    assert fmt(out) == out
    assert split(out) == split(src)
