"""The FTL parser: the reference fixtures, the syntax-error table with texts
and spans, the departures from the EBNF that the parser makes on purpose,
the nesting limit, and agreement with fluent.syntax on accept or Junk."""
import random

import pytest

import _fluent_util as u

pytestmark = pytest.mark.skipif(u.probe is None, reason="the test probe extension is not built")

# A trailing lone CR is trimmed from a pattern's last text (it counts as a
# line-end character when trimming); the reference keeps it.
CR_DIFFERENCES = {"cr_multikey", "cr_multilinevalue"}
# An attribute that fails makes its whole entry Junk, as in fluent.syntax;
# the reference parser keeps the message and makes only the attribute's
# lines Junk (one entry of the fixture).
FIXTURE_DIFFERENCES = CR_DIFFERENCES | {"leading_dots"}


@pytest.mark.skipif(not u.FIXTURES.is_dir(), reason="../shared/data/fluent-syntax is not present")
@pytest.mark.parametrize("name", u.fixture_names())
def test_reference_fixture(name):
    source, expected = u.read_fixture(name)
    got = u.parse(source)
    same = u.normalise(got) == u.normalise(expected)
    assert same != (name in FIXTURE_DIFFERENCES)
    # Every text is the source's bytes at its absolute range.
    data = source.encode("utf-8")
    for text, start, end in u.walk_texts(got["body"]):
        assert data[start:end].decode("utf-8") == text


@pytest.mark.skipif(not u.FIXTURES.is_dir(), reason="../shared/data/fluent-syntax is not present")
def test_fixture_differences_are_the_trailing_cr():
    for name in sorted(CR_DIFFERENCES):
        source, expected = u.read_fixture(name)
        ref = u.normalise(expected)
        got = u.normalise(u.parse(source))
        text = ref[0]["value"]["elements"][-1]["value"]
        assert text.endswith("\r")
        ref[0]["value"]["elements"][-1]["value"] = text.rstrip("\r")
        assert got == ref


@pytest.mark.skipif(not u.FIXTURES.is_dir(), reason="../shared/data/fluent-syntax is not present")
def test_leading_dots_fixture_is_fluent_syntax_tree():
    # key07 has an attribute without "=": the reference keeps the message
    # and makes the attribute's line Junk; we (and fluent.syntax) make the
    # entry Junk.  Everything else of the fixture is the reference's tree.
    pytest.importorskip("fluent.syntax")
    from fluent.syntax import FluentParser
    source, expected = u.read_fixture("leading_dots")
    got = u.normalise(u.parse(source))
    assert got == u.normalise(FluentParser(with_spans=False).parse(source).to_json())
    ref = u.normalise(expected)
    differs = [i for i, (a, b) in enumerate(zip(got, ref)) if a != b]
    assert len(got) == len(ref) and len(differs) == 2
    i = differs[0]
    assert ref[i]["type"] == "Message" and ref[i]["id"]["name"] == "key07"
    assert got[i] == ref[i]["comment"]  # the comment stays, its message goes
    assert got[i + 1] == {"type": "Junk", "content": "key07 = Value\n    .Continued\n\n"}
    assert ref[i + 1] == {"type": "Junk", "content": "    .Continued\n\n"}


KIND2_EOL = 'Expected one of "\n | \r\n"'

