"""Embedded Python through format_template: interpolations, expression
attributes, `n-for` clauses and `n-fill` data patterns laid out by the
built-in Python formatter; what is left as written; the formatter's
identity."""
import difflib
import re
import sys

import pytest

from nuvio_core._native import template_formatter as tf
from nuvio_core._native import template_parser as tp

import _python_format_corpus as corpus
import _python_format_golden as golden

try:
    import _pyfmt_probe as probe
except ImportError:  # pragma: no cover - built with the tests
    probe = None

fmt = tf.format_template

LONG = "aaaaaaaaaaaaaaa + bbbbbbbbbbbbbbbbbbbbbbbbbbb + cccccccccccccccccccccccc + dddddddddddddddddddddddd"
FILL = '<n-Card><n-fill name="s" data="{}">x</n-fill></n-Card>'


@pytest.mark.parametrize("source, expected", [
    ("{{user.name}}", "{{ user.name }}"),
    ("{{ a+b }}", "{{ a + b }}"),
    # A multi-line source keeps the multi-line form, at column + 2.
    ("<div>\n    {{\nuser.name\n}}\n</div>", "<div>\n    {{\n      user.name\n    }}\n</div>"),
    ("{{ a +\n b }}", "{{\n  a + b\n}}"),
    # The magic trailing comma explodes the call.
    ("{{ foo(a, b,) }}", "{{\n  foo(\n    a,\n    b,\n  )\n}}"),
    # Width 0 (94 characters after the interpolation): Python line width 2.
    ("{{ a+b }}" + "x" * 100, "{{\n  (\n    a\n    + b\n  )\n}}" + "x" * 100),
    ("<p>{{ " + LONG + " }}</p>",
     "<p>{{\n  (\n    aaaaaaaaaaaaaaa\n    + bbbbbbbbbbbbbbbbbbbbbbbbbbb\n    + cccccccccccccccccccccccc\n"
     "    + dddddddddddddddddddddddd\n  )\n}}</p>"),
    ("{{ x  #c\n }}", "{{\n  x  # c\n}}"),
    # CRLF templates get CRLF inside the multi-line form.
    ("<p>\r\n{{ foo(a, b,) }}\r\n</p>", "<p>\r\n{{\r\n  foo(\r\n    a,\r\n    b,\r\n  )\r\n}}\r\n</p>"),
    # Concatenated strings join, unless a short octal escape would take the
    # next part's digit ('\1' '2' is not '\12').
    ("{{ 'a' 'b' }}", "{{ 'ab' }}"),
    ("{{ 'a\\1''2' }}", "{{ 'a\\1' '2' }}"),
    ("<p n-x=\"b'\\0' b'0x'\">x</p>", "<p n-x=\"b'\\0' b'0x'\">x</p>"),
    # A line break inside a format spec makes the string span lines, in a
    # template of any newline.
    ("<p>\n{{ a+f'{0/r:x\\\n; }' }}\n</p>", "<p>\n{{\n  (\n    a\n    + f'{0 / r:x\\\n; }'\n  )\n}}\n</p>"),
    ("<p>\r{{ a+f'{0/r:x\\\r; }' }}\r</p>", "<p>\r{{\r  (\r    a\r    + f'{0 / r:x\\\r; }'\r  )\r}}\r</p>"),
    ("<p>\r\n{{ f'{x:\\\n {w}}z' }}\r\n</p>", "<p>\r\n{{\r\n  f'{x:\\\r\n {w}}z'\r\n}}\r\n</p>"),
])
def test_interpolations(source, expected):
    out = fmt(source)
    assert out == expected
    assert fmt(out) == out


