"""Runs the generated code with recording constructors (`run`) and compares
the construction tree it builds with the expected one, for a table of
templates that covers every lowering rule."""
import pytest

from nuvio_core._native import template_parser as tp

from _compile_util import EXPR, META, SOURCE, STATIC, TEMPLATE, Source, fill_pattern, run, template, tok


# Expected constructions; the ones that take `source` get it here.
def expr_node(span, text, used=()):
    return ("ExprNode", SOURCE, span, text, tuple(used))


def foreign_node(span, provider, ordinal, text, flag=False):
    return ("ForeignNode", SOURCE, span, provider, ordinal, text, flag)


def static(span, name, value, used=()):
    return ("StaticHtmlAttr", SOURCE, span, name, value, tuple(used))


def expr_attr(span, name, value, used=()):
    return ("ExprHtmlAttr", SOURCE, span, name, value, tuple(used))


def template_attr(span, name, value, used=(), *extra):
    return ("TemplateHtmlAttr", SOURCE, span, name, value, tuple(used), *extra)


def attrs_node(span, attrs, names=()):
    return ("ElementAttrsNode", SOURCE, span, tuple(attrs), tuple(names))


def key_node(attr):
    return ("ElementKeyNode", attr)


def slot(span, attrs=(), body=(), used=(), introduced=(), ctor="SlotNode"):
    return (ctor, SOURCE, span, tuple(attrs), list(body), tuple(used), tuple(introduced))


def component(span, name, attrs=(), body=(), used=(), fills=False, *meta):
    return ("ComponentNode", SOURCE, span, tuple(attrs), list(body), tuple(used), name, fills, *meta)


def branch(span, attrs=(), body=(), introduced=()):
    return (span, tuple(attrs), list(body), tuple(introduced))


def if_node(branches, used=(), ctor="IfNode"):
    return (ctor, SOURCE, tuple(branches), tuple(used))


def cond(s, value, nth=0):
    """`cond="value"` as the lowered attribute that reads `value`."""
    a, b = s.pos(f'cond="{value}"', nth)
    return expr_attr((a, b), "cond", value, (value,))


CASES = []


def case(name):
    def register(fn):
        CASES.append((name, fn))
        return fn
    return register


# ---------------------------------------------------------------- driver

@case("whitespace inside a group vanishes, after it stays")
def _():
    s = Source('<n-if cond="a">1</n-if> \n<n-else>2</n-else>\n tail')
    t = template(s.node('<n-if cond="a">', [s.attr('cond="a"', EXPR, ["a"])], [s.txt("1")]), s.txt(" \n"),
                 s.node("<n-else>", [], [s.txt("2")]), s.txt("\n", 1), s.txt(" tail"))
    return t, [if_node([branch((0, 23), [cond(s, "a")], ["1"]), branch((25, 43), [], ["2"])], ["a"]), "\n tail"]


@case("a text ends the group; the lone n-else is a component")
def _():
    s = Source('<n-if cond="a">1</n-if>x<n-else>2</n-else>')
    t = template(s.node('<n-if cond="a">', [s.attr('cond="a"', EXPR, ["a"])], [s.txt("1")]), s.txt("x"),
                 s.node("<n-else>", [], [s.txt("2")]))
    return t, [if_node([branch((0, 23), [cond(s, "a")], ["1"])], ["a"]), "x", component((24, 42), "else", [], ["2"])]


@case("two n-if in a row form two groups")
def _():
    s = Source('<n-if cond="a"/><n-if cond="b"/>')
    t = template(s.closed('<n-if cond="a"/>', [s.attr('cond="a"', EXPR, ["a"])]),
                 s.closed('<n-if cond="b"/>', [s.attr('cond="b"', EXPR, ["b"])]))
    return t, [if_node([branch((0, 16), [cond(s, "a")])], ["a"]), if_node([branch((16, 32), [cond(s, "b")])], ["b"])]


@case("directive attributes n-if and n-elif form one group")
def _():
    s = Source('<p n-if="a">1</p> <p n-elif="b">2</p>')
    t = template(s.node('<p n-if="a">', [s.attr('n-if="a"', EXPR, ["a"])], [s.txt("1")]), s.txt(" "),
                 s.node('<p n-elif="b">', [s.attr('n-elif="b"', EXPR, ["b"])], [s.txt("2")], end_nth=0))
    return t, [if_node([branch((0, 17), [expr_attr((3, 11), "cond", "a", ["a"])], ["<p>1</p>"]),
                        branch((18, 37), [expr_attr((21, 31), "cond", "b", ["b"])], ["<p>2</p>"])], ["a", "b"])]


