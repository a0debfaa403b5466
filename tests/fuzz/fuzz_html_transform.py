#!/usr/bin/env python3
"""Fuzz harness for html_transform and client_graph (atheris).

Not part of the test suite.  Run by hand for five minutes with
    tests/fuzz/run.sh fuzz_html_transform.py 300 [libFuzzer flags, e.g. -jobs=4]
which builds the extension with clang, coverage counters and the address
sanitizer in build/fuzz (cmake -DNUVIO_BUILD_FUZZERS=ON) and runs, with
the working corpus in build/fuzz/fuzz_html_transform/corpus:
    NUVIO_BUILD_DIR=build/fuzz ASAN_OPTIONS=detect_leaks=0 \\
    LD_PRELOAD=$(build/fuzz/venv-atheris/bin/python -c 'import atheris, os; print(os.path.join(atheris.path(), "asan_with_fuzzer.so"))') \\
        build/fuzz/venv-atheris/bin/python tests/fuzz/fuzz_html_transform.py CORPUS_DIR -max_total_time=300
Against the plain build (no NUVIO_BUILD_DIR, no preload) it runs too, but
sees no coverage of the native code, so its corpus does not grow.

Checks, for every input: mark_html's pieces join back to the input and
splice nothing else than the root attribute, a p start tag carrying it
before a root-level "</p>" that makes a p, and a br start tag carrying it
in place of a root-level "</br>"; every attribute that mark_html and
transform_html add stands in a start tag, as an attribute of its own, and
nowhere else, as a browser's tokenizer reads the output (html5lib's, its
tree builder choosing the text bodies: tests/_html5lib_oracle.py);
transform_html either returns or raises ValueError with a reader message;
scan_alpine_html returns one flag; the canonical JSON of a value built
from the input round-trips through json.
"""
import hashlib
import json
import os
import pathlib
import re
import sys

import atheris

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / os.environ.get("NUVIO_BUILD_DIR", f"build/{sys.implementation.cache_tag}") / "python"))

sys.path.insert(0, str(ROOT / "tests"))

from nuvio_core import _native  # noqa: E402
import _html5lib_oracle as oracle  # noqa: E402

ht = _native.html_transform
canonical = _native.client_graph.canonical_json_and_revision
PREFIXES = ("syntax error: ", "ill-formed document: ")
PIECES = [
    "<", ">", "/", "</", "/>", "<!", "<!-", "<!--", "-->", "--", "<![CDATA[", "]]>", "<?", "?>",
    "<!DOCTYPE", "<!doctype ", "html", " ", "\t", "\n", "\f", "\r", "=", '"', "'", "&", ";",
    "&amp;", "div", "p", "br", "BR", "img", "script", "STYLE", "template", "textarea", "title",
    "data-ph", "a", "x-on", ":b", "@c", "<div", "</div>", "<template data-ph='1'>", "</template>",
    "<script>", "</script>", "<br>", "</br>", "\ufeff", "\u00e9", "\U0001F600",
]


def _tag_end(html, lt):
    """Past the ">" of the tag whose "<" is at `lt`, read as the tokenizer
    reads a tag (a quoted value may hold ">"), or None when the input
    leaves it open."""
    i, n = lt + 1, len(html)
    while i < n and html[i] not in " \t\n\f\r/>":
        i += 1
    while i < n:
        c = html[i]
        if c == ">":
            return i + 1
        if c == "=":
            i += 1
            while i < n and html[i] in " \t\n\f\r":
                i += 1
            if i < n and html[i] in "\"'":
                close = html.find(html[i], i + 1)
                if close < 0:
                    return None
                i = close + 1
                continue
            while i < n and html[i] not in " \t\n\f\r>":
                i += 1
            continue
        i += 1
    return None


