"""compile_template: the generated text for the documented examples, the
error table and the function's surface."""
import pytest

from nuvio_core._native import template_parser as tp

from _compile_util import (EXPR, META, STATIC, TEMPLATE, E, Source, fill_pattern, program, template,
                           tok)


def compiled(t, lang=None):
    return tp.compile_template(t) if lang is None else tp.compile_template(t, lang)


# ---------------------------------------------------------------- goldens

def driver_examples():
    s = Source('<div class="a">{{x}}</div><n-if cond="y">t</n-if>')
    yield "markup, expression and a group", template(
        s.node('<div class="a">', [s.attr('class="a"')], [s.expr("{{x}}", ["x"])]),
        s.node('<n-if cond="y">', [s.attr('cond="y"', EXPR, ["y"])], [s.txt("t")]),
    ), program('["""<div class=\\"a\\">""", ExprNode(source, (15, 20,), """x""", ("x",)), """</div>""", '
               'IfNode(source, (((26, 49,), (ExprHtmlAttr(source, (32, 40,), """cond""", """y""", ("y",)),), '
               '["""t""",], (),),), ("y",)),]')
    s = Source('<p n-if="y">t</p>')
    yield "directive attribute", template(
        s.node('<p n-if="y">', [s.attr('n-if="y"', EXPR, ["y"])], [s.txt("t")]),
    ), program('[IfNode(source, (((0, 17,), (ExprHtmlAttr(source, (3, 11,), """cond""", """y""", ("y",)),), '
               '["""<p>t</p>""",], (),),), ("y",)),]')


def slot_with(attr, start, end):
    return E.Node(tp.Node.SelfClosing(
        tp.HtmlStartTag(tok("<n-slot/>", start, end), tok("n-slot", start + 1), [attr], True, []),
        [], [], [], False))


def attr_at(key, start, end, inner=None, kind=STATIC, used=(), fill=None, parts=()):
    value = None if inner is None else tok('"' + inner + '"', end - len(inner) - 2, end)
    iv = None if inner is None else tok(inner, end - len(inner) - 1, end - 1)
    return tp.HtmlAttr(tok(key, start, end), tok(key, start), value, iv, '"' if inner else None, kind, [],
                       [tok(u) for u in used], fill_data_pattern=fill, foreign_parts=list(parts))


def attribute_examples():
    def one(attr):
        return template(slot_with(attr, 0, 40))

    def slot(inner):
        return program("[SlotNode(source, (0, 40,), (" + inner + ",), [], (), ()),]")

    yield "static", one(attr_at("class", 5, 17, "card")), slot(
        'StaticHtmlAttr(source, (5, 17,), """class""", """card""", ())')
    yield "no value", one(attr_at("disabled", 18, 26)), slot(
        'StaticHtmlAttr(source, (18, 26,), """disabled""", True, ())')
    yield "empty value", one(attr_at("disabled", 18, 26, "")), slot(
        'StaticHtmlAttr(source, (18, 26,), """disabled""", True, ())')
    yield "expression", one(attr_at("title", 27, 49, "user.name", EXPR, ["user"])), slot(
        'ExprHtmlAttr(source, (27, 49,), """title""", """user.name""", ("user",))')
    yield "fill fields", one(attr_at("data", 9, 36, fill=fill_pattern([("a", "a"), ("b", "c")], "more"))), slot(
        'StaticHtmlAttr(source, (9, 36,), """data""", FillDataBinding((("""a""", """a""",), '
        '("""b""", """c""",),), """more"""), ())')
    yield "fill whole", one(attr_at("data", 9, 36, fill=fill_pattern(whole="props"))), slot(
        'StaticHtmlAttr(source, (9, 36,), """data""", """props""", ())')
    yield "fill empty", one(attr_at("data", 9, 36, fill=fill_pattern())), slot(
        'StaticHtmlAttr(source, (9, 36,), """data""", FillDataBinding((), """"""), ())')
    href = tp.HtmlAttr(tok("x", 3, 20), tok("href", 3), tok('"/u/[[x]]/v"', 8, 20), tok("/u/[[x]]/v", 9, 19), '"',
                       STATIC, [], [], foreign_parts=[tp.ForeignSourcePart(tok("[[x]]", 12, 17), "tpl", 0, False)])
    yield "foreign", one(href), slot(
        'ForeignHtmlAttr(source, (3, 20,), """href""", ("""/u/""", ForeignNode(source, (12, 17,), "tpl", 0, '
        '"""[[x]]""", False), """/v""",), ())')