@case("n-empty and n-else attributes give wrappers without attributes")
def _():
    s = Source('<i n-for="x in y">1</i><i n-empty="ignored">2</i>')
    loop = s.node('<i n-for="x in y">', [s.attr('n-for="x in y"', EXPR, ["y"])], [s.txt("1")],
                  introduced=[s.find("x")])
    return template(loop, s.node('<i n-empty="ignored">', [s.attr('n-empty="ignored"')], [s.txt("2")])), [
        if_node([branch((0, 23), [expr_attr((3, 17), "each", "x in y", ["y"])], ["<i>1</i>"], ["x"]),
                 branch((23, 49), [], ["<i>2</i>"])], ["y"], ctor="ForNode")]


@case("n-for and n-if on one element: the condition wraps the loop")
def _():
    s = Source('<li n-for="x in xs" n-if="ok">{{x}}</li>')
    f = s.attr('n-for="x in xs"', EXPR, ["xs"])
    i = s.attr('n-if="ok"', EXPR, ["ok"])
    t = template(s.node('<li n-for="x in xs" n-if="ok">', [f, i], [s.expr("{{x}}", ["x"])], introduced=[s.find("x")]))
    loop = if_node([branch((0, 40), [expr_attr((4, 19), "each", "x in xs", ["xs"])],
                           ["<li>", expr_node((30, 35), "x", ["x"]), "</li>"], ["x"])], ["xs"], ctor="ForNode")
    return t, [if_node([branch((0, 40), [expr_attr((20, 29), "cond", "ok", ["ok"])], [loop])], ["xs", "ok"])]


@case("expressions keep their names; foreign parts; texts merge")
def _():
    s = Source("a{{x + x}}b[[f]]<br>c<n-raw>d</n-raw>e<n-raw/>")
    t = template(s.txt("a"), s.expr("{{x + x}}", ["x", "x"]), s.txt("b"), s.foreign("[[f]]", "tpl", 3, True),
                 s.closed("<br>"), s.txt("c"), s.node("<n-raw>", [], [s.txt("d")]), s.txt("e"), s.closed("<n-raw/>"))
    return t, ["a", expr_node((1, 10), "x + x", ["x", "x"]), "b", foreign_node((11, 16), "tpl", 3, "[[f]]", True),
               "<br/>cde"]


@case("empty template")
def _():
    return template(), []


# ---------------------------------------------------------------- attributes

@case("values by kind")
def _():
    s = Source('<n-slot a b="" c=x d {{e}}/>')
    t = template(s.closed(s.text, [s.attr("a"), s.attr('b=""', EXPR), s.attr("c=x", TEMPLATE),
                                   s.attr("d", TEMPLATE)]))
    return t, [slot((0, 28), [static((8, 9), "a", True), expr_attr((10, 14), "b", True),
                              template_attr((15, 18), "c", "x"), template_attr((19, 20), "d", "")])]