# source, kind, start, end, message
ERRORS = [
    ("key", 1, 3, 3, 'Expected a token starting with "="'),
    ("key = { F(a: 1", 1, 14, 14, 'Expected a token starting with ")"'),
    ("key = { F(a: 1 }", 1, 15, 16, 'Expected a token starting with ")"'),
    ('key = { "abc }', 1, 14, 14, 'Expected a token starting with """'),
    ("#abc", 1, 1, 2, 'Expected a token starting with " "'),
    ("key = { $x -> *[a] A }", 2, 14, 15, KIND2_EOL),
    ("key = { $x ->\r\n *[a] A\r\n}", 0, 0, 0, None),
    ("\ufeffkey = x", 2, 0, 3, 'Expected one of "a-zA-Z"'),
    ("key = { 1. }", 2, 10, 11, 'Expected one of "0-9"'),
    ("key =", 3, 0, 5, 'Expected a message field for "key"'),
    ("key =\nnext = 1", 3, 0, 6, 'Expected a message field for "key"'),
    ("-t =", 4, 0, 4, 'Expected a term field for "t"'),
    ("key = {a(1)}", 5, 11, 12, "Callee is not allowed here"),
    ("key = { $x ->\n [a] A\n}", 6, 21, 22, "The select expression must have a default variant"),
    ("key = { $x ->\n [a]\n *[b] B\n}", 7, 19, 20, "Expected a value"),
    ("key = x\n    .a =\n", 7, 16, 17, "Expected a value"),  # just behind the "="
    ("key = { $x ->\n *[a] A\n *[b] B\n}", 8, 24, 25, "A select expression can only have one default variant"),
    ("key = { m -> \n *[a] A\n}", 9, 10, 11, "Message references can't be used as a selector"),
    ("key = { -t -> \n *[a] A\n}", 10, 11, 12, "Term references can't be used as a selector"),
    ("key = { m.a -> \n *[a] A\n}", 11, 12, 13, "Message attributes can't be used as a selector"),
    ("key = { -t.a }", 12, 13, 14, "Term attributes can't be used as a selector"),
    ('key = {"abc\n"}', 13, 11, 12, "Unterminated string literal"),
    # A CRLF is one line end, at its CR, spanned whole.
    ('key = {"abc\r\n"}', 13, 11, 13, "Unterminated string literal"),
    ('key = {"\\u00\r\n"}', 17, 12, 14, 'Invalid unicode escape sequence, "00\r\n"'),
    ("key\r\n", 1, 3, 5, 'Expected a token starting with "="'),
    ("key = x\r\n    .a\r\n", 1, 15, 17, 'Expected a token starting with "="'),
    ("key = { F(a: 1, 2) }", 14, 17, 18, "Positional arguments must come before named arguments"),
    ("key = { F(a: 1, a: 2) }", 15, 17, 18, 'The "a" argument appears twice'),
    ('key = {"\\x"}', 16, 8, 9, "Unknown escape sequence"),
    ('key = {"\\u00\u00e9"}', 17, 12, 14, 'Invalid unicode escape sequence, "00\u00e9"'),
    ('key = {"\\U0000"}', 17, 14, 15, 'Invalid unicode escape sequence, "0000""'),
    ("key = }", 18, 6, 7, "Unbalanced closing brace"),
    ("key = { }", 19, 8, 9, "Expected an inline expression"),
    ("key = { {1} -> \n *[a] A\n}", 20, 12, 13, "Expected a simple expression as selector"),
    ("key = { F(a: -x) }", 21, 13, 14, "Expected a string or number literal"),
    ("key = { F(a: $x) }", 21, 13, 14, "Expected a string or number literal"),
    # A named argument's value is a literal: a reference or a call is not.
    ("key = { F(a: b) }", 21, 13, 14, "Expected a string or number literal"),
    ("key = { F(a: b.c) }", 21, 13, 14, "Expected a string or number literal"),
    ("key = { F(a: G()) }", 21, 13, 14, "Expected a string or number literal"),
    ("key = { F(a: -t) }", 21, 13, 14, "Expected a string or number literal"),
    ("key = { -t(a: b) }", 21, 14, 15, "Expected a string or number literal"),
    ("key = { F(a: { 1 }) }", 21, 13, 14, "Expected a string or number literal"),
    ("key = { NUMBER($n, profile: plain) }", 21, 28, 29, "Expected a string or number literal"),
]


@pytest.mark.parametrize("source,kind,start,end,message", ERRORS)
def test_syntax_errors(source, kind, start, end, message):
    r = u.parse(source)
    if kind == 0:
        assert r["errors"] == []
        return
    assert r["errors"], source
    k, s, e, js, je, text = r["errors"][0]
    assert (k, s, e, text) == (kind, start, end, message)
    assert js == 0 and je > 0


def test_junk_recovery_runs_to_the_next_entry_start():
    source = "bad\n  cont\n}\n# c\nok = 1\n1x\n-t = T\n"
    r = u.parse(source)
    assert [e["type"] for e in r["body"]] == ["Junk", "Message", "Junk", "Term"]
    assert r["body"][0]["content"][0] == "bad\n  cont\n}\n"
    assert r["body"][1]["comment"]["content"][0][0] == "c"
    assert [e[3:5] for e in r["errors"]] == [[0, 13], [24, 27]]


def test_junk_resumes_on_the_line_of_the_failure():
    r = u.parse("a = {\n\nb = { c }\n")
    assert [e["type"] for e in r["body"]] == ["Junk", "Message"]
    assert r["body"][0]["content"][0] == "a = {\n\n"


# Where the parser departs from the EBNF on purpose.
DEVIATIONS = [
    ('key = {"\\{"}', "StringLiteral", "\\{"),
    ("key = a\tb", "TextElement", "a\tb"),
]


@pytest.mark.parametrize("source,node,value", DEVIATIONS)
def test_crate_deviations_accepted(source, node, value):
    r = u.parse(source)
    assert r["errors"] == []
    el = r["body"][0]["value"]["elements"][0]
    if node == "TextElement":
        assert el["value"][0] == value
    else:
        expr = el["expression"]
        assert expr["type"] == node
        if value is not None:
            assert expr["value"][0] == value


def test_bom_starts_junk():
    r = u.parse("\ufeffkey = x\nok = y")
    assert [e["type"] for e in r["body"]] == ["Junk", "Message"]


