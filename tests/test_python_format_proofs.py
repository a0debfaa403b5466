"""format_python_expression over the corpus, checked with CPython's own
tools: every result parses, has the input's `ast.dump`, keeps every
comment's body and neighbouring tokens, and formats to itself at the same
width.  Refusals are listed by kind, each with its reason."""
import ast
import io
import os
import tokenize
import warnings

import pytest

import _python_format_corpus as corpus

try:
    import _pyfmt_probe as probe
except ImportError:  # pragma: no cover - built with the tests
    probe = None

pytestmark = pytest.mark.skipif(probe is None, reason="the formatter probe extension is not built")

# Refusals that a sound formatter in the reference style produces, by
# message, with the inputs that show them.
REFUSALS = {
    "Python expression provider changed Python comments": (
        "the reference style moves a comment that follows an operator or a keyword to the end of "
        "the operand before it, puts a trailing comma before an end-of-line comment, or keeps "
        "the enclosing parentheses after a trailing comment; the comment proof refuses the "
        "changed neighbours as specified",
        ["a +  # c\n b", "f(a, b  # c\n)", "[1, 2  # c\n]",
         # A trailing comment before parentheses that stay (the result breaks
         # and keeps them): the comment gains `)` as its next token.
         "aaaaaaaaaaaaaaaaaaaa + bbbbbbbbbbbbbbbbbbbbbbbbbb  # c"],
    ),
    "Python expression provider changed the expression syntax tree": (
        "the dedent of the wrapper's inner text also takes indentation from the lines inside a "
        "multi-line string literal when every line is indented at least as far; the tree proof "
        "refuses the changed string",
        ["'''a\n        b\n    '''", "f('''\n        x\n    ''')"],
    ),
}


def tree(text):
    """The syntax tree without the `kind` of string constants: a `u` prefix
    changes nothing in Python 3, and the formatter drops it."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        node = ast.parse("(\n" + text + "\n)", mode="eval")
    for n in ast.walk(node):
        if isinstance(n, ast.Constant):
            n.kind = None
    return ast.dump(node)


def neighbour(t):
    """A token beside a comment; a string's `u` prefix and a number's `+`
    (of its exponent) do not count, the formatter drops them."""
    if t.type == tokenize.STRING and t.string[:1] in ("u", "U"):
        return t.string[1:]
    if t.type == tokenize.NUMBER:
        return t.string.replace("+", "")
    return t.string


def comments(text):
    """(body, token before, same line, token after) per comment, from
    CPython's tokenizer."""
    toks = [t for t in tokenize.generate_tokens(io.StringIO("(\n" + text + "\n)").readline)]
    sig = [i for i, t in enumerate(toks) if t.type not in (
        tokenize.COMMENT, tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT,
        tokenize.ENDMARKER)]
    out = []
    for i, t in enumerate(toks):
        if t.type != tokenize.COMMENT:
            continue
        before = max((j for j in sig if j < i), default=None)
        after = min((j for j in sig if j > i), default=None)
        b = toks[before] if before is not None else None
        same = b is not None and b.end[0] == t.start[0]
        out.append((t.string[1:].strip(), neighbour(b) if b else None, same,
                    neighbour(toks[after]) if after is not None else None))
    return out


@pytest.fixture(scope="module")
def expressions():
    stride = int(os.environ.get("NUVIO_PYFMT_STRIDE", "6"))
    return (corpus.mined(stride=stride) + corpus.generated() + corpus.COMMENTS + corpus.MAGIC_COMMAS
            + corpus.nesting())


@pytest.mark.parametrize("width", corpus.WIDTHS)
def test_results_keep_tree_and_comments_and_are_stable(expressions, width):
    refused = {}
    for e in expressions:
        status, out = probe.format_expression(e, width, "\n")
        if status != "ok":
            refused.setdefault(out, []).append(e)
            continue
        assert tree(out) == tree(e), (e, out)
        assert comments(out) == comments(e), (e, out)
        again = probe.format_expression(out, width, "\n")
        assert again == ("ok", out), (e, out, again)
    unknown = {m: v[:3] for m, v in refused.items() if m not in REFUSALS}
    assert not unknown, unknown


@pytest.mark.parametrize("message, example", [(m, e) for m, (_, es) in REFUSALS.items() for e in es])
def test_listed_refusals_happen(message, example):
    assert probe.format_expression(example, 40, "\n") == ("err", message)


