"""The Fluent resolver: differential against fluent.runtime (isolation off)
on the reference fixtures' messages and on generated messages with string
arguments, then the resolver's own decisions, limits and helpers."""
import json
import math
import random

import pytest

import _fluent_util as u

pytestmark = pytest.mark.skipif(u.probe is None, reason="the test probe extension is not built")


def ours(source, mid, attr=None, args=None, iso=False):
    text, errors, add_errors, ok = u.probe.format(source, mid, attr, args or {}, iso)
    return text, errors, add_errors


def oracle(source, mid, attr=None, args=None):
    from fluent.runtime import FluentBundle, FluentResource
    b = FluentBundle(["en-US"], use_isolating=False)
    b.add_resource(FluentResource(source))
    if not b.has_message(mid):
        return None, []
    m = b.get_message(mid)
    pat = m.value if attr is None else m.attributes.get(attr)
    if pat is None:
        return None, []
    try:
        return b.format_pattern(pat, args or {})
    except RecursionError:  # fluent.runtime misses some cycles through attributes
        return "cycle", None


def uses(tree, *names):
    blob = json.dumps(tree)
    return any(n in blob for n in names)


def excluded(source, entry, all_ids):
    """Listed decisions where the two resolvers differ on purpose."""
    blob = json.dumps(entry)
    # No built-in functions here (fluent.runtime has NUMBER and DATETIME).
    if "NUMBER" in blob or "DATETIME" in blob:
        return True
    # Numbers are written as their shortest text; fluent.runtime formats them
    # for the locale (grouping, negative zero).
    if "NumberLiteral" in blob:
        return True
    # A term's positional arguments are ignored without an error.
    if '"TermReference"' in blob and '"positional": [{' in blob.replace('"positional":[{', '"positional": [{'):
        return True
    # The first definition of an id stays (fluent.runtime keeps the last).
    if all_ids.count(entry["id"]["name"][0]) > 1:
        return True
    return False


@pytest.mark.skipif(not u.FIXTURES.is_dir(), reason="../shared/data/fluent-syntax is not present")
def test_fixture_messages_agree_with_fluent_runtime():
    pytest.importorskip("fluent.runtime")
    compared = 0
    for name in u.fixture_names():
        source, _ = u.read_fixture(name)
        tree = u.parse(source)
        messages = [e for e in tree["body"] if e["type"] == "Message"]
        ids = [m["id"]["name"][0] for m in messages]
        for m in messages:
            if excluded(source, m, ids):
                continue
            mid = m["id"]["name"][0]
            for attr in [None] + [a["id"]["name"][0] for a in m["attributes"]]:
                want_text, want_errors = oracle(source, mid, attr)
                text, errors, _ = ours(source, mid, attr)
                if want_text is None:
                    # fluent.syntax turns a message whose attribute fails into
                    # Junk; the reference tree (and this parser) keep it.
                    assert text is None or (name, mid) == ("leading_dots", "key07")
                    continue
                compared += 1
                assert bool(errors) == bool(want_errors), (name, mid, attr, errors, want_errors)
                if not errors:
                    assert text == want_text, (name, mid, attr)
    assert compared > 100


NAMES = ["a", "b", "c"]


def gen_inline(rng, depth):
    r = rng.random()
    if r < 0.3:
        return "$" + rng.choice(["x", "y", "missing"])
    if r < 0.45:
        return '"' + rng.choice(["lit", "\\u0041", "\\\\", '\\"', "\\U01F602"]) + '"'
    if r < 0.6:
        return rng.choice(NAMES + ["nope"]) + rng.choice(["", ".attr", ".none"])
    if r < 0.75:
        return "-" + rng.choice(["t", "u", "none"]) + rng.choice(["", '(k: "v")', "(k: $x)"])
    if r < 0.85 and depth < 3:
        return "{ " + gen_inline(rng, depth + 1) + " }"
    return "$x"


