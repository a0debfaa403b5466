"""Differential tests of the Python expression library against CPython's own
`ast`, on expressions mined at test time from the interpreter's own test
suite (or, without it, the standard library), on mutations of them, and on a
table of edge cases.

Documented exceptions, where the host interpreter is older than the grammar
(CPython 3.14) or where the name data differ:
- t-strings are refused by hosts older than 3.14; mutants that contain one
  are skipped there, and the table expects "native accepts" for them.
- f-strings: hosts older than 3.12 predate the f-string grammar (quote reuse,
  nested strings, comments and backslashes in fields) and give unreliable
  positions inside f-strings, so under 3.11 mutants with f-strings are
  skipped and ranges inside f-strings are not compared.
- CPython 3.12 (3.12.1) writes empty literal parts into the `JoinedStr`
  of a format spec (`f'{x:{y}}'` ends its spec with `Constant('')`), which
  3.11 and 3.13 do not; on hosts that write them the comparison leaves the
  empty parts of format specs out (pysyn_oracle.SPEC_KEEPS_EMPTY_PARTS).
  CPython 3.12.1 also fails with a ValueError, instead of a tree, on a
  field written with `=` inside a format spec (`f'{x:{y=}}'`); such a text
  has no host verdict there and is compared under the other versions only
  (pysyn_oracle.cpython_faults).
- `\\N{...}` follows the character names of ICU and the name aliases of
  the generated table, whose Unicode versions may differ from the host's.
- CPython refuses decimal integer literals of more than 4300 digits (an
  interpreter setting, not grammar); the library accepts them.
"""
import sys
import warnings

import pytest

import pysyn_oracle as o

pytestmark = pytest.mark.skipif(o.probe is None, reason="the test probe extension is not built")

FSTRING_RANGES = sys.version_info >= (3, 12)


@pytest.fixture(scope="module")
def segments():
    segs = o.mined_segments()
    if len(segs) < 1000:
        pytest.skip("the interpreter ships too few sources to mine expressions from")
    return segs


def compare(text):
    """None when the library and CPython agree on `text`, else a message."""
    ca, na = o.cpython_accepts(text), o.native_accepts(text)
    if not ca and o.cpython_faults(text):
        return None
    if ca != na:
        return f"accept mismatch (cpython={ca}): {text!r} native: {o.probe.parse(text)[1:]}"
    if ca:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            a = o.cpython_shape(text, FSTRING_RANGES)
        b = o.native_shape(text, FSTRING_RANGES)
        if a != b:
            return f"tree mismatch: {text!r}: {o.first_difference(a, b)}"
    return None


def test_mined_expressions_match_cpython(segments):
    bad = [m for m in (compare("(\n" + s + "\n)") for s in segments) if m]
    assert not bad, f"{len(bad)} of {len(segments)}:\n" + "\n".join(b[:300] for b in bad[:20])


def test_mutated_expressions_get_the_same_decision(segments):
    bad = []
    checked = 0
    for m in o.mutants(segments, 30000, seed=20260):
        text = "(\n" + m + "\n)"
        kinds = {t[0] for t in o.probe.tokens(text)}
        if sys.version_info < (3, 14) and "TStringStart" in kinds:
            continue
        if sys.version_info < (3, 12) and "FStringStart" in kinds:
            continue
        checked += 1
        r = compare(text)
        if r:
            bad.append(r)
    assert checked > 10000
    assert not bad, f"{len(bad)} of {checked}:\n" + "\n".join(b[:300] for b in bad[:20])