SEGMENTS = [
    # source, texts of the value in order
    ("key = a\n  b\n", ["a\n", "b"]),
    ("key = a\r\n  b\r\n", ["a", "\n", "b"]),
    ("key =\n    a\n\n    b\n\n\nnext = 1", ["a\n", "\n", "b"]),
    ("key =\n      a\n    b", ["  a\n", "b"]),
    ("key = a   \n", ["a"]),
    ("key = a\t \n", ["a\t"]),
    ("key = {1} \n   \n", []),
]


@pytest.mark.parametrize("source,texts", SEGMENTS)
def test_text_segmentation(source, texts):
    r = u.parse(source)
    assert r["errors"] == []
    els = r["body"][0]["value"]["elements"]
    got = [e["value"][0] for e in els if e["type"] == "TextElement"]
    assert got == texts


def test_comment_attachment():
    r = u.parse("# a\nm = 1\n\n# b\n\nn = 2\n## g\no = 3\n")
    kinds = [(e["type"], e.get("comment") is not None) for e in r["body"]]
    assert kinds == [("Message", True), ("Comment", False), ("Message", False), ("GroupComment", False),
                     ("Message", False)]
    assert r["body"][0]["comment"]["content"][0][0] == "a"


@pytest.mark.parametrize("opener,closer", [("{", "}"), ("F(", ")")])
def test_deep_nesting_fails_at_once(opener, closer):
    source = "key = {" + opener * 100000 + "1" + closer * 100000 + "}"
    r = u.parse(source)
    assert r["errors"][0][5] == "Expressions are nested too deeply"


def nested_placeables(depth):
    return "key = " + "{" * depth + "1" + "}" * depth


def nested_calls(depth):
    # A placeable, then depth - 1 calls, each the positional argument of the
    # next beside a named literal (a named argument's value is a literal).
    inner = "1"
    for i in range(depth - 1):
        inner = f"F{i}({inner}, a: 1)"
    return "key = {" + inner + "}"


@pytest.mark.parametrize("make", [nested_placeables, nested_calls])
def test_nesting_limit_is_29(make):
    assert u.parse(make(29))["errors"] == []
    r = u.parse(make(30))
    k, s, e, *_, text = r["errors"][0]
    assert text == "Expressions are nested too deeply" and e == s + 1


def test_bundle_limit_parses_deeper():
    limit = 2 * 29 + 4
    assert u.parse(nested_placeables(limit), limit)["errors"] == []
    assert u.parse(nested_placeables(limit + 1), limit)["errors"]


def test_selects_count_towards_nesting():
    inner = "x"
    for _ in range(14):
        inner = "{ $v ->\n *[a] " + inner + "\n}"
    assert u.parse("key = " + inner)["errors"] == []  # 28 levels
    deeper = "{ $v ->\n *[a] " + inner + "\n}"
    assert u.parse("key = " + deeper)["errors"][0][5] == "Expressions are nested too deeply"


def test_unescape():
    cases = [("a\\\\b", "a\\b"), ('\\"', '"'), ("\\{", "{"), ("\\u0041", "A"), ("\\U01F602", "\U0001F602"),
             ("\\uD800", "\ufffd"), ("\\U110000", "\ufffd"), ("\\u004100", "A00")]
    for raw, want in cases:
        assert u.probe.unescape(raw) == want


# ---- named arguments -----------------------------------------------------------

# Fluent reads NamedArgument ::= Identifier blank? ":" blank? (StringLiteral
# | NumberLiteral), NumberLiteral ::= "-"? digits ("." digits)?.
NAMED_ARGUMENTS = [
    "m = { -t(n: -3) }",
    "m = { NUMBER($n, x: -3.5) }",
    "m = { F(a: -0, b: -00.10, c: 3) }",
    "m = { F($x, a: -1, b: \"s\") }",
    "m = { F(a:-7) }",
    "m = { F(a :\n  -7\n) }",
    "m = { -t(a: -1.5)\n}",
    "m = { F(a: -12345678901234567890.5) }",
    "m = { F(a: -1) ->\n   *[o] x\n}",
    "m = { { F(a: -2) } }",
    # Not a number: junk in both.
    "m = { F(a: -) }",
    "m = { F(a: -x) }",
    "m = { F(a: - 1) }",
    "m = { F(a: -1.) }",
    "m = { F(a: --1) }",
    "m = { F(a: -.5) }",
    "m = { F(a: -$x) }",
    # A reference or a call is no literal: junk in both.
    "m = { F(key: foo) }",
    "m = { F(key: foo.bar) }",
    "m = { F(key: G()) }",
    "m = { F(key: G(1)) }",
    "m = { -t(key: foo) }",
    "m = { -t(key: -u) }",
    "m = { NUMBER($n, profile: plain) }",
    "m = { F(a: \"s\", b: c) }",
    "m = { F(a: { 1 }) }",
    "m = { F(a:b) }",
]