def element_examples():
    s = Source('<img src="a.png" alt="">')
    yield "void element", template(s.closed(s.text, [s.attr('src="a.png"'), s.attr('alt=""')])), program(
        '["""<img src=\\"a.png\\" alt/>""",]')
    s = Source("<div/>")
    yield "self-closing non-void", template(s.closed("<div/>")), program('["""<div></div>""",]')
    s = Source('<div class="a" :n-show="open" #n-key="item.id" #n-ignore>x</div>')
    yield "runtime attributes and directives", template(s.node(
        '<div class="a" :n-show="open" #n-key="item.id" #n-ignore>',
        [s.attr('class="a"'), s.attr(':n-show="open"'), s.attr('#n-key="item.id"', META, ["item"]),
         s.attr("#n-ignore", META)], [s.txt("x")])), program(
        '["""<div""", ElementAttrsNode(source, (0, 57,), (StaticHtmlAttr(source, (5, 14,), """class""", """a""", ()), '
        'StaticHtmlAttr(source, (15, 29,), """:n-show""", """open""", ()),), ()), '
        'ElementKeyNode(ExprHtmlAttr(source, (30, 46,), """#n-key""", """item.id""", ("item",))), '
        '""" data-nuvio-morph=\\"ignore\\">x</div>""",]')


def slot_fill_examples():
    s = Source('<n-fill name="row" data="{id, label: text}">x      </n-fill>')
    data = s.attr('data="{id, label: text}"', fill=fill_pattern([("id", "id"), ("label", "text")]))
    yield "fill", template(s.node('<n-fill name="row" data="{id, label: text}">', [s.attr('name="row"'), data],
                                  [s.txt("x")], introduced=[tok("id"), tok("text")])), program(
        '[FillNode(source, (0, 60,), (StaticHtmlAttr(source, (8, 18,), """name""", """row""", ()), '
        'StaticHtmlAttr(source, (19, 43,), """data""", FillDataBinding((("""id""", """id""",), '
        '("""label""", """text""",),), """"""), ()),), ["""x""",], (), ("id", "text",)),]')
    st = tp.HtmlStartTag(tok("<n-slot ... />", 5, 25), tok("n-slot", 6),
                         [attr_at("name", 12, 22, "row")], True, [])
    yield "slot", template(E.Node(tp.Node.SelfClosing(st, [], [], [], False))), program(
        '[SlotNode(source, (5, 25,), (StaticHtmlAttr(source, (12, 22,), """name""", """row""", ()),), [], (), ()),]')


def component_examples():
    s = Source('<n-card title="x" #n-key="item.id">hi</n-card>')
    yield "component with key", template(s.node('<n-card title="x" #n-key="item.id">',
                                                [s.attr('title="x"'), s.attr('#n-key="item.id"', META, ["item"])],
                                                [s.txt("hi")])), program(
        '[ComponentNode(source, (0, 46,), (StaticHtmlAttr(source, (8, 17,), """title""", """x""", ()),), '
        '["""hi""",], ("item",), """card""", False, ("range", ("key", ExprHtmlAttr(source, (18, 34,), '
        '"""#n-key""", """item.id""", ("item",)),),)),]')
    s = Source('<n-component is="Card"/>')
    yield "fixed is", template(s.closed(s.text, [s.attr('is="Card"')])), program(
        '[ComponentNode(source, (0, 24,), (), [], (), """card""", False),]')
    s = Source('<n-component is="Card" n-bind="props"/>')
    yield "is with n-bind", template(s.closed(s.text, [s.attr('is="Card"'), s.attr('n-bind="props"', EXPR, ["props"])])), program(
        '[ComponentNode(source, (0, 39,), (StaticHtmlAttr(source, (13, 22,), """is""", """Card""", ()), '
        'ExprHtmlAttr(source, (23, 37,), """n-bind""", """props""", ("props",)),), [], ("props",), '
        '"""component""", False),]')
    s = Source('<n-element is="br">  </n-element>')
    yield "void n-element", template(s.node('<n-element is="br">', [s.attr('is="br"')], [s.txt("  ")])), program(
        '["""<br/>""",]')


def control_flow_examples():
    s = Source("<n-if cond=\"y\">t</n-if><n-else>u</n-else>")
    yield "if and else", template(
        s.node('<n-if cond="y">', [s.attr('cond="y"', EXPR, ["y"])], [s.txt("t")]),
        s.node("<n-else>", [], [s.txt("u")]),
    ), program('[IfNode(source, (((0, 23,), (ExprHtmlAttr(source, (6, 14,), """cond""", """y""", ("y",)),), '
               '["""t""",], (),), ((23, 41,), (), ["""u""",], (),),), ("y",)),]')
    s = Source('<n-for each="x in xs">a</n-for><n-empty>b</n-empty>')
    yield "for and empty", template(
        s.node('<n-for each="x in xs">', [s.attr('each="x in xs"', EXPR, ["xs"])], [s.txt("a")],
               introduced=[s.find("x")]),
        s.node("<n-empty>", [], [s.txt("b")]),
    ), program('[ForNode(source, (((0, 31,), (ExprHtmlAttr(source, (7, 21,), """each""", """x in xs""", ("xs",)),), '
               '["""a""",], ("x",),), ((31, 51,), (), ["""b""",], (),),), ("xs",)),]')


