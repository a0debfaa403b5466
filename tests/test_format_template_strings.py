"""Strings that span lines in embedded Python, through format_template:
every line that begins inside a string literal (triple-quoted strings,
bytes, raw strings, f- and t-strings with their literal text and the
strings nested in their fields, implicit concatenations, a backslash
continuation of a one-line string) stays byte for byte as written, while
the code around it is laid out; in interpolations, `n-` attributes,
component props, loop clauses, conditions, slot and fill attributes, keys
and attribute templates, at any column and depth.  So does the text of a
t-string's replacement field and of an f-string field written with `=`,
which are part of their values.  Each result formats to itself, and its
expressions have the input's syntax trees (string values included) by
CPython's `ast`.  The layout of an interpolation's expression is checked
against the pinned reference formatter too."""
import ast
import io
import re
import sys
import tokenize
import warnings

import pytest

from nuvio_core._native import template_formatter as tf
from nuvio_core._native import template_parser as tp

import _python_format_corpus as corpus
import test_python_format_reference as reference_run

fmt = tf.format_template

T = "'''a\n  b\n'''"         # lines shallower than the code around them
D = '"""x\n        y"""'     # and deeper
BLANK = "'''\n\n    \n\tz'''"  # an empty line, a line of blanks, a tab


def _t_as_f(code):
    # CPython reads t-strings from 3.14 on; their literal text and fields
    # are those of the same f-string.
    return re.sub(r"(?<![\w'\"])([rR]?)[tT]([rR]?)(?=['\"])", r"\1f\2", code)


def _tree(code):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        node = ast.parse("(\n" + _t_as_f(code) + "\n)", mode="eval")
    for n in ast.walk(node):
        if isinstance(n, ast.Constant):
            n.kind = None  # (a `u` prefix changes nothing, and the formatter drops it)
    strings = [repr(n.value) for n in ast.walk(node) if isinstance(n, ast.Constant)
               and isinstance(n.value, (str, bytes))]
    return ast.dump(node), strings


def _inner_template(text):
    t = text.strip()
    return t[2:-3] if t.startswith("<>") and t.endswith("</>") else t


def python_of(source):
    """(place, syntax tree, string values) of every Python expression of
    the template, in source order; a loop clause as the `for` part of a
    list comprehension."""
    out = []

    def walk(elements):
        for el in elements:
            kind = type(el).__name__
            if kind == "TemplateElement_Expr":
                out.append(("{{ }}",) + _tree(el._0.value.content))
            elif kind == "TemplateElement_Node":
                node = el._0
                for a in node.start_tag.attrs:
                    if a.inner_value is None:
                        continue
                    key, code = a.key.content, a.inner_value.content
                    if a.kind == tp.HtmlAttrKind.Template:
                        walk(tp.parse_template(_inner_template(code)).elements)
                    elif key == "n-for" or (node.name == "n-for" and key == "each"):
                        out.append((key,) + _tree("[None for " + code + "\n]"))
                    elif a.kind == tp.HtmlAttrKind.Expression or key == "#n-key":
                        out.append((key,) + _tree(code))
                if type(node).__name__ == "Node_WithBody":
                    walk(node.body.elements)

    walk(tp.parse_template(source).elements)
    return out


def check(source):
    out = fmt(source)
    assert fmt(out) == out, (source, out)
    before, after = python_of(source), python_of(out)
    assert [s for _, _, s in after] == [s for _, _, s in before], (source, out)
    assert after == before, (source, out)
    return out