def same_tree_as_fluent_syntax(source):
    """Our tree of `source` and fluent.syntax's, in the common shape; Junk
    compared by kind only (the recovery differs in its extent)."""
    from fluent.syntax import FluentParser
    ref = u.normalise(FluentParser(with_spans=False).parse(source).to_json())
    ours = u.normalise(u.parse(source))
    junk = lambda body: [{"type": "Junk"} if e["type"] == "Junk" else e for e in body]  # noqa: E731
    return junk(ours) == junk(ref)


@pytest.mark.parametrize("source", NAMED_ARGUMENTS)
def test_named_arguments_agree_with_fluent_syntax(source):
    pytest.importorskip("fluent.syntax")
    assert same_tree_as_fluent_syntax(source + "\nnext = ok\n"), source


def test_generated_named_arguments_agree_with_fluent_syntax():
    pytest.importorskip("fluent.syntax")
    rng = random.Random(44)
    values = ["-3", "3", "-0", "-1.25", "-007", '"s"', '"-3"', "-", "-x", "- 2", "-3.", "-.3", "--3", "-3-",
              "-3.5.1", "$v", "-$v", "-t", "-1e3"]
    junk = 0
    for _ in range(400):
        args = [rng.choice(["$x", "1", "-2", '"p"'])] * rng.randint(0, 1)
        for k in range(rng.randint(1, 3)):
            args.append(f"a{k}{rng.choice(['', ' '])}:{rng.choice(['', ' ', '  '])}{rng.choice(values)}")
        callee = rng.choice(["F", "NUMBER", "-t"])
        source = f"m = {{ {callee}({', '.join(args)}) }}\nnext = ok\n"
        assert same_tree_as_fluent_syntax(source), source
        junk += any(e["type"] == "Junk" for e in u.parse(source)["body"])
    assert 50 < junk < 350


def test_generated_reference_values_agree_with_fluent_syntax():
    # A reference, a call or a placeable as a named argument's value, beside
    # literal ones, at any place in the list: the entry is junk in both.
    pytest.importorskip("fluent.syntax")
    rng = random.Random(54)
    literals = ['"s"', "3", "-1.5"]
    others = ["v", "v.a", "-t", "-t.a", "G()", "G(1, b: 2)", "-t(a: 1)", "{ 1 }", "$v"]
    for _ in range(200):
        values = [rng.choice(literals) for _ in range(rng.randint(0, 2))]
        values.insert(rng.randint(0, len(values)), rng.choice(others))
        args = [f"a{k}: {v}" for k, v in enumerate(values)]
        callee = rng.choice(["F", "NUMBER", "-t"])
        source = f"m = {{ {callee}($x, {', '.join(args)}) }}\nnext = ok\n"
        assert same_tree_as_fluent_syntax(source), source
        assert [e["type"] for e in u.parse(source)["body"]] == ["Junk", "Message"], source


# ---- commas between call arguments ------------------------------------------

def fluent_syntax_first_error(source):
    """fluent.syntax's entry shapes and its first Junk annotation as (code,
    byte offset); its offsets count code points."""
    from fluent.syntax import FluentParser
    res = FluentParser(with_spans=True).parse(source)
    shapes, first = [], None
    for e in res.body:
        name = type(e).__name__
        if name in ("Comment", "GroupComment", "ResourceComment"):
            continue
        shapes.append("Junk" if name == "Junk" else "Entry")
        if name == "Junk" and first is None and e.annotations:
            a = e.annotations[0]
            first = (a.code, tuple(a.arguments), len(source[:a.span.start].encode()))
    return shapes, first


# An argument with neither "," nor ")" before it: the entry is Junk with
# "Expected a token starting with ")"" at that argument (fluent.syntax's
# E0003 there), wherever the call stands.
CALLS_WITHOUT_COMMAS = [
    ('m = { NUMBER($n profile: "plain") }', "profile"),
    ("m = { F($a $b) }", "$b"),
    ("m = { F(1 2 3) }", "2"),
    ("m = { F(9k: 1) }", "k:"),
    ("m = { F($a, $b $c) }", "$c"),
    ("m = { F(a: 1 b: 2) }", "b:"),
    ('m = { F(a: "x" 1) }', "1"),
    ("m = { F($a\n    $b) }", "$b"),
    ("m = { F(m.attr -t) }", "-t"),
    ("m = { F(G($x) H()) }", "H"),
    ("m = { F(G($x $y)) }", "$y"),
    ("m = { F({ 1 } 2) }", "2"),
    ("m = { -t(a: 1 b: 2) }", "b:"),
    ("m = { -t.x(a: 1 b: 2) }", "b:"),
    ("m = { F($a $b) ->\n   *[o] x\n}", "$b"),
    ("m = { $x ->\n   *[o] { F($a $b) }\n}", "$b"),
    ("m = Hi\n    .a = { F($a $b) }", "$b"),
    ("-t = { F($a $b) }", "$b"),
    ("-t = T\n    .a = { F($a $b) }", "$b"),
]


