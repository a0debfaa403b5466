"""Differential test of the built-in Python formatter against the pinned
reference formatter (ruff 0.17.4, requirements-dev.txt) with the template
formatter's settings: line length = width + 2, indent width 2, quotes
preserved, magic trailing commas respected, target Python 3.10, LF.

The corpus: the expressions mined from the standard library's modules (at
most 60 from each, several thousand), from every n-th test file of the
interpreter, generated nestings, comments in bracket positions and magic
trailing commas.  Every wrapper module is formatted by both at the widths of
corpus.WIDTHS, and the standard-library expressions once more with the
widths 0 to 94 taken in turn (the template walk gives an interpolation at
column c with s characters after it the width 94 - c - s, an attribute
value a like one).  The printed texts must be byte-equal in at least 99.5%
of the cases outside the listed deviations, and every remaining difference
must belong to one of the known causes below.  Inputs the reference refuses
leave the comparison.

The reference formats statements on their own, so it runs once per width
over files that each hold many wrapper modules, a marker comment before
each; a file it refuses is formatted again with one module per file.

NUVIO_PYFMT_STRIDE (default 6) takes every n-th test file of the
interpreter for the mined part; 1 mines all of them.
"""
import ast
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import tokenize
import warnings

import pytest

import _python_format_corpus as corpus

try:
    import _pyfmt_probe as probe
except ImportError:  # pragma: no cover - built with the tests
    probe = None

RUFF_VERSION = "0.17.4"


def ruff_binary():
    exe = shutil.which("ruff")
    if exe is None:
        cand = pathlib.Path(sys.executable).parent / "ruff"
        exe = str(cand) if cand.exists() else None
    if exe is None:
        return None
    out = subprocess.run([exe, "--version"], capture_output=True, text=True).stdout.split()
    return exe if out[-1:] == [RUFF_VERSION] else None


RUFF = ruff_binary()
pytestmark = [
    pytest.mark.skipif(probe is None, reason="the formatter probe extension is not built"),
    pytest.mark.skipif(RUFF is None, reason=f"ruff=={RUFF_VERSION} (requirements-dev.txt) is not installed"),
]

ALL_WIDTHS = range(95)