# Edge cases of the grammar, each checked against the host's own parser.
EDGE_CASES = [
    # numbers
    "1if x else y", "1else", "0x1for", "[0x1for x in y]", "1_000j", "0777", "00", "09.5", "0_7",
    "1__0", "1_", "0x_1", "0b12", "0o8", "1e", "1e+", "1.e5", "1.__class__", "1 .real", "0x", "0xg",
    "0b", "1e5_0", "1_e5", "1.5_", ".5", "..5", "0.", "0e0", "0j", "00j", "000.5", "1E+5j", "0XfF",
    "1.0j.imag", "1_000.000_1e1_0j", "1e999", "1e-400", "0.1", "123456789012345678901234567890",
    # calls and arguments
    "f(x for x in y, 1)", "f(a=1, b)", "f(**k, *a)", "f(**k, a)", "f(a=1, a=2)", "f(True=1)",
    "f(a.b=1)", "f(x for x in y)", "f(x for x in y,)", "f((x for x in y), 1)", "print(*a if b else c)",
    "f(*)", "f(,)", "f(**{})", "f(*a, *b, c=1, **d, e=2)", "f(a, *b, c, d=1, *e)", "f(**a, b=1)",
    "f(a)(b)", "f(x=y:=1)", "f(a := 1)", "f(k=1, *rest)", "(x) (y)",
    # lambdas
    "lambda a, a: 0", "lambda a=1, b: 0", "lambda *: 0", "lambda *, **k: 0", "lambda x, /, y: 0",
    "lambda /: 0", "lambda x, /: 0", "lambda *a, *b: 0", "lambda **k, a: 0", "lambda x=1, /, y: 0",
    "lambda *, a=1, b: 0", "lambda a,: 0", "lambda *a,: 0", "lambda **k,: 0", "lambda a, *, b: 0",
    "lambda *, b,: 0", "lambda: (yield)", "x if y else lambda: z", "lambda: x if y else z",
    # assignment expressions, starred, targets
    "(a.b := 1)", "((a) := 1)", "a := 1", "x = 1", "(a) = 1", "{a := 1}", "a[b:=1]", "a[x:=1:2]",
    "[x for 1 in y]", "[*a for a in b]", "{**a for a in b}", "(*a)", "[x for x in *a]",
    "[x for *a in b]", "[x for (*a) in b]", "[x for *(*a) in b]", "[x for x, in y]",
    "[x for (x, y) in z]", "[x for [x, y] in z]", "[x for x.y in z]", "[x for f() in z]",
    "[x for x in y for y in x]", "[x async for x in y]", "(x async for x in y)",
    "[x for x in y if z if w]", "[x for x in y if lambda: z]", "[x for x in lambda: y]",
    "[*a if b else c]", "a[*b]", "a[1:2, *b]", "a[]", "a[:,:]", "a[::]", "a[1:2:3:4]",
    # operators and keywords
    "await x", "(yield)", "[(yield x) for x in y]", "a if b", "not", "a not b", "x is not not y",
    "a < b < c", "-2**-1", "a@b", "a @= b", "a; b", "async", "await", "x.await", "a!b", "a or b and not c",
    "1 if 2 else 3 if 4 else 5", "not not a", "- - a", "~a ** -b", "a if b else c if d else e",
    "a | b ^ c & d << e + f * g", "a * b + c << d & e ^ f | g", "a - b - c * d / e // f % g @ h",
    "a + b * c + d", "a << b >> c + d - e", "a | b | c ^ d ^ e", "-a * b ** c + ~d", "a + * b",
    "a * (b + c) | d", "a +", "a | b < c ^ d", "a & b if c | d else e ^ f", "a + b not in c * d",
    # displays
    "(,)", "[,]", "{,}", "{**a, 'b': 1, **c}", "{a:b, c}", "()", "(a)", "((a, b))", "{}", "{*a, b}",
    "{a: b for a, b in c}", "[]", "[a,]", "(a,)", "...", "a[...]",
    # names
    "\u00e9", "\uff58", "x\u00a0y", "\u20ac", "$", "?", "`", "\uff49\uff46", "\uff34rue",
    # strings
    "'a' b'c'", "u'a' 'b'", "b'\\u1234'", "b'\u00e9'", "'\\xZ'", "'\\777'", "'\\U00110000'",
    "'\\N{nonexistent}'", "b'\\777'", "b'\\400'", "'\\400'", "'''a\r\nb'''", "'a\\\r\nb'", "'\\q'",
    "'\\N{LATIN SMALL LETTER A}'", "'\\N{latin small letter a}'", "'\\N{CJK UNIFIED IDEOGRAPH-4E00}'",
    "'\\N{HANGUL SYLLABLE GA}'", "'\\N{BOM}'", "'\\N{nbsp}'", "'\\N{LINE FEED}'", "'\\N{ZWJ}'", "'\\N{ LATIN SMALL LETTER A}'", "'\\N{}'", "'\\N'", "'\\N{a'",
    "'\\x4'", "'\\u12'", "'\\U0000004'", "b'\\xff'", "'\\ud800'", "r'\\'", "r'\\''", "'\\\n'",
    "'a\\'", "('a'\n'b')", "'a'\n'b'", "'''a\nb'''", "rb'\\x'", "Rb'a' BR'b'", "'\\\\N{x}'",
    # line structure
    "x\n", "\\\n1", "(a\\\n+b)", "a\\ b", "a # c\n+ b", "a\r+b", "a\r\n+b",
]