# Expressions holding strings that span lines, in every kind of place an
# expression stands: alone, as an operand, in calls (sole, parenthesised,
# keyword, starred), subscripts, displays, comprehensions, conditionals,
# lambdas, implicit concatenations, with a comment before the string.
EXPRESSIONS = [
    T, D, BLANK, "b'''x\n  y'''", "r'''x\\\n  y'''", "'a\\\n   b' + c", "rb'''\\d\n  \\w'''",
    "f'''{a}\n  mid {b!r:>{w}}\n  end'''", "'p' " + T, T + " 'q'", "f(" + D + ", 1)", "g(" + T + ")",
    "g((" + D + "))", "f(k=" + T + ")", "f(*" + D + ")", "d[" + T + "]", "d[" + D + "][1:2]",
    "[" + T + ", " + D + "]", "{'k': " + T + ", 'j': 2}", "[c for c in " + D + " if c]",
    "x if " + T + " else " + D, "lambda: " + T, "(" + T + " % (a, b)).strip()",
    "aaaaaaaaaaaaaaaa(" + D + ", bbbbbbbbbbbbbbbbbbbbbbbbbb, cccccccccccccccccccccccccc)",
    "x  # c\n+ " + T, "o.m(" + T + ").n(" + D + ")",
]

# Where an expression stands in a template; {} is the expression, with its
# double quotes turned into single ones inside attributes.
PLACES = [
    "{{ {} }}",
    "<div>\n  <section>\n    <p>{{ {} }} after</p>\n  </section>\n</div>",
    "<p n-title=\"{}\">x</p>",
    "<n-Card n-title=\"{}\" n-x=\"1\"></n-Card>",
    "<ul>\n  <li n-for=\"item in [{}, b]\">{{ item }}</li>\n</ul>",
    "<n-for each=\"item in {}\">{{ item }}</n-for>",
    "<n-if cond=\"v == {}\">y</n-if>\n<n-elif cond=\"{}\">z</n-elif>",
    "<n-slot name=\"s\" n-row=\"{}\"/>",
    "<n-Card><n-fill n-name=\"{}\">x</n-fill></n-Card>",
    "<p #n-key=\"{}\">x</p>",
    "<n-Card n-body=\"<>{{ {} }}</>\"></n-Card>",
    "<div>\n  <n-Card n-body=\"<><p>{{ {} }}</p></>\"></n-Card>\n</div>",
]


def placed(place, expression):
    # Inside an attribute value written in double quotes the expression's
    # strings take single quotes.
    return place.replace("{}", expression.replace('"', "'") if '="' in place else expression)


@pytest.mark.parametrize("place", PLACES)
def test_every_place_formats_keeping_every_string(place):
    for e in EXPRESSIONS:
        src = placed(place, e)
        try:
            tp.parse_template(src)
        except (SyntaxError, ValueError):
            continue  # (a loop clause the grammar does not allow)
        check(src)


def test_every_column_and_depth():
    # The interpolation's width falls from 94 to 0 as it moves right, and
    # nests of elements and structural tags put it deeper; the lines inside
    # the strings never move.
    for i, e in enumerate(EXPRESSIONS):
        for pad in range(i % 7, 101, 7):
            check("<p>\n" + " " * pad + "{{ " + e + " }}\n</p>")
            check("<p>\n" + " " * pad + "<b n-x=\"" + e.replace('"', "'") + "\">x</b>\n</p>")
        for depth in (1, 3, 8):
            # Nests of elements and structural tags, one per line.
            opens = ["<div>" if k % 2 else f'<n-if cond="c{k}">' for k in range(depth)]
            closes = ["</div>" if k % 2 else "</n-if>" for k in reversed(range(depth))]
            check("\n".join(opens) + "\n{{ " + e + " }}\n" + "\n".join(closes))


