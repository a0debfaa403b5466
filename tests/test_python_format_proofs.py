"""format_python_expression over the corpus, checked with CPython's own
tools: every result parses, has the input's `ast.dump`, keeps every
comment's body and neighbouring tokens, and formats to itself at the same
width.  Refusals are listed by kind, each with its reason; no expression is
refused for its comments, at any width."""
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
# message, with the inputs that show them (none remain).
REFUSALS = {}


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


def neighbour(t, after_comment):
    """A token beside a comment, as the formatter may respell it: a number
    by its value, a string by its value and kind (prefix case, a `u` prefix,
    quote escapes and exponent signs do not count).  An f-string is split
    into tokens from Python 3.12 on: the comment's neighbour is its opening
    (prefix and quote) when the f-string follows the comment, its closing
    quote when it comes before."""
    if t.type == tokenize.NUMBER:
        return ("number", ast.literal_eval(t.string))
    fstart = getattr(tokenize, "FSTRING_START", None)
    if t.type == fstart:
        return ("f-start", t.string.lower().replace("u", ""))
    if t.type == tokenize.STRING:
        prefix = t.string[:len(t.string) - len(t.string.lstrip("rRbBuUfFtT"))].lower()
        if "f" in prefix or "t" in prefix:
            quote = t.string[len(prefix):][:3] if t.string[len(prefix):][:3] in ('"""', "'''") else t.string[len(prefix)]
            return ("f-start", prefix + quote) if after_comment else ("f-end", quote)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return ("string", type(ast.literal_eval(t.string)).__name__, ast.literal_eval(t.string))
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
        out.append((t.string[1:].strip(), neighbour(b, False) if b else None, same,
                    neighbour(toks[after], True) if after is not None else None))
    return out


@pytest.fixture(scope="module")
def expressions():
    stride = int(os.environ.get("NUVIO_PYFMT_STRIDE", "6"))
    return (corpus.mined(stride=stride) + corpus.generated() + corpus.COMMENTS + corpus.MAGIC_COMMAS
            + corpus.nesting() + corpus.commented() + corpus.BARE_TUPLES + corpus.MULTI_LINE_STRINGS
            + corpus.OCTAL_JOINS + corpus.NAMED_EXPRESSIONS + corpus.LAMBDA_CLOSING_COMMENTS)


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


@pytest.mark.parametrize("text", [
    # Lines inside the string as deep as the code or deeper, and shallower.
    "'''a\n        b\n    '''", "f('''\n        x\n    ''')", "f(a, '''x\ny''')",
    # Blank lines and lines of blanks only, tabs, and a backslash continuation.
    "g('''\n\n    \n\tz''', k=1)", "[b'''x\n  y''', 'a\\\n   b']",
    # An f-string's literal text around its fields.
    "f'''{a}\n    mid {b!r:>{w}}\n  end''' + c",
])
def test_lines_inside_a_string_keep_their_blanks(text):
    # The dedent of the wrapper's inner text leaves the lines that begin
    # inside the literal alone (it used to take their indentation too,
    # which the tree proof refused).
    for width in (0, 40, 94):
        out = _formats_to_itself(text, width)
        assert tree(out) == tree(text), (text, width, out)


def _formats_to_itself(text, width):
    status, out = probe.format_expression(text, width, "\n")
    assert status == "ok", (text, width, out)
    assert probe.format_expression(out, width, "\n") == ("ok", out), (text, width, out)
    return out


def test_value_fields_stay_as_written():
    # A t-string's field text is its interpolation's expression, and an
    # f-string field written with `=` writes its text into the value: both
    # are left byte for byte, also where they span lines (the lines after
    # their breaks keep their blanks), and the result formats to itself.
    # (The formatter used to respell them, which its tree proof refused.)
    expected = {
        "t'{a  # c\n   + b}' + 1": "(\n  t'{a  # c\n   + b}'\n  + 1\n)",
        "t'a' t'{x}'": "t'a{x}'",
    }
    for text in corpus.VALUE_FIELDS:
        for width in (0, 40, 94):
            out = _formats_to_itself(text, width)
            if width == 40:
                assert out == expected.get(text, text), (text, out)


