"""Expression texts that close the parenthesis they are read in.

Every Python text is read inside a wrapping of its own (an opening
parenthesis and a line feed before it, a line feed and a closing parenthesis
after it) so that it may span lines, start with blanks and end with a
comment.  A text whose closing bracket, outside strings and comments, would
close the wrapping's parenthesis (`a)(b`, read as `(a)(b)`) is no expression
of its own: it is refused as CPython refuses the bare text, with "unmatched
')'" at that bracket, in the sandbox, in every template position that holds
a Python expression, and in the formatter, which reads templates with the
same parser.  The verdict and the bracket's place come from CPython's own
tokenizer and parser, not from this module."""
import ast
import io
import re
import tokenize

import pytest

from nuvio_core import _native

safe_eval = _native.safe_eval.safe_eval
tp = _native.template_parser
tf = _native.template_formatter

EARLY_CLOSES = [
    # The shapes of the fault: each reads as another expression inside the
    # wrapping's parentheses.
    "a)(b", "1), (2", "x) if y else (z", "a) + (b", "f)(*a", "a) or (b", "a)[b", "a).b",
    "(a))((b", "lambda: a)(b", "f'{x}')(1", "'a)' + b) + (c", "[a]) + ([b]", "x for x in y) + (z",
    "{1: 2}) | ({3", "1 if x) else (2", "x) for (y", "a)(b=", "a)(b  # note",
    # A closer of another kind than the wrapping's parenthesis.
    "a]", "a}", "a] + [b", "{a}} + {b",
    # A text that only closes: refused before too, now at its own bracket.
    ")", "a)", "a) b",
    # Texts that the wrapping exists for: line breaks, comments, blanks.
    "a # )\n) + (b", "a +\n  b) + (c", " a)(b", "\n\na)(b", "a\r\n) + (b", "  x)(y\t",
    # Characters of several bytes before the bracket: offsets are bytes.
    "\u00e9)(b", "'\u20ac') + (b",
]

# Texts that keep reading as they read today: their brackets are their own.
STILL_READ = [
    ("(a)", "variable(context, source, (1, 2), 'a')"),
    ("(a) + (b)", "variable(context, source, (1, 2), 'a') + variable(context, source, (7, 8), 'b')"),
    ("f(a)(b)", ("call(context, source, (0, 7), call(context, source, (0, 4), "
                 "variable(context, source, (0, 1), 'f'), variable(context, source, (2, 3), 'a')), "
                 "variable(context, source, (5, 6), 'b'))")),
    ("a  # )", "variable(context, source, (0, 1), 'a')"),
    ("')' + b", "')' + variable(context, source, (6, 7), 'b')"),
    ("f')' + a", "format(context, source, (0, 4), ')') + variable(context, source, (7, 8), 'a')"),
    ("a +\n  b", "variable(context, source, (0, 1), 'a') + variable(context, source, (6, 7), 'b')"),
    ("  (a)\n", "variable(context, source, (3, 4), 'a')"),
]


def byte_offset(text, row, col):
    """Byte offset of (row, column in characters) of `text`."""
    lines = text.split("\n")
    return sum(len(line.encode()) + 1 for line in lines[: row - 1]) + len(lines[row - 1][:col].encode())


def cpython_early_close(text):
    """(bracket, byte offset) of the first closing bracket that CPython's
    tokenizer meets, in the bare text, with no bracket of the text open; None
    when there is none."""
    depth = 0
    try:
        for tok in tokenize.generate_tokens(io.StringIO(text).readline):
            if tok.type != tokenize.OP:
                continue
            if tok.string in "([{":
                depth += 1
            elif tok.string in ")]}":
                if depth == 0:
                    return tok.string, byte_offset(text, *tok.start)
                depth -= 1
    except (tokenize.TokenError, SyntaxError):
        pass
    return None


def cpython_parse_error(text):
    """(message, byte offset) of CPython's refusal of the bare text, or None."""
    try:
        ast.parse(text, mode="eval")
    except SyntaxError as e:
        return e.msg, byte_offset(text, e.lineno, e.offset - 1)
    return None


def sandbox_message(bracket, at):
    return f"Parse error: unmatched '{bracket}' at byte range {at}..{at + 1}: '{bracket}'"