@pytest.mark.parametrize("source, expected", [
    # Shapes once refused: the string's lines stay where they were written.
    ("{{ '''a\nb''' }}", "{{\n  '''a\nb'''\n}}"),
    ('{{ f("""x\n  y""", 1) }}', '{{\n  f(\n    """x\n  y""",\n    1,\n  )\n}}'),
    ("<p n-title=\"'''a\nb'''\">x</p>", "<p\n  n-title=\"'''a\nb'''\"\n>x</p>"),
    # Deeper: the code goes to the interpolation's column + 2, the string's
    # lines do not.
    ("<div><p>{{ g('''a\n  b\n''', k=1) }}</p></div>",
     "<div>\n  <p>{{\n    g(\n      '''a\n  b\n''',\n      k=1,\n    )\n  }}</p>\n</div>"),
    # Blank lines of the value gain no blanks.
    ("<p>\n  {{ '''\n\n    \n''' }}\n</p>", "<p>\n  {{\n    '''\n\n    \n'''\n  }}\n</p>"),
    # CR LF templates keep CR LF inside the string.
    ("<p>\r\n  {{ f('''a\r\n  b''', 1) }}\r\n</p>",
     "<p>\r\n  {{\r\n    f(\r\n      '''a\r\n  b''',\r\n      1,\r\n    )\r\n  }}\r\n</p>"),
    # A field written with `=` keeps its text, line breaks and blanks
    # included (a CR LF template's too); any other field is code, laid
    # out flat.
    ("<p>\r\n  {{ f(f'''{a\r\n    + b=}''') }}\r\n</p>",
     "<p>\r\n  {{\r\n    f(f'''{a\r\n    + b=}''')\r\n  }}\r\n</p>"),
    ("<div>\n<p>{{ f'''{a\n    + b=}''' + c }}</p></div>",
     "<div>\n  <p>{{\n    (\n      f'''{a\n    + b=}'''\n      + c\n    )\n  }}</p>\n</div>"),
    # A backslash continuation inside a one-line string.
    ("{{ 'a\\\n   b' }}", "{{\n  'a\\\n   b'\n}}"),
    # A loop clause continues at the tag's column + 2; the string does not.
    ("<n-for each=\"x in ['''a\n  b''', c]\">{{ x }}</n-for>",
     "<n-for\n  each=\"x in [\n      '''a\n  b''',\n      c,\n    ]\"\n>{{ x }}</n-for>"),
    # Nor the text of a field written with `=`, or of a t-string's field,
    # in a clause that is no expression on its own (an iterable after
    # `not`, a condition).
    ("<n-for each=\"item in not f'''{\na=}'''\">{{ item }}</n-for>",
     "<n-for\n  each=\"item in not f'''{\na=}'''\"\n>{{ item }}</n-for>"),
    ("<n-for each=\"item in xs if t'''{a\n + b}'''\">{{ item }}</n-for>",
     "<n-for\n  each=\"item in xs\n    if t'''{a\n + b}'''\"\n>{{ item }}</n-for>"),
])
def test_layouts(source, expected):
    assert check(source) == expected


@pytest.mark.skipif(sys.version_info < (3, 12), reason="strings nested in f-string fields need Python 3.12+")
@pytest.mark.parametrize("expression", [
    "f'{\"\"\"a\n  b\"\"\"}'", "f'{g(\"\"\"x\n    y\"\"\")}' + z", "f\"{x:{'''\n'''}}\"",
    "f'{a  # c\n + \"\"\"x\n  y\"\"\"}'",
    "t'''a\n  {b}\n  c'''", "t'{\"\"\"x\n y\"\"\"}' t'''\n  q'''",
])
def test_strings_in_f_and_t_string_fields(expression):
    for src in ["{{ " + expression + " }}", "<div><p>{{ " + expression + " }}</p></div>",
                "<p>\n" + " " * 40 + "{{ " + expression + " }}\n</p>",
                "<p n-x='" + expression.replace("'", '"').replace('"""', "'''") + "'>x</p>"]:
        try:
            tp.parse_template(src)
        except (SyntaxError, ValueError):
            continue
        check(src)


def _literal_lines(text):
    """Indexes of the lines of `text` that begin inside a string token, by
    CPython's tokenizer."""
    kinds = {tokenize.STRING} | {getattr(tokenize, n) for n in ("FSTRING_MIDDLE", "TSTRING_MIDDLE")
                                 if hasattr(tokenize, n)}
    lines = set()
    for t in tokenize.generate_tokens(io.StringIO("(\n" + text + "\n)").readline):
        if t.type in kinds:
            lines.update(range(t.start[0] - 1, t.end[0] - 1))
    return lines