def test_comments_keep_their_place_at_every_width():
    # Every comment shape formats (the proofs inside keep each comment
    # between the same tokens, on a line of its own exactly when it had
    # one) and formats to itself: each shape at eight widths in turn, so
    # that all widths 0-100 are covered many times over.
    shapes = corpus.commented()
    for i, text in enumerate(shapes):
        for k in range(8):
            _formats_to_itself(text, (i + 13 * k) % 101)


@pytest.mark.parametrize("text, width, expected", [
    # The comment that ended the last operand's line still ends it when the
    # expression breaks: the wrapper's parentheses stay off.
    ("a+b  # note\n", 14, "a\n+ b  # note"),
    ("a+b  # note\n", 16, "a + b  # note"),
    ("\n# c\naaaa + bbbb", 0, "# c\naaaa\n+ bbbb"),
    # ... and the expression's own parentheses stay on when a comment
    # follows the opening one.
    ("(  # c\naaaa)", 40, "(  # c\n  aaaa\n)"),
    ("(aaaa)  # c\n", 40, "(aaaa)  # c"),
    # Beside operators and keywords.
    ("aaaa +  # c\nbbbb", 40, "(\n  aaaa\n  +  # c\n  bbbb\n)"),
    ("aaaa +\n# c\nbbbb", 40, "(\n  aaaa\n  +\n  # c\n  bbbb\n)"),
    ("aaaa\n# c\n+ bbbb", 40, "(\n  aaaa\n  # c\n  + bbbb\n)"),
    ("aaaa not  # c\nin bbbb", 40, "(\n  aaaa\n  not  # c\n  in bbbb\n)"),
    ("-  # c\naaaa", 40, "(\n  -  # c\n  aaaa\n)"),
    ("aaaa if  # c\nbbbb else cccc", 40, "(\n  aaaa\n  if  # c\n  bbbb\n  else cccc\n)"),
    ("(aaaa :=  # c\nbbbb)", 40, "(\n  aaaa :=  # c\n  bbbb\n)"),
    ("[aaaa for bbbb  # c\nin cccc]", 40, "[\n  aaaa\n  for bbbb  # c\n  in cccc\n]"),
    ("lambda aaaa,  # c\nbbbb: cccc", 40, "(\n  lambda aaaa,  # c\n  bbbb: cccc\n)"),
    # Beside commas, brackets, dots and colons; no trailing comma is added
    # between a last element and its comment.
    ("ffff(aaaa  # c\n, bbbb)", 40, "ffff(\n  aaaa  # c\n  ,\n  bbbb,\n)"),
    ("ffff(aaaa, bbbb  # c\n)", 0, "ffff(\n  aaaa,\n  bbbb  # c\n)"),
    ("[aaaa, bbbb\n# c\n]", 0, "[\n  aaaa,\n  bbbb\n  # c\n]"),
    ("ffff  # c\n(aaaa)", 40, "(\n  ffff  # c\n  (aaaa)\n)"),
    ("oooo\n# c\n.aaaa", 40, "(\n  oooo\n  # c\n  .aaaa\n)"),
    ("oooo[aaaa:  # c\nbbbb]", 40, "oooo[\n  aaaa:  # c\n  bbbb\n]"),
    ("ffff(kkkk=  # c\naaaa)", 40, "ffff(\n  kkkk=  # c\n  aaaa\n)"),
    ("{**\n# c\naaaa}", 40, "{\n  **\n  # c\n  aaaa\n}"),
    # A literal the formatter respells is the same neighbour.
    ("[0xff  # c\n]", 40, "[\n  0xFF  # c\n]"),
    ("[F'{a}'  # c\n]", 40, "[\n  f'{a}'  # c\n]"),
    # A concatenation that a comment follows is not joined.
    ("'aaaa' 'bbbb'  # c\n", 40, "'aaaa' 'bbbb'  # c"),
    # A comment that ends an inner operation of the chain's own precedence
    # breaks the chain's every operator; one of a tighter operation keeps
    # that operation on one line.
    ("aaaa + bbbb  # c\n- cccc", 40, "(\n  aaaa\n  + bbbb  # c\n  - cccc\n)"),
    ("aaaa and bbbb  # c\nor cccc", 40, "(\n  aaaa\n  and bbbb  # c\n  or cccc\n)"),
    ("aaaa + bbbb  # c\n# d\n- cccc", 40, "(\n  aaaa\n  + bbbb  # c\n  # d\n  - cccc\n)"),
    ("aaaa * bbbb  # c\n+ cccc", 40, "(\n  aaaa * bbbb  # c\n  + cccc\n)"),
    # Two spaces before a comment that follows a prefix operator or keyword.
    ("-  # c\naaaa", 40, "(\n  -  # c\n  aaaa\n)"),
    ("(yield  # c\naaaa)", 40, "(\n  yield  # c\n  aaaa\n)"),
    # A bare one-element tuple with a comment after its comma stays bare.
    ("yield aaaa,  # c\n", 40, "yield aaaa,  # c"),
    ("aaaa,  # c\n", 0, "aaaa,  # c"),
])
def test_comment_layouts(text, width, expected):
    assert probe.format_expression(text, width, "\n") == ("ok", expected)
    assert tree(expected) == tree(text)
    assert comments(expected) == comments(text)
    assert probe.format_expression(expected, width, "\n") == ("ok", expected)