def _token_value(t):
    # Both formatters respell literals (`0xff` as `0xFF`, `1E5` as `1e5`,
    # a `u` prefix dropped): numbers and plain strings count by value.
    if t is None:
        return None
    if t.type == tokenize.NUMBER or (t.type == tokenize.STRING and not re.match(r"(?i)[rbu]*[ft]", t.string)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return repr(ast.literal_eval(t.string))
    return t.string


def _comment_neighbours(text):
    """Each comment of `text` with the significant tokens before and after
    it and whether it starts its line."""
    toks = [t for t in tokenize.generate_tokens(io.StringIO(text).readline)
            if t.type not in (tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT,
                              tokenize.ENDMARKER)]
    out = []
    for i, t in enumerate(toks):
        if t.type != tokenize.COMMENT:
            continue
        before = next((b for b in reversed(toks[:i]) if b.type != tokenize.COMMENT), None)
        after = next((a for a in toks[i + 1:] if a.type != tokenize.COMMENT), None)
        out.append((t.string, _token_value(before), _token_value(after),
                    before is None or before.end[0] != t.start[0]))
    return out


def _reference_moves_a_comment(e, ref, ours, width):
    # Only when our text keeps every comment between its tokens: the
    # template formatter's comment proof refuses any other layout.
    if "#" not in e or ref is None or ours is None:
        return False
    keep = _comment_neighbours(corpus.wrap(e))
    return _comment_neighbours(ref) != keep and _comment_neighbours(ours) == keep


def _reference_lays_its_own_lambda_chain_out_as_we_do(e, ref, ours, width):
    # A chain whose first links break with a trailing comma: read back, the
    # comma is magic and the reference breaks what follows otherwise.
    if ours is None or "lambda" not in e or "(" not in e:
        return False
    (again,) = reference([(ref, width)])
    return again == ours and again != ref


def _default_with_magic_comma_or_lines(e):
    # A lambda's default that holds a magic trailing comma or is written on
    # several lines.
    try:
        tree = ast.parse(f"(\n{e}\n)", mode="eval")
    except SyntaxError:
        return False
    text = f"(\n{e}\n)"
    for node in ast.walk(tree):
        if isinstance(node, ast.Lambda):
            for d in node.args.defaults + [k for k in node.args.kw_defaults if k is not None]:
                seg = ast.get_source_segment(text, d, padded=False) or ""
                if "\n" in seg or re.search(r",\s*[)\]}]", seg):
                    return True
    return False


def _reference_lays_its_own_default_out_as_we_do(e, ref, ours, width):
    if ours is None or not _default_with_magic_comma_or_lines(e):
        return False
    (again,) = reference([(ref, width)])
    return again == ours and again != ref


def _joined_fstrings_with_quotes_or_debug_fields(e):
    return (len(re.findall(r"(?<![\w'\"])[rR]?[fF][rR]?['\"]", e)) >= 2
            and re.search(r"\{[^{}'\"]*(?:['\"]|=\s*\})", e) is not None)


def _octal_escape_before_an_octal_digit_part(e):
    # A part ending in an octal escape of one or two digits (after an even
    # run of backslashes), then a part starting with an octal digit.
    return re.search(r"(?<!\\)(?:\\\\)*\\[0-7]{1,2}(['\"])\s*[bBfFuU]?\1[0-7]", e) is not None


def _parenthesised_sole_multi_line_string(e):
    return re.search(r"\(\s*\((?:\(|\s)*[rRbBfF]*('''|\"\"\")(?:(?!\1).)*\n", e, re.S) is not None


# Differences that remain, by cause.  Each entry: a predicate over the
# expression text, the reference's printed text and ours, and why the
# output differs.
KNOWN_CAUSES = {
    "comment inside a conditional expression's branch": (
        lambda e, ref, ours, width: "#" in e and " else " in e,
        "the reference moves a comment after `else (` in front of `else`; we keep it in place",
    ),
    "comment the reference moves to other tokens": (
        _reference_moves_a_comment,
        "the reference puts a trailing comma between a last element and its comment, moves a "
        "comment that follows an operator to the end of the operand before it, or puts a comma "
        "before an own-line comment that came before it; each changes the tokens beside the "
        "comment, which the template formatter's comment proof refuses, so we keep the comment "
        "between the tokens it was written between",
    ),
    "lambda default the reference lays out otherwise when it formats its result again": (
        _reference_lays_its_own_default_out_as_we_do,
        "a lambda's default never breaks: its magic trailing comma goes, and parts written on "
        "several lines join; the reference still expands every group around the lambda for them, "
        "and formatting its result again, where nothing asks for it, it expands only those that a "
        "trailing comma it printed keeps expanded; we lay the lambda out as the second time from "
        "the start, so that the result formats to itself",
    ),
    "lambda chain the reference lays out otherwise when it formats its result again": (
        _reference_lays_its_own_lambda_chain_out_as_we_do,
        "in a lambda's chain whose first link breaks and gets a trailing comma, the reference "
        "measures the links after it as it measures them before any comma; formatting its result "
        "again, the comma is a magic one and the reference measures them flat; we lay the chain "
        "out as the second time from the start, so that the result formats to itself",
    ),
    "decimal integer at the root of a method chain": (
        lambda e, ref, ours, width: re.search(r"(?<![\w.])\d+\s+\.\s*\w+\s*\(", e) is not None,
        "the reference writes `1 .f(a).g(b)` as `(1).f(a).g(b)` without breaking at the dots, and "
        "breaks that text at every dot when it formats it again; we lay it out as the "
        "parenthesised text from the start, so that the result formats to itself",
    ),
    "multi-line string in parentheses of its own as a call's only argument": (
        lambda e, ref, ours, width: _parenthesised_sole_multi_line_string(e),
        "the reference writes `f((` and `))` around such a string when it starts on the line of "
        "its parenthesis, and lays that text out again with the parentheses on lines of their own "
        "when it formats it once more; we write the second layout from the start, so that the "
        "result formats to itself",
    ),
    "implicit concatenation of f-strings with quotes or `=` in a field": (
        lambda e, ref, ours, width: _joined_fstrings_with_quotes_or_debug_fields(e),
        "the reference joins the parts into one f-string when it fits; we keep the parts",
    ),
    "octal escape at the end of a part before an octal digit": (
        lambda e, ref, ours, width: _octal_escape_before_an_octal_digit_part(e),
        "the reference joins `'a\\1' '2'` into `'a\\12'`, one escape of another value; we keep the "
        "parts",
    ),
}

MARK = "# -- nuvio reference case --\n"


def _settings(width):
    return (f"line-length = {width + 2}\nindent-width = 2\ntarget-version = \"py310\"\n"
            "[format]\nquote-style = \"preserve\"\nline-ending = \"lf\"\npreview = false\n")


def _ruff(root):
    """Formats every file under `root`, each with the settings of the
    ruff.toml in its directory; the names of the files it refused."""
    r = subprocess.run([RUFF, "format", "--no-cache", root], capture_output=True, text=True)
    refused = set()
    for line in r.stderr.splitlines():
        for part in line.replace("\\", "/").split():
            name = part.rsplit("/", 1)[-1].split(":", 1)[0]
            if name.endswith(".py"):
                refused.add(name)
    return refused


def reference(cases, per_file=250):
    """Reference output per (text, width) pair (None where the reference
    refuses the text).  One run formats every width: each width has a
    directory with its settings."""
    out = [None] * len(cases)
    files = {}  # name -> (width directory, indexes into cases)
    with tempfile.TemporaryDirectory() as root:
        for width in sorted({w for _, w in cases}):
            d = pathlib.Path(root, f"w{width}")
            d.mkdir()
            (d / "ruff.toml").write_text(_settings(width), encoding="utf-8")
            at = [i for i, (_, w) in enumerate(cases) if w == width]
            for k in range(0, len(at), per_file):
                name = f"b{width}_{k}.py"
                files[name] = (d, at[k:k + per_file])
                (d / name).write_text("".join(MARK + cases[i][0] for i in files[name][1]),
                                      encoding="utf-8", newline="")
        refused = _ruff(root)
        again = {}
        for name, (d, at) in files.items():
            parts = (d / name).read_text(encoding="utf-8").split(MARK)
            if name not in refused and parts[0] == "" and len(parts) == len(at) + 1:
                for i, text in zip(at, parts[1:]):
                    out[i] = text
                continue
            # A refused file: its texts one per file, to find those refused.
            for i in at:
                single = f"c{i}.py"
                again[single] = (d, i)
                (d / single).write_text(cases[i][0], encoding="utf-8", newline="")
        if again:
            refused = _ruff(root)
            for single, (d, i) in again.items():
                if single not in refused:
                    out[i] = (d / single).read_text(encoding="utf-8")
    return out


def compare(cases):
    """Formats (expression, width) pairs with both; the counts, the
    explained differences by cause and the unexplained ones."""
    cases = [(e, w) for e, w in cases if corpus.deviation(e) is None]
    refs = reference([(corpus.wrap(e), w) for e, w in cases])
    compared = equal = 0
    explained, unexplained = {}, []
    for (e, width), ref in zip(cases, refs):
        if ref is None:
            continue
        compared += 1
        status, ours = probe.format_module(corpus.wrap(e), width + 2, "\n")
        if status == "ok" and ours == ref:
            equal += 1
            continue
        for name, (pred, _why) in KNOWN_CAUSES.items():
            if pred(e, ref, ours if status == "ok" else None, width):
                explained.setdefault(name, []).append((e, width))
                break
        else:
            unexplained.append((e, width, ref, ours if status == "ok" else f"<error {ours}>"))
    return len(cases), compared, equal, explained, unexplained


def check(result):
    total, compared, equal, explained, unexplained = result
    assert compared > 0.9 * total
    ratio = equal / compared
    summary = {k: len(v) for k, v in explained.items()}
    print(f"{equal} of {compared} byte-equal ({ratio:.4%}); differences by cause: {summary}")
    detail = "\n".join(f"{e!r} at width {w}\n--- reference\n{r}--- ours\n{o}" for e, w, r, o in unexplained[:5])
    assert not unexplained, f"{len(unexplained)} differences of unknown cause (known: {summary}):\n{detail}"
    assert ratio >= 0.995, f"only {ratio:.4f} equal; by cause: {summary}"


@pytest.fixture(scope="module")
def stdlib_expressions():
    mined = corpus.mined(files=corpus.stdlib_files())
    if len(mined) < 2000:
        pytest.skip("the interpreter ships too few standard-library sources to mine expressions from")
    return mined


@pytest.fixture(scope="module")
def expressions(stdlib_expressions):
    stride = int(os.environ.get("NUVIO_PYFMT_STRIDE", "6"))
    return list(dict.fromkeys(stdlib_expressions + corpus.mined(stride=stride) + corpus.generated()
                              + corpus.COMMENTS + corpus.MAGIC_COMMAS + corpus.MULTI_LINE_STRINGS
                              + corpus.NAMED_EXPRESSIONS + corpus.LAMBDA_CHAINS + corpus.LAMBDA_DEFAULTS
                              + corpus.LAMBDA_CLOSING_COMMENTS + corpus.nesting()))


@pytest.mark.parametrize("width", corpus.WIDTHS)
def test_printed_wrapper_equals_reference(expressions, width):
    check(compare([(e, width) for e in expressions]))


def test_every_width_equals_reference(stdlib_expressions):
    check(compare([(e, ALL_WIDTHS[i % len(ALL_WIDTHS)]) for i, e in enumerate(stdlib_expressions)]))


@pytest.mark.parametrize("expression, width, cause", [
    ("f(a, b  # c\n)", 40, "comment the reference moves to other tokens"),
    ("a +  # c\n b", 40, "comment the reference moves to other tokens"),
    ("f(\n  a\n  # own line\n  , b)", 40, "comment the reference moves to other tokens"),
    ("3333 .nnnn(bbbb).p(aaaa)", 2, "decimal integer at the root of a method chain"),
    ("lambda a, b: d(g(hhhhhhhhhhhh, iiiiiiiiiii))(kw=aaaaaaaaaaaa).other(kw=aaaaaaaaaaaa)", 27,
     "lambda chain the reference lays out otherwise when it formats its result again"),
    ("lambda a=f(x,): g(bbbbbbbbbbbbbbbbbbb, a)", 60,
     "lambda default the reference lays out otherwise when it formats its result again"),
    ("(lambda a=(r'a'\n'b'): c)", 60, "lambda default the reference lays out otherwise when it formats its result again"),
    ("f'a{\"b\"}' f'c'", 40, "implicit concatenation of f-strings with quotes or `=` in a field"),
    ("f'{x=}' f'c'", 40, "implicit concatenation of f-strings with quotes or `=` in a field"),
    ("'a\\1' '2'", 40, "octal escape at the end of a part before an octal digit"),
    ("b'\\0' b'0'", 40, "octal escape at the end of a part before an octal digit"),
    ("'^\\'0x\\0''0'", 40, "octal escape at the end of a part before an octal digit"),
])
def test_known_causes_still_differ(expression, width, cause):
    # When one of these starts to agree, its cause can go.
    (ref,) = reference([(corpus.wrap(expression), width)])
    status, ours = probe.format_module(corpus.wrap(expression), width + 2, "\n")
    assert status == "ok" and ours != ref
    assert KNOWN_CAUSES[cause][0](expression, ref, ours, width)


@pytest.mark.parametrize("expression, expected", [
    # The exponent's plus sign goes, in floats and complex numbers.
    ("1E+3", "1e3"), ("1e+10J", "1e10j"), (".5E+06", "0.5e06"), ("1e-3", "1e-3"),
    # The `u` prefix goes.
    ("u'a'", "'a'"), ('U"a" "b"', '"ab"'),
    # A comprehension's tuple target keeps its own parentheses.
    ("[a for (a, b) in xs]", "[a for (a, b) in xs]"), ("{a for ((a, b)) in xs}", "{a for (a, b) in xs}"),
    ("[a for a, b in xs]", "[a for a, b in xs]"),
])
def test_reference_normalisations(expression, expected):
    (ref,) = reference([(corpus.wrap(expression), 40)])
    assert ref == f"x(({expected}))\n"
    assert probe.format_module(corpus.wrap(expression), 42, "\n") == ("ok", ref)


@pytest.mark.parametrize("expression, width", [
    # Comments beside operators, keywords and brackets, where the reference
    # keeps each between its tokens.
    ("aaaa + bbbb  # c\n- cccc", 40), ("aaaa and bbbb  # c\nor cccc", 40), ("aaaa * bbbb  # c\n+ cccc", 40),
    ("aaaa + bbbb\n# c\n- cccc", 40), ("a and\n# c\nb", 40), ("aaaa +\n# c\nbbbb", 40),
    ("lambda aaaa, bbbb=  # c\n1, *cccc: ffff", 40),
    # A lambda body ending in an attribute of a subscript gets parentheses.
    ("lambda item:item[1].index", 20),
    ("oooo[::  # c\n2]", 0), ("ffff(aaaa  # c\n)", 0), ("[aaaa, bbbb,  # c\n]", 40),
    # Bare tuples at the widths where a second pass used to change them.
    ("'local', locals[name]", 15), ("item, heap[0]", 10), ("id(self), get_ident()", 11),
    ("self.__class__, (list(self),), self.__getstate__()", 16),
    ("(yield aaaa,)", 40), ("(yield aaaa,)", 5), ("f((yield aaaa,))", 40),
])
def test_layouts_follow_the_reference(expression, width):
    (ref,) = reference([(corpus.wrap(expression), width)])
    assert probe.format_module(corpus.wrap(expression), width + 2, "\n") == ("ok", ref)



def test_comments_ending_in_white_space_of_any_kind_print_as_the_reference_prints_them():
    # The White_Space that ends a comment goes, wherever the comment stands,
    # and other characters stay, as in the reference (which measures some
    # of them by another width, so only the comments are compared).
    chars = corpus.COMMENT_END_WHITE_SPACE + corpus.COMMENT_END_KEPT
    cases = [(e, w) for ch in chars for e in corpus.comment_endings(ch) for w in (0, 24, 40)]
    refs = reference([(corpus.wrap(e), w) for e, w in cases])
    differ = []
    for (e, w), ref in zip(cases, refs):
        status, ours = probe.format_module(corpus.wrap(e), w + 2, "\n")
        assert ref is not None and status == "ok", (e, w, ref, ours)
        theirs = corpus.comment_texts(ref[:-1])
        expected = [corpus.printed_comment(c) for c in corpus.comment_texts(e)]
        if corpus.comment_texts(ours[:-1]) != theirs or theirs != expected:
            differ.append((e, w, ref, ours))
    assert not differ, f"{len(differ)} of {len(cases)} differ: {differ[:3]}"

NAMED_EXPRESSION_WIDTHS = range(8, 41)


def test_named_expressions_follow_the_reference():
    # Every shape at every width of the range in which their lines break:
    # no known cause applies to them.
    cases = [(e, w) for e in corpus.NAMED_EXPRESSIONS for w in NAMED_EXPRESSION_WIDTHS]
    refs = reference([(corpus.wrap(e), w) for e, w in cases])
    differ = []
    for (e, w), ref in zip(cases, refs):
        ours = probe.format_module(corpus.wrap(e), w + 2, "\n")
        if ref is None or ours != ("ok", ref):
            differ.append(f"{e!r} at width {w}\n--- reference\n{ref}--- ours\n{ours[1]}")
    assert not differ, f"{len(differ)} of {len(cases)} differ:\n" + "\n".join(differ[:3])


def test_lambda_call_chains_follow_the_reference():
    # Every chain at every width: the first links of a lambda's chain stay
    # on its line while the last brackets break, and no known cause applies.
    # One pass is a fixed point (the trailing comma a broken call gets is
    # read back as a magic one).
    cases = [(e, w) for e in corpus.LAMBDA_CHAINS for w in ALL_WIDTHS]
    refs = reference([(corpus.wrap(e), w) for e, w in cases])
    differ, unsettled = [], []
    for (e, w), ref in zip(cases, refs):
        ours = probe.format_module(corpus.wrap(e), w + 2, "\n")
        if ref is None or ours != ("ok", ref):
            differ.append(f"{e!r} at width {w}\n--- reference\n{ref}--- ours\n{ours[1]}")
        elif probe.format_module(ours[1], w + 2, "\n") != ours:
            unsettled.append((e, w))
    assert not differ, f"{len(differ)} of {len(cases)} differ:\n" + "\n".join(differ[:3])
    assert not unsettled, f"{len(unsettled)} do not format to themselves: {unsettled[:5]}"


def test_lambda_defaults_follow_the_reference():
    # Every shape at every width: the head stays on the line of `lambda`
    # with its defaults unbroken, and the body gets parentheses instead.
    # Where a default's magic comma or lines make the reference expand what
    # it no longer expands when it formats its own result again, ours is
    # that second result.  Every output formats to itself.
    cases = [(e, w) for e in corpus.LAMBDA_DEFAULTS for w in ALL_WIDTHS]
    refs = reference([(corpus.wrap(e), w) for e, w in cases])
    ours = [probe.format_module(corpus.wrap(e), w + 2, "\n") for e, w in cases]
    second = [i for i, (o, r) in enumerate(zip(ours, refs))
              if r is not None and o != ("ok", r) and _default_with_magic_comma_or_lines(cases[i][0])]
    agains = dict(zip(second, reference([(refs[i], cases[i][1]) for i in second])))
    differ, unsettled = [], []
    for i, ((e, w), ref, got) in enumerate(zip(cases, refs, ours)):
        expected = agains.get(i, ref)
        if ref is None or got != ("ok", expected):
            differ.append(f"{e!r} at width {w}\n--- reference\n{expected}--- ours\n{got[1]}")
        elif probe.format_module(got[1], w + 2, "\n") != got:
            unsettled.append((e, w))
    assert not differ, f"{len(differ)} of {len(cases)} differ:\n" + "\n".join(differ[:3])
    assert not unsettled, f"{len(unsettled)} do not format to themselves: {unsettled[:5]}"


def test_deviations_are_kept():
    # Wide characters count one column each.
    status, out = probe.format_module(corpus.wrap("f('\u754c' * 30, bb)"), 40, "\n")
    assert status == "ok" and out == "x((f('\u754c' * 30, bb)))\n"


def _comment_after_the_body(printed):
    """The reference's text with each comment it put after a closing
    parenthesis (and the comma after it) on a line of its own moved back to
    the end of the line before, after the last token it was written after."""
    lines = printed.split("\n")
    for i, line in enumerate(lines):
        m = re.fullmatch(r"( *\),?)(  #.*)", line)
        if m and i > 0 and "#" not in lines[i - 1]:
            lines[i - 1] += m.group(2)
            lines[i] = m.group(1)
    return "\n".join(lines)


def _closing_comment_cases(cases):
    """(case, reference, ours) of each case the reference formats, with the
    reference's output of ours; every output ours must be a fixed point."""
    refs = reference([(corpus.wrap(e), w) for e, w in cases])
    ours = [probe.format_module(corpus.wrap(e), w + 2, "\n") for e, w in cases]
    again = reference([(o[1], w) for o, (e, w) in zip(ours, cases)])
    return [(c, r, o, a) for c, r, o, a in zip(cases, refs, ours, again) if r is not None]


# A lambda whose body a comment follows, before a closing parenthesis, on a
# line that does not fit.  The reference puts the body in parentheses and
# the comment after the closing one.  Where that keeps the comment between
# closing parentheses (a body ending in one, alone in its brackets), ours
# is the reference's ("reference").  Elsewhere the comment would get other
# neighbours, which the template formatter's comment proof refuses: ours
# has the reference's lines with the comment after the body's last token,
# inside the parentheses ("moved"), or, where the comment's width on that
# line breaks the body further, the layout the reference gives that text
# ("kept").  The reference formats every one of ours to itself.
@pytest.mark.parametrize("expression, width, kind", [
    ('f(key=lambda p0=b if c else d, *, k1="x(y", p2={"k": [1, (2, 3)]}: lambda y: y  # c\n)', 84, "moved"),
    ('f(key=lambda p0=b if c else d, *, k1="x(y", p2={"k": [1, (2, 3)]}: lambda y: y  # c\n)', 40, "moved"),
    ('f(key=lambda p0=b if c else d, *, k1="x(y", p2={"k": [1, (2, 3)]}: lambda y: y  # c\n)', 10, "kept"),
    ("f(key=lambda aaaa, bbbb=[1, 2], *cc: y  # c\n)", 38, "moved"),
    ("f(lambda: aaaa + bbbb  # c\n)", 10, "moved"), ("f(lambda: aaaa + bbbb  # c\n)", 0, "moved"),
    ("f(lambda a=f(x): d[kkkk]  # c\n)", 20, "moved"), ("f(lambda a=f(x): d[kkkk]  # c\n)", 15, "kept"),
    ("f(key=lambda aaaa, bbbb=[1, 2]: 'ssssssssssssssss'  # c\n)", 40, "moved"),
    ("sorted(items, key=lambda *, p0, p1=[1, 2], p2: aaaa + bbbb  # c\n)", 43, "moved"),
    ("obj.method(arg, cb=lambda p0, p1=f(x,), p2=f(x): aaaa or bbbb  # c\n)", 31, "moved"),
    ("(aaaa, lambda bbbb=[1, 2]: cccc if dddd else eeee  # c\n)", 30, "kept"),
    ("f(key=lambda: lambda y, z=(1, 2): lambda: y + z  # c\n)", 20, "kept"),
    ("f(g(lambda aaaa=f(x,): g(y)  # c\n))", 10, "reference"), ("f(lambda: f(a)(bbbb)  # c\n)", 5, "reference"),
    ("f(lambda: obj.method(arg).other(arg2)  # c\n)", 20, "reference"),
    ("f(key=lambda: g(aaaa, bbbb)  # c\n)", 14, "reference"),
])
def test_lambda_body_with_a_closing_comment_breaks_as_the_reference_breaks_it(expression, width, kind):
    ((case, ref, ours, again),) = _closing_comment_cases([(expression, width)])
    assert ours[0] == "ok" and again == ours[1]
    if kind == "reference":
        assert ours[1] == ref
        return
    assert ours[1] != ref and _reference_moves_a_comment(expression, ref, ours[1], width)
    if kind == "moved":
        assert ours[1] == _comment_after_the_body(ref)
    else:
        assert ours[1] != _comment_after_the_body(ref)


def test_lambda_bodies_with_closing_comments_follow_the_reference():
    # Generated lambdas with bracketed, commented and magic-comma defaults
    # whose body a comment follows, in the places a lambda stands, at widths
    # spread over 0 to 94: ours equals the reference; or the reference moves
    # the comment to other tokens while ours keeps them, and formats ours to
    # itself (or moves the comment of ours the same way: a trailing comma
    # before it); or another known cause explains the difference.  Every
    # output formats to itself, as a wrapper module and as a template
    # expression.
    texts = corpus.LAMBDA_CLOSING_COMMENTS + corpus.lambda_closing_comments()
    cases = [(e, w) for i, e in enumerate(texts) for w in ALL_WIDTHS[i % 7::7]]
    moves = KNOWN_CAUSES["comment the reference moves to other tokens"][0]
    differ, unsettled, explained = [], [], {}
    for (e, w), ref, ours, again in _closing_comment_cases(cases):
        if ours == ("ok", ref):
            pass
        elif moves(e, ref, ours[1], w):
            if again != ours[1] and not moves(e, again, ours[1], w):
                differ.append(f"{e!r} at width {w}\n--- reference\n{ref}--- ours\n{ours[1]}--- reference of ours\n{again}")
        else:
            cause = next((name for name, (pred, _) in KNOWN_CAUSES.items() if pred(e, ref, ours[1], w)), None)
            if cause is None:
                differ.append(f"{e!r} at width {w}\n--- reference\n{ref}--- ours\n{ours[1]}")
            explained[cause] = explained.get(cause, 0) + 1
        if probe.format_module(ours[1], w + 2, "\n") != ours:
            unsettled.append((e, w))
        else:
            status, text = probe.format_expression(e, w, "\n")
            if status != "ok" or probe.format_expression(text, w, "\n") != (status, text):
                unsettled.append((e, w, text))
    print(f"{len(cases)} cases; other known causes: {explained}")
    assert not differ, f"{len(differ)} of {len(cases)} differ:\n" + "\n".join(differ[:3])
    assert not unsettled, f"{len(unsettled)} do not format to themselves: {unsettled[:5]}"


@pytest.mark.parametrize("depth, parenthesised", [(10, True), (150, True), (180, True), (195, False), (199, False)])
def test_commented_lambda_chains_near_the_bracket_limit_still_format(depth, parenthesised):
    # Each lambda of a chain whose innermost body a comment follows gets
    # parentheses of its own; near the parser's 200 brackets that text would
    # no longer read, so a chain that deep keeps its body on the line, as it
    # did before the chain took parentheses, and formats to itself.
    from nuvio_core._native import template_formatter as tf
    source = "<p>\n" + " " * 60 + "{{ f(key=" + "lambda y: " * depth + "y  # c\n) }}\n</p>\n"
    out = tf.format_template(source)
    assert tf.format_template(out) == out
    assert ("lambda y: (\n" in out) == parenthesised
    assert out.count("# c") == 1


def _expression_of(printed):
    """The expression the template formatter takes out of a printed wrapper
    module: the text between `x(` and `)`, dedented and trimmed, without one
    enclosing pair of parentheses when the rest is an expression.  (For
    texts without strings that span lines.)"""
    text = textwrap.dedent(printed[2:-2].strip("\n")).strip()
    if text.startswith("(") and text.endswith(")"):
        inner = textwrap.dedent(text[1:-1].strip("\n")).strip()
        try:
            ast.parse(inner, mode="eval")
            return inner
        except SyntaxError:
            pass
    return text


def test_bare_tuple_interpolation_keeps_the_reference_lines():
    # At column 86 the width is 8: the reference breaks the tuple and keeps
    # each item whole, one level in; read again, the parentheses are the
    # tuple's own and the text stays as it is.
    from nuvio_core._native import template_formatter as tf
    (ref,) = reference([(corpus.wrap("f(x), g(y)"), 8)])
    assert _expression_of(ref) == "(\n  f(x),\n  g(y),\n)"
    source = "<p>\n" + " " * 86 + "{{ f(x), g(y) }}\n</p>"
    out = tf.format_template(source)
    lines = ["{{", "  (", "    f(x),", "    g(y),", "  )", "}}"]
    assert out == "<p>\n" + "\n".join(" " * 86 + line for line in lines) + "\n</p>"
    assert tf.format_template(out) == out


def test_bare_tuples_follow_the_reference_at_every_width():
    # Bare tuples and generators of calls, subscripts, attributes, operators
    # and displays at every width: the expression the template formatter
    # makes of each is the one it takes out of the reference's printed
    # wrapper, and formats to itself, read as it came back or as a template
    # puts it (its lines moved right).  (A starred item leaves the equality
    # out: the reference keeps such a tuple on one line in parentheses where
    # the rest of its line does not fit, which is another layout.)
    texts = [t for t in corpus.BARE_TUPLES + corpus.bare_tuples() if "yield" not in t]
    cases = [(e, w) for e in texts for w in ALL_WIDTHS]
    refs = reference([(corpus.wrap(e), w) for e, w in cases])
    differ, unsettled = [], []
    for (e, w), ref in zip(cases, refs):
        if ref is None:
            continue
        status, out = probe.format_expression(e, w, "\n")
        if "*" not in e and (status, out) != ("ok", _expression_of(ref)):
            differ.append(f"{e!r} at width {w}\n--- reference\n{_expression_of(ref)}\n--- ours\n{out}")
        moved = out.replace("\n", "\n" + " " * 12)
        if status != "ok" or probe.format_expression(out, w, "\n") != (status, out) or \
                probe.format_expression(moved, w, "\n") != (status, out):
            unsettled.append((e, w, out))
    assert not differ, f"{len(differ)} of {len(cases)} differ:\n" + "\n".join(differ[:3])
    assert not unsettled, f"{len(unsettled)} do not format to themselves: {unsettled[:5]}"
