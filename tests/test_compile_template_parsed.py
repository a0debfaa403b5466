"""compile_template on trees that parse_template builds: the documented
examples from their source text, and a corpus of templates whose output
CPython must compile."""
import random

import pytest

from nuvio_core._native import template_parser as tp

from _compile_util import program

EXAMPLES = [
    ('<div class="a">{{x}}</div><n-if cond="y">t</n-if>',
     '["""<div class=\\"a\\">""", ExprNode(source, (15, 20,), """x""", ("x",)), """</div>""", IfNode(source, '
     '(((26, 49,), (ExprHtmlAttr(source, (32, 40,), """cond""", """y""", ("y",)),), ["""t""",], (),),), ("y",)),]'),
    ('<p n-if="y">t</p>',
     '[IfNode(source, (((0, 17,), (ExprHtmlAttr(source, (3, 11,), """cond""", """y""", ("y",)),), '
     '["""<p>t</p>""",], (),),), ("y",)),]'),
    ('<img src="a.png" alt="">', '["""<img src=\\"a.png\\" alt/>""",]'),
    ("<div/>", '["""<div></div>""",]'),
    ('<div class="a" :n-show="open" #n-key="item.id" #n-ignore>x</div>',
     '["""<div""", ElementAttrsNode(source, (0, 57,), (StaticHtmlAttr(source, (5, 14,), """class""", """a""", ()), '
     'StaticHtmlAttr(source, (15, 29,), """:n-show""", """open""", ()),), ()), ElementKeyNode(ExprHtmlAttr(source, '
     '(30, 46,), """#n-key""", """item.id""", ("item",))), """ data-nuvio-morph=\\"ignore\\">x</div>""",]'),
    ('<n-card title="x" #n-key="item.id">hi</n-card>',
     '[ComponentNode(source, (0, 46,), (StaticHtmlAttr(source, (8, 17,), """title""", """x""", ()),), ["""hi""",], '
     '("item",), """card""", False, ("range", ("key", ExprHtmlAttr(source, (18, 34,), """#n-key""", """item.id""", '
     '("item",)),),)),]'),
    ('<n-component is="Card"/>', '[ComponentNode(source, (0, 24,), (), [], (), """card""", False),]'),
    ('<n-element is="br">  </n-element>', '["""<br/>""",]'),
    ('<n-if cond="y">t</n-if><n-else>u</n-else>',
     '[IfNode(source, (((0, 23,), (ExprHtmlAttr(source, (6, 14,), """cond""", """y""", ("y",)),), ["""t""",], (),), '
     '((23, 41,), (), ["""u""",], (),),), ("y",)),]'),
    ('<n-for each="x in xs">a</n-for><n-empty>b</n-empty>',
     '[ForNode(source, (((0, 31,), (ExprHtmlAttr(source, (7, 21,), """each""", """x in xs""", ("xs",)),), '
     '["""a""",], ("x",),), ((31, 51,), (), ["""b""",], (),),), ("xs",)),]'),
]


@pytest.mark.parametrize("source,body", EXAMPLES, ids=[e[0] for e in EXAMPLES])
def test_documented_examples_from_source(source, body):
    assert tp.compile_template(tp.parse_template(source)) == program(body)


@pytest.mark.parametrize("source,message", [
    ('<n-element is="br">x</n-element>', "Compile error: <n-element>: void element 'br' cannot have children"),
    ('<n-element is="1x"/>', 'Compile error: <n-element>: "1x" is not a valid HTML tag name'),
])
def test_syntax_failures_from_source(source, message):
    tree = tp.parse_template(source)
    with pytest.raises(SyntaxError) as info:
        tp.compile_template(tree)
    assert info.value.args == (message,)


def test_language_of_the_parse_does_not_bind_the_compile():
    tree = tp.parse_template("<p>{{ a }}</p>")
    with pytest.raises(ValueError, match=r"^Compile error: Go code generation is not yet implemented$"):
        tp.compile_template(tree, "go")
    assert "ExprNode" in tp.compile_template(tree, "python")


# ---------------------------------------------------------------- corpus

SNIPPETS = [
    '<div class="a">x</div>', "{{ a + 1 }}", '{{ "q\\"uote" }}', "{{ '\\\\' }}",
    '<n-if cond="a">y</n-if>\n<n-elif cond="b">w</n-elif> <n-else>z</n-else>',
    '<ul><li n-for="i in items" n-if="ok">{{ i }}</li></ul>',
    '<n-for each="k, v in d.items()">{{ k }}={{ v }}</n-for><n-empty>none</n-empty>',
    '<n-card title="t" #n-key="k" #n-ignore>body</n-card>', '<n-component is="Badge" label="x"/>',
    '<n-component n-is="which" n-bind="props"/>', '<n-element is="section">s</n-element>',
    '<n-element n-is="tag">s</n-element>', '<n-slot name="main"/>', '<n-slot name="x">fallback</n-slot>',
    "<n-raw>{{ not parsed }} <b></n-raw>", '<input type="checkbox" checked>', '<br/>',
    '<p :n-show="open" @n-click="go()">t</p>', "<b #n-ignore>i</b>", "{# comment #}", "<!-- c -->",
    "<style>a { b: c }</style>", "<script>if (a < b) { x = '\"' }</script>", 'text "quotes" \\ back\\slash',
    "\r\n", "\u2028", "\x0c", '<p title="a&quot;b">q</p>', '<n-x><n-fill name="a">f</n-fill></n-x>',
    '<n-table><n-fill name="row" data="{ id, label as text, **rest }">{{ id }}</n-fill></n-table>',
    '<n-list><n-fill name="item" data="item">{{ item }}</n-fill></n-list>',
    '<a href="/u/{{ x }}">l</a>', '<n-x label="<>Hi {{ n }}</>"/>', "<DIV><Span>x</Span></DIV>",
]


def random_source(rng, depth=0):
    parts = []
    for _ in range(rng.randrange(1, 5)):
        r = rng.random()
        if r < 0.2 and depth < 3:
            inner = random_source(rng, depth + 1)
            tag = rng.choice(["div", "n-if cond=\"c\"", "n-for each=\"q in qs\"", "n-box", "n-slot name=\"s\""])
            name = tag.split()[0]
            parts.append(f"<{tag}>{inner}</{name}>")
        else:
            parts.append(rng.choice(SNIPPETS))
    return "".join(parts)


def test_corpus_output_compiles():
    rng = random.Random(7)
    sources = list(SNIPPETS) + [random_source(rng) for _ in range(1500)]
    parsed = 0
    for source in sources:
        try:
            tree = tp.parse_template(source)
        except (SyntaxError, ValueError):
            continue
        parsed += 1
        try:
            code = tp.compile_template(tree)
        except (SyntaxError, ValueError) as e:
            assert str(e).startswith("Compile error: "), source
            continue
        compile(code, "<generated>", "exec")
    assert parsed > 1000