@pytest.mark.parametrize("source, expected", [
    ('<div n-for="x  in items">{{ x }}</div>', '<div n-for="x in items">{{ x }}</div>'),
    ('<n-for each="x  in items">{{ x }}</n-for>', '<n-for each="x in items">{{ x }}</n-for>'),
    # A tuple target keeps the parentheses it is written with.
    ('<div n-for="(a,b)  in  pairs">x</div>', '<div n-for="(a, b) in pairs">x</div>'),
    ('<div n-for="a,b  in  pairs">x</div>', '<div n-for="a, b in pairs">x</div>'),
    ('<div n-for="a  in b  # note\n">x</div>', '<div n-for="a in b  # note">x</div>'),
    ('<p n-x="a+b">x</p>', '<p n-x="a + b">x</p>'),
    ("<p n-x=\"x['k']+1\">x</p>", "<p n-x=\"x['k'] + 1\">x</p>"),
    ('<p #n-key="item . id">x</p>', '<p #n-key="item.id">x</p>'),
    (FILL.format("{ a,b as c , **rest }"), FILL.format("{a, b as c, **rest}")),
    (FILL.format("{ **rest }"), FILL.format("{**rest}")),
    (FILL.format("{ a as a }"), FILL.format("{a}")),
])
def test_attributes(source, expected):
    out = fmt(source)
    assert out == expected
    assert fmt(out) == out


# Normalisations of the reference style, wherever Python is formatted: an
# exponent loses its plus sign, a string its `u` prefix, and a tuple target
# of a comprehension keeps the parentheses it is written with (only extra
# grouping parentheses go).
@pytest.mark.parametrize("source, expected", [
    ("{{ 1E+3 }}", "{{ 1e3 }}"),
    ("{{x*1e+10J - 2.5E-3}}", "{{ x * 1e10j - 2.5e-3 }}"),
    ("{{ u'a' }}", "{{ 'a' }}"),
    ('{{ U"a" "b" }}', '{{ "ab" }}'),
    ("{{ [a for (a,b) in xs] }}", "{{ [a for (a, b) in xs] }}"),
    ("{{ {k: v for ((k, v)) in d} }}", "{{ {k: v for (k, v) in d} }}"),
    ("{{ [a for a,b in xs] }}", "{{ [a for a, b in xs] }}"),
    ('<p n-x="1E+3">x</p>', '<p n-x="1e3">x</p>'),
    ('<p n-x="u\'a\'">x</p>', '<p n-x="\'a\'">x</p>'),
    ('<p #n-key="u\'k\'">x</p>', '<p #n-key="\'k\'">x</p>'),
    ('<p n-x="[a for (a,b) in xs]">x</p>', '<p n-x="[a for (a, b) in xs]">x</p>'),
    ('<li n-for="x in range(1E+3)">x</li>', '<li n-for="x in range(1e3)">x</li>'),
    ('<li n-for="((a, b)) in xs">x</li>', '<li n-for="(a, b) in xs">x</li>'),
    ("<n-for each=\"(i,(a, b)) in enumerate(u'ab')\">x</n-for>",
     "<n-for each=\"(i, (a, b)) in enumerate('ab')\">x</n-for>"),
    ('<li n-for="(%s, %s) in xs">x</li>' % ("a" * 39, "b" * 49),
     '<li\n  n-for="(\n      %s,\n      %s,\n    ) in xs"\n>x</li>' % ("a" * 39, "b" * 49)),
])
def test_reference_normalisations(source, expected):
    out = fmt(source)
    assert out == expected
    assert fmt(out) == out


def test_data_pattern_breaks_past_its_width():
    # The tag is laid out at its line's indentation, 0: 100 - (0 + 5 +
    # len("data")) = 91 characters.
    fields = ", ".join(f"field_number_{i}" for i in range(8))
    assert len("{" + fields + "}") > 91
    out = fmt('<n-Card><n-fill name="s" data="{ ' + fields + ' }">x</n-fill></n-Card>')
    # One entry per line at that indentation + 4, the brace at + 2.
    lines = [" " * 4 + f"field_number_{i}," for i in range(8)]
    assert 'data="{\n' + "\n".join(lines) + "\n" + " " * 2 + '}"' in out
    assert fmt(out) == out


def test_multi_line_attribute_continues_at_column_plus_two_with_crlf():
    src = ('<div>\r\n  <p n-x="foo(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb, '
           'ccccccccccccccccccccccc)">x</p>\r\n</div>')
    out = fmt(src)
    assert out == ('<div>\r\n  <p\r\n    n-x="foo(\r\n      aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,\r\n'
                   '      bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb,\r\n      ccccccccccccccccccccccc,\r\n    )"\r\n  >x</p>\r\n</div>')
    assert "\n" not in out.replace("\r\n", "")
    assert fmt(out) == out