@case("template fragments and foreign parts")
def _():
    s = Source('<n-slot a="  <>Hi {{ n }}</>  " b="<>x" c="<>[[p]]</> [[q]]"/>')
    # Not fragments: `b` does not end with "</>", `c` ends with "]]"; all
    # parts count and the range is the whole value.
    c = s.attr('c="<>[[p]]</> [[q]]"', TEMPLATE, parts=[s.part("[[p]]", "P", 1, True), s.part("[[q]]", "Q", 2)])
    t1 = template(s.closed(s.text, [s.attr('a="  <>Hi {{ n }}</>  "', TEMPLATE, ["n"]), s.attr('b="<>x"', TEMPLATE), c]))
    (p0, p1), (q0, q1) = s.pos("[[p]]"), s.pos("[[q]]")
    c0 = s.pos('c="')[1]
    e1 = [slot(s.pos(s.text), [
        template_attr(s.pos('a="  <>Hi {{ n }}</>  "'), "a", "Hi {{ n }}", ["n"]),
        template_attr(s.pos('b="<>x"'), "b", "<>x"),
        template_attr(s.pos('c="<>[[p]]</> [[q]]"'), "c", "<>[[p]]</> [[q]]", (),
                      ((p0, p1, "P", 1, True), (q0, q1, "Q", 2, False)), c0)], [], ["n"])]
    # A fragment: only the part inside it is listed, and the range starts
    # right after "<>".
    f = Source('<n-slot f="  <>[[p]]</>  " g="<>[[p]]</>[[q]]</>"/>')
    fa = f.attr('f="  <>[[p]]</>  "', TEMPLATE, parts=[f.part("[[p]]", "P")])
    ga = f.attr('g="<>[[p]]</>[[q]]</>"', TEMPLATE, parts=[f.part("[[p]]", "P", 1, nth=1), f.part("[[q]]", "Q", 2)])
    t2 = template(f.closed(f.text, [fa, ga]))
    fp = f.pos("[[p]]")
    gp, gq = f.pos("[[p]]", 1), f.pos("[[q]]")
    e2 = [slot(f.pos(f.text), [
        template_attr(f.pos('f="  <>[[p]]</>  "'), "f", "[[p]]", (), ((*fp, "P", 0, False),), fp[0]),
        template_attr(f.pos('g="<>[[p]]</>[[q]]</>"'), "g", "[[p]]</>[[q]]", (),
                      ((*gp, "P", 1, False), (*gq, "Q", 2, False)), gp[0])])]
    # A part outside the fragment (here: in the value's surrounding blanks,
    # as a hand-built tree may have it) is left out.
    h = Source('<n-slot h=" <>x</> "/>')
    ha = h.attr('h=" <>x</> "', TEMPLATE, parts=[tp.ForeignSourcePart(h.tok(11, 12), "P", 0, False),
                                                 tp.ForeignSourcePart(h.tok(14, 15), "Q", 0, False)])
    e3 = [slot(h.pos(h.text), [template_attr(h.pos('h=" <>x</> "'), "h", "x", (), ((14, 15, "Q", 0, False),), 14)])]
    return [(t1, e1), (t2, e2), (template(h.closed(h.text, [ha])), e3)]


@case("fill patterns, names normalised; static foreign attribute")
def _():
    s = Source('<n-fill a="x" b="[[y]]z"/>')
    a = s.attr('a="x"', STATIC, fill=fill_pattern([("\ufb01", "\ufb01"), ("k", "\uff56")], rest="\u210c"))
    b = s.attr('b="[[y]]z"', STATIC, parts=[s.part("[[y]]", "tpl", 4)])
    node = s.closed(s.text, [a, b], used=[tok("u"), tok("u"), tok("\uff55")], introduced=[tok("\ufb01"), tok("fi")])
    binding = ("FillDataBinding", (("\ufb01", "fi"), ("k", "v")), "H")
    return template(node), [slot((0, 26), [
        static((8, 13), "a", binding),
        ("ForeignHtmlAttr", SOURCE, (14, 24), "b", (foreign_node((17, 22), "tpl", 4, "[[y]]"), "z"), ())],
        [], ["u"], ["fi"], ctor="FillNode")]


@case("whole fill binding")
def _():
    s = Source('<n-fill data="all">x</n-fill>')
    a = s.attr('data="all"', STATIC, fill=fill_pattern(whole="\uff41ll"))
    return template(s.node('<n-fill data="all">', [a], [s.txt("x")])), [
        slot((0, 29), [static((8, 18), "data", "all")], ["x"], ctor="FillNode")]


# ---------------------------------------------------------------- elements

@case("void and non-void elements, names as written")
def _():
    s = Source("<br><BR/><span/><Div>t</div>")
    return template(s.closed("<br>"), s.closed("<BR/>"), s.closed("<span/>"),
                    s.node("<Div>", [], [s.txt("t")], end="</div>")), ["<br/><BR/><span></span><Div>t</Div>"]


@case("static attributes as written")
def _():
    s = Source("<p hidden title='x' data=y alt=\"\">")
    return template(s.closed(s.text, [s.attr("hidden"), s.attr("title='x'"), s.attr("data=y"), s.attr('alt=""')])), [
        "<p hidden title='x' data=y alt></p>"]


@case("one expression moves every attribute to the runtime")
def _():
    s = Source('<a alt="" title="u" x="\uff55" y="u">')
    t = template(s.closed(s.text, [s.attr('alt=""'), s.attr('title="u"', EXPR, ["u"]),
                                   s.attr('x="\uff55"', EXPR, ["\uff55"]), s.attr('y="u"', EXPR, ["u"])]))
    return t, ["<a", attrs_node((0, 34), [static((3, 9), "alt", True), expr_attr((10, 19), "title", "u", ["u"]),
                                         expr_attr((20, 27), "x", "\uff55", ["\uff55"]),
                                         expr_attr((28, 33), "y", "u", ["u"])], ["u"]), "></a>"]