@pytest.mark.parametrize("source,needle", CALLS_WITHOUT_COMMAS)
def test_call_arguments_need_commas(source, needle):
    pytest.importorskip("fluent.syntax")
    source += "\nnext = ok\n"
    at = source.encode().index(needle.encode(), source.index("(") + 1)
    r = u.parse(source)
    assert r["errors"][0] == [1, at, at + 1, 0, r["errors"][0][4], 'Expected a token starting with ")"']
    assert [e["type"] for e in r["body"]] == ["Junk", "Message"]
    assert fluent_syntax_first_error(source) == (["Junk", "Entry"], ("E0003", (")",), at))


# Commas between the arguments, and one after the last, as the grammar has it.
CALLS_WITH_COMMAS = [
    "m = { F($a, $b) }",
    "m = { F($a,$b) }",
    "m = { F($a,) }",
    "m = { F($a, ) }",
    "m = { F($a , $b ,) }",
    "m = { F(1, 2, 3,) }",
    "m = { F(1, a: 1,) }",
    "m = { F(a: 1, b: 2,) }",
    'm = { NUMBER($n, profile: "plain") }',
    'm = { NUMBER($n, profile: "plain",) }',
    "m = { F(\n    $a,\n    $b,\n) }",
    "m = { F(\n    $a\n    ,\n    $b\n) }",
    "m = { F(G($x,), H(),) }",
    "m = { -t(a: 1,) }",
    "m = { -t.x(a: 1, b: 2,) ->\n   *[o] x\n}",
    "m = { F() }",
    "m = { F( ) }",
    "m = { F($a,) ->\n   *[o] x\n}",
    "m = Hi\n    .a = { F($a, $b,) }",
]


@pytest.mark.parametrize("source", CALLS_WITH_COMMAS)
def test_call_arguments_with_commas_agree_with_fluent_syntax(source):
    pytest.importorskip("fluent.syntax")
    source += "\nnext = ok\n"
    r = u.parse(source)
    assert r["errors"] == []
    assert same_tree_as_fluent_syntax(source), source


# Two commas, or one with no argument before it, is no argument list.
@pytest.mark.parametrize("source,needle", [
    ("m = { F(,) }", ","),
    ("m = { F($a,,) }", ",)"),
    ("m = { F(, $a) }", ","),
    ("m = { F($a, , $b) }", ", $b"),
])
def test_empty_arguments_are_refused(source, needle):
    pytest.importorskip("fluent.syntax")
    at = source.encode().index(needle.encode(), source.index("(") + 1)
    r = u.parse(source)
    assert r["errors"][0][:3] == [19, at, at + 1]
    assert fluent_syntax_first_error(source) == (["Junk"], ("E0028", (), at))


def test_generated_argument_lists_agree_with_fluent_syntax():
    # Argument lists with and without commas between (and after) the
    # arguments: accepted with fluent.syntax's tree, or Junk, and where
    # fluent.syntax expects ")" we do too, at the same byte.
    pytest.importorskip("fluent.syntax")
    rng = random.Random(62)
    items = ["$a", "1", "-2", '"s"', "m", "m.attr", "-u", "G($x)", "G()", "{ 1 }", "a: 1", 'b: "x"', "9k: 1"]
    seps = [", ", ",", " , ", ",\n ", " ", "\n ", ""]
    accepted = refused = 0
    for _ in range(500):
        args = [rng.choice(items) for _ in range(rng.randint(0, 4))]
        # Named arguments last and each once, so that the separators decide.
        args = sorted(set(args), key=lambda a: (":" in a, args.index(a)))
        body = ""
        for i, a in enumerate(args):
            body += (rng.choice(seps) if i else "") + a
        body += rng.choice(["", "", ",", ", ", " ,", ",\n"]) if args else ""
        callee = rng.choice(["F", "NUMBER", "-t"])
        where = rng.choice(["m = {{ {} }}", "m = x\n    .a = {{ {} }}", "m = {{ {} ->\n   *[o] x\n}}"])
        source = where.format(f"{callee}({body})") + "\nnext = ok\n"
        r = u.parse(source)
        shapes, first = fluent_syntax_first_error(source)
        assert shapes_ours(source) == shapes, source
        if r["errors"]:
            refused += 1
            if first and first[:2] == ("E0003", (")",)):
                assert r["errors"][0][0] == 1 and r["errors"][0][1] == first[2], source
        else:
            accepted += 1
            assert same_tree_as_fluent_syntax(source), source
    assert accepted > 100 and refused > 100