def gen_pattern(rng, depth=0):
    parts = []
    for _ in range(rng.randint(1, 3)):
        r = rng.random()
        if r < 0.4:
            parts.append(rng.choice(["text", "more words", "x"]))
        elif r < 0.8 or depth >= 2:
            parts.append("{ " + gen_inline(rng, depth) + " }")
        else:
            sel = rng.choice(["$x", "$y", "$missing"])
            parts.append("{ " + sel + " ->\n    [one] " + gen_pattern(rng, depth + 1) + "\n   *[other] "
                         + gen_pattern(rng, depth + 1) + "\n}")
    return " ".join(parts).replace("\n}", "\n  }")


def gen_resource(rng):
    lines = []
    for n in NAMES:
        if rng.random() < 0.9:
            lines.append(f"{n} = {gen_pattern(rng)}\n    .attr = {gen_pattern(rng)}")
    lines.append("-t = term\n    .attr = tattr")
    lines.append('-u = { $k ->\n    [v] vee\n   *[other] other\n  }')
    return "\n".join(lines) + "\n"


def test_generated_messages_agree_with_fluent_runtime():
    pytest.importorskip("fluent.runtime")
    rng = random.Random(1717)
    compared = with_errors = 0
    for _ in range(400):
        source = gen_resource(rng)
        if u.parse(source)["errors"]:
            continue
        args = {"x": rng.choice(["one", "other", "zz"]), "y": "one"}
        for mid in NAMES:
            for attr in (None, "attr"):
                want_text, want_errors = oracle(source, mid, attr, args)
                text, errors, _ = ours(source, mid, attr, args)
                if want_errors is None:
                    assert any(e.startswith("Cyclic reference") for e in errors)
                    continue
                assert (text is None) == (want_text is None)
                if text is None:
                    continue
                compared += 1
                assert bool(errors) == bool(want_errors), (source, mid, attr, errors, want_errors)
                if errors:
                    with_errors += 1
                else:
                    assert text == want_text, (source, mid, attr)
    assert compared > 500 and with_errors > 50


# ---- our own decisions and limits -----------------------------------------

FORMAT_CASES = [
    # source, id, args, text, errors
    ("a = Hello { $name }", "a", {"name": "World"}, "Hello World", []),
    ("a = { $missing }", "a", {}, "{$missing}", ["Unknown variable: $missing"]),
    ("a = { b }", "a", {}, "{b}", ["Unknown message: b"]),
    ("a = { -t }", "a", {}, "{-t}", ["Unknown term: -t"]),
    ("a = { b.x }\nb = B", "a", {}, "{b.x}", ["Unknown attribute: b.x"]),
    ("a = { b }\nb =\n    .x = X", "a", {}, "{b}", ["No value: b"]),
    ("a = { NOPE() }", "a", {}, "{NOPE()}", ["Unknown function: NOPE()"]),
    ("a = { FAIL() }", "a", {}, "{FAIL()}", ["FAIL() failed"]),
    ("a = { FAIL() ->\n [x] X\n *[d] D\n}", "a", {}, "D", ["FAIL() failed"]),
    ("a = { IDENTITY($n) }", "a", {"n": 2.0}, "2", []),
    ("a = { JOIN(1.50, k: 2) }", "a", {}, "1.5,k=2,", []),
    ('a = { JOIN(z: "1", a: "2", m: 3) }', "a", {}, "a=2,m=3,z=1,", []),
    ("a = { b }\nb = { a }", "a", {}, "{a}", ["Cyclic reference: a"]),
    ("a = { a }", "a", {}, "{a}", ["Cyclic reference: a"]),
    ("a = { -t(k: \"v\") }\n-t = T{ $k }", "a", {}, "Tv", []),
    ("a = { -t(k: \"v\") }\n-t = T{ $other }", "a", {}, "T{$other}", []),
    ("a = { -t }\n-t = { $x }", "a", {"x": "outer"}, "{$x}", []),
    ('a = { "\\u0041\\{\\\\\\"" }', "a", {}, 'A{\\"', []),
    ('a = { "\\uD800" }', "a", {}, "\ufffd", []),
    # Number selectors match number keys by value; no plural lookup.
    ("a = { $n ->\n [1] one\n *[other] other\n}", "a", {"n": 1.0}, "one", []),
    ("a = { 1.0 ->\n [1] one\n *[other] other\n}", "a", {}, "one", []),
    ("a = { $n ->\n [one] one\n *[other] other\n}", "a", {"n": 1.0}, "other", []),
    ("a = { $s ->\n [1] one\n *[other] other\n}", "a", {"s": "1"}, "other", []),
    ("a = { $missing ->\n [x] X\n *[d] D\n}", "a", {}, "D", ["Unknown variable: $missing"]),
    ("a = { 1e }", "a", {}, None, None),
    ("a = { IDENTITY(1" + "0" * 400 + ") }", "a", {}, "inf", []),
    ("a = { IDENTITY(0." + "0" * 400 + "1) }", "a", {}, "0", []),
]


