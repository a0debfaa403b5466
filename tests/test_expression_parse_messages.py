"""Messages of Python texts that do not parse, as a user reads them.

Every Python text is read inside a wrapping of its own (an opening
parenthesis before it, a closing one after it), which the messages must not
show: the end of the text is the end of the expression.  A bracket the text
left open there was never closed, at that bracket (the innermost one); a
token of the wrapping is "end of expression", at the text's length; where
the wrapping's parenthesis would be due, the failure is CPython's "invalid
syntax" (with its hints for a stray "="); no range lies past the text.  A
bracket the text wrote itself keeps its message.  The bracket and the byte
come from CPython's own parser reading the bare text, where it names one."""
import ast
import itertools
import random
import re
import sys
import warnings

import pytest

from nuvio_core import _native

safe_eval = _native.safe_eval.safe_eval
tp = _native.template_parser

END = "end"  # CPython names no place (it reports the end of input at offset 0)
OWN = "own"  # a bracket the text wrote: its own message, not CPython's
WRAP = "wrap"  # a text the wrapping exists for (line breaks, blanks): no bare reading
FSTR = "fstr"  # CPython reads f-strings this way from 3.12 on
BYTE = "byte"  # a message this module words its own way, at CPython's byte
TSTR = "tstr"  # CPython reads t-strings from 3.14 on