# ---- errors inside attributes ---------------------------------------------------

# Texts that fail in a value, each at the place and with the message that
# fluent.syntax gives there.
FAILING_VALUES = [
    "{ $x",
    "{ $x\n",
    "{ F($a $b) }",
    "x }",
    "{ }",
    "{ -t.a }",
    "{ $x ->\n [a] A\n}",
    "{ $x -> }",
    '{ "open }',
    '{ "\\u00g" }',
    "{ 1. }",
    "{$}",
    "{ m -> \n *[a] A\n}",
    "{ -t -> \n *[a] A\n}",
    "{ {1} -> \n *[a] A\n}",
    "{ F(a: $x) }",
    "{ -t(a: b) }",
    "{ F(a: 1, 2) }",
]

# Where the text stands: a message's value, then attributes of messages
# (with and without a value, after another attribute, below a blank line)
# and of terms.
IN_VALUE = "m = {V}"
IN_ATTRIBUTES = [
    "m = Hello\n    .title = {V}",
    "m =\n    .title = {V}",
    "m = Hi\n    .a = ok\n    .b = {V}",
    "m = Hi\n\n    .a = {V}",
    "m =\n    .a = {V}\n    .b = ok",
    "-t = T\n    .a = {V}",
    "-t = T\n    .a = ok\n    .b = {V}",
]


def first_error(source):
    r = u.parse(source)
    assert r["errors"], source
    kind, start, end, _, _, text = r["errors"][0]
    return kind, start, end, text, [e["type"] for e in r["body"]]


@pytest.mark.parametrize("value", FAILING_VALUES)
@pytest.mark.parametrize("head", IN_ATTRIBUTES)
def test_errors_inside_attributes_are_the_value_errors(head, value):
    # The error in an attribute is the one that the same text gives in a
    # value, at the same place relative to the text, and the whole entry is
    # Junk; both where fluent.syntax puts them.  (The lines after the text
    # follow it in the value too: an unclosed placeable fails on them.)
    pytest.importorskip("fluent.syntax")
    tail = head.split("{V}")[1] + "\nnext = ok\n"
    in_value = IN_VALUE.replace("{V}", value) + tail
    kind, start, end, text, shapes = first_error(in_value)
    assert shapes == ["Junk", "Message"]
    ref_shapes, ref_first = fluent_syntax_first_error(in_value)
    assert ref_first[2] == start, in_value
    source = head.split("{V}")[0] + value + tail
    shift = head.index("{V}") - IN_VALUE.index("{V}")
    got = first_error(source)
    assert got == (kind, start + shift, end + shift, text, ["Junk", "Message"]), source
    assert fluent_syntax_first_error(source) == (ref_shapes, ref_first[:2] + (start + shift,)), source


# source, kind, start, end, message: what fails in an attribute beside what
# it gives at its line start (or at the entry) otherwise.
ATTRIBUTE_ERRORS = [
    # The issue's example: "}" expected at the end, not "a-zA-Z" on line 2.
    ("m = Hello\n    .title = { $x\n", 1, 28, 28, 'Expected a token starting with "}"'),
    # With no value, not "Expected a message field" at byte 0.
    ("m =\n    .title = { $x\n", 1, 22, 22, 'Expected a token starting with "}"'),
    ("m = x\n    .1 = y\n", 2, 11, 12, 'Expected one of "a-zA-Z"'),
    ("m = x\n    .a y\n", 1, 13, 14, 'Expected a token starting with "="'),
    ("m = x\n    .a\n", 1, 12, 13, 'Expected a token starting with "="'),
    ("m = x\n    .a =\n", 7, 14, 15, "Expected a value"),
    ("m = x\n    .a =   \nn = 1\n", 7, 14, 15, "Expected a value"),
    ("m =\n    .a =\n", 7, 12, 13, "Expected a value"),
    ("-t = T\n    .a =\n", 7, 15, 16, "Expected a value"),
    ("m = x\n    .a = ok\n    .b = { $x\nn = 1\n", 1, 32, 33, 'Expected a token starting with "}"'),
    # A term without a value reports that first, as fluent.syntax does.
    ("-t =\n    .a = { $x\n", 4, 0, 5, 'Expected a term field for "t"'),
]


@pytest.mark.parametrize("source,kind,start,end,message", ATTRIBUTE_ERRORS)
def test_attribute_errors(source, kind, start, end, message):
    pytest.importorskip("fluent.syntax")
    assert first_error(source)[:4] == (kind, start, end, message)
    r = u.parse(source)
    ours = [e["type"] for e in r["body"]]
    shapes, first = fluent_syntax_first_error(source)
    assert ["Junk" if t == "Junk" else "Entry" for t in ours] == shapes
    assert ours[0] == "Junk"
    if kind != 4:  # fluent.syntax puts the missing term value behind "="
        assert first[2] == start