@pytest.mark.parametrize("source,mid,args,text,errors", FORMAT_CASES)
def test_format(source, mid, args, text, errors):
    if text is None:
        assert u.parse(source)["errors"]
        return
    assert ours(source, mid, args=args)[:2] == (text, errors)


def test_isolation_switch():
    src = "a = x { $v } { b } {\"s\"} { $v }\nb = B"
    assert ours(src, "a", args={"v": "V"}, iso=True)[0] == "x \u2068V\u2069 B s \u2068V\u2069"
    assert ours(src, "a", args={"v": "V"}, iso=False)[0] == "x V B s V"
    assert ours("a = { $v }", "a", args={"v": "V"}, iso=True)[0] == "V"


def test_placeable_limit():
    src = "a = " + "{ $v }" * 100
    text, errors, _ = ours(src, "a", args={"v": "x"})
    assert text == "x" * 100 and errors == []
    text, errors, _ = ours(src + "{ $v }", "a", args={"v": "x"})
    assert errors == ["Too many placeables"] and text == "x" * 100
    # A chain of references is bounded by the same limit.
    chain = "".join(f"m{i} = {{ m{i + 1} }}\n" for i in range(200)) + "m200 = end\n"
    text, errors, _ = ours(chain, "m0")
    assert errors == ["Too many placeables"]


def test_add_resource_reports_every_taken_id():
    src = "a = 1\na = 2\n-t = x\n-t = y\nt = message\n"
    text, errors, add_errors = ours(src, "a")
    assert add_errors == ["Duplicate message: a", "Duplicate term: -t"]
    assert text == "1"


LANGIDS = [
    ("en-US", True, "en-US"),
    ("en_us", True, "en-US"),
    ("sr-latn-rs", True, "sr-Latn-RS"),
    ("de-DE-1996", True, "de-DE-1996"),
    ("es-419", True, "es-419"),
    ("und", True, "und"),
    ("de-DE-u-co-phonebk", False, "Parser error: Invalid subtag"),
    ("en-US-x-priv", False, "Parser error: Invalid subtag"),
    ("e", False, "Parser error: The given language subtag is invalid"),
    ("", False, "Parser error: The given language subtag is invalid"),
    ("1234", False, "Parser error: The given language subtag is invalid"),
    ("en-US-US", False, "Parser error: Invalid subtag"),
]


@pytest.mark.parametrize("text,ok,value", LANGIDS)
def test_language_identifier(text, ok, value):
    assert u.probe.langid(text) == (ok, value)


VALUE_TEXTS = [(2.0, "2"), (1.5, "1.5"), (2.50, "2.5"), (1e21, "1" + "0" * 21), (1e-7, "0.0000001"),
               (-0.0, "-0"), (math.nan, "NaN"), (0.1 + 0.2, "0.30000000000000004")]


@pytest.mark.parametrize("value,text", VALUE_TEXTS)
def test_value_text(value, text):
    assert u.probe.value_text(value) == text
