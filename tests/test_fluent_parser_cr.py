"""Carriage returns that are not part of a CRLF: a pattern's trailing spaces,
line feeds and carriage returns are trimmed however many of its last texts
they span, a lone CR inside a line is text, and a line that starts with a
lone CR is not indented and so ends the pattern.  The table states the
shapes; fluent.syntax (trees, Junk) and fluent.runtime (resolution) are the
oracles for the table and for patterns generated over a small alphabet."""
import json
import random

import pytest

import _fluent_util as u

pytestmark = pytest.mark.skipif(u.probe is None, reason="the test probe extension is not built")


def entries(tree):
    """(id, merged value text with "{}" for a placeable, or None) per
    message and term, ("Junk", content) per Junk."""
    out = []
    for e in u.normalise(tree):
        if e["type"] == "Junk":
            out.append(("Junk", e["content"]))
        elif e["type"] in ("Message", "Term"):
            v = e["value"]
            text = None if v is None else "".join(
                x["value"] if x["type"] == "TextElement" else "{}" for x in v["elements"])
            out.append((e["id"]["name"], text))
    return out


# source, entries (see `entries`), the resolved value of "a" or "m" ($x = "X")
CR_SHAPES = [
    # Trailing blanks go across the pattern's last texts: the line that is a
    # lone CR after its indent leaves nothing, and so do the line ends
    # before it.
    ("m =\n \t\r\r\n \r\r\n", [("m", "\t")], "\t"),
    ("a = x\n    \r", [("a", "x")], "x"),
    ("a = x\n    \r\n", [("a", "x")], "x"),
    ("a =\n    x\n  \r", [("a", "  x")], "  x"),
    ("a = x\r\r\n\n   \r\r\nz = 1", [("a", "x"), ("z", "1")], "x"),
    ("a = x \r\n  \r \nz = 1\n", [("a", "x"), ("z", "1")], "x"),
    ("a = x\r", [("a", "x")], "x"),
    ("a = { $x ->\n *[o] y\n    \r\n}\n", [("a", "{}")], "y"),
    # A value (or variant) whose every text trims away is an empty pattern.
    ("a = \r\r\n", [("a", "")], ""),
    ("a = \r\r\n    .b = c\n", [("a", "")], ""),
    ("a = { $x ->\n *[o] \r\r\n}\n", [("a", "{}")], ""),
    # A lone CR inside a line, or after an indent, is text.
    ("a = x\ry", [("a", "x\ry")], "x\ry"),
    ("a = x\n \r y", [("a", "x\n\r y")], "x\n\r y"),
    # A line of blanks ending in CRLF is a blank line.
    ("a = x\n \r\n y", [("a", "x\n\ny")], "x\n\ny"),
    ("a = x\n\r\nb = y\n", [("a", "x"), ("b", "y")], "x"),
    ("a = x\r\n\r\n", [("a", "x")], "x"),
    # A line that starts with a lone CR ends the pattern and is Junk (LF CR
    # line ends no longer run every message into the first one).
    ("a = x\n\rb = y\n", [("a", "x"), ("Junk", "\rb = y\n")], None),
    ("a = x\n\rb = y\n\rc = z\n\r", [("a", "x"), ("Junk", "\rb = y\n\rc = z\n\r")], None),
    ("a = x\n\r", [("a", "x"), ("Junk", "\r")], None),
    ("a = x\r\n\r\n\r", [("a", "x"), ("Junk", "\r")], None),
    ("a = \r\r\n\r\r\n", [("a", ""), ("Junk", "\r\r\n")], None),
    ("a =\n \r\n\r\r\nz = 1", [("Junk", "a =\n \r\n\r\r\n"), ("z", "1")], None),
]


def resolved(source, mid):
    text, errors, _, _ = u.probe.format(source, mid, None, {"x": "X"}, False)
    assert not errors, source
    return text


@pytest.mark.parametrize("source,want,text", CR_SHAPES)
def test_carriage_return_shapes(source, want, text):
    tree = u.parse(source)
    assert entries(tree) == want
    assert bool(tree["errors"]) == any(k == "Junk" for k, _ in want)
    data = source.encode()
    for t, start, end in u.walk_texts(tree["body"]):
        assert t and data[start:end].decode() == t
    if text is not None:
        assert resolved(source, want[0][0]) == text


@pytest.mark.parametrize("source,want,text", CR_SHAPES)
def test_carriage_return_shapes_agree_with_fluent_syntax_and_runtime(source, want, text):
    pytest.importorskip("fluent.runtime")
    from fluent.runtime import FluentBundle, FluentResource
    from fluent.syntax import FluentParser
    assert entries(FluentParser(with_spans=False).parse(source).to_json()) == want
    if text is not None:
        b = FluentBundle(["en-US"], use_isolating=False)
        b.add_resource(FluentResource(source))
        assert b.format_pattern(b.get_message(want[0][0]).value, {"x": "X"}) == (text, [])