# ---- agreement with fluent.syntax on generated sources ----------------------

FRAGMENTS_OK = [
    "msg = Hello", "msg = {$x}", "msg = { -term }", "msg = { other.attr }", 'msg = { "lit" }',
    "msg = { 12.5 }", "msg = { FUN($x, 1, named: 2) }", "msg = { FUN() }", "msg = { -t(case: \"a\") }",
    "msg =\n    multi\n    line", "msg = { $n ->\n    [one] One\n   *[other] Other\n}",
    "msg = a\n    .attr = b", "msg =\n    .attr = only", "-term = T\n    .a = x", "# comment", "## group",
    "### resource", "msg = {{$x}}", "msg = { -t.attr ->\n *[a] A\n}", "msg = text {$x} more",
    "msg = { FUN(\n  1,\n  2\n) }", 'msg = { "\\u0041\\\\" }', "msg =\n\n    after blank",
    "msg = { 1 ->\n [1] one\n *[other] x\n}",
]
FRAGMENTS_BAD = [
    "msg", "msg =", "-term =", "msg = }", "msg = {", "msg = { $x ->\n [a] A\n}", 'msg = { "open }',
    "msg = { FUN(a: 1, 2) }", "msg = { lower() }", "msg = { -t.a }", "msg = { msg -> \n *[a] A\n}",
    "   indented = x", "1 = x", "msg = { $x -> *[a] A }", "#bad", "msg = { F(a: 1, a: 2) }",
    'msg = { "\\x" }', "msg = {$}", ".attr = x",
]


def generate(rng):
    parts = []
    for _ in range(rng.randint(1, 6)):
        frag = rng.choice(FRAGMENTS_OK if rng.random() < 0.7 else FRAGMENTS_BAD)
        frag = frag.replace("msg", rng.choice(["msg", "m-1", "Key_2"]))
        parts.append(frag)
        parts.append("\n" * rng.randint(1, 2))
    return "".join(parts)


def shapes_ours(source):
    return ["Junk" if e["type"] == "Junk" else "Entry" for e in u.parse(source)["body"]
            if e["type"] not in ("Comment", "GroupComment", "ResourceComment")]


def shapes_oracle(source):
    from fluent.syntax import FluentParser
    res = FluentParser(with_spans=False).parse(source)
    return ["Junk" if type(e).__name__ == "Junk" else "Entry" for e in res.body
            if type(e).__name__ not in ("Comment", "GroupComment", "ResourceComment")]


def test_accept_or_junk_agrees_with_fluent_syntax():
    pytest.importorskip("fluent.syntax")
    rng = random.Random(17)
    for _ in range(600):
        source = generate(rng)
        assert shapes_ours(source) == shapes_oracle(source), source


def test_large_input_with_junk_parses_unit_by_unit():
    # One entry in four is Junk (an unclosed placeable) that resumes on the
    # next line.  How the parse grows with such input (a resume that read
    # again from further back would be quadratic) is a growth row of
    # bench/bench_fluent.py; here the long input must parse to its units.
    unit = "m{} = text {{ $x }} more\n    .a = {{ -t(c: 1) }}\n# c\nbad{} {{\n"
    small = "".join(unit.format(i, i) for i in range(2000))
    big = small * 8
    tree = u.parse(small)
    assert [e["type"] for e in tree["body"]] == ["Message", "Comment", "Junk"] * 2000
    assert [e["content"][0] for e in tree["body"][2::3]] == [f"bad{i} {{\n" for i in range(2000)]
    spans = list(u.walk_texts(tree["body"]))
    assert all(small[start:end] == text for text, start, end in spans)
    # The big input is the small one eight times: eight copies of its
    # entries and texts, each copy's spans moved on by the small input's
    # length.
    big_tree = u.parse(big)
    assert [e["type"] for e in big_tree["body"]] == ["Message", "Comment", "Junk"] * 16000
    assert list(u.walk_texts(big_tree["body"])) == [[text, start + k * len(small), end + k * len(small)]
                                                    for k in range(8) for text, start, end in spans]
    fluent_syntax = pytest.importorskip("fluent.syntax")
    assert u.normalise(tree) == u.normalise(fluent_syntax.FluentParser(with_spans=False).parse(small).to_json())


# ---- indentation in front of placeables and on blank lines ------------------