GOLDENS = [*driver_examples(), *attribute_examples(), *element_examples(), *slot_fill_examples(),
           *component_examples(), *control_flow_examples()]


def test_empty_template():
    assert compiled(template()) == "def generate_template():\n    body = []\n    return body\n"


@pytest.mark.parametrize("name,tree,expected", GOLDENS, ids=[g[0] for g in GOLDENS])
def test_golden(name, tree, expected):
    assert compiled(tree) == expected
    compile(expected, "<generated>", "exec")


# ---------------------------------------------------------------- errors

def broken_trees():
    """Trees that break what the parser guarantees, and their failures."""
    s = Source('<p a="b">')
    a = s.attr('a="b"')
    no_written = tp.HtmlAttr(a.token, a.key, None, a.inner_value, '"', STATIC, [], [])
    yield "valued attribute without its written value", template(s.closed(s.text, [no_written])), \
        "Compile error: Internal error: attribute 'a' has an inner value but no value as written"
    s = Source('<p a="[[b]]">')
    a = s.attr('a="[[b]]"')
    yield "template attribute without inner value", template(s.closed(s.text, [tp.HtmlAttr(
        a.token, a.key, a.value, None, None, TEMPLATE, [], [], foreign_parts=[s.part("[[b]]")])])), \
        "Compile error: Internal error: template attribute 'a' has no inner value"
    yield "foreign attribute without inner value", template(s.closed(s.text, [tp.HtmlAttr(
        a.token, a.key, a.value, None, None, STATIC, [], [], foreign_parts=[s.part("[[b]]")])])), \
        "Compile error: Internal error: foreign attribute 'a' has no value"
    far = tp.ForeignSourcePart(tok("[[b]]", 100, 105), "p", 0, False)
    yield "foreign part outside its value", template(s.closed(s.text, [tp.HtmlAttr(
        a.token, a.key, a.value, a.inner_value, '"', STATIC, [], [], foreign_parts=[far])])), \
        "Compile error: Internal error: foreign source 100..105 does not fit token 6..11"
    big = 2 ** 64 - 2
    yield "offsets beyond the largest", template(s.closed(s.text, [tp.HtmlAttr(
        a.token, a.key, a.value, tp.Token("<>x</>", big, big + 1, (1, 1)), '"', TEMPLATE, [], [],
        foreign_parts=[s.part("[[b]]")])])), \
        "Compile error: Internal error: template attribute 'a' has a value beyond the largest offset"
    s = Source("<n-slot #n-key=\"k\"/>")
    yield "meta attribute on a slot", template(s.closed(s.text, [s.attr('#n-key="k"', META)])), \
        "Compile error: Internal error: '#n-*' attribute '#n-key' reached ordinary attribute compilation"
    s = Source('<n-raw>{{x}}</n-raw>')
    yield "expression in a raw body", template(s.node("<n-raw>", [], [s.expr("{{x}}", ["x"])])), \
        "Compile error: Internal error: parsed Nuvio syntax reached a <n-raw> body"
    s = Source('<n-card #n-key="a" #n-key="b"/><n-card #n-foo/><b #n-foo></b><b #n-key=" "></b>')
    yield "duplicate component metadata", template(
        s.closed('<n-card #n-key="a" #n-key="b"/>', [s.attr('#n-key="a"', META), s.attr('#n-key="b"', META)])), \
        "Compile error: Internal error: duplicate '#n-key' metadata on component tag"
    yield "unknown component metadata", template(s.closed("<n-card #n-foo/>", [s.attr("#n-foo", META)])), \
        "Compile error: Internal error: unexpected '#n-*' attribute '#n-foo' on component tag"
    yield "unknown element directive", template(s.node("<b #n-foo>", [s.attr("#n-foo", META, nth=1)])), \
        "Compile error: Internal error: unexpected '#n-*' attribute '#n-foo' reached the compiler " \
        "(the parser accepts only '#n-key' and '#n-ignore')"
    yield "blank element key", template(s.node('<b #n-key=" ">', [s.attr('#n-key=" "', META)])), \
        "Compile error: Internal error: '#n-key' reached the compiler without its expression value"