def only_spliced(marked, html, added):
    """Whether `marked` is `html` (which does not contain `added`) with
    `added` spliced into tags, before some end tags named p a start tag of
    that name holding it (the p a browser makes of a "</p>" with no p to
    close, at root level), and in place of some end tags named br a start
    tag of that name holding it (the br a browser makes of it).  An
    attribute goes where a tag's name or last attribute ends: before its
    ">", "/", whitespace or the end of the input, or right after a quoted
    value (another attribute may follow it at once)."""
    i = j = 0
    while i < len(marked):
        if marked.startswith(added, i):
            if j < len(html) and html[j] not in ">/ \t\n\f\r" and html[j - 1:j] not in ("\"", "'"):
                return False
            i += len(added)
            continue
        name = marked[i + 1:i + 2]
        if (name in ("p", "P") and marked.startswith(f"<{name}{added}></{name}", i)
                and html.startswith("</", j)):
            i += 3 + len(added)
            continue
        name = html[j + 2:j + 4]
        if html.startswith("</", j) and name.lower() == "br" and marked.startswith(f"<{name}{added}>", i):
            end = _tag_end(html, j)
            if end is not None and html[j + 4:j + 5] in ("", " ", "\t", "\n", "\f", "\r", "/", ">"):
                i += 4 + len(added)
                j = end
                continue
        if j >= len(html) or marked[i] != html[j]:
            return False
        i += 1
        j += 1
    return j == len(html)


def in_start_tags_alone(text, name):
    """Whether every `name=""` of `text` stands in a start tag as an
    attribute of its own, and the name nowhere else, as a browser's
    tokenizer reads the text."""
    try:
        _, tokens = oracle.read(text)
    except oracle.OracleFailure:
        return True
    in_tags = sum(1 for t in tokens if t[0] == "StartTag" and t[2].get(name) == "")
    elsewhere = any(name in repr(t[1:]) for t in tokens if t[0] != "StartTag")
    # A start tag that the input leaves open at its end is dropped, with
    # what was added to it.
    written = text.count(f' {name}=""')
    last = max((m.start() for m in re.finditer(r"<[A-Za-z]", text)), default=-1)
    if last >= 0 and _tag_end(text, last) is None:
        written -= text[last:].count(f' {name}=""')
    return in_tags == written and not elsewhere


def build_value(fdp, depth=0):
    kind = fdp.ConsumeIntInRange(0, 7 if depth < 6 else 4)
    if kind == 0:
        return None
    if kind == 1:
        return fdp.ConsumeBool()
    if kind == 2:
        return fdp.ConsumeIntInRange(0, 2**53 - 1)
    if kind in (3, 4):
        return fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 12))
    if kind == 5:
        return [build_value(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 4))]
    return {fdp.ConsumeUnicodeNoSurrogates(6): build_value(fdp, depth + 1)
            for _ in range(fdp.ConsumeIntInRange(0, 4))}


def test_one(data):
    fdp = atheris.FuzzedDataProvider(data)
    check = fdp.ConsumeBool()
    # Markup is drawn from pieces (raw bytes would rarely form tags, and
    # the pieces keep mutations near the readers' states), mixed with raw
    # text.
    parts = []
    for _ in range(fdp.ConsumeIntInRange(0, 40)):
        if fdp.ConsumeBool():
            parts.append(PIECES[fdp.ConsumeIntInRange(0, len(PIECES) - 1)])
        else:
            parts.append(fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 4)))
    html = "".join(parts)
    segments, placeholders = ht.mark_html(html, ["zq9"], "data-ph")
    joined = [segments[0]]
    for (_, ph, _), seg in zip(placeholders, segments[1:]):
        joined += [ph, seg]
    fresh = "zq" not in html
    if fresh:
        assert only_spliced("".join(joined), html, ' zq9=""')
        assert in_start_tags_alone("".join(joined), "zq9")
    assert len(segments) == len(placeholders) + 1
    try:
        out, captured = ht.transform_html(html, ["zq8"], ["zq7"], check_end_names=check,
                                          track_added_attributes_for_tags_with_this_attribute="a")
        assert isinstance(out, str) and isinstance(captured, dict)
        if fresh:
            assert in_start_tags_alone(out, "zq8") and in_start_tags_alone(out, "zq7")
    except ValueError as e:
        assert str(e).startswith(PREFIXES), str(e)
    assert len(ht.scan_alpine_html([html, html[:7]])) == 2
    value = build_value(fdp)
    text, revision = canonical(value)
    assert json.loads(text) == value
    assert revision == hashlib.sha256(text.encode()).hexdigest()


if __name__ == "__main__":
    atheris.Setup(sys.argv, test_one)
    atheris.Fuzz()
