"""Expression languages and loop clauses: the names an `each` clause binds and
reads, checked against CPython's `ast` for the same clause, and the
languages whose providers refuse."""
import ast

import pytest

from nuvio_core._native import template_parser as tp
from _parse_util import line_col, parse_error

PREFIX = "(None for "


def ast_loop_names(each):
    """(loop variables, used variables) of a clause by CPython's own parser,
    as (name, byte offset in `each`) pairs.  The iterable of a clause sees
    the names of earlier clauses, its conditions also its own."""
    wrapped = PREFIX + each + "\n)"
    gen = ast.parse(wrapped, mode="eval").body
    assert isinstance(gen, ast.GeneratorExp)
    starts = [0]
    for line in wrapped.encode().split(b"\n")[:-1]:
        starts.append(starts[-1] + len(line) + 1)

    def offset(node):
        return starts[node.lineno - 1] + node.col_offset - len(PREFIX)

    def targets(t):
        if isinstance(t, ast.Starred):
            return targets(t.value)
        if isinstance(t, ast.Name):
            return [(t.id, offset(t))]
        assert isinstance(t, ast.Tuple)
        return [n for e in t.elts for n in targets(e)]

    def reads(node):
        names = [n for n in ast.walk(node) if isinstance(n, ast.Name) and isinstance(n.ctx, ast.Load)]
        return sorted(((n.id, offset(n)) for n in names), key=lambda p: p[1])

    loop, used, bound = [], [], set()
    for g in gen.generators:
        names = targets(g.target)
        loop += names
        used += [n for n in reads(g.iter) if n[0] not in bound]
        bound |= {n for n, _ in names}
        for cond in g.ifs:
            used += [n for n in reads(cond) if n[0] not in bound]
    return loop, used


EACH = [
    "x in xs",
    "item in items",
    "(a, *rest) in pairs",
    "x in xs if x > limit",
    "x in range(y)",
    "x in xs for y in x",
    "x in xs # note",
    "k, v in d.items() if k != v and v in allowed",
    "a in xs\nfor b in\n   f(a, ys) if a < b",
    "(p, (q, *r)) in zip(left, right) if p(q) for s in r",
    "\u00e9t\u00e9 in saisons if \u00e9t\u00e9 != hiver",
    "x in xs if (y := x)",
]


@pytest.mark.parametrize("each", EACH)
def test_loop_variables_match_cpython(each):
    quote = "'" if '"' in each else '"'
    head = f"<ul>\n  <n-for each={quote}"
    src = head + each + f"{quote}>a</n-for></ul>"
    value_start = len(head.encode())
    node = tp.parse_template(src).elements[0]._0.body.elements[1]._0
    attr = node.start_tag.attrs[0]
    loop, used = ast_loop_names(each)

    def as_pairs(tokens):
        return [(t.content, t.start_index - value_start) for t in tokens]

    assert as_pairs(node.introduced_variables) == loop
    assert as_pairs(attr.used_variables) == used
    raw = src.encode()
    for t in list(node.introduced_variables) + list(attr.used_variables):
        assert raw[t.start_index:t.end_index].decode() == t.content
        assert t.line_col == line_col(src, t.start_index)


def test_spec_examples():
    def names(each):
        node = tp.parse_template(f'<n-for each="{each}">a</n-for>').elements[0]._0
        return ([(t.content, t.start_index - 13, t.line_col) for t in node.introduced_variables],
                [(t.content, t.start_index - 13) for t in node.start_tag.attrs[0].used_variables])

    assert names("x in xs") == ([("x", 0, (1, 14))], [("xs", 5)])
    assert [n for n, _, _ in names("(a, *rest) in pairs")[0]] == ["a", "rest"]
    assert names("(a, *rest) in pairs")[0][1][1] == 5
    assert [n for n, _ in names("x in xs if x > limit")[1]] == ["xs", "limit"]
    # The iterable does not see its own target: x is read from outside, and
    # binding it again is shadowing.
    e = parse_error('<n-for each="x in range(x)">a</n-for>')
    assert "Cannot define variable 'x' in tag '<n-for>'" in str(e)
    assert e.diagnostic.start_index == 13
    assert [n for n, _ in names("x in xs for y in x")[1]] == ["xs"]


def test_loop_variable_on_a_later_line():
    src = '<n-for each="a in xs\n  for  bb in a">x</n-for>'
    node = tp.parse_template(src).elements[0]._0
    assert [(t.content, t.line_col) for t in node.introduced_variables] == [("a", (1, 14)), ("bb", (2, 8))]


def test_fill_identifiers_are_python_whatever_the_language():
    src = '<n-component is="c"><n-fill name="a" data="{ x as y }"></n-fill></n-component>'
    for lang in ["php", "js", "go", "rust"]:
        t = tp.parse_template(src, lang)
        assert [v.content for v in t.elements[0]._0.body.elements[0]._0.introduced_variables] == ["y"]


@pytest.mark.parametrize("lang,expr_msg", [
    ("php", "PHP expression parsing is not yet implemented"),
    ("js", "JavaScript/TypeScript expression parsing is not yet implemented"),
    ("go", "Go expression parsing is not yet implemented. Go templates take expressions in the "
           "text/template pipeline syntax or in the Expr language syntax, not raw Go code."),
    ("rust", "Rust expression parsing is not yet implemented. Rust templates take expressions in "
             "the Tera, MiniJinja or Handlebars syntax, not raw Rust code."),
])
def test_refusing_providers(lang, expr_msg):
    for src in ["{{ }}", "<p n-if=\"x\"></p>", "<p #n-key=\"k\"></p>", "<n-if cond=\"1\">a</n-if>"]:
        e = parse_error(src, lang=lang)
        assert str(e).endswith(" = Failed to parse expression: " + expr_msg)
    # Markup without expressions needs no provider.
    tp.parse_template("<p class='x'>text</p>", lang)


def test_n_for_attribute_is_checked_as_an_expression_first():
    # On an element, the `n-for` value is an expression attribute before it
    # is a loop clause, so only clauses that are also expressions pass.
    tp.parse_template('<li n-for="x in xs">{{ x }}</li>')
    e = parse_error('<li n-for="x in xs if x">{{ x }}</li>')
    assert "Failed to parse expression" in str(e)
