"""resolve_rich_json: the Slot set check, markers, segments and step order."""
import json
import resource

import pytest

from _catalog_compile_util import catalog, compile_doc, request
from nuvio_core._native import i18n

SOURCE = """\
plain = Hello
empty-ish = { "" }
# @param {Slot} $link
cta = Read { $link } now
# @param {Slot} $link
start = { $link } first
# @param {Slot} $link
end = last { $link }
# @param {Slot} $a
# @param {Slot} $b
pair = { $a }{ $b }
# @param {Slot} $a
# @param {Slot} $b
swap = { $b } then { $a }
# @param {Slot} $link
# @param {str} $name
named = { $name }: { $link }
# @param {Slot} $link
menu = Menu
    .help = Help { $link }
"""


@pytest.fixture(scope="module")
def cat():
    c, doc = compile_doc(request([catalog("app/en.ftl", SOURCE)]))
    return c


def err(call):
    with pytest.raises(i18n.I18nCompileError) as e:
        call()
    d = json.loads(e.value.diagnostic_json)
    assert d["code"] == e.value.code and d["message"] == str(e.value)
    assert [d[k] for k in ("path", "start", "end", "line", "column", "message_id")] == [None] * 6
    return e.value.code, str(e.value)


def segs(text):
    return json.loads(text)["segments"]


def T(v):
    return {"type": "text", "value": v}


def S(n):
    return {"type": "slot", "name": n}


CASES = [
    ("plain", "{}", "[]", None, [T("Hello")]),
    ("empty-ish", "{}", " [ ] ", None, []),
    ("cta", "{}", '["link","link"]', None, [T("Read "), S("link"), T(" now")]),
    ("start", "{}", '["link"]', None, [S("link"), T(" first")]),
    ("end", "{}", '["link"]', None, [T("last "), S("link")]),
    ("pair", "{}", '["b","a"]', None, [S("a"), S("b")]),
    ("swap", "{}", '["a","b"]', None, [S("b"), T(" then "), S("a")]),
    ("named", '{"name":["str","<b>"]}', '["link"]', None, [T("\u2068<b>\u2069: "), S("link")]),
    ("menu", "{}", '["link"]', "help", [T("Help "), S("link")]),
]


@pytest.mark.parametrize("mid,args,slots,attribute,expected", CASES)
def test_segments(cat, mid, args, slots, attribute, expected):
    out = cat.resolve_rich_json("en", mid, args, slots, attribute)
    assert segs(out) == expected
    r = json.loads(out)
    plain = json.loads(cat.resolve_json("en", "plain"))
    assert list(r) == ["segments"] + list(plain)[1:]
    assert "__NUVIO_SLOT_" not in out


FAILURES = [
    ("nope", "x", "x", None, "I18N_OUTPUT_MISSING", 'no compiled output "nope" for "en"'),
    ("cta", "x", "x", "t", "I18N_OUTPUT_MISSING", 'no compiled output "cta.t" for "en"'),
    ("cta", "x", "{}", None, "I18N_SLOT_NAMES_JSON", None),
    ("cta", "x", '["link", 5]', None, "I18N_SLOT_NAMES_JSON", None),
    ("cta", "x", "[] x", None, "I18N_SLOT_NAMES_JSON", "invalid Slot-name set: trailing characters at line 1 column 4"),
    ("cta", "x", "[]", None, "I18N_SLOT_SET", 'message "cta" expected Slots {"link"}, got {}'),
    ("plain", "x", '["link"]', None, "I18N_SLOT_SET", 'message "plain" expected Slots {}, got {"link"}'),
    ("menu", "x", "[]", "help", "I18N_SLOT_SET", 'message "menu.help" expected Slots {"link"}, got {}'),
    ("cta", "x", '["link"]', None, "I18N_ARGUMENT_JSON", None),
    ("cta", '{"link":["str","x"]}', '["link"]', None, "I18N_SLOT_ARGUMENT_COLLISION",
     "Slot names must not also appear in scalar message arguments"),
    ("cta", '{"link":["slot","__NUVIO_SLOT__"]}', '["link"]', None, "I18N_SLOT_ARGUMENT_COLLISION", None),
    ("named", "{}", '["link"]', None, "I18N_ARGUMENT_SET", 'message "named" expected args {"link", "name"}, got {"link"}'),
]