@pytest.mark.parametrize("ch", corpus.COMMENT_END_WHITE_SPACE + corpus.COMMENT_END_KEPT)
def test_comments_ending_in_white_space_of_any_kind(ch):
    # A comment printed without the white space that ends it is measured
    # without it too: at every width the result formats to itself (a
    # vertical tab used to be measured, then trimmed off the end of the
    # expression, so that the next pass joined what the first had broken),
    # and every comment is printed without its White_Space at the end
    # wherever it stands; other characters stay.
    for text in corpus.comment_endings(ch):
        expected = [corpus.printed_comment(c) for c in corpus.comment_texts(text)]
        seen = set()
        for width in range(41):
            out = _formats_to_itself(text, width)
            if out in seen:
                continue
            seen.add(out)
            assert corpus.comment_texts(out) == expected, (text, width, out)
            assert tree(out) == tree(text) and comments(out) == comments(text), (text, width, out)


@pytest.mark.parametrize("text", corpus.BARE_TUPLES)
def test_bare_tuples_format_to_themselves_at_every_width(text):
    # A bare tuple that breaks comes back in parentheses of its own, which
    # put it one level deeper when it is read again; its layout is that of
    # the parenthesised text from the start.
    for width in range(101):
        out = _formats_to_itself(text, width)
        assert tree(out) == tree(text)


@pytest.mark.parametrize("text", [
    "3333 .nnnn(bbbb).p(aaaa)", "10 .to_bytes(2, 'big').hex()", "1 .bit_length()",
    "3333 .nnnn(bbbb).p(aaaa)  # c\n# a\n", "1  # c\n.real",
])
def test_integer_at_the_root_of_a_chain_formats_to_itself_at_every_width(text):
    # The number gets parentheses, and the chain is laid out as the
    # parenthesised text is when it is read again.
    for width in range(101):
        _formats_to_itself(text, width)


@pytest.mark.parametrize("text, split", [
    ("nNe( f'''{\na9}/'''\n)", "nNe(\n  f'''{a9}/'''\n)"),
    ("call(f\"\"\"/{a9\n}abc \"\"\").attr", "call(\n  f\"\"\"/{a9}abc \"\"\"\n).attr"),
    ("f(f'''{\n  aaaa + bbbb\n} and {x!r}''')", "f(\n  f'''{aaaa + bbbb} and {x!r}'''\n)"),
])
def test_an_f_string_whose_breaks_lie_in_flat_fields_is_a_one_line_argument(text, split):
    # The fields are laid out flat, so the string spans no line: the call
    # breaks as for any one-line argument, in one pass.
    assert probe.format_expression(text, 6, "\n") == ("ok", split)
    for width in range(101):
        _formats_to_itself(text, width)
    # A break in the string's own text still lets the call hug it.
    assert probe.format_expression("f(f'''{a}\n{\nb}''')", 6, "\n") == ("ok", "f(f'''{a}\n{b}''')")


def test_standard_library_expressions_format_to_themselves():
    # Each mined expression at two widths in turn; its result, formatted
    # again at the same width, is unchanged.
    mined = corpus.mined(files=corpus.stdlib_files())
    if len(mined) < 2000:
        pytest.skip("the interpreter ships too few standard-library sources to mine expressions from")
    for i, text in enumerate(mined):
        for width in (i % 101, (i + 50) % 101):
            status, out = probe.format_expression(text, width, "\n")
            if status == "ok":
                assert probe.format_expression(out, width, "\n") == ("ok", out), (text, width, out)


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