@pytest.mark.parametrize("text", EARLY_CLOSES + [t for t, _ in STILL_READ])
def test_the_sandbox_follows_cpython_on_the_bare_text(text):
    close = cpython_early_close(text)
    if close is None:
        assert safe_eval(text) == dict(STILL_READ)[text]
        return
    # CPython's parser refuses the bare text at the bracket its tokenizer
    # found, unless the text is one the wrapping exists for (a leading blank
    # or a line break before the bracket, which the bare text cannot have).
    bracket, at = close
    verdict = cpython_parse_error(text)
    assert verdict is not None
    if not text[0].isspace() and "\n" not in text[:at]:
        assert verdict == (f"unmatched '{bracket}'", at)
    with pytest.raises(SyntaxError) as exc:
        safe_eval(text)
    assert exc.value.args == (sandbox_message(bracket, at),)


# Template positions that hold one Python expression: the template with the
# text in its place.
POSITIONS = {
    "interpolation": "<p>{{ %s }}</p>",
    "n- attribute": '<p n-title="%s">x</p>',
    "n-if on an element": '<p n-if="%s">x</p>',
    "n-if tag": '<n-if cond="%s">x</n-if>',
    "n-elif tag": '<n-if cond="y">x</n-if><n-elif cond="%s">z</n-elif>',
    "#n-key": '<p #n-key="%s">x</p>',
    "interpolation in an attribute's markup": '<p n-label="<>x {{ %s }}</>">x</p>',
    "interpolation in a loop body": '<n-for each="v in vs">{{ %s }}</n-for>',
}


def placed(template, text):
    """The template with `text` in its place, and the offset of the text; a
    text that holds a double quote goes into a single-quoted value."""
    if '"' in text and '="%s"' in template:
        if "'" in text:
            return None
        template = template.replace('="%s"', "='%s'")
    source = template % text
    return source, len(template[: template.index("%s")].encode())


MESSAGE = re.compile(r"= Failed to parse expression: Parse error: unmatched '(.)' at byte range (\d+)\.\.(\d+): '(.)'$")


def check_template_refusal(diagnostic, rendered, source, at_root):
    # The parser's usual form: its diagnostic over the expression, and the
    # sandbox's message, whose byte range (relative to the expression's
    # text) names the bracket.
    assert diagnostic.code == "nuvio.parse.syntax"
    last = rendered.splitlines()[-1]
    m = MESSAGE.search(last)
    assert m, last
    start = diagnostic.start_index + int(m.group(2))
    assert start == at_root and int(m.group(3)) == int(m.group(2)) + 1
    assert source.encode()[start:start + 1].decode() == m.group(1) == m.group(4)
    assert diagnostic.start_index <= at_root < diagnostic.end_index


@pytest.mark.parametrize("position", POSITIONS)
@pytest.mark.parametrize("text", ["a)(b", "x) if y else (z", "f)(*a", "a # c\n) + (b", "'\u20ac') + (b",
                                  "(a)(b)", "f(')') + g  # )"])
def test_templates_follow_cpython_in_every_position(position, text):
    source, offset = placed(POSITIONS[position], text)
    close = cpython_early_close(text)
    if close is None:
        # Brackets of its own: read as before, with its names.
        tree = tp.parse_template(source)
        names = [(v.content, v.start_index - offset) for v in tree.used_variables
                 if offset <= v.start_index < offset + len(text.encode())]
        assert names == sorted(((n.id, n.col_offset) for n in ast.walk(ast.parse(text, mode="eval"))
                                if isinstance(n, ast.Name)), key=lambda p: p[1])
        assert tp.compile_template(tree)
        return
    _, at = close
    with pytest.raises(SyntaxError) as exc:
        tp.parse_template(source)
    check_template_refusal(exc.value.diagnostic, exc.value.args[0], source, offset + at)


@pytest.mark.parametrize("position", POSITIONS)
def test_the_formatter_refuses_it_with_the_parse_failure(position):
    # The formatter reads the template with the template parser: the text is
    # a syntax failure of the template, no disagreement of its own parsers.
    source, offset = placed(POSITIONS[position], "a)(b")
    for call in (tf.format_template, tf.prepare_embedded_format):
        with pytest.raises(tf.TemplateFormatError) as exc:
            call(source)
        assert exc.value.code == "nuvio.format.syntax"
        check_template_refusal(exc.value.diagnostic, exc.value.message, source, offset + 1)