def syntax_failures():
    s = Source('<n-component is="" n-is="x"/>')
    yield "is and n-is", template(s.closed(s.text, [s.attr('is=""'), s.attr('n-is="x"', EXPR, ["x"])])), \
        "Compile error: <n-component> accepts either 'is' or 'n-is', not both"
    s = Source('<n-Element IS="div" n-IS="x"/>')
    yield "IS and n-IS on n-element", template(s.closed(s.text, [s.attr('IS="div"'), s.attr('n-IS="x"')])), \
        "Compile error: <n-Element> accepts either 'is' or 'n-is', not both"
    s = Source('<n-element is="1x"/>')
    yield "invalid tag name", template(s.closed(s.text, [s.attr('is="1x"')])), \
        'Compile error: <n-element>: "1x" is not a valid HTML tag name'
    s = Source('<n-element is="a&quot;\\\n"/>')
    yield "invalid tag name, debug form", template(s.closed(s.text, [s.attr('is="a&quot;\\\n"')])), \
        'Compile error: <n-element>: "a&quot;\\\\\\n" is not a valid HTML tag name'
    s = Source('<n-element is="br">x</n-element>')
    yield "void with children", template(s.node('<n-element is="br">', [s.attr('is="br"')], [s.txt("x")])), \
        "Compile error: <n-element>: void element 'br' cannot have children"


BROKEN = list(broken_trees())
SYNTAX = list(syntax_failures())


@pytest.mark.parametrize("name,tree,message", BROKEN, ids=[b[0] for b in BROKEN])
def test_broken_trees_fail_with_value_error(name, tree, message):
    with pytest.raises(ValueError) as info:
        compiled(tree)
    assert type(info.value) is ValueError
    assert str(info.value) == message


@pytest.mark.parametrize("name,tree,message", SYNTAX, ids=[b[0] for b in SYNTAX])
def test_syntax_failures(name, tree, message):
    with pytest.raises(SyntaxError) as info:
        compiled(tree)
    assert info.value.args == (message,)


def test_argument_errors():
    with pytest.raises(TypeError) as info:
        tp.compile_template("<p>")
    assert str(info.value) == "argument 'template': 'str' object cannot be cast as 'Template'"
    with pytest.raises(TypeError) as info:
        tp.compile_template(template(), 3)
    assert str(info.value) == "argument 'lang': 'int' object cannot be cast as 'str'"
    with pytest.raises(TypeError) as info:
        tp.compile_template()
    assert "compile_template()" in str(info.value) and "template" in str(info.value)
    with pytest.raises(TypeError):
        tp.compile_template(template(), "python", 1)
    with pytest.raises(TypeError):
        tp.compile_template(template(), language="python")
    # The template is checked before the language.
    with pytest.raises(TypeError, match="argument 'template'"):
        tp.compile_template(None, "klingon")


@pytest.mark.parametrize("lang", ["Python", "py", "", "javascript ", "JS"])
def test_unknown_language(lang):
    with pytest.raises(ValueError) as info:
        compiled(template(), lang)
    assert str(info.value) == f"Unknown language: '{lang}'. Supported: python, js, php, go, rust"


REFUSING = [("php", "PHP"), ("js", "JavaScript"), ("javascript", "JavaScript"), ("go", "Go"), ("rust", "Rust")]


@pytest.mark.parametrize("lang,name", REFUSING)
def test_refusing_providers(lang, name):
    tree = GOLDENS[0][1]
    with pytest.raises(ValueError) as info:
        compiled(tree, lang)
    assert str(info.value) == f"Compile error: {name} code generation is not yet implemented"
    # A compile failure is reported before code generation.
    with pytest.raises(ValueError, match="reached ordinary attribute compilation"):
        compiled(BROKEN[5][1], lang)
    with pytest.raises(SyntaxError, match="not both"):
        compiled(SYNTAX[0][1], lang)


def test_python_by_name_keyword_and_none():
    tree = GOLDENS[0][1]
    expected = GOLDENS[0][2]
    assert tp.compile_template(tree, "python") == expected
    assert tp.compile_template(template=tree, lang=None) == expected
    assert tp.compile_template(tree, lang="python") == expected


DOC = """Compile a parsed Template AST into host-language source code.

For Python (the default), the output is a `generate_template()` function
that returns a list of runtime node objects.

**Args:**

- template (Template): The parsed AST from `parse_template`.
- lang (str, optional): Target language. One of "python" (default),
  "js", "php", "go", "rust".

**Returns:**

- str: The generated source code.

**Raises:**

- ValueError: If compilation fails or an unknown language is specified."""


def test_signature_and_docstring():
    assert tp.compile_template.__text_signature__ == "(template, lang=None)"
    assert tp.compile_template.__doc__ == DOC
    assert tp.__all__.index("compile_template") == tp.__all__.index("parse_template") + 1


def test_template_reused_and_unchanged():
    tree = GOLDENS[0][1]
    before = repr(tree)
    first = compiled(tree)
    assert compiled(tree) == first
    assert repr(tree) == before
    # A failing compile leaves it unchanged too.
    bad = BROKEN[1][1]
    before = repr(bad)
    for _ in range(2):
        with pytest.raises(ValueError):
            compiled(bad)
    assert repr(bad) == before