SUPPRESSIONS = ["# fmt: skip", "# fmt:skip", "# yapf: disable", "# noqa # fmt: skip", "# fmt: off"]


@pytest.mark.parametrize("comment", SUPPRESSIONS)
def test_suppressed_expressions_and_clauses_stay(comment):
    for src in ["{{ a+b  " + comment + "\n}}", '<n-for each="x  in items  ' + comment + '\n">{{ x }}</n-for>',
                '<p n-x="a+b  ' + comment + '\n">x</p>']:
        out = fmt(src)
        # The Python text is left byte for byte (the tag around it may move).
        python = re.search(r"(\{\{.*\}\}|\"[^\"]*\")", src, re.S).group(1)
        assert python in out, (src, out)


@pytest.mark.parametrize("source", [
    "<p n-x=a+b>x</p>",                                  # unquoted: a + b would need quotes
    '<p n-x="f(\'a\')">x</p>', "<p n-x='f(\"a\")'>x</p>",  # already as formatted
    '{# fmt: off #}<p n-x="a+b">x</p>{# fmt: on #}',      # protected
    '{# fmt: skip #}\n<p n-x="a+b">x</p>',
])
def test_left_as_written(source):
    assert fmt(source) == source


def test_joined_strings_inside_an_attribute_keep_their_quotes():
    # Quotes are kept as written, so a value never gains its own quote
    # character (the quoting check itself has a native table).
    assert fmt("<p n-x='f(\"a\" \"b\")'>x</p>") == "<p n-x='f(\"ab\")'>x</p>"


def test_trailing_comment_formats_at_every_column():
    # The interpolation's width falls from 94 to 0 as it moves right; the
    # comment stays after `b` and the template formats to itself.
    for pad in range(101):
        src = "<p>\n" + " " * pad + "{{ a+b  # note\n}}\n</p>"
        out = fmt(src)
        assert "# note" in out and fmt(out) == out, pad
    assert fmt("<p>\n" + " " * 80 + "{{ a+b  # note\n}}\n</p>") == (
        "<p>\n" + " " * 80 + "{{\n" + " " * 82 + "a\n" + " " * 82 + "+ b  # note\n" + " " * 80 + "}}\n</p>")


def test_comment_shapes_format_in_every_python_place():
    # Every comment shape in an interpolation, an expression attribute and
    # an n-for clause, at columns that together give every width: never a
    # refusal for its comments, always a fixed point.  (Shapes the template
    # language does not allow, such as async comprehensions, are left out:
    # they do not parse.)
    shapes = corpus.commented()
    formatted = 0
    for i, s in enumerate(shapes):
        pad = " " * ((i * 7) % 101)
        q = s.replace('"', "'")
        for src in ["<p>\n" + pad + "{{ " + s + "\n}}\n</p>", "<p>\n" + pad + '<div n-x="' + q + '\n">x</div>\n</p>']:
            try:
                tp.parse_template(src)
            except (SyntaxError, ValueError):
                continue
            out = fmt(src)
            formatted += 1
            assert fmt(out) == out, src
    assert formatted > len(shapes)
    for s in ["item  # c\nin items", "item in  # c\nitems", "\n# c\nitem in items", "item in items  # c\n",
              "(a,  # c\nb) in pairs", "item in f(a,  # c\nb)"]:
        for pad in range(0, 101, 5):
            src = "<ul>\n" + " " * pad + '<li n-for="' + s + '\n">{{ item }}</li>\n</ul>'
            out = fmt(src)
            assert "# c" in out and fmt(out) == out, (src, out)


def _python_comments(out, start, end):
    """The comment texts of the Python text between `start` and the next
    `end` of a formatted template, as CPython's tokenizer reads them."""
    i = out.index(start) + len(start)
    return corpus.comment_texts(out[i:out.index(end, i)])