@case("runtime attribute names")
def _():
    s = Source("<b DATA-NEV-click/><b @n-click/><b @N-click/>")
    return template(s.closed("<b DATA-NEV-click/>", [s.attr("DATA-NEV-click")]),
                    s.closed("<b @n-click/>", [s.attr("@n-click")]),
                    s.closed("<b @N-click/>", [s.attr("@N-click")])), [
        "<b", attrs_node((0, 19), [static((3, 17), "DATA-NEV-click", True)]), "></b><b",
        attrs_node((19, 32), [static((22, 30), "@n-click", True)]), "></b><b @N-click></b>"]


@case("key and morph in source order")
def _():
    s = Source('<i #n-key="k" #n-ignore></i><i #n-ignore #n-key="j"></i>')
    k = s.attr('#n-key="k"', META, ["k"])
    j = s.attr('#n-key="j"', META, ["j"])
    t = template(s.node('<i #n-key="k" #n-ignore>', [k, s.attr("#n-ignore", META)]),
                 s.node('<i #n-ignore #n-key="j">', [s.attr("#n-ignore", META, nth=1), j]))
    return t, ["<i", key_node(expr_attr((3, 13), "#n-key", "k", ["k"])), ' data-nuvio-morph="ignore"></i><i data-nuvio-morph="ignore"',
               key_node(expr_attr((41, 51), "#n-key", "j", ["j"])), "></i>"]


@case("a start tag with its own foreign parts is written as its text")
def _():
    s = Source('<div x="[[b]]" {{a}} #n-key="k">t</div >')
    x = s.attr('x="[[b]]"', parts=[s.part("[[b]]", "q", 1)])
    t = template(s.node('<div x="[[b]]" {{a}} #n-key="k">', [x, s.attr('#n-key="k"', META, ["k"])], [s.txt("t")],
                        end="</div >", parts=[s.part("{{a}}", "p", 0, True)]))
    return t, ['<div x="', foreign_node((8, 13), "q", 1, "[[b]]"), '" ', foreign_node((15, 20), "p", 0, "{{a}}", True),
               ' #n-key="k">t</div >']


# ---------------------------------------------------------------- slots and fills

@case("slots: self-closing and with body; names de-duplicated")
def _():
    s = Source('<n-slot name="a"/><n-slot name="b">x</n-slot>')
    t = template(s.closed('<n-slot name="a"/>', [s.attr('name="a"')], used=[tok("v"), tok("v"), tok("\uff56")]),
                 s.node('<n-slot name="b">', [s.attr('name="b"')], [s.txt("x")], introduced=[tok("w"), tok("w")]))
    return t, [slot((0, 18), [static((8, 16), "name", "a")], [], ["v"]),
               slot((18, 45), [static((26, 34), "name", "b")], ["x"], [], ["w"])]


# ---------------------------------------------------------------- components

@case("component names")
def _():
    s = Source("<n-Card/><n-card/><n-CARD/><n-\u00c9t\u00c9/><N-component/>")
    return template(s.closed("<n-Card/>"), s.closed("<n-card/>"), s.closed("<n-CARD/>"),
                    s.closed("<n-\u00c9t\u00c9/>"), s.closed("<N-component/>")), [
        component((0, 9), "card"), component((9, 18), "card"), component((18, 27), "card"),
        component((27, 37), "\u00c9t\u00c9"), "<N-component></N-component>"]


@case("the component road")
def _():
    s = Source('<n-COMPONENT is="Card"/><n-component IS="Card"/><n-component is=""/>'
               '<n-component is="" is="Card"/><n-component is="my card"/>')
    t = template(s.closed('<n-COMPONENT is="Card"/>', [s.attr('is="Card"')]),
                 s.closed('<n-component IS="Card"/>', [s.attr('IS="Card"')]),
                 s.closed('<n-component is=""/>', [s.attr('is=""')]),
                 s.closed('<n-component is="" is="Card"/>', [s.attr('is=""', nth=1), s.attr('is="Card"', nth=1)]),
                 s.closed('<n-component is="my card"/>', [s.attr('is="my card"')]))
    return t, [component((0, 24), "card"),
               component((24, 48), "component", [static((37, 46), "IS", "Card")]),
               component((48, 68), "component", [static((61, 66), "is", True)]),
               component((68, 98), "card"),
               component((98, 125), "my card")]