# source, the value's texts and placeables merged ("{}" for a placeable)
INDENTS = [
    # A placeable that starts a line keeps the blanks beyond the common indent.
    ('m =\n    a\n      { "b" }\n', ["a\n  ", "{}"]),
    ('m =\n      { "b" }\n    a\n', ["  ", "{}", "\na"]),
    ('m =\n    a\n    { "b" }\n', ["a\n", "{}"]),
    ('m =\n    a\n  { "b" }\n', ["  a\n", "{}"]),
    ('m = a\n      { "b" } c\n', ["a\n", "{}", " c"]),
    ('m =\n    a\n{ "b" }\n    c\n', ["    a\n", "{}", "\n    c"]),
    ('m =\r\n    a\r\n        { "b" }\r\n', ["a\n    ", "{}"]),
    ('m = { $n ->\n   *[x]\n        a\n          { "b" }\n  }\n', ["{}"]),
    # A blank line is its line end alone, however deep its blanks.
    ("m =\n    a\n        \n    b\n", ["a\n\nb"]),
    ("m =\n    a\n  \n    b\n", ["a\n\nb"]),
    ("m = a\n          \n  b\n", ["a\n\nb"]),
]


def merged(pattern):
    out = []
    for el in u.normalise({"body": [{"type": "Message", "id": {"name": ["m", 0, 1]}, "value": pattern,
                                     "attributes": [], "comment": None}]})[0]["value"]["elements"]:
        out.append(el["value"] if el["type"] == "TextElement" else "{}")
    return out


@pytest.mark.parametrize("source,want", INDENTS)
def test_indent_before_placeables_and_on_blank_lines(source, want):
    r = u.parse(source)
    assert r["errors"] == []
    value = r["body"][0]["value"]
    assert merged(value) == want
    # No empty texts, and every text is the source's bytes at its range.
    data = source.encode()
    for text, start, end in u.walk_texts(value):
        assert text and data[start:end].decode() == text
    if source.startswith("m = { $n"):
        variant = value["elements"][0]["expression"]["variants"][0]["value"]
        assert merged(variant) == ["a\n  ", "{}"]


def gen_indented(rng):
    """A message or term whose value spans lines: texts, placeables (literal,
    variable, select) at line starts indented more than, as much as and less
    than the text lines, blank lines with blanks, zero-indent placeables."""
    base = rng.choice([1, 2, 4])
    placeables = ['{ "lit" }', "{ $x }", '{"  sp  "}', "{ -t }", "{ $s ->\n" + " " * (base + 2) + "[one] one\n"
                  + " " * (base + 1) + "*[other]\n" + " " * (base + 4) + "o\n" + " " * (base + 6) + "{ $x }\n"
                  + " " * base + "}"]
    lines = []
    for _ in range(rng.randint(1, 6)):
        r = rng.random()
        indent = max(1, base + rng.choice([-2, -1, 0, 0, 1, 2, 4]))
        if r < 0.3:
            lines.append(" " * indent + rng.choice(["text", "two words", "x.", "y [z]"]) + rng.choice(["", " ", "  "]))
        elif r < 0.7:
            tail = rng.choice(["", " after", "{ $x }", " {$x} end"])
            lines.append(" " * indent + rng.choice(placeables) + tail)
        elif r < 0.85:
            lines.append(" " * rng.randint(0, base + 4))
        else:
            lines.append(rng.choice(placeables[:3]) + rng.choice(["", " tail"]))
    first = rng.choice(["", " inline", " { $x }"])
    eol = rng.choice(["\n", "\n", "\r\n"])
    head = rng.choice(["m", "-t0"])
    source = head + " =" + first + eol + eol.join(lines) + eol
    source += rng.choice(["", "    .attr = a" + eol]) + "-t = term" + eol
    return source


def test_indented_placeables_agree_with_fluent_syntax():
    pytest.importorskip("fluent.syntax")
    from fluent.syntax import FluentParser
    rng = random.Random(30)
    compared = 0
    for _ in range(800):
        source = gen_indented(rng)
        ref = FluentParser(with_spans=False).parse(source).to_json()
        ours = u.parse(source)
        if any(e["type"] == "Junk" for e in ref["body"]):
            continue
        assert ours["errors"] == [], source
        assert u.normalise(ours) == u.normalise(ref), source
        compared += 1
    assert compared > 500


def test_indented_placeables_resolve_like_fluent_runtime():
    pytest.importorskip("fluent.runtime")
    from fluent.runtime import FluentBundle, FluentResource
    rng = random.Random(31)
    compared = 0
    for _ in range(700):
        source = gen_indented(rng)
        tree = u.parse(source)
        if not source.startswith("m ") or tree["errors"] or tree["body"][0]["value"] is None:
            continue
        args = {"x": "X", "s": rng.choice(["one", "two"])}
        b = FluentBundle(["en-US"], use_isolating=False)
        b.add_resource(FluentResource(source))
        want, want_errors = b.format_pattern(b.get_message("m").value, args)
        text, errors, _, _ = u.probe.format(source, "m", None, args, False)
        assert not errors and not want_errors, source
        assert text == want, source
        compared += 1
    assert compared > 250
