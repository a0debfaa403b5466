"""The generated text is always Python that CPython compiles, and every
string in it denotes exactly the template's text."""
import ast
import random

import pytest
from hypothesis import assume, given, settings, strategies as st

from nuvio_core._native import template_parser as tp

from _compile_util import EXPR, META, STATIC, TEMPLATE, E, fill_pattern, template, tok

TRICKY = ["\x00", '"', "'", "\\", "\r", "\n", "\u2028", "\u2029", "\x85", "\x0b", "\x0c", "\x1a", "\ufeff",
          '"""', "\\N{DASH}", "\\x00", "{", "}", "\t", "é", "\U0001f600"]
tricky_text = st.lists(st.one_of(st.sampled_from(TRICKY), st.text(max_size=3)), max_size=12).map("".join)


def calls(code):
    """The constructor calls of the generated body, outermost first."""
    tree = ast.parse(code)
    return [n for n in ast.walk(tree) if isinstance(n, ast.Call)]


@settings(max_examples=300, deadline=None)
@given(tricky_text, tricky_text)
def test_strings_round_trip(a, b):
    # `a` as template text (a triple-quoted Text) and as an expression and
    # foreign text; `b` as used name and provider (one-line Quoted).
    expr = tp.Expr(tok("{{x}}", 10, 15), tok(a, 12, 13), [tok(b, 12, 13)], [])
    part = tp.ForeignSourcePart(tok(a, 20, 25), b, 7, True)
    code = tp.compile_template(template(E.Text(tp.Text(tok(a))), E.Expr(expr), E.Foreign(part)))
    compile(code, "<generated>", "exec")
    body = ast.parse(code).body[0].body[0].value
    assert isinstance(body, ast.List)
    if a:
        assert ast.literal_eval(body.elts[0]) == a
    expr_call, foreign_call = calls(code)
    assert ast.literal_eval(expr_call.args[2]) == a
    assert ast.literal_eval(expr_call.args[3]) == (b,)
    assert ast.literal_eval(foreign_call.args[2]) == b
    assert ast.literal_eval(foreign_call.args[4]) == a
    # Quoted values stay on one line whatever they hold.
    for quoted in (expr_call.args[3], foreign_call.args[2]):
        assert quoted.lineno == quoted.end_lineno


@settings(max_examples=200, deadline=None)
@given(tricky_text, tricky_text)
def test_attribute_and_component_strings_round_trip(key, value):
    lower = "".join(c.lower() if "A" <= c <= "Z" else c for c in value)
    # Only a name that is no structural or built-in tag is a component.
    assume("n-" + lower not in tp.RESERVED_TAG_NAMES | {"n-component", "n-element"})
    attr = tp.HtmlAttr(tok(key), tok(key), tok(value), tok(value), '"', STATIC, [], [])
    name = tok("n-" + value)
    st_ = tp.HtmlStartTag(tok("<n-x>"), name, [attr], True, [])
    code = tp.compile_template(template(E.Node(tp.Node.SelfClosing(st_, [], [], [], False))))
    compile(code, "<generated>", "exec")
    component, static = calls(code)
    assert ast.literal_eval(component.args[5]) == lower
    assert ast.literal_eval(static.args[2]) == key
    assert ast.literal_eval(static.args[3]) == (value if value else True)


# ---------------------------------------------------------------- random trees

TAGS = ["div", "br", "p", "Img", "n-if", "n-elif", "n-else", "n-for", "n-empty", "n-raw", "n-slot", "n-fill",
        "n-component", "n-Element", "n-element", "n-Card", "n-x", "x", ""]
KEYS = ["class", "cond", "each", "is", "IS", "n-is", "n-bind", "n-if", "n-elif", "n-else", "n-for", "n-empty",
        "#n-key", "#n-ignore", "#n-foo", "@n-click", ":n-x", "data-nev-y", "data", "name", "alt"]
VALUES = [None, "", "x", "card", "br", "input", "1x", " <>a</> ", "<>", "a\"b", "x in xs", "\x00\r\n"]
KINDS = [STATIC, EXPR, TEMPLATE, META]