ALPHABET = ["a", " ", " ", "  ", "\t", "\r", "\r", "\n", "\n", "\r\n", "{ $x }", ".", "[", "*", "}",
            "b = c", "\u3000"]


def gen_cr(rng):
    """A message whose value is drawn from the alphabet, after an inline or
    block start or inside a variant, with or without a following entry."""
    head = rng.choice(["a =", "a = ", "a = x", "a =\n ", "a = { $x ->\n *[o] ", "-a =\n  "])
    body = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 10)))
    if "->" in head:
        body += rng.choice(["\n }", "}", "\n}\n"])
    tail = rng.choice(["", "\n", "\nz = 1\n", "\r\nz = 1", "\n    .t = v\n"])
    return head + body + tail


def test_generated_carriage_return_patterns_agree_with_fluent_syntax_and_runtime():
    pytest.importorskip("fluent.runtime")
    from fluent.runtime import FluentBundle, FluentResource
    from fluent.syntax import FluentParser
    rng = random.Random(37)
    compared = resolved_count = 0
    for _ in range(6000):
        source = gen_cr(rng)
        ours = u.parse(source)
        ref = FluentParser(with_spans=False).parse(source).to_json()
        ref_junk = any(e["type"] == "Junk" for e in ref["body"])
        assert bool(ours["errors"]) == ref_junk, source
        if ref_junk:
            # Where Junk ends after a failed entry is not compared (the two
            # recover differently, and any Junk fails a catalog).
            continue
        assert u.normalise(ours) == u.normalise(ref), source
        compared += 1
        if not source.startswith("a "):
            continue
        b = FluentBundle(["en-US"], use_isolating=False)
        b.add_resource(FluentResource(source))
        m = b.get_message("a")
        if m.value is None:
            continue
        want, want_errors = b.format_pattern(m.value, {"x": "X"})
        text, errors, _, _ = u.probe.format(source, "a", None, {"x": "X"}, False)
        assert (text, errors) == (want, want_errors), source
        resolved_count += 1
    assert compared > 1000 and resolved_count > 1000, (compared, resolved_count)


def test_compiled_catalog_resolves_the_trimmed_value():
    from _catalog_compile_util import catalog, compile_doc, request
    source = "m =\n \t\r\r\n \r\r\nn = x\n    \r\n"
    cat, doc = compile_doc(request([catalog("a.ftl", source)]))
    assert cat.format("en", "m") == "\t"
    assert cat.format("en", "n") == "x"
    assert json.loads(cat.resolve_json("en", "m"))["text"] == "\t"


def first_error(source):
    """(kind, start, message) of our first syntax error, or None."""
    errors = u.parse(source)["errors"]
    return None if not errors else (errors[0][0], errors[0][1], errors[0][5])


def fluent_syntax_error_at(source):
    """The byte offset of fluent.syntax's first Junk annotation, or None."""
    from fluent.syntax import FluentParser
    for e in FluentParser().parse(source).body:
        if type(e).__name__ == "Junk" and e.annotations:
            return len(source[:e.annotations[0].span.start].encode())
    return None


def line_end_cuts(rng, count):
    """Entries of the reference fixtures cut just before one of their line
    ends (where placeables, strings, calls and selects are left open), with
    an entry after them; LF line ends (the fixtures of lone CRs left out)."""
    chunks = []
    for name in u.fixture_names():
        source, _ = u.read_fixture(name)
        chunks += [c for c in source.replace("\r\n", "\n").split("\n\n") if c.strip() and "\r" not in c]
    out = []
    while len(out) < count:
        chunk = rng.choice(chunks)
        ends = [i for i, c in enumerate(chunk) if c == "\n"] + [len(chunk)]
        out.append(chunk[:rng.choice(ends)] + "\nnext = ok\n")
    return out


@pytest.mark.skipif(not u.FIXTURES.is_dir(), reason="../shared/data/fluent-syntax is not present")
def test_crlf_errors_sit_where_lf_errors_sit():
    # A line end is one place, whatever its bytes: with CRLF line ends the
    # first error has the kind and message of the LF text's, at the same
    # place (its CR), and fluent.syntax, wherever it agrees with the LF
    # reading, agrees with the CRLF one.
    pytest.importorskip("fluent.syntax")
    rng = random.Random(67)
    compared = agreed = 0
    for lf in line_end_cuts(rng, 1500):
        crlf = lf.replace("\n", "\r\n")
        ours_lf, ours_crlf = first_error(lf), first_error(crlf)
        if ours_lf is None:
            assert ours_crlf is None, crlf
            continue
        kind, start, message = ours_lf
        moved = start + lf.encode()[:start].count(b"\n")
        if kind == 17:  # an escape cut by the line end shows that line end
            message = message.replace("\n", "\r\n")
        assert ours_crlf == (kind, moved, message), crlf
        compared += 1
        if fluent_syntax_error_at(lf) == start:
            agreed += 1
            assert fluent_syntax_error_at(crlf) == moved, crlf
    assert compared > 500 and agreed > compared // 2, (compared, agreed)