@pytest.mark.parametrize("mid,args,slots,attribute,code,message", FAILURES)
def test_failures(cat, mid, args, slots, attribute, code, message):
    got = err(lambda: cat.resolve_rich_json("en", mid, args, slots, attribute))
    assert got[0] == code
    if message is not None:
        assert got[1] == message


def test_same_result_on_every_call_and_frame(cat):
    a = cat.resolve_rich_json("en", "cta", "{}", '["link"]')
    assert a == cat.resolve_rich_json(locale="en", message_id="cta", args_json="{}", slot_names_json='["link"]')
    with pytest.raises(TypeError, match=r"CompiledCatalog\.resolve_rich_json\(\)"):
        cat.resolve_rich_json("en", "cta", slot_names_json="[]")
    with pytest.raises(TypeError, match="^argument 'slot_names_json': "):
        cat.resolve_rich_json("en", "cta", "{}", None)


def test_slot_function_passes_any_marker_shape():
    # A plain resolution takes any text of the marker shape for a Slot; the
    # rich one cuts its own marker out of the same message.
    c, _ = compile_doc(request([catalog("app/en.ftl", "# @param {Slot} $s\nm = [{ $s }]\n")]))
    assert c.format("en", "m", '{"s":["slot","__NUVIO_SLOT_abc__"]}') == "[__NUVIO_SLOT_abc__]"
    assert segs(c.resolve_rich_json("en", "m", "{}", '["s"]')) == [T("["), S("s"), T("]")]


def test_rich_memory_stays_flat(cat):
    for _ in range(5000):
        cat.resolve_rich_json("en", "swap", "{}", '["a","b"]')
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(100000):
        cat.resolve_rich_json("en", "cta", "{}", '["link"]')
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 8 * 1024


# ---- markers, through the test-build probe with a replaceable source ------

probe = pytest.importorskip("_i18n_runtime_probe")


def test_markers_drawn_fresh_112_characters_and_absent_from_output(cat):
    import hashlib
    art = cat.artifact_json()
    ok1, out1, _, drawn1, n1 = probe.rich(art, "en", "pair", "{}", '["a","b"]', "os")
    ok2, out2, _, drawn2, n2 = probe.rich(art, "en", "pair", "{}", '["a","b"]', "os")
    # Both slots' first candidates come from one draw of the source.
    assert ok1 and ok2 and out1 == out2 and n1 == n2 == 1 and len(drawn1) == len(drawn2) == 2
    assert set(drawn1).isdisjoint(drawn2)
    for hexed, name in zip(drawn1, ["a", "b"]):
        m = probe.marker(hexed, name)
        assert len(m) == 112
        assert m == "__NUVIO_SLOT_" + hexed + "_" + hashlib.sha256(name.encode()).hexdigest() + "__"
        assert m not in out1


def test_failing_random_source(cat):
    ok, code, message, drawn, calls = probe.rich(cat.artifact_json(), "en", "cta", "{}", '["link"]', "fail")
    assert (ok, code, message, calls) == (
        False, "I18N_RANDOM", "could not create a Slot marker: Resource temporarily unavailable (os error 11)", 1)
    # No Slot, no draw.
    assert probe.rich(cat.artifact_json(), "en", "plain", "{}", "[]", "fail")[0] is True


def test_colliding_random_source_gives_up_after_32(cat):
    marker = probe.marker("00" * 16, "link")
    args = json.dumps({"name": ["str", "x" + marker]})
    ok, code, message, drawn, calls = probe.rich(cat.artifact_json(), "en", "named", args, '["link"]', "zeros")
    assert (ok, code, message, calls) == (
        False, "I18N_SLOT_MARKER_COLLISION", "could not create a collision-free Slot marker", 32)
    # The same constant source passes when nothing holds its marker.
    ok, out, *_ = probe.rich(cat.artifact_json(), "en", "named", '{"name":["str","x"]}', '["link"]', "zeros")
    assert ok and marker not in out