def test_line_endings_and_widths():
    # The result uses line feeds whatever the newline; width 0 still formats.
    for nl in ("\n", "\r\n", "\r"):
        status, out = probe.format_expression("foo(a, b,)", 40, nl)
        assert (status, out) == ("ok", "foo(\n  a,\n  b,\n)")
    assert probe.format_expression("a+b", 0, "\n") == ("ok", "(\n  a\n  + b\n)")
    assert probe.format_expression("(a+b)", 40, "\n") == ("ok", "a + b")
    # A bare generator keeps its parentheses; a tuple loses them.
    assert probe.format_expression("(x for x in y)", 40, "\n") == ("ok", "(x for x in y)")
    assert probe.format_expression("a,b", 40, "\n") == ("ok", "a, b")
    assert probe.format_expression("(a,b)", 40, "\n") == ("ok", "(a, b)")


def test_suppressed_text_is_returned_exactly():
    for text in ["  a+b  # fmt: skip\n", "a+b # fmt:off", "f( x )  # yapf: disable"]:
        assert probe.format_expression(text, 40, "\n") == ("ok", text)


def test_expression_the_parser_rejects():
    status, message = probe.format_expression("a +", 40, "\n")
    assert status == "err"
    assert message.startswith("Nuvio accepted a Python expression that the formatter provider rejected: ")


def test_deep_nesting_at_the_parser_limit():
    for text in ["f(" * 190 + "x" + ")" * 190, "[" * 190 + "]" * 190, "-" * 900 + "x",
                 " + ".join(["a"] * 900), "a" + ".b(c)" * 150]:
        status, out = probe.format_expression(text, 40, "\n")
        assert status == "ok", out[:200]
        assert tree(out) == tree(text)


@pytest.mark.parametrize("text, out", [
    ('u"a" "b"', '"ab"'), ('"a" u"b"', '"ab"'), ("U'a'", "'a'"), ('u"""a"""', '"""a"""'),
    ("f'{u\"a\"}'", "f'{\"a\"}'"), ("[u'a', b'b', U'c']", "['a', b'b', 'c']"),
    # A comment beside a literal that loses its `u` or its `+` stays put.
    ("[u'a'  # c\n]", "[\n  'a'  # c\n]"), ("[  # c\n  U'a']", "[  # c\n  'a'\n]"),
    ("[1e+5  # c\n]", "[\n  1e5  # c\n]"), ("f(  # c\n  2.5e+3j)", "f(  # c\n  2.5e3j\n)"),
])
def test_u_prefix_and_exponent_plus_go(text, out):
    # CPython's tree records the `u` of the first part as the string's
    # kind, which changes nothing; the reference style drops the prefix.
    assert probe.format_expression(text, 40, "\n") == ("ok", out)
    assert tree(out) == tree(text)
    assert comments(out) == comments(text)


def test_text_that_closes_the_bracket_it_is_read_in_is_refused():
    # `a)(b` reads as `(a)(b)` only inside the parentheses around it; it is
    # no expression of its own (found by the fuzz target).
    for text in ["a)(b", "fEx)(y\t", "x]  [y"]:
        status, message = probe.format_expression(text, 8, "\n")
        assert status == "err"
        assert message.startswith("Nuvio accepted a Python expression that the formatter provider rejected")


@pytest.mark.parametrize("text, expected", [
    ("f'{x:{a+b}}'", "f'{x:{a + b}}'"),                  # fields of a format spec
    ("f'{x:>{w+1}.{p}}'", "f'{x:>{w + 1}.{p}}'"),
    ("f'{ {\"a\": 1}[\"a\"] }'", "f'{ {\"a\": 1}[\"a\"] }'"),  # a leading brace keeps its space
    ("f'{ {1,2} }'", "f'{ {1, 2} }'"),
    ("f'{ x + 1 = }'", "f'{ x + 1 = }'"),                # debug text as written
    ("f'{a +\n b}'", "f'{a + b}'"),                      # fields that span lines go flat
    ("f'{\n\t\tawit\n\t}'.y", "f'{awit}'.y"),
    ("f'{a\n}' 'b'", "f'{a}b'"),
])
def test_fstring_fields(text, expected):
    assert probe.format_expression(text, 40, "\n") == ("ok", expected)