# text, message, (start, end) in the text, how CPython's bare reading compares
TYPOS = [
    # A bracket of the text never closed: CPython's words, at that bracket.
    ("len(items", "'(' was never closed", (3, 4), None),
    ("[1, 2", "'[' was never closed", (0, 1), None),
    ("f(x, [y", "'[' was never closed", (5, 6), None),
    ("{'a': 1", "'{' was never closed", (0, 1), None),
    ("x[1:", "'[' was never closed", (1, 2), None),
    ("f(", "'(' was never closed", (1, 2), None),
    ("(", "'(' was never closed", (0, 1), None),
    ("f(a=", "'(' was never closed", (1, 2), None),
    ("len(items  # )", "'(' was never closed", (3, 4), None),
    ("\u00e9(x", "'(' was never closed", (2, 3), None),
    # ... also where the parser stops first at a token inside it: the text
    # lacks the closer the parser would expect.
    ("f(a b", "'(' was never closed", (1, 2), None),
    ("len(h 10", "'(' was never closed", (3, 4), None),
    ("f(x [y] z", "'(' was never closed", (1, 2), None),
    ("{BadStr('foo': 1}", "closing parenthesis '}' does not match opening parenthesis '('", (16, 17), None),
    ("a b)", "unmatched ')'", (3, 4), None),
    # Where the wrapping's parenthesis would be due.
    ("a b", "invalid syntax", (2, 3), None),
    ("item items", "invalid syntax", (5, 10), None),
    ("f(x) g", "invalid syntax", (5, 6), None),
    ("a.1", "invalid syntax", (1, 3), None),
    ("a = b = c", "invalid syntax", (2, 3), None),
    ("a = (b", "invalid syntax", (2, 3), None),
    ("True = 1", "invalid syntax", (5, 6), None),
    ("a = 1", "invalid syntax. Maybe you meant '==' or ':=' instead of '='?", (2, 3), None),
    ("a, b = 1", "invalid syntax. Maybe you meant '==' or ':=' instead of '='?", (5, 6), None),
    ("\u00e9 = 1", "invalid syntax. Maybe you meant '==' or ':=' instead of '='?", (3, 4), None),
    ("user.role = 'admin'", "cannot assign to attribute here. Maybe you meant '==' instead of '='?", (10, 11), None),
    ("x[0] = 1", "cannot assign to subscript here. Maybe you meant '==' instead of '='?", (5, 6), None),
    ('d["k"] = v', "cannot assign to subscript here. Maybe you meant '==' instead of '='?", (7, 8), None),
    ("(a) = 1", "cannot assign to name here. Maybe you meant '==' instead of '='?", (4, 5), None),
    # A later failure of the tokenizer is CPython's choice.
    ("a = 'x", "unterminated string literal", (4, 6), None),
    # Where the wrapping's tokens would be read: the end of the expression.
    ("x.", "expected an attribute name, found end of expression", (2, 2), END),
    ("x.y.", "expected an attribute name, found end of expression", (4, 4), END),
    ("1 +", "expected an expression, found end of expression", (3, 3), END),
    ("not", "expected an expression, found end of expression", (3, 3), END),
    ("x in", "expected an expression, found end of expression", (4, 4), END),
    ("a if b else", "expected an expression, found end of expression", (11, 11), END),
    ("lambda x", "expected ':', found end of expression", (8, 8), END),
    # CPython's words and range: the conditional so far.
    ("a if b", "expected 'else' after 'if' expression", (0, 6), None),
    # A `{` after an expression that has ended: CPython reads on into it
    # (as the next item of a missing comma), so a brace the text never
    # closes is reported, and a closed one is the place of "invalid syntax".
    ("name{", "'{' was never closed", (4, 5), None),
    ("a.b{", "'{' was never closed", (3, 4), None),
    ("f(){", "'{' was never closed", (3, 4), None),
    ("x[0]{", "'{' was never closed", (4, 5), None),
    ("1{", "'{' was never closed", (1, 2), None),
    ("None{", "'{' was never closed", (4, 5), None),
    ("'s' {", "'{' was never closed", (4, 5), None),
    ("name{a: b", "'{' was never closed", (4, 5), None),
    ("x{*a", "'{' was never closed", (1, 2), None),
    ("f(a){b:c", "'{' was never closed", (4, 5), None),
    ("a{  # c", "'{' was never closed", (1, 2), None),
    ("-a{", "'{' was never closed", (2, 3), None),
    ("lambda: a{", "'{' was never closed", (9, 10), None),
    ("a if b{", "'{' was never closed", (6, 7), None),
    ("a{b} + c{", "'{' was never closed", (8, 9), None),
    ("a{[", "'[' was never closed", (2, 3), None),
    ("a{b}.c{", "'{' was never closed", (6, 7), None),
    ("name{a: b}", "invalid syntax", (4, 5), None),
    ("a{b}c{", "invalid syntax", (1, 2), None),
    ("a{b}{c}{", "invalid syntax", (1, 2), None),
    ("'s'{a: b{", "invalid syntax", (3, 4), None),
    # ... and after a name that is not called, the rest as expressions of
    # their own (an operand that starts otherwise is read once).
    ("a b {", "'{' was never closed", (4, 5), None),
    ("a b (", "'(' was never closed", (4, 5), None),
    ("a, b c {", "'{' was never closed", (7, 8), None),
    ("a b, c{", "'{' was never closed", (6, 7), None),
    ("-a{b} + c{", "invalid syntax", (2, 3), None),
    ("-a{b}{", "invalid syntax", (2, 3), None),
    ("not a{b} + c{", "invalid syntax", (5, 6), None),
    # ... and where a conditional's `else` is due, a set display.
    ("1 if 2 {x", "'{' was never closed", (7, 8), None),
    ("x if y{a,", "'{' was never closed", (6, 7), None),
    ("x if y{a=", "'{' was never closed", (6, 7), None),
    ("x if y {a b", "'{' was never closed", (7, 8), None),
    ("a if b{x}", "expected 'else' after 'if' expression", (0, 6), None),
    ("x if y{a: b", "expected 'else' after 'if' expression", (0, 6), None),
    ("x if y{a:", "expected 'else' after 'if' expression", (0, 6), None),
    # Strings left open end with the text.
    ("'''abc", "unterminated triple-quoted string literal", (0, 6), None),
    ("f'''abc", "unterminated triple-quoted f-string literal", (0, 7), FSTR),
    ("f'{x:", "unterminated f-string literal", (0, 5), FSTR),
    ("f'{x", "'{' was never closed", (2, 3), FSTR),
    # A field left open: the string that the text opens with the quotes of
    # its f-string (its prefix included) is where the field's '}' is due.
    ("f'{x:{y'", "f-string: expecting '}'", (7, 8), FSTR),
    ("f'{a(b'", "f-string: expecting '}'", (5, 6), FSTR),  # b' opens a bytes string
    ("f'{a(c'", "f-string: expecting '}'", (6, 7), FSTR),
    ("f'{a[c'", "f-string: expecting '}'", (6, 7), FSTR),
    ("f'{(c'", "f-string: expecting '}'", (5, 6), FSTR),
    ("f'{c'", "f-string: expecting '}'", (4, 5), FSTR),
    ("f'{'", "f-string: expecting '}'", (3, 4), FSTR),
    ("f'{x!r'", "f-string: expecting '}'", (5, 6), FSTR),  # r' opens a raw string
    ("f'{x!s'", "f-string: expecting '}'", (6, 7), FSTR),
    ("f'{x='", "f-string: expecting '}'", (5, 6), FSTR),
    ("f'{x!r:{y'", "f-string: expecting '}'", (9, 10), FSTR),
    ("f'{x:{y:{z'", "f-string: expecting '}'", (10, 11), FSTR),
    ("f'''{x:{y'''", "f-string: expecting '}'", (9, 10), FSTR),
    ('F"{x:{y"', "f-string: expecting '}'", (7, 8), FSTR),
    ("rf'{a(c'", "f-string: expecting '}'", (7, 8), FSTR),
    ("f'{a(c' + z", "f-string: expecting '}'", (6, 7), FSTR),
    ("'a' f'{x:{y'", "f-string: expecting '}'", (11, 12), FSTR),
    ("t'{x:{y'", "t-string: expecting '}'", (7, 8), TSTR),
    ("t'{a(c'", "t-string: expecting '}'", (6, 7), TSTR),
    # ... also after a `{` that follows the field's expression, which
    # CPython reads on into as the item after a missing comma.
    ("f'{a{c'", "f-string: expecting '}'", (6, 7), FSTR),
    ("f'{a.b{c'", "f-string: expecting '}'", (8, 9), FSTR),
    ("f'{a{c}'", "f-string: expecting '}'", (7, 8), FSTR),
    ("f'{a {c'", "f-string: expecting '}'", (7, 8), FSTR),
    # What is refused only once the field has ended (a conversion that
    # names none) or the string has ended (literal text or debug text that
    # does not decode) is not reached while a field is left open.
    ("f'{x!rr'", "f-string: expecting '}'", (7, 8), FSTR),
    ("f'{x!q'", "f-string: expecting '}'", (6, 7), FSTR),
    ("f'{x=!rr'", "f-string: expecting '}'", (8, 9), FSTR),
    ("f'{x!rr:'", "f-string: expecting '}', or format specs", (8, 9), FSTR),
    ("f'{x!rr:{y'", "f-string: expecting '}'", (10, 11), FSTR),
    ("f'{x!rr:{y}'", "f-string: expecting '}', or format specs", (11, 12), FSTR),
    ("f'{x!rr x}'", "f-string: expecting ':' or '}'", (8, 9), FSTR),
    ("f'{x!rr=}'", "f-string: expecting ':' or '}'", (7, 8), FSTR),
    ("f'{x!rr}'", "f-string: invalid conversion character 'rr': expected 's', 'r', or 'a'", (5, 7), FSTR),
    ("f'{x!rr:{y!qq}}'", "f-string: invalid conversion character 'qq': expected 's', 'r', or 'a'", (11, 13), FSTR),
    ("f'{x!1'", "f-string: invalid conversion character", (5, 6), FSTR),
    ("f'{x!}'", "f-string: missing conversion character", (5, 6), FSTR),
    ("f'\\x4{x'", "f-string: expecting '}'", (7, 8), FSTR),
    ("f'\\x4{b'", "f-string: expecting '}'", (6, 7), FSTR),
    ("f'{x}\\x4{y'", "f-string: expecting '}'", (10, 11), FSTR),
    ("f'\\N{foo}{x!r:{y'", "f-string: expecting '}'", (16, 17), FSTR),
    ("f'\\x4{x!rr}'", "f-string: invalid conversion character 'rr': expected 's', 'r', or 'a'", (8, 10), FSTR),
    ("f'{a= x}'", "f-string: expecting '!', or ':', or '}'", (6, 7), FSTR),
    ("f'{a;}'", "f-string: expecting '=', or '!', or ':', or '}'", (4, 5), FSTR),
    ("f'{x{b, c!q}'", "f-string: expecting '=', or '!', or ':', or '}'", (4, 5), FSTR),
    # An item that reads whole after the expression is one after a missing
    # comma (worded as the '}' due), except after a name followed by a
    # string or after a soft keyword, where CPython takes none.
    ("f'{a b}'", "f-string: expecting '}', found 'b'", (5, 6), OWN),
    ("f'{a 'b'}'", "f-string: expecting '=', or '!', or ':', or '}'", (5, 8), FSTR),
    ("f'{_ b}'", "f-string: expecting '=', or '!', or ':', or '}'", (5, 6), FSTR),
    ("f'{type x}'", "f-string: expecting '=', or '!', or ':', or '}'", (8, 9), FSTR),
    ("f'{x, _ b}'", "f-string: expecting '=', or '!', or ':', or '}'", (8, 9), FSTR),
    ("f'{x if y else _ b}'", "f-string: expecting '=', or '!', or ':', or '}'", (17, 18), FSTR),
    # After a starred item CPython reads no item after a missing comma,
    # only a `{` as a set display (its items, not what follows it).
    ("f'{*{x}{lambda: 1}'", "f-string: expecting '=', or '!', or ':', or '}'", (7, 8), FSTR),
    ("f'{a, *b{c}'", "f-string: expecting '=', or '!', or ':', or '}'", (8, 9), FSTR),
    ("f'{*a{b}}'", "f-string: expecting '=', or '!', or ':', or '}'", (5, 6), FSTR),
    ("f'{*a {b}'", "f-string: expecting '=', or '!', or ':', or '}'", (6, 7), FSTR),
    ("f'{*a.b{c}'", "f-string: expecting '=', or '!', or ':', or '}'", (7, 8), FSTR),
    ("f'{*f(x){b}'", "f-string: expecting '=', or '!', or ':', or '}'", (8, 9), FSTR),
    ("f'{*a{x}b'", "f-string: expecting '=', or '!', or ':', or '}'", (5, 6), FSTR),
    ("f'{*a b}'", "f-string: expecting '=', or '!', or ':', or '}'", (6, 7), FSTR),
    ("f'{a, *b c}'", "f-string: expecting '=', or '!', or ':', or '}'", (9, 10), FSTR),
    ("f'{*a{b c'", "f-string: expecting '}'", (9, 10), FSTR),
    ("f'{a, *b{c'", "f-string: expecting '}'", (10, 11), FSTR),
    ("f'{*a (b'", "f-string: expecting '}'", (7, 8), FSTR),  # a call reads on
    # A string of other quotes is a string left open; a format spec that
    # meets the closing quote lacks its '}' or more of the spec.
    ("f'{a('''c'", "unterminated triple-quoted string literal", (5, 10), FSTR),
    ("f'''{a('c'''", "'(' was never closed", (6, 7), FSTR),
    ("f'{x:'", "f-string: expecting '}', or format specs", (5, 6), FSTR),
    ("f'{x!r:{y}'", "f-string: expecting '}', or format specs", (10, 11), FSTR),
    # Brackets the text wrote keep their messages.
    ("f(a b)", "expected ')', found 'b'", (4, 5), OWN),
    ("x == = 1", "expected an expression, found '='", (5, 6), BYTE),
    # Line breaks and blanks the wrapping exists for.
    ("x # note\n+", "expected an expression, found end of expression", (10, 10), WRAP),
    ("x +\n  # c\n", "expected an expression, found end of expression", (10, 10), WRAP),
    ("  a b", "invalid syntax", (4, 5), WRAP),
    ("f(\n  a,\n  [b", "'[' was never closed", (10, 11), WRAP),
]


