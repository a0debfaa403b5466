"""The HTML scanners and transforms against the html5lib tokenizer tests.

Every tokenizer test that starts in the data state is read with the
scanners that mark_html, transform_html and scan_alpine_html share (through
the test probe, with no tree builder switching text bodies, as the tests
assume): tag names, where each tag ends (whether it is closed at all, and
whether it is self-closing), attribute names and value ranges, comments,
DOCTYPEs and the text between them must be the tokens the test expects.
Offsets are turned into the tokens' strings as the tokenizer would: line
breaks normalised, names lower-cased, character references decoded.

The transforms themselves are run on the same inputs: html5lib's tokenizer
(which reads every one of these tests as the corpus expects) must find in
their output the test's tokens with exactly the added attributes, and the
framework scan must report the framework attributes the tokens hold."""
import pytest

import _html5lib_oracle as oracle
from nuvio_core import _native

ht = _native.html_transform

probe = pytest.importorskip("_html_probe", reason="the test probe extension is not built")

if not oracle.corpus_present():  # pragma: no cover
    pytest.skip("../shared/data/html5lib-tests is absent", allow_module_level=True)
if oracle.html5lib is None:  # pragma: no cover
    pytest.skip("html5lib is not installed", allow_module_level=True)

_UPPER = {c: c + 32 for c in range(ord("A"), ord("Z") + 1)}


def _name(text):
    return oracle.normalize_newlines(text).translate(_UPPER).replace("\0", "\ufffd")


def scanned_tokens(text):
    data = text.encode("utf-8")

    def piece(begin, end):
        return data[begin:end].decode("utf-8")

    out = []
    for t in probe.tokens(text):
        kind = t[0]
        if kind == "Character":
            out.append(["Character", oracle.decode(piece(t[1], t[2]))])
        elif kind == "StartTag":
            _, nb, ne, attributes, self_closing, _end, closed = t
            if not closed:
                continue  # a browser drops a tag that the input leaves open
            attrs = {}
            for anb, ane, vb, ve, has_value in attributes:
                attrs.setdefault(_name(piece(anb, ane)),
                                 oracle.decode(piece(vb, ve), True) if has_value else "")
            out.append(["StartTag", _name(piece(nb, ne)), attrs] + ([True] if self_closing else []))
        elif kind == "EndTag":
            if t[4]:
                out.append(["EndTag", _name(piece(t[1], t[2]))])
        elif kind == "Comment":
            out.append(["Comment",
                        oracle.normalize_newlines(piece(t[1], t[2])).replace("\0", "\ufffd")])
        elif kind == "DOCTYPE":
            out.append(["DOCTYPE"])
    return oracle.merge_characters(out)


def expected_tokens(tokens):
    # A DOCTYPE's name and identifiers are not read by the scanners.
    return oracle.merge_characters([["DOCTYPE"] if t[0] == "DOCTYPE" else t for t in tokens])


def as_read(tokens, text):
    """The test's tokens in the form of oracle.read (start tags with their
    self-closing flag, a data body and where a tree builder puts their
    element; end tags with whether it makes a p of them, as it does of a
    "</p>" with no p to close, and where)."""
    try:
        read = oracle.read(text)[1]
    except oracle.OracleFailure:
        read = []
    made = [t[3:5] for t in read if t[0] == "EndTag"]
    tops = [t[5] for t in read if t[0] == "StartTag"]
    ends = sum(t[0] == "EndTag" for t in tokens)
    starts = sum(t[0] == "StartTag" for t in tokens)
    made = made if len(made) == ends else [[False, None]] * ends
    tops = tops if len(tops) == starts else [None] * starts
    out = []
    for t in tokens:
        if t[0] == "StartTag":
            t = ["StartTag", t[1], t[2], len(t) > 3 and t[3], "data", tops.pop(0)]
        elif t[0] == "EndTag":
            t = ["EndTag", t[1], False] + list(made.pop(0))
        out.append(list(t))
    return oracle.merge_characters(out)


def encodable(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


CASES = oracle.tokenizer_tests()
FILES = sorted({c[0].split(":")[0] for c in CASES})
# The inputs in which a tree builder would switch the tokenizer away from
# the data state (text bodies, foreign content) are left to the tree
# construction tests; on the others the transforms must see exactly the
# tokens of the test.
SWITCHING = {"textarea", "title", "style", "xmp", "iframe", "noembed", "noframes", "noscript",
             "script", "plaintext", "svg", "math"}
ROOT, ALL, PH = "zq-root", "zq-all", "zq-ph"
READER_PREFIXES = ("syntax error: ", "ill-formed document: ")


def cases_of(stem):
    return [c for c in CASES if c[0].split(":")[0] == stem and encodable(c[1])]


def test_lone_surrogate_inputs_are_the_only_ones_left_out():
    # No str that the module is given can hold a lone surrogate.
    left_out = [c[0] for c in CASES if not encodable(c[1])]
    assert len(left_out) < 10, left_out


@pytest.mark.parametrize("stem", FILES)
def test_scanners_read_the_tokens_of_the_corpus(stem):
    wrong = [case_id for case_id, text, expected in cases_of(stem)
             if scanned_tokens(text) != expected_tokens(expected)]
    assert wrong == []


def framework(name):
    return name[:1] in (":", "@") or (len(name) >= 2 and name[0] in "xX" and name[1] == "-")


def transforms_see_the_tokens(text, expected):
    tokens = as_read(expected, text)
    segments, placeholders = ht.mark_html(text, [ROOT], PH)
    marked = segments[0] + "".join(ph[1] + seg for ph, seg in zip(placeholders, segments[1:]))
    if not oracle.matches(oracle.tokenize(marked), oracle.with_added(tokens, ROOT, [], True)):
        return "mark_html"
    if text.startswith("\ufeff"):
        # transform_html drops a leading byte order mark, as a browser
        # reading the page's bytes would.
        tokens = oracle.merge_characters(
            [["Character", tokens[0][1][1:]]] + tokens[1:]) if tokens[0][0] == "Character" else tokens
    try:
        out, _ = ht.transform_html(text, [ROOT], [ALL])
    except ValueError as e:
        if not str(e).startswith(READER_PREFIXES):
            return "transform_html"
    else:
        if not oracle.matches(oracle.tokenize(out), oracle.with_added(tokens, ROOT, [ALL], False)):
            return "transform_html"
    seen = any(t[0] == "StartTag" and any(map(framework, t[2])) for t in tokens)
    # A tag left open at the end of the input still counts for the scan.
    last = probe.tokens(text)[-1:]
    open_tag = bool(last) and last[0][0] == "StartTag" and not last[0][6]
    found = ht.scan_alpine_html([text])[0]
    if found != seen and not (found and open_tag):
        return "scan_alpine_html"
    return None


@pytest.mark.parametrize("stem", FILES)
def test_transforms_read_the_tokens_of_the_corpus(stem):
    wrong = []
    for case_id, text, expected in cases_of(stem):
        if any(t[0] == "StartTag" and t[1] in SWITCHING for t in expected):
            continue
        failed = transforms_see_the_tokens(text, expected)
        if failed:
            wrong.append((case_id, failed))
    assert wrong == []