def random_tree(rng, depth=0, offset=None):
    offset = offset if offset is not None else [0]

    def t(content):
        start = offset[0]
        offset[0] += max(1, len(content.encode()))
        return tok(content, start, start + len(content.encode()))

    def attr():
        key, value = rng.choice(KEYS), rng.choice(VALUES)
        kind = META if key.startswith("#") else rng.choice(KINDS[:3])
        inner = t(value) if value is not None else None
        written = t('"' + value + '"') if value is not None else None
        used = [t(rng.choice(["a", "b", "\uff41"])) for _ in range(rng.randrange(3))]
        fill = fill_pattern([("a", "b")], rest=rng.choice([None, "r"])) if rng.random() < 0.1 else None
        parts = []
        if inner is not None and rng.random() < 0.2 and len(value) > 0:
            parts = [tp.ForeignSourcePart(tok(value, inner.start_index, inner.end_index), "p", 0, False)]
        return tp.HtmlAttr(t(key), t(key), written, inner, '"' if value is not None else None, kind, [], used,
                           fill_data_pattern=fill, foreign_parts=parts)

    elements = []
    for _ in range(rng.randrange(5)):
        r = rng.random()
        if r < 0.3:
            elements.append(E.Text(tp.Text(t(rng.choice(["x", " ", "\n", "a\x00\"", ""])))))
        elif r < 0.4:
            elements.append(E.Expr(tp.Expr(t("{{a}}"), t("a"), [t("a")], [])))
        elif r < 0.45:
            elements.append(E.Foreign(tp.ForeignSourcePart(t("[[f]]"), "prov\n", 1, True)))
        else:
            name = rng.choice(TAGS)
            attrs = [attr() for _ in range(rng.randrange(3))]
            stag = tp.HtmlStartTag(t("<" + name + ">"), t(name), attrs, False, [])
            used = [u for a in attrs for u in a.used_variables]
            intro = [t("i")] if rng.random() < 0.3 else []
            fills = rng.random() < 0.2
            if depth < 4 and rng.random() < 0.6:
                body = random_tree(rng, depth + 1, offset)
                et = tp.HtmlEndTag(t("</" + name + ">"), t(name), [])
                node = tp.Node.WithBody(stag, et, body, used, intro, [], fills)
            else:
                node = tp.Node.SelfClosing(stag, used, intro, [], fills)
            elements.append(E.Node(node))
    return tp.Template(elements, [], [], [])


def test_random_trees_compile_or_fail_cleanly():
    rng = random.Random(20240607)
    compiled = failed = 0
    for _ in range(3000):
        tree = random_tree(rng)
        try:
            code = tp.compile_template(tree)
        except (ValueError, SyntaxError) as e:
            assert str(e).startswith("Compile error: ")
            failed += 1
            continue
        compile(code, "<generated>", "exec")
        compiled += 1
    # Both outcomes occur: the generator is not trivially one-sided.
    assert compiled > 500 and failed > 100


# ---------------------------------------------------------------- nesting

def nested(levels, tag="n-c", inner=()):
    body = tp.Template(list(inner), [], [], [])
    for _ in range(levels):
        stag = tp.HtmlStartTag(tok("<" + tag + ">"), tok(tag), [], False, [])
        node = tp.Node.WithBody(stag, tp.HtmlEndTag(tok("</" + tag + ">"), tok(tag), []), body, [], [], [], False)
        body = tp.Template([E.Node(node)], [], [], [])
    return body


def max_bracket_depth(code):
    import io
    import tokenize
    depth = best = 0
    for t in tokenize.generate_tokens(io.StringIO(code).readline):
        if t.type == tokenize.OP and t.string in "([{":
            depth += 1
            best = max(best, depth)
        elif t.type == tokenize.OP and t.string in ")]}":
            depth -= 1
    return best


TOO_DEEP = ("Compile error: the template nests too deeply: the generated Python code would need more than "
            "200 levels of nested brackets")


def test_nesting_limit_matches_what_python_compiles():
    # A component opens two bracket levels; the body list is the first.
    code = tp.compile_template(nested(99))
    compile(code, "<generated>", "exec")
    with pytest.raises(ValueError) as info:
        tp.compile_template(nested(100))
    assert str(info.value) == TOO_DEEP
    # Exactly 200: inside 98 components the innermost body list stands at
    # 197; an element key there opens ElementKeyNode( at 198, the key's call
    # at 199 and its span tuple at 200.
    key = tp.HtmlAttr(tok('#n-key="k"'), tok("#n-key"), tok('"k"'), tok("k"), '"', META, [], [tok("k")])
    keyed = E.Node(tp.Node.SelfClosing(tp.HtmlStartTag(tok("<b/>"), tok("b"), [key], True, []), [], [], [], False))
    code = tp.compile_template(nested(98, inner=[keyed]))
    assert max_bracket_depth(code) == 200
    compile(code, "<generated>", "exec")
    # A template attribute's part tuples there would stand at 202: only the
    # rendering finds that out.
    tattr = tp.HtmlAttr(tok('t="[[a]]"'), tok("t"), tok('"[[a]]"'), tok("[[a]]", 3), '"', TEMPLATE, [], [],
                        foreign_parts=[tp.ForeignSourcePart(tok("[[a]]", 3), "p", 0, False)])
    deep = E.Node(tp.Node.SelfClosing(tp.HtmlStartTag(tok("<b/>"), tok("b"), [tattr], True, []), [], [], [], False))
    with pytest.raises(ValueError) as info:
        tp.compile_template(nested(98, inner=[deep]))
    assert str(info.value) == TOO_DEEP
    assert max_bracket_depth(tp.compile_template(nested(97, inner=[deep]))) == 200


def test_deep_markup_compiles_flat():
    # Plain markup adds no brackets, however deep.  (The native tests go
    # far deeper; from Python each level copies the levels below it.)
    code = tp.compile_template(nested(1000, tag="div"))
    assert code == ('def generate_template():\n    body = ["""' + "<div>" * 1000 + "</div>" * 1000
                    + '""",]\n    return body\n')
    compile(code, "<generated>", "exec")