def byte_offset(text, row, col):
    """Byte offset of (row, column in characters) of `text`."""
    lines = text.split("\n")
    return sum(len(line.encode()) + 1 for line in lines[: row - 1]) + len(lines[row - 1][:col].encode())


def cpython_bare(text, prefix=""):
    """(message, byte offset in `text`, or END) of CPython's refusal of
    `prefix` + `text` read on its own."""
    source = prefix + text
    try:
        compile(source, "<text>", "exec" if prefix == "for " else "eval")
    except SyntaxError as e:
        if e.offset == 0:
            return e.msg, END
        return e.msg, byte_offset(source, e.lineno, e.offset - 1) - len(prefix.encode())
    raise AssertionError(f"CPython reads {source!r}")


def full_message(text, message, at):
    s, e = at
    excerpt = ": '" + text.encode()[s:e].decode() + "'" if e > s else ""
    return f"Parse error: {message} at byte range {s}..{e}{excerpt}"


RANGES = re.compile(r"byte range (\d+)\.\.(\d+)")


def check_reads_as_the_text(text, message):
    """No range of `message` past the text, no ')' named that it lacks."""
    for m in RANGES.finditer(message):
        assert int(m.group(1)) <= int(m.group(2)) <= len(text.encode()), message
    if ")" not in text:
        assert "')'" not in message, message