def _dedent(text):
    lines = text.strip("\n").split("\n")
    inside = _literal_lines("\n".join(lines))
    code = [ln for i, ln in enumerate(lines) if i not in inside and ln.strip()]
    common = min((len(ln) - len(ln.lstrip(" \t")) for ln in code), default=0)
    return [(ln if i in inside else ln[common:], i in inside) for i, ln in enumerate(lines)]


def _from_reference(printed, column):
    """The interpolation the template formatter writes for the reference's
    printed wrapper module: the text between `x(` and `)`, its code lines
    dedented, one enclosing pair of parentheses dropped when the rest is an
    expression, code lines at column + 2, lines inside strings as they are."""
    lines = _dedent(printed[2:-2])
    text = "\n".join(ln for ln, _ in lines).strip()
    if text.startswith("(") and text.endswith(")"):
        inner = "\n".join(ln for ln, _ in _dedent(text[1:-1])).strip()
        try:
            ast.parse(inner, mode="eval")
            text = inner
        except SyntaxError:
            pass
    body = "\n".join(ln if inside else " " * (column + 2) + ln for ln, inside in _dedent(text))
    return "{{\n" + body + "\n" + " " * column + "}}"


@pytest.mark.skipif(reference_run.RUFF is None, reason="the pinned reference formatter is not installed")
def test_interpolation_layout_equals_the_reference():
    # At columns 0 to 90 (widths 94 to 4): the reference's layout of the
    # same expression, placed as the template formatter places it.
    # (Its one listed difference, a sole argument in parentheses of its own,
    # is left out.)
    exprs = [e for e in EXPRESSIONS if "((" not in e]
    cases = [(e, column) for e in exprs for column in range(0, 91, 15)]
    printed = reference_run.reference([("x((\n" + e + "\n))\n", 94 - column) for e, column in cases])
    compared = 0
    for (e, column), ref in zip(cases, printed):
        if ref is None:
            continue
        out = fmt("<p>\n" + " " * column + "{{ " + e + " }}\n</p>")
        assert out == "<p>\n" + " " * column + _from_reference(ref, column) + "\n</p>", (e, column, ref)
        compared += 1
    assert compared >= len(cases) - 2


def _field_texts(code):
    """The source text of every replacement field of the t-strings (read as
    f-strings) and f-strings of `code`, in order."""
    src = "(\n" + _t_as_f(code) + "\n)"
    node = ast.parse(src, mode="eval")
    return [ast.get_source_segment(src, n) for n in ast.walk(node) if isinstance(n, ast.FormattedValue)]


@pytest.mark.skipif(sys.version_info < (3, 12), reason="fields that span lines need Python 3.12+")
def test_t_string_and_debug_fields_keep_their_text():
    # The text of a t-string's field (its interpolation's expression) and of
    # an f-string field written with `=` is part of the value: it stays byte
    # for byte, its lines too, wherever the expression goes.
    for expression in corpus.VALUE_FIELDS:
        keep = _field_texts(expression) if re.search(r"(?<![\w'\"])[tT]['\"]", expression) else None
        q = expression.replace("'", '"') if "'''" not in expression else None
        for src in ["{{ " + expression + " }}", "<div><p>{{ " + expression + " }}</p></div>",
                    "<p>\n" + " " * 70 + "{{ " + expression + " }}\n</p>",
                    "<p n-x='" + q + "'>x</p>" if q else "{{ " + expression + " }}"]:
            out = check(src)
            if keep is not None:
                (after,) = [code for place, code in _codes(out)]
                assert _field_texts(after) == keep, (src, out)