FSTRING_CASES = [
    "f'{x\n}'", "f'{x # c\n}'", "f'''{x # c\n}'''", "f'{x:=5}'", "f'{x!r=}'", "f'{x=!r:>{w}}'",
    "f'{x:{y:{z}}}'", "f'{x:{y:{z:{w}}}}'", "f'{x:{y}}'", "f'\\{x}'", "rf'\\{x}'", "f'{'a'}'",
    "f'{x:a\nb}'", "f'''{x:a\nb}'''", "f'{x!r }'", "f'{x! r}'", "f'{x!z}'", "f'{}'", "f'{ }'",
    "f'}'", "f'{{}}'", "f'{x:{{}}}'", "f'{x:}}'", "f'{x:{{'", "f'{lambda x:1}'", "f'{(lambda x:1)}'",
    "f'{yield}'", "f'{*a}'", "f'{*a,}'", "f'{a:=1}'", "f'{(a:=1)}'", "f'{x:\\n}'",
    "f'\\N{DIGIT ONE}{x}'", "f'{x:\\N{DIGIT ONE}}'", "f'{x}' b'a'", "f'{x!r:{y!s}}'", "f'{3!r}'",
    "f'{x}' 'y' f'{z}'", "f'{x:{y}{z}}'", "f' {x = } '", "f'{x=:>10}'", "f'{x:{y!r}}'",
    "f'{x:{y=}}'", "f'a\\\nb'", "f'{1:\\x7b}'", "rf'\\N{x}'", "f'{\"a\"!r}'", "f'{x!r:}'",
    "f'{x:{y}:z}'", "f'{a[\"b\"]}'", "f'{a['b']}'", "f'''{'''a'''}'''", "f'{f'{f'{x}'}'}'",
    "f'{x}}'", "f'{x}{{'", "f'{x!}'", "f'{x:{'", "f'{x=}'", "f'{x=!s}'", "f'{x=:}'",
    "f'{ x = !r:^20}'", "f'{1+2 = # c\n}'", "f'{x!r:{y}=}'", "f'{x}' f'{y}'", "f'{x:}'", "F'{x}'",
    "fr'{x}\\'", "f'{x:{y}!r}'", "f'{x!s:{y!r:}}'", "f'{(x)=}'", "f'{x,y}'", "f'{x:=}'",
    # The text of a debug field is read as the f-string's literal text.
    "f'{\"\\n\"=}'", "rf'{\"\\n\"=}'", "f'{r\"\\x\"=}'", "f'{r\"\\N{BULLET}\" # \\x\n=}'",
    "f'''{x \\\n = }'''", "rf'''{x \\\n = }'''", "f'''{x # c\r\n=\r\n}'''", "f'{b\"\\xff\"=}'",
]

TSTRING_CASES = ["t'{x}'", "t'a' t'b'", "t'a' 'b'", "tr'{x}'", "T'{x!r:>{w}}'", "t'{x=}'",
                 "t'{x}' f'{y}'", "bt'x'"]

@pytest.mark.parametrize("case", EDGE_CASES + FSTRING_CASES)
def test_edge_cases_match_cpython(case):
    if sys.version_info < (3, 12) and case in FSTRING_CASES:
        text = "(\n" + case + "\n)"
        if not o.cpython_accepts(text):
            # Newer f-string grammar: the library follows 3.14.
            return
    r = compare("(\n" + case + "\n)")
    assert r is None, r


@pytest.mark.parametrize("case", TSTRING_CASES)
def test_tstrings(case):
    text = "(\n" + case + "\n)"
    if sys.version_info >= (3, 14):
        assert compare(text) is None
    else:
        expected = case in ("t'{x}'", "t'a' t'b'", "tr'{x}'", "T'{x!r:>{w}}'", "t'{x=}'")
        assert o.native_accepts(text) == expected


def test_tstring_tree():
    r = o.probe.parse("t'a{b!r:>{w}}'")
    assert r[0] == "ok"
    kind, s, e, parts = r[1]
    assert (kind, s, e) == ("TemplateStr", 0, 14)
    (_, elements), = parts
    lit, field = elements
    assert lit[:2] == ("lit", b"a")
    assert field[0] == "field" and field[1][3] == "b" and field[2] == "r"
    assert field[6][0][:2] == ("lit", b">") and field[6][1][1][3] == "w"


def test_string_parts_keep_prefix_and_quotes():
    r = o.probe.parse("Rb'a' b\"\"\"b\"\"\"")
    _, _, _, kind, value = r[1][:5]
    assert kind == "Bytes" and value == b"ab"
    r = o.probe.parse("u'a' \"b\" '''c'''")
    assert r[1][5] == [("u", "'", False), ("", '"', False), ("", "'", True)]