@pytest.mark.parametrize("text, message, at, oracle", TYPOS)
def test_the_sandbox_reports_the_text_not_its_wrapping(text, message, at, oracle):
    with pytest.raises(SyntaxError) as exc:
        safe_eval(text)
    assert exc.value.args == (full_message(text, message, at),)
    check_reads_as_the_text(text, exc.value.args[0])
    if oracle in (WRAP, OWN) or (oracle == FSTR and sys.version_info < (3, 12)) or (
            oracle == TSTR and sys.version_info < (3, 14)):
        return
    msg, where = cpython_bare(text)
    if oracle == END:
        assert where == END and at == (len(text.encode()),) * 2
        return
    assert where == at[0], (msg, where)
    if oracle == BYTE:
        return
    if "never closed" in msg or "unmatched" in msg or "does not match" in msg:
        assert msg == message
    elif not message.startswith(("cannot assign", "unterminated")):
        # CPython's text at top level, or the one it gives inside brackets
        # (its hints for a stray "=").
        assert message == msg or message.startswith(msg.split(".")[0] + ".")
    else:
        assert msg.startswith(("invalid syntax", "unterminated"))


# Fields with strings of both quote kinds (no template attribute holds
# them): only a string opened with the quotes of the innermost f-string
# around it stands for that f-string's end.
QUOTES_IN_FIELDS = [
    ('f"{a(\'c"', "unterminated string literal", (5, 8)),
    ("f'{x:{y\"", "unterminated string literal", (7, 8)),
    ("f'{f\"{a(c'", "unterminated string literal", (9, 10)),
    ("f'{f\"{a(c\"}'", "f-string: expecting '}'", (9, 10)),
    # Literal text and debug text are decoded once their f-string ends.
    ('F\'\\x4{"s"\'', "f-string: expecting '}'", (9, 10)),
    ("f'{r\"\\x\"=}{'", "f-string: expecting '}'", (11, 12)),
    ("f'{r\"\\x\"= x}'", "f-string: expecting '!', or ':', or '}'", (10, 11)),
    ("f'{r\"\\x\"=!rr}'", "f-string: invalid conversion character 'rr': expected 's', 'r', or 'a'", (10, 12)),
]