@pytest.mark.parametrize("ch", corpus.COMMENT_END_WHITE_SPACE + corpus.COMMENT_END_KEPT)
def test_comments_ending_in_white_space_of_any_kind(ch):
    # In an interpolation, an expression attribute and an n-for clause, at
    # columns that give widths from 94 down to 0: every comment printed
    # without the White_Space at its end (other characters stay), and a
    # fixed point.
    for text in corpus.comment_endings(ch):
        expected = [corpus.printed_comment(c) for c in corpus.comment_texts(text)]
        for pad in range(0, 101, 10):
            for src, start, end in [
                    ("<p>\n" + " " * pad + "{{ " + text + "\n}}\n</p>", "{{", "}}"),
                    ("<p>\n" + " " * pad + '<div n-x="' + text + '\n">x</div>\n</p>', 'n-x="', '"'),
                    ("<ul>\n" + " " * pad + '<li n-for="item in ' + text + '\n">{{ item }}</li>\n</ul>',
                     'n-for="', '"')]:
                out = fmt(src)
                assert _python_comments(out, start, end) == expected, (src, out)
                assert fmt(out) == out, (src, out)


FIELD_COMMENT_SHAPES = [s for s in corpus.commented() if re.search(r"f'\{[^}]*#", s)] + [
    "f'{aaaa  # c\n}'", "f(f'{a  # c\n}', b)", "f'{aaaa  # c\n   + bbbb}' 'cc'", "[f'{a  # c\n}', 'b']",
]


@pytest.mark.skipif(sys.version_info < (3, 12), reason="comments inside f-string fields need Python 3.12+")
def test_comments_inside_f_string_fields_format_at_every_column():
    # A part with a comment inside a field is kept as written; its lines
    # that start inside the field start at the expression's own column, so
    # the next pass leaves them where they are.
    assert len(FIELD_COMMENT_SHAPES) >= 8
    for s in FIELD_COMMENT_SHAPES:
        q = s.replace('"', "'")
        for pad in range(101):
            for src in ["<p>\n" + " " * pad + "{{ " + s + "\n}}\n</p>",
                        "<div><p>" + " " * pad + "{{ " + s + " }}</p></div>",
                        "<p>\n" + " " * pad + '<div n-x="' + q + '\n">x</div>\n</p>']:
                out = fmt(src)
                assert "# c" in out and fmt(out) == out, (src, out)


@pytest.mark.skipif(sys.version_info < (3, 12), reason="comments inside f-string fields need Python 3.12+")
@pytest.mark.parametrize("source, expected", [
    # The field's closing line at the expression's column (column + 2).
    (" " * 37 + "{{ f'{aaaa  # c\n}' 'bbbb' }}",
     " " * 37 + "{{\n" + " " * 39 + "(\n" + " " * 41 + "f'{aaaa  # c\n" + " " * 39 + "}'\n"
     + " " * 41 + "'bbbb'\n" + " " * 39 + ")\n" + " " * 37 + "}}"),
    ("<div><p>{{ f'{aaaa  # c\n}' 'bbbb' }}</p></div>",
     "<div>\n  <p>{{\n    (\n      f'{aaaa  # c\n    }'\n      'bbbb'\n    )\n  }}</p>\n</div>"),
    # Whatever indentation the field's lines were read with.
    ("<p>\n  {{ f'{aaaa  # c\n        }' }}\n</p>", "<p>\n  {{\n    f'{aaaa  # c\n    }'\n  }}\n</p>"),
])
def test_comments_inside_f_string_fields_layout(source, expected):
    out = fmt(source)
    assert out == expected
    assert fmt(out) == out


def test_python_expression_provider():
    ident = tf.python_expression_provider()
    assert re.fullmatch(r"[^@]+@\d+\.\d+\.\d+\+[0-9a-f]{10}", ident)
    assert ident.startswith("nuvio-python-format@1.1.4+")
    assert tf.python_expression_provider() == ident
    assert tf.python_expression_provider.__doc__ == (
        "Return the pinned identity of the built-in Python expression formatter.")
    assert tf.python_expression_provider.__text_signature__ == "()"
    with pytest.raises(TypeError):
        tf.python_expression_provider(1)