@case("the element road")
def _():
    s = Source('<n-Element is="div">x</n-Element><n-element IS="p"/><n-element is="input"/>'
               '<n-element is="INPUT"> \n</n-element><n-element N-IS="v"/>')
    t = template(s.node('<n-Element is="div">', [s.attr('is="div"')], [s.txt("x")]),
                 s.closed('<n-element IS="p"/>', [s.attr('IS="p"')]),
                 s.closed('<n-element is="input"/>', [s.attr('is="input"')]),
                 s.node('<n-element is="INPUT">', [s.attr('is="INPUT"')], [s.txt(" \n")]),
                 s.closed('<n-element N-IS="v"/>', [s.attr('N-IS="v"')]))
    return t, ["<div>x</div><p></p><input/><INPUT/>",
               component(s.pos('<n-element N-IS="v"/>'), "element", [static(s.pos('N-IS="v"'), "N-IS", "v")])]


@case("n-element with fills stays a component")
def _():
    s = Source('<n-element is="ul" #n-ignore><n-fill/></n-element>')
    t = template(s.node('<n-element is="ul" #n-ignore>', [s.attr('is="ul"'), s.attr("#n-ignore", META)],
                        [s.closed("<n-fill/>")], fills=True))
    return t, [component((0, 50), "element", [static((11, 18), "is", "ul")],
                         [slot((29, 38), ctor="FillNode")], (), True, ("element", ("morph", "ignore")))]


@case("component metadata")
def _():
    s = Source('<n-a #n-ignore/><n-b #n-ignore #n-key="k"/><n-c x="1"/>')
    t = template(s.closed("<n-a #n-ignore/>", [s.attr("#n-ignore", META)]),
                 s.closed('<n-b #n-ignore #n-key="k"/>', [s.attr("#n-ignore", META, nth=1), s.attr('#n-key="k"', META, ["k"])]),
                 s.closed('<n-c x="1"/>', [s.attr('x="1"')]))
    return t, [component((0, 16), "a", (), (), (), False, ("range", ("morph", "ignore"))),
               component((16, 43), "b", (), (), ["k"], False,
                         ("range", ("key", expr_attr((31, 41), "#n-key", "k", ["k"])), ("morph", "ignore"))),
               component((43, 55), "c", [static((48, 53), "x", "1")])]


# ---------------------------------------------------------------- control flow

@case("a chain of four members, a self-closing member, nested groups")
def _():
    s = Source('<n-if cond="a">1</n-if><n-elif cond="b">'
               '<n-for each="i in a">{{i}}</n-for></n-elif><n-elif cond="c"/><n-else/>')
    loop = s.node('<n-for each="i in a">', [s.attr('each="i in a"', EXPR, ["a"])], [s.expr("{{i}}", ["i"])],
                  introduced=[s.find("i", after=60), tok("\uff49")])
    t = template(s.node('<n-if cond="a">', [s.attr('cond="a"', EXPR, ["a"])], [s.txt("1")], used=[tok("a"), tok("a")]),
                 s.node('<n-elif cond="b">', [s.attr('cond="b"', EXPR, ["b"])], [loop],
                        used=[tok("b"), tok("\uff41"), tok("a")]),
                 s.closed('<n-elif cond="c"/>', [s.attr('cond="c"', EXPR, ["c"])]),
                 s.closed("<n-else/>"))
    inner = if_node([branch((40, 74), [expr_attr(s.pos('each="i in a"'), "each", "i in a", ["a"])],
                            [expr_node(s.pos("{{i}}"), "i", ["i"])], ["i"])], ["a"], ctor="ForNode")
    return t, [if_node([branch((0, 23), [cond(s, "a")], ["1"]),
                        branch((23, 83), [cond(s, "b")], [inner]),
                        branch((83, 101), [cond(s, "c")]),
                        branch((101, 110))], ["a", "b", "\uff41", "c"])]


def expand():
    for name, fn in CASES:
        result = fn()
        pairs = result if isinstance(result, list) else [result]
        for i, (tree, expected) in enumerate(pairs):
            yield pytest.param(tree, expected, id=name if len(pairs) == 1 else f"{name} [{i}]")


@pytest.mark.parametrize("tree,expected", list(expand()))
def test_recorded_constructions(tree, expected):
    assert run(tree) == expected
