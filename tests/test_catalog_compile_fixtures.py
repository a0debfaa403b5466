"""Every message of the reference Fluent fixtures that the compiler accepts
on its own compiles to an entry that both parsers read back, and a
message of plain text reads back to the same text (multi-line values,
CRLF and blank-line forms included)."""
import json

import pytest

from _catalog_compile_util import catalog, compile_doc, request
from _fluent_util import FIXTURES
from nuvio_core._native import i18n

fluent_probe = pytest.importorskip("_fluent_probe")
syntax = pytest.importorskip("fluent.syntax")

if not FIXTURES.is_dir():  # pragma: no cover
    pytest.skip("../shared/data/fluent-syntax/fixtures is absent", allow_module_level=True)


def plain_text(pattern):
    if pattern is None or any(el["type"] != "TextElement" for el in pattern["elements"]):
        return None
    return "".join(el["value"][0] for el in pattern["elements"])


def message_sources(src):
    """Each message of `src` with the bytes from its id to the next entry."""
    tree = json.loads(fluent_probe.parse(src))
    b = src.encode()
    starts = []
    for e in tree["body"]:
        if e["type"] in ("Message", "Term"):
            starts.append((e["id"]["name"][1], e))
        elif e["type"] == "Junk":
            starts.append((e["content"][1], e))
    starts.sort(key=lambda s: s[0])
    for i, (start, e) in enumerate(starts):
        if e["type"] != "Message":
            continue
        end = starts[i + 1][0] if i + 1 < len(starts) else len(b)
        yield e, b[start:end].decode()


@pytest.mark.parametrize("path", sorted(FIXTURES.glob("*.ftl")), ids=lambda p: p.name)
def test_fixture_messages_read_back(path):
    compiled = 0
    for entry, text in message_sources(path.read_text(encoding="utf-8")):
        try:
            _, doc = compile_doc(request([catalog("en.ftl", text, mpt="ignore")]))
        except i18n.I18nCompileError:
            continue
        compiled += 1
        artifact = doc["artifacts"]["en"]
        tree = json.loads(fluent_probe.parse(artifact, 62))
        assert all(e["type"] == "Message" for e in tree["body"]), artifact
        assert all(type(e).__name__ == "Message" for e in syntax.FluentParser().parse(artifact).body), artifact
        by_id = {e["id"]["name"][0]: e for e in tree["body"]}
        man = doc["manifest"]["en"]
        name = entry["id"]["name"][0]
        if name in man:
            want = plain_text(entry["value"])
            got = plain_text(by_id[man[name]["internal_id"]]["value"])
            if want is not None:
                assert got == want, (text, artifact)


VARIANT_BLOCKS = """\
# @param {int} $n
a = { $n ->
    [one]
        first
            deeper
   *[other] x
        y
}
b =
    top
        indented
    back
"""


def test_multi_line_variant_values_read_back():
    _, doc = compile_doc(request([catalog("en.ftl", VARIANT_BLOCKS, mpt="ignore")]))
    artifact = doc["artifacts"]["en"]
    got = {e["id"]["name"][0]: e for e in json.loads(fluent_probe.parse(artifact, 62))["body"]}
    want = {e["id"]["name"][0]: e for e in json.loads(fluent_probe.parse(VARIANT_BLOCKS))["body"]}
    man = doc["manifest"]["en"]
    assert plain_text(got[man["b"]["internal_id"]]["value"]) == plain_text(want["b"]["value"]) == \
        "top\n    indented\nback"
    sel_got = got[man["a"]["internal_id"]]["value"]["elements"][0]["expression"]["variants"]
    sel_want = want["a"]["value"]["elements"][0]["expression"]["variants"]
    assert [plain_text(v["value"]) for v in sel_got] == [plain_text(v["value"]) for v in sel_want] == \
        ["first\n    deeper", "x\ny"]


def test_inline_first_line_with_a_bracket_stays_inline():
    src = "a =[ x\n  y\n    z\n"
    _, doc = compile_doc(request([catalog("en.ftl", src, mpt="ignore")]))
    artifact = doc["artifacts"]["en"]
    got = json.loads(fluent_probe.parse(artifact, 62))["body"]
    assert [e["type"] for e in got] == ["Message"]
    assert plain_text(got[0]["value"]) == plain_text(json.loads(fluent_probe.parse(src))["body"][0]["value"]) == \
        "[ x\ny\n  z"


def _text_and_literals(pattern):
    return "".join(el["value"][0] if el["type"] == "TextElement" else fluent_probe.unescape(el["expression"]["value"][0])
                   for el in pattern["elements"])


@pytest.mark.parametrize("src", ["a =* x\n   y\n \r\r", "a =. x\n   \r y\n      z\n \r\r", "a =[k] x\n   y\n \r\r"])
def test_first_line_like_a_variant_with_indented_lines(src):
    # Every continuation line keeps leading blanks, which only block form
    # would keep; but a block cannot start with [, * or . (fuzz finding).
    # The last line, carriage returns after one blank, trims away.
    _, doc = compile_doc(request([catalog("en.ftl", src, mpt="ignore")]))
    artifact = doc["artifacts"]["en"]
    got = json.loads(fluent_probe.parse(artifact, 62))["body"]
    assert [e["type"] for e in got] == ["Message"], artifact
    assert [type(e).__name__ for e in syntax.FluentParser().parse(artifact).body] == ["Message"], artifact
    want = json.loads(fluent_probe.parse(src))["body"][0]["value"]
    # The compiled value is the parsed one exactly, a line feed that the
    # parse leaves at its end included.
    assert _text_and_literals(got[0]["value"]) == _text_and_literals(want)