@pytest.mark.parametrize("text, message, at", QUOTES_IN_FIELDS)
def test_a_string_in_a_field_ends_its_fstring_only_with_its_quotes(text, message, at):
    with pytest.raises(SyntaxError) as exc:
        safe_eval(text)
    assert exc.value.args == (full_message(text, message, at),)
    if sys.version_info >= (3, 12):
        msg, where = cpython_bare(text)
        assert (msg.split(" (detected at")[0], where) == (message, at[0])


# Fields left open or followed by what cannot end them, as CPython 3.12 and
# later read them: before and after conversions that name none, debug
# markers and specs with fields of their own, literal text that does or
# does not decode, starred last items and what a parser may read on into
# after them.  (Left out: a bracket opened in the field and left open
# before its `!` or `:`, which CPython reports at that bracket and this
# module where its tokenizer fails, and items after a missing comma, which
# this module words its own way.)
FIELD_QUOTES = [("f'", "'"), ('F"', '"'), ("rf'", "'"), ("f'''", "'''")]
FIELD_LEADS = ["", "a", "\\x4", "\\u12", "\\N{foo}", "{{", "{y}\\x4"]
STARRED_ITEMS = ["*a", "a, *b", "*{x}", "*a.b", "x, *f(y)"]
AFTER_STARRED = ["", "{b}", " {c}", "{lambda: 1}", " b", ";", "{x}b", "{b, c"]
PLAIN_ITEMS = ["x", "f(x)", "(x)", "x, y", "*a, b", "'s'"]
AFTER_PLAIN = ["", ";", "{b, c!q}", " ->"]