def test_names_keep_written_and_normalised_forms():
    r = o.probe.parse("\uff58 + \u212bngstr\u00f6m")
    left, right = r[1][3], r[1][5]
    assert left[3:] == ("x", "\uff58")
    assert right[3] == "\u00c5ngstr\u00f6m" and right[4] == "\u212bngstr\u00f6m"


def test_tokens_keep_comments_and_newlines():
    toks = o.probe.tokens("(a # c\n + b)")
    kinds = [(k, op) for k, op, _, _ in toks]
    assert ("Comment", "None") in kinds and ("NonLogicalNewline", "None") in kinds
    assert kinds[0] == ("Op", "Lpar") and kinds[-1] == ("EndOfFile", "None")


def test_group_parentheses_leave_no_node():
    r = o.probe.parse("((a)).b")
    assert r[1][:3] == ("Attribute", 0, 7)
    assert r[1][3][:3] == ("Name", 2, 3)


def test_comparable_form_ignores_layout():
    a = o.probe.forms("a + b")[1]
    b = o.probe.forms("(a)   +\tb")[1]
    c = o.probe.forms("0x10 + 'x'")[1]
    d = o.probe.forms("0X10 + \"x\"")[1]
    assert a == b and c == d
    assert o.probe.forms("a + b")[1] != o.probe.forms("a - b")[1]
    assert o.probe.forms("f'{x!r}'")[1] != o.probe.forms("f'{x}'")[1]


RENDER = [
    ("a+b*c", "a + b * c"),
    ("(a+b)*c", "(a + b) * c"),
    ("a-(b-c)", "a - (b - c)"),
    ("(a-b)-c", "a - b - c"),
    ("a**b**c", "a ** b ** c"),
    ("(a**b)**c", "(a ** b) ** c"),
    ("(-a)**b", "(-a) ** b"),
    ("-a**b", "-a ** b"),
    ("not (a and b)", "not (a and b)"),
    ("(a or b) and c", "(a or b) and c"),
    ("(a if b else c) if d else e", "(a if b else c) if d else e"),
    ("a if b else (c if d else e)", "a if b else c if d else e"),
    ("(lambda: 1)()", "(lambda: 1)()"),
    ("(a, b)[0]", "(a, b)[0]"),
    ("1 .real", "(1).real"),
    ("1.5.real", "1.5.real"),
    ("(a < b) < c", "(a < b) < c"),
    ("f(*(a, b))", "f(*(a, b))"),
    ("[(yield)]", "[(yield)]"),
    ("(x := 1)", "(x := 1)"),
    ("{**(a or b)}", "{**(a or b)}"),
    ("(await a).b", "(await a).b"),
    ("a[b, c]", "a[b, c]"),
    ("a[(b, c)]", "a[b, c]"),
    ("a[()]", "a[()]"),
    ("x[1:2, ::3]", "x[1:2, ::3]"),
    ("lambda a, /, b=1, *c, d, e=2, **f: 0", "lambda a, /, b=1, *c, d, e=2, **f: 0"),
    ("lambda *, a: a", "lambda *, a: a"),
    ("[x for (a, b) in c if (d if e else f)]", "[x for a, b in c if (d if e else f)]"),
    ("((a for a in b))", "(a for a in b)"),
    ("f(a for a in b)", "f((a for a in b))"),
    ("'\\x00\\u200b\\ud800\\U0001F600'", "'\\x00\\u200b\\ud800\U0001F600'"),
]


@pytest.mark.parametrize("source, rendered", RENDER)
def test_writer(source, rendered):
    out = o.probe.render("(\n" + source + "\n)")
    assert out == rendered
    # The rendering means the same as the source.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import ast
        assert ast.dump(ast.parse(out, mode="eval")) == ast.dump(ast.parse("(\n" + source + "\n)", mode="eval"))


def test_writer_round_trips_mined_expressions(segments):
    import ast
    bad = []
    for seg in segments[::7]:
        text = "(\n" + seg + "\n)"
        if not o.cpython_accepts(text):
            continue
        out = o.probe.render(text)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                same = ast.dump(ast.parse(out, mode="eval")) == ast.dump(ast.parse(text, mode="eval"))
            except SyntaxError:
                # Only the newer f-string grammar may render text that an
                # older host cannot read back.
                same = sys.version_info < (3, 12) and "f" in out
        if not same:
            bad.append((seg, out))
    assert not bad, "\n".join(f"{a!r} -> {b!r}" for a, b in bad[:20])