def _codes(source):
    """(place, text) of every expression of the template."""
    out = []
    for el in tp.parse_template(source).elements:
        if type(el).__name__ == "TemplateElement_Expr":
            out.append(("{{ }}", el._0.value.content))
        elif type(el).__name__ == "TemplateElement_Node":
            stack = [el._0]
            while stack:
                node = stack.pop()
                out += [(a.key.content, a.inner_value.content) for a in node.start_tag.attrs
                        if a.kind == tp.HtmlAttrKind.Expression and a.inner_value is not None]
                if type(node).__name__ == "Node_WithBody":
                    for child in node.body.elements:
                        if type(child).__name__ == "TemplateElement_Expr":
                            out.append(("{{ }}", child._0.value.content))
                        elif type(child).__name__ == "TemplateElement_Node":
                            stack.append(child._0)
    return out


# Loop clauses with a string whose field is part of its value and spans
# lines (a field written with `=`, with a conversion or a spec, or any
# field of a t-string), after unary and binary operators, in conditions and
# in lambdas; beside them, an f-string's literal text and a plain field.
# A clause such as `item in not ...` or `item in xs if ...` is no
# expression on its own: such lines were indented again on every pass, and
# the template was refused for not converging.
LOOP_STRINGS = [
    "f'''{\na=}'''", "f'''{a\n=}'''", "f'''{a\n  + b=}'''", "f'''{\na=!r}'''", "f'''{\na=:>10}'''",
    "f'''{\n  a=!s:{w}}'''", "f'''x{\na = }y'''", "f'''{g(\n  a)=}'''", "t'''{a\n + b}'''",
    "t'''{\na}'''", "t'''{\na=}'''", "t'''{a\n!r:>{w}}'''", "rt'''{a\n + b}'''", "f'''{a}\n  {b=}'''",
    "f'''{a\n + b}'''",
]
LOOP_CLAUSES = [
    "item in {s}", "item in not {s}", "item in -{s}", "item in ~{s}", "item in +{s}",
    "item in xs + {s}", "item in xs * {s}", "item in xs or {s}", "item in not xs or {s}",
    "item in xs and not {s}", "item in xs if {s}", "item in xs if not {s}", "item in xs if a and {s}",
    "item in xs if a == {s}", "item in xs if -{s}", "item in xs if c if {s}", "item in xs if a not in {s}",
    "item in {s} if c", "item in (lambda: {s})()", "item in xs if (lambda: {s})()", "i, j in {s}",
]
LOOP_PLACES = [
    '<n-for each="{}">{{ item }}</n-for>',
    '<ul>\n  <li n-for="{}">{{ item }}</li>\n</ul>',
    '<div>\n  <section>\n    <n-for each="{}">{{ item }}</n-for>\n  </section>\n</div>',
]


def _clause_field_texts(source):
    """The field texts (_field_texts) of every loop clause of the template,
    read as the `for` part of a list comprehension."""
    out = []
    stack = [el._0 for el in tp.parse_template(source).elements if type(el).__name__ == "TemplateElement_Node"]
    while stack:
        node = stack.pop()
        for a in node.start_tag.attrs:
            if a.key.content == "n-for" or (node.name == "n-for" and a.key.content == "each"):
                out.append(_field_texts("[None for " + a.inner_value.content + "\n]"))
        if type(node).__name__ == "Node_WithBody":
            stack += [el._0 for el in node.body.elements if type(el).__name__ == "TemplateElement_Node"]
    return out


@pytest.mark.parametrize("clause", LOOP_CLAUSES)
def test_loop_clauses_keep_the_text_of_value_fields(clause):
    # Each result formats to itself with the input's trees and string
    # values (a field written with `=` is in its string's value); the text
    # of a t-string's fields stays as written (by CPython's positions,
    # 3.12+; the fields of an f-string without `=` are code).
    checked = 0
    for string in LOOP_STRINGS:
        t_string = string.lstrip("r").startswith("t")
        for place in LOOP_PLACES:
            src = place.replace("{}", clause.replace("{s}", string))
            try:
                tp.parse_template(src)
            except (SyntaxError, ValueError):
                continue  # (a clause the grammar does not allow)
            out = check(src)
            if t_string and sys.version_info >= (3, 12):
                assert _clause_field_texts(out) == _clause_field_texts(src), (src, out)
            checked += 1
    assert checked >= len(LOOP_PLACES), clause