def open_fields():
    for (start, quote), lead in itertools.product(FIELD_QUOTES, FIELD_LEADS):
        items = [(e, t, True) for e in STARRED_ITEMS for t in AFTER_STARRED]
        items += [(e, t, False) for e in PLAIN_ITEMS for t in AFTER_PLAIN]
        for (expr, after, starred), debug, conv, spec, close in itertools.product(
                items, ["", "="], ["", "!r", "!rr", "!q", "!1"], ["", ":", ":>4", ":{w}", ":{w!rr}", ":{w"],
                ["", "}"]):
            if starred and not after and close:
                continue  # a starred field alone: the sandbox's own refusal
            if quote == '"':
                expr = expr.replace("'", '"')
            yield start + lead + "{" + expr + after + debug + conv + spec + close + quote


def cpython_reading(text):
    """CPython's (message, byte) for `text`, or None when it reads it."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            compile(text, "<text>", "eval")
    except SyntaxError as e:
        return e.msg, byte_offset(text, e.lineno, e.offset - 1)
    return None


def sandbox_reading(text):
    try:
        safe_eval(text)
    except SyntaxError as e:
        got = e.args[0]
        assert got.startswith("Parse error: "), got
        return got[len("Parse error: "):got.index(" at byte range ")], int(RANGES.search(got).group(1))
    return None


@pytest.mark.skipif(sys.version_info < (3, 12), reason="CPython reads f-strings by these rules from 3.12 on")
def test_fields_left_open_read_as_cpython_reads_them():
    texts = sorted(set(open_fields()))
    bad = []
    for text in random.Random(72).sample(texts, 3000):
        want, got = cpython_reading(text), sandbox_reading(text)
        if want and want[0].startswith("(unicode error)"):
            # Literal text that does not decode, in this module's words.
            ok = got is not None and got[0].startswith("(unicode error)")
        else:
            ok = got == want
        if not ok:
            bad.append((text, want, got))
    assert not bad, bad[:10]


# Template positions that hold one Python expression.
POSITIONS = {
    "interpolation": "<p>{{%s}}</p>",
    "n- attribute": '<p n-title="%s">x</p>',
    "n-if": '<p n-if="%s">x</p>',
    "n-for on an element": '<li n-for="%s">x</li>',
    "#n-key": '<p #n-key="%s">x</p>',
}


def placed(template, text):
    if '"' in text:
        template = template.replace('="%s"', "='%s'")
    source = template % text
    return source, len(template[: template.index("%s")].encode())


def template_failure(source):
    with pytest.raises(SyntaxError) as exc:
        tp.parse_template(source)
    d = exc.value.diagnostic
    assert d.code == "nuvio.parse.syntax" and exc.value.args[0] == d.message
    return d


def placeable(position, text):
    # The template grammar reads the braces of an interpolation itself, and
    # an interpolation's expression starts at its first visible character.
    return position != "interpolation" or not ("{" in text or text[0].isspace())


@pytest.mark.parametrize("position, text, message, at, oracle", [
    (position, *typo) for position in POSITIONS for typo in TYPOS if placeable(position, typo[0])])
def test_every_template_position_reports_the_text(position, text, message, at, oracle):
    source, offset = placed(POSITIONS[position], text)
    d = template_failure(source)
    assert (d.start_index, d.end_index) == (offset, offset + len(text.encode()))
    assert d.message.splitlines()[-1] == "  = Failed to parse expression: " + full_message(text, message, at)


# Loop clauses of `<n-for each>`: CPython reads the clause after "for " in a
# statement, or in a list display that stays open (for a bracket of the
# clause never closed).
CLAUSES = [
    ("x in (xs", "'(' was never closed", (5, 6), "[None for "),
    ("x in [1, 2", "'[' was never closed", (5, 6), "[None for "),
    ("x in f(a", "'(' was never closed", (6, 7), "[None for "),
    ("x in range(3", "'(' was never closed", (10, 11), "[None for "),
    ("x in {'a': 1", "'{' was never closed", (5, 6), "[None for "),
    ("(x, y in pairs", "'(' was never closed", (0, 1), "[None for "),
    ("x in xs)", "unmatched ')'", (7, 8), "for "),
    ("x in xs )", "unmatched ')'", (8, 9), "for "),
    ("x in xs) + [y", "unmatched ')'", (7, 8), "for "),
    ("x in xs ys", "invalid syntax", (8, 10), "for "),
    ("x in xs if y z", "invalid syntax", (13, 14), "[None for "),
    ("x in 'abc", "unterminated string literal", (5, 9), "for "),
    ("x in", "expected an expression, found end of expression", (4, 4), None),
    ("x in xs if", "expected an expression, found end of expression", (10, 10), None),
    ("x in xs.", "expected an attribute name, found end of expression", (8, 8), None),
    ("x", "expected 'in', found end of expression", (1, 1), None),
    ("", "expected an expression, found end of expression", (0, 0), None),
    ("item items", "expected 'in', found 'items'", (5, 10), None),
]


@pytest.mark.parametrize("clause, message, at, prefix", CLAUSES)
def test_loop_clauses_report_the_clause(clause, message, at, prefix):
    source, offset = placed('<n-for each="%s">x</n-for>', clause)
    d = template_failure(source)
    assert (d.start_index, d.end_index) == (offset, offset + len(clause.encode()))
    last = d.message.splitlines()[-1]
    assert last == "  = Failed to parse 'each' attribute: " + full_message(clause, message, at)
    check_reads_as_the_text(clause, last)
    if prefix:
        msg, where = cpython_bare(clause + (":\n    pass\n" if prefix == "for " else ""), prefix)
        assert where == at[0] and (msg == message or msg.startswith(message)), (msg, where)


# A stray closer in a loop clause: `<n-for each>` reads the clause inside a
# parenthesis of its own, which the clause does not show, so the message is
# the one of the clause read on its own, as `n-for` on an element reports it
# (and CPython, reading the clause after "for " in a statement).
LOOP_CLOSERS = [
    ("v in a]", "unmatched ']'", (6, 7)),
    ("v in a}", "unmatched '}'", (6, 7)),
    ("v in f(a)]", "unmatched ']'", (9, 10)),
    ("v in a if b]", "unmatched ']'", (11, 12)),
    ("(k, v) in d.items()]", "unmatched ']'", (19, 20)),
    ("v in a for w in b}", "unmatched '}'", (17, 18)),
    ("v in a]  # c", "unmatched ']'", (6, 7)),
    ("v in a\n]", "unmatched ']'", (7, 8)),
    # The clause's `)` would close the hidden parenthesis: it is the stray one.
    ("v in a)]", "unmatched ')'", (6, 7)),
    ("v in a)}", "unmatched ')'", (6, 7)),
    ("v in a))", "unmatched ')'", (6, 7)),
    ("v in a) b", "unmatched ')'", (6, 7)),
    ("v in a) if b", "unmatched ')'", (6, 7)),
    ("v in a) + [b", "unmatched ')'", (6, 7)),
    ("v in a) + (b]", "unmatched ')'", (6, 7)),
    ("v in a)  # c", "unmatched ')'", (6, 7)),
    # ... also where the clause is refused before that closer is read.
    ("v in a.b,)]", "unmatched ')'", (9, 10)),
    ("v in f()a){", "unmatched ')'", (9, 10)),
    ("v in a i)f b]", "unmatched ')'", (8, 9)),
]


@pytest.mark.parametrize("clause, message, at", LOOP_CLOSERS)
def test_a_stray_closer_reads_alike_in_both_loop_forms(clause, message, at):
    expected = full_message(clause, message, at)
    for template, lead in (('<n-for each="%s">x</n-for>', "Failed to parse 'each' attribute: "),
                           ('<li n-for="%s">x</li>', "Failed to parse expression: ")):
        source, offset = placed(template, clause)
        d = template_failure(source)
        assert (d.start_index, d.end_index) == (offset, offset + len(clause.encode()))
        assert d.message.splitlines()[-1] == "  = " + lead + expected
    msg, where = cpython_bare(clause + ":\n    pass\n", "for ")
    assert (msg, where) == (message, at[0])


def test_a_clause_that_closes_the_generator_keeps_its_refusal():
    # Read as another expression than the generator, it is refused as no
    # comprehension, as before; only the wrapping's own closer, when it then
    # closes nothing, names the clause's closer instead.
    d = template_failure('<n-for each="x in xs) or (None for y in ys">x</n-for>')
    assert "must be a comprehension expression" in d.message


# Every prefix of these texts, and every text with one character dropped:
# the typos of a user who stops or slips while writing.
WHOLE = [
    "len(items) > 0 and user.role == 'admin'",
    "[f(x, [y, {'k': v}]) for x in xs if x]",
    "f'{a:>{w}} {b!r}' + t'{c}'",
    "{**base, 'a': (1, 2), 'b': lambda q, *r: q[r:]}",
    "x if y else (z := w)",
    "d['k'].attr(*args, **kw)",
]


def slips(text):
    for i in range(len(text)):
        yield text[:i]
        yield text[:i] + text[i + 1:]


@pytest.mark.parametrize("whole", WHOLE)
def test_no_message_names_the_wrapping(whole):
    for text in slips(whole):
        try:
            safe_eval(text)
        except SyntaxError as e:
            check_reads_as_the_text(text, e.args[0])
            if e.args[0].startswith("Parse error: "):
                # A text CPython reads on its own is never refused for parsing.
                with pytest.raises(SyntaxError):
                    ast.parse(text, mode="eval")


@pytest.mark.parametrize("whole", ["item in items if item.visible", "(k, v) in d.items() for w in v"])
def test_no_loop_message_names_the_wrapping(whole):
    for clause in slips(whole):
        if '"' in clause:
            continue
        try:
            tp.parse_template('<n-for each="%s">x</n-for>' % clause)
        except (SyntaxError, ValueError) as e:
            check_reads_as_the_text(clause, e.args[0].splitlines()[-1].split(" attribute: ", 1)[-1])