# The digests of the printed wrapper modules of the golden corpus
# (_python_format_golden) at every width, by formatter version.  When the
# output changes, the version in the identity must rise with it.
GOLDEN_DIGESTS = {
    "1.0.0": "fb02d14a6bbed233df8ac45359d4ddb799f81a86d1f6a628e503164e61077641",
    # Comments keep the tokens beside them at every width; a yield of a
    # one-element tuple is not exploded.
    "1.1.0": "d9b9b0bbb9b137010b4f45ebd6d542b293663992aac4add547543a3bc0037ec6",
    # The fields of t-strings and the f-string fields written with `=` stay
    # as written (the corpus gains multi-line strings and such fields).
    "1.1.1": "8d76b9174cb6a365c736019b69b53bc1cf78839225cdaaa3cee9a0ee44fab8f0",
    # A concatenation is not joined where a part's short octal escape would
    # take the next part's digit (the corpus gains such concatenations).
    "1.1.2": "4aba530a352a65e1b249960c1e2792bb58cfead3a84df1b08570b39bcaa66590",
    # A named expression's target and `:=` stay on the line of the value's
    # first operand while it has room for them (the corpus gains named
    # expressions).
    "1.1.3": "9ada214de2bb0059c6a707e42b5d70af36a23fab731e48fb05735cc847572799",
    # A lambda whose body a closing comment follows gets its body in
    # parentheses when the line does not fit, the comment kept beside the
    # tokens it was written beside (the corpus gains such lambdas).
    "1.1.4": "7a9b4f220bd44ffa9be419e9229e80bcf9aec4446c5af2354f5a9f28e8c8db2e",
}

REGENERATE = ("if the change is meant, raise the version in src/python_syntax/pyfmt_identity.cpp, rebuild, "
              "run `python3 tools/gen_python_format_golden.py` and add the digest it prints to GOLDEN_DIGESTS")


def formatter_version():
    return tf.python_expression_provider().split("@")[1].split("+")[0]


@pytest.fixture(scope="module")
def golden_outcomes():
    if probe is None:
        pytest.skip("the formatter probe extension is not built")
    return golden.outcomes(probe)


def test_golden_corpus_digest(golden_outcomes):
    version = formatter_version()
    assert version in GOLDEN_DIGESTS, f"no golden digest for version {version}"
    assert golden.digest(golden_outcomes) == GOLDEN_DIGESTS[version], (
        "the formatter's output on the golden corpus changed: raise the version")


def test_golden_file_is_the_corpus_of_its_version():
    # The committed outputs are those whose digest the version records, of
    # every case of the corpus.
    version, expected = golden.read(golden.GOLDEN_FILE)
    assert version == formatter_version(), (
        f"{golden.GOLDEN_FILE.name} holds the outputs of version {version}, the formatter is "
        f"{formatter_version()}: {REGENERATE}")
    cases = golden.cases()
    missing = [key for key in cases if key not in expected]
    assert not missing, f"cases not in {golden.GOLDEN_FILE.name}: {missing[:5]}: {REGENERATE}"
    known = set(cases)
    stale = [key for key in expected if key not in known]
    assert not stale, f"{golden.GOLDEN_FILE.name} holds cases the corpus no longer has: {stale[:5]}"
    incomplete = [key for key, per_width in expected.items() if None in per_width]
    assert not incomplete, f"cases without an output at every width: {incomplete[:5]}"
    assert golden.digest(expected) == GOLDEN_DIGESTS[version], (
        f"{golden.GOLDEN_FILE.name} is not what version {version} printed: {REGENERATE}")


def test_golden_corpus_case_by_case(golden_outcomes):
    _, expected = golden.read(golden.GOLDEN_FILE)
    differing = []
    for key, per_width in golden_outcomes.items():
        for width, got, want in zip(golden.WIDTHS, per_width, expected.get(key, [None] * len(golden.WIDTHS))):
            if want is not None and tuple(got) != tuple(want):
                differing.append((key, width, want, tuple(got)))
    if not differing:
        return
    report = []
    for (group, case), width, (want_status, want), (got_status, got) in differing[:5]:
        report.append(f"{group} {case!r} at width {width}:")
        if want_status != got_status:
            report.append(f"  expected {want_status}: {want!r}\n  got {got_status}: {got!r}")
        else:
            report.extend("  " + line.rstrip("\n") for line in difflib.unified_diff(
                want.splitlines(keepends=True), got.splitlines(keepends=True), "expected", "got", n=1))
    pairs = len(golden_outcomes) * len(golden.WIDTHS)
    pytest.fail(f"{len(differing)} of {pairs} (case, width) outputs differ from {golden.GOLDEN_FILE.name}"
                f"{' (the first 5)' if len(differing) > 5 else ''}:\n" + "\n".join(report) + f"\n{REGENERATE}",
                pytrace=False)
