"""compile_link_unit, link-unit intake with resealed units, the
parsed-catalog cache and its statistics, and deep reference chains."""
import copy
import json
import random

import pytest

from _catalog_compile_util import catalog, compile_doc, dumps, failure, request, sha
from nuvio_core._native import i18n

LIB = [{"name": "lib", "source_locale": "en", "exports": []}]


def lib_request(cats=None):
    cats = cats or [catalog("lib/en.ftl", "shared = Shared { -t }\n-t = T\n", package="lib"),
                    catalog("lib/de.ftl", "shared = Geteilt\n", package="lib", locale="de")]
    return request(cats, packages=LIB, active=["en", "de"])


def reseal(unit):
    unit["revision"] = sha(dumps(["0.1.0", unit["packages"], unit["catalogs"]]))
    return dumps(unit)


def use_unit(text, compiler=None):
    r = request([], packages=[], link_units=[{"artifact_json": text, "layer": "vendor", "precedence": 0}],
                active=["en"])
    return compile_doc(r, compiler)


def test_link_unit_document_and_revision():
    text = i18n.CatalogCompiler().compile_link_unit(dumps(lib_request()))
    unit = json.loads(text)
    assert text == dumps(unit)
    assert unit["revision"] == sha(dumps(["0.1.0", unit["packages"], unit["catalogs"]]))
    assert [c["path"] for c in unit["catalogs"]] == ["lib/de.ftl", "lib/en.ftl"]
    (en,) = [c for c in unit["catalogs"] if c["locale"] == "en"]
    src = "shared = Shared { -t }\n-t = T\n"
    assert en["source_digest"] == sha(src) and len(en["diagnostic_layout"].encode()) == len(src.encode())


def test_reordered_catalogs_give_the_same_bytes():
    r = lib_request()
    a = i18n.CatalogCompiler().compile_link_unit(dumps(r))
    r["catalogs"].reverse()
    assert i18n.CatalogCompiler().compile_link_unit(dumps(r)) == a


def test_precedence_10_before_9():
    cats = [catalog("b.ftl", "x = X\n", package="lib", layer="l", precedence=9),
            catalog("a.ftl", "y = Y\n", package="lib", layer="l", precedence=10)]
    unit = json.loads(i18n.CatalogCompiler().compile_link_unit(dumps(lib_request(cats))))
    assert [c["path"] for c in unit["catalogs"]] == ["a.ftl", "b.ftl"]


def test_unit_is_accepted_by_a_later_compile():
    c = i18n.CatalogCompiler()
    text = c.compile_link_unit(dumps(lib_request()))
    cat, doc = use_unit(text, c)
    assert doc["manifest"]["en"]["shared"]["selected_layer"] == "vendor"
    assert doc["stats"]["parsed_catalogs"] == 0


def test_link_unit_refusals():
    c = i18n.CatalogCompiler()
    r = lib_request()
    r["link_units"] = [{"artifact_json": "{}", "layer": "x", "precedence": 0}]
    assert failure(r, c, link=True)["message"] == \
        "a package link unit must be compiled directly from authored catalogs"
    assert failure({"x": 1}, c, link=True)["code"] == "I18N_REQUEST_JSON"
    bad = lib_request([catalog("x.ftl", "a = {\n", package="lib")])
    assert failure(bad, c, link=True)["code"] == "I18N_FTL_SYNTAX"


def test_one_changed_byte_fails_the_revision():
    text = i18n.CatalogCompiler().compile_link_unit(dumps(lib_request()))
    changed = text.replace("Geteilt", "Geteilx")
    assert failure(request([], packages=[], link_units=[{"artifact_json": changed, "layer": "v",
                                                         "precedence": 0}]))["code"] == "I18N_LINK_UNIT_REVISION"


def _find_text(node, value):
    """The [text, start, end] triples in `node` whose text is `value`."""
    out = []
    if isinstance(node, list):
        if len(node) == 3 and node[0] == value and isinstance(node[1], int):
            out.append(node)
        for x in node:
            out += _find_text(x, value)
    elif isinstance(node, dict):
        for x in node.values():
            out += _find_text(x, value)
    return out


def _mutations():
    def past_layout(u):
        t = _find_text(u["catalogs"][1]["parsed"], "Shared ")[0]
        t[1] += 1000
        t[2] += 1000

    def inside_char(u):
        u["catalogs"][1]["diagnostic_layout"] = "é" + u["catalogs"][1]["diagnostic_layout"][2:]

    def brace_in_text(u):
        t = _find_text(u["catalogs"][1]["parsed"], "Shared ")[0]
        t[0] = "Sha{ed "

    def bad_identifier(u):
        t = _find_text(u["catalogs"][1]["parsed"]["terms"], "t")[0]
        t[0] = "?"

    def digest(u):
        u["catalogs"][1]["source_digest"] = "0" * 64

    def empty_path(u):
        # The compiled catalog names the defining file of each output.
        u["catalogs"][1]["path"] = ""

    return [("empty-path", empty_path, "I18N_LINK_UNIT_MESSAGE_ID"),
            ("past-layout", past_layout, "I18N_LINK_UNIT_MESSAGE_ID"),
            ("inside-multibyte", inside_char, "I18N_LINK_UNIT_MESSAGE_ID"),
            ("brace-in-text", brace_in_text, "I18N_LINK_UNIT_MESSAGE_ID"),
            ("bad-term-identifier", bad_identifier, "I18N_LINK_UNIT_TERM_ID"),
            ("digest", digest, "I18N_LINK_UNIT_SOURCE_DIGEST")]


@pytest.mark.parametrize("name,mutate,code", _mutations(), ids=[m[0] for m in _mutations()])
def test_resealed_units_get_intake_diagnostics(name, mutate, code):
    c = i18n.CatalogCompiler()
    unit = json.loads(c.compile_link_unit(dumps(lib_request())))
    mutate(unit)
    text = reseal(unit)
    d = failure(request([], packages=[], link_units=[{"artifact_json": text, "layer": "v", "precedence": 0}]), c)
    assert d["code"] == code
    path = unit["catalogs"][1]["path"]
    if code != "I18N_LINK_UNIT_SOURCE_DIGEST":
        kind = "term" if "TERM" in code else "message"
        assert d["message"] == f'link catalog "{path}" has inconsistent {kind} metadata'
    # The compiler is not poisoned.
    compile_doc(lib_request(), c)


def test_two_catalogs_with_one_key():
    c = i18n.CatalogCompiler()
    same = [catalog("x.ftl", "a = A\n", package="lib"), catalog("x.ftl", "b = B\n", package="lib")]
    compile_doc(lib_request(same), c)
    d = failure(lib_request(same), c, link=True)
    assert (d["code"], d["message"]) == ("I18N_LINK_UNIT_CACHE", 'checked catalog "x.ftl" was not retained')
    # Keys made equal through a NUL inside a field.
    nul = [catalog("y.ftl", "a = A\n", package="lib", layer="p\u0000q"),
           catalog("y.ftl", "b = B\n", package="lib\u0000p", layer="q")]
    r = lib_request(nul)
    r["packages"].append({"name": "lib\u0000p", "source_locale": "en", "exports": []})
    assert failure(r, c, link=True)["code"] == "I18N_LINK_UNIT_CACHE"


def nested(depth):
    return "a = " + "{ " * depth + '"x"' + " }" * depth + "\n"


def test_catalog_at_the_nesting_limit_goes_through_a_link_unit():
    c = i18n.CatalogCompiler()
    src = nested(28)  # 28 placeables around the literal: 29 levels with the pattern's own
    assert failure(lib_request([catalog("deep.ftl", nested(30), package="lib")]), c)["code"] == "I18N_FTL_SYNTAX"
    text = c.compile_link_unit(dumps(lib_request([catalog("deep.ftl", src, package="lib")])))
    cat, doc = use_unit(text, c)
    assert doc["artifacts"]["en"].count("{ ") == 28


# ---- cache and statistics ----------------------------------------------------

def stats(doc):
    s = doc["stats"]
    return (s["parsed_catalogs"], s["reused_catalogs"], s["invalidated_catalogs"], s["evicted_catalogs"])


def test_cache_statistics():
    c = i18n.CatalogCompiler()
    cats = [catalog("a.ftl", "a = A\n"), catalog("b.ftl", "b = B\n"), catalog("c.ftl", "c = C\n")]
    _, d1 = compile_doc(request(cats), c)
    assert stats(d1) == (3, 0, 0, 0)
    _, d2 = compile_doc(request(cats), c)
    assert stats(d2) == (0, 3, 0, 0) and d2["revision"] == d1["revision"]
    changed = [cats[0], catalog("b.ftl", "b = B!\n"), cats[2]]
    _, d3 = compile_doc(request(changed), c)
    assert stats(d3) == (1, 2, 1, 0)
    _, d4 = compile_doc(request(changed[:2]), c)
    assert stats(d4) == (0, 2, 0, 1)
    _, d5 = compile_doc(request(changed), c)
    assert stats(d5) == (1, 2, 0, 0)
    moved = [catalog("a.ftl", "a = A\n", layer="site"), changed[1], changed[2]]
    _, d6 = compile_doc(request(moved), c)
    assert stats(d6) == (1, 2, 0, 1)
    c.clear()
    _, d7 = compile_doc(request(moved), c)
    assert stats(d7) == (3, 0, 0, 0)


def big_catalogs(n=2500):
    """Five catalogs of about 80 KB each."""
    locales = ["de", "en", "es", "fr", "it"]  # also their load order
    body = "".join(f"m{i} = Message {i} with some text\n" for i in range(n))
    return [catalog(f"app/{loc}.ftl", body, locale=loc) for loc in locales]


def test_large_catalogs_fail_and_cache_in_load_order():
    # Large catalogs report and cache one after another: the first faulty
    # catalog in load order wins, and the ones before it stay cached.
    cats = big_catalogs()
    broken = [dict(c) for c in cats]
    broken[4]["source"] += "x = {\n"
    broken[2]["source"] = "m0 = again\n" + broken[2]["source"]
    c = i18n.CatalogCompiler()
    d = failure(request(broken, active=["en"]), c)
    assert (d["code"], d["path"]) == ("I18N_DUPLICATE_MESSAGE", "app/es.ftl")
    broken[2] = cats[2]
    d = failure(request(broken, active=["en"]), c)
    assert (d["code"], d["path"]) == ("I18N_FTL_SYNTAX", "app/it.ftl")
    _, doc = compile_doc(request(cats, active=["en"]), c)
    assert stats(doc) == (1, 4, 0, 0)
    fresh = i18n.CatalogCompiler()
    _, cold = compile_doc(request(cats, active=["en"]), fresh)
    assert stats(cold) == (5, 0, 0, 0) and cold["revision"] == doc["revision"]
    # One changed catalog among large ones is parsed again, alone.
    changed = [dict(x) for x in cats]
    changed[1]["source"] += "extra = x\n"
    _, again = compile_doc(request(changed, active=["en"]), fresh)
    assert stats(again) == (1, 4, 1, 0)


# ---- deep and shared references ----------------------------------------------

def test_chain_of_doubled_references():
    # Each message reaches 2^(40 - i) paths to the end; a walk per path
    # would never finish (its time per link is a growth row of
    # bench/bench_catalog_compile.py).
    lines = [f"m{i} = {{ m{i + 1} }} {{ m{i + 1} }}" for i in range(40)] + ["m40 = end"]
    _, doc = compile_doc(request([catalog("en.ftl", "\n".join(lines) + "\n")]))
    manifest = doc["manifest"]["en"]
    assert len(manifest) == 41
    ids = [manifest[f"m{i}"]["internal_id"] for i in range(41)]
    bundle = doc["artifacts"]["en"]
    assert all(f"{ids[i]} = {{ {ids[i + 1]} }} {{ {ids[i + 1]} }}\n" in bundle for i in range(40))
    assert f"{ids[40]} = end\n" in bundle


def test_long_reference_chain_does_not_recurse():
    n = 1500
    lines = [f"m{i} = {{ m{i + 1} }}" for i in range(n)] + [f"m{n} = end"]
    _, doc = compile_doc(request([catalog("en.ftl", "\n".join(lines) + "\n")],
                                 packages=[{"name": "app", "source_locale": "en", "exports": []}]))
    assert len(doc["manifest"]["en"]) == n + 1


def test_hundred_thousand_message_chain():
    n = 100_000
    lines = [f"m{i} = {{ m{i + 1} }}" for i in range(n)] + [f"m{n} = end"]
    # A walk per output would take hours here (the time per link is a
    # growth row of bench/bench_catalog_compile.py).
    cat, doc = compile_doc(request([catalog("en.ftl", "\n".join(lines) + "\n")]))
    manifest = doc["manifest"]["en"]
    assert len(manifest) == n + 1
    bundle = doc["artifacts"]["en"]
    assert bundle.count("\n") == n + 1
    first = manifest["m0"]["internal_id"]
    assert f"{first} = {{ {manifest['m1']['internal_id']} }}\n" in bundle
    assert f"{manifest[f'm{n}']['internal_id']} = end\n" in bundle


def test_chain_with_a_gap_falls_back_above_it():
    # de lacks m{gap}: every output that reaches it falls back to en, the
    # outputs below it stay in de; each walk is shared with the next one.
    n, gap = 4000, 2500
    en = [f"m{i} = {{ m{i + 1} }}" for i in range(n)] + [f"m{n} = end"]
    de = [f"m{i} = {{ m{i + 1} }} de" for i in range(n) if i != gap] + [f"m{n} = Ende"]
    _, doc = compile_doc(request([catalog("en.ftl", "\n".join(en) + "\n"),
                                  catalog("de.ftl", "\n".join(de) + "\n", locale="de")],
                                 active=["de", "en"]))
    got = {k: v["bundle_locale"] for k, v in doc["manifest"]["de"].items()}
    assert got == {f"m{i}": "en" if i <= gap else "de" for i in range(n + 1)}
    assert doc["artifacts"]["de"].count("\n") == n - gap
    # A cycle in de (m1 -> m0 there) is met only by walks that reach it.
    de_cycle = ["m0 = { m1 }", "m1 = { m0 }"]
    d = failure(request([catalog("en.ftl", "\n".join(en[:3]) + "\nm3 = end\n"),
                         catalog("de.ftl", "\n".join(de_cycle) + "\n", locale="de")], active=["de"]))
    assert (d["code"], d["message"]) == ("I18N_REFERENCE_CYCLE", "public reference cycle reaches m0")


def test_bidi_control_in_a_resealed_unit():
    c = i18n.CatalogCompiler()
    src = 'b = x { "€" } y\n-brand = z\n    .a = p €\n'
    unit = json.loads(c.compile_link_unit(dumps(lib_request([catalog("lib/en.ftl", src, package="lib")]))))
    (cat,) = unit["catalogs"]

    def retext(node, old, new):
        for t in _find_text(node, old):
            t[0] = new

    retext(cat["parsed"]["terms"], "p €", "p \u2066")
    d = failure(request([], packages=[], link_units=[{"artifact_json": reseal(unit), "layer": "v",
                                                      "precedence": 0}]), c)
    assert (d["code"], d["message"], d["message_id"], d["path"], d["line"]) == (
        "I18N_BIDI_CONTROL_CATALOG", "compiled Fluent text contains a prohibited bidi-control character", "-brand",
        "lib/en.ftl", 3)
    unit = json.loads(c.compile_link_unit(dumps(lib_request([catalog("lib/en.ftl", src, package="lib")]))))
    (cat,) = unit["catalogs"]
    retext(cat["parsed"]["messages"], "€", "\u202e")
    d = failure(request([], packages=[], link_units=[{"artifact_json": reseal(unit), "layer": "v",
                                                      "precedence": 0}]), c)
    assert (d["code"], d["message"], d["message_id"]) == (
        "I18N_BIDI_CONTROL_CATALOG", "decoded Fluent string contains a prohibited bidi-control character", "b")


@pytest.mark.parametrize("change,code,message", [
    ({"schema_version": 2, "compiler_version": "9"}, "I18N_LINK_UNIT_SCHEMA", "expected link-unit schema 1, got 2"),
    ({"compiler_version": "0.1.0 "}, "I18N_LINK_UNIT_COMPILER", 'link unit uses compiler "0.1.0 ", expected "0.1.0"'),
    ({"revision": "0" * 64}, "I18N_LINK_UNIT_REVISION", "link-unit semantic revision does not match its contents"),
])
def test_unit_header_checks(change, code, message):
    unit = json.loads(i18n.CatalogCompiler().compile_link_unit(dumps(lib_request())))
    unit.update(change)
    d = failure(request([], packages=[], link_units=[{"artifact_json": dumps(unit), "layer": "v", "precedence": 0}]))
    assert (d["code"], d["message"], d["path"], d["related"]) == (code, message, None, [])


def test_outputs_entering_a_cycle_past_a_gap_fall_back():
    # In de, a0 -> a1 -> ... -> a{k-1} -> (m, missing there) and back to a0:
    # every walk into the cycle, from any of its nodes or from outside,
    # stops on m before closing it, so those outputs fall back to en; each
    # such walk after the first is a step.  b stays in de; c, whose de
    # pattern closes a cycle before it meets the gap, fails.
    k, outside = 3000, 3000
    en = ([f"a{j} = {{ a{j + 1} }}" for j in range(k - 1)] + [f"a{k - 1} = {{ m }}", "m = end", "b = plain"]
          + [f"o{i} = {{ a{(i * 7) % k} }}" for i in range(outside)])
    de = ([f"a{j} = {{ a{j + 1} }} de" for j in range(k - 1)] + [f"a{k - 1} = {{ m }} {{ a0 }}", "b = schlicht"]
          + [f"o{i} = {{ a{(i * 7) % k} }} de" for i in range(outside)])
    req = request([catalog("en.ftl", "\n".join(en) + "\n"), catalog("de.ftl", "\n".join(de) + "\n", locale="de")],
                  active=["de"])
    # A walk around the cycle per output would take minutes (the time per
    # output is a growth row of bench/bench_catalog_compile.py).
    _, doc = compile_doc(req)
    got = {key: v["bundle_locale"] for key, v in doc["manifest"]["de"].items()}
    assert got == {key: "de" if key == "b" else "en" for key in got} and len(got) == k + outside + 2
    assert doc["artifacts"]["de"].count("\n") == 1
    small = [catalog("en.ftl", "a0 = { a1 }\na1 = { m }\nm = end\nc = { a1 }\n"),
             catalog("de.ftl", "a0 = { a1 }\na1 = { m } { a0 }\nc = { c } { a0 }\n", locale="de")]
    d = failure(request(small, active=["de"]))
    assert (d["code"], d["message"]) == ("I18N_REFERENCE_CYCLE", "public reference cycle reaches c")


# ---- linked texts never turn into bundle syntax --------------------------------
#
# A resealed unit may hold any tree; its texts are laid over a source that
# holds those very bytes (offsets, layout and digests recomputed), so only
# the line checks of intake stand between a text and the bundle.  Each tree
# is refused with the link-unit code, or compiles to entries that the
# runtime's parser reads back to the tree's patterns.

HOSTILE_SRC = """\
# @param {str} $g
a = { $g ->
    [male] x
   *[other] y
}
    .title = t
# @param {int} $n
b = { $n ->
    [one] one
   *[other] many
}
-t = T
c = p { -t } q
"""


def _layout(src):
    keep = "\n\r\"()\\"
    width = {1: " ", 2: "\u00e9", 3: "\u20ac", 4: "\U00010000"}
    return "".join(ch if ch in keep else width[len(ch.encode())] for ch in src)


def _texts(node):
    """Every [text, start, end] triple of a tree, in document order."""
    if isinstance(node, list):
        if len(node) == 3 and isinstance(node[0], str) and isinstance(node[1], int):
            yield node
        else:
            for x in node:
                yield from _texts(x)
    elif isinstance(node, dict):
        for x in node.values():
            yield from _texts(x)


def lay_over_source(cat):
    """Gives every text of the catalog's tree a range of its own in a new
    source that holds exactly its bytes; the layout and digests follow."""
    src = ""
    for t in _texts(cat["parsed"]):
        t[1] = len(src.encode())
        src += t[0]
        t[2] = len(src.encode())
        src += "\n"
    cat["diagnostic_layout"] = _layout(src)
    cat["source_digest"] = cat["parsed"]["digest"] = sha(src)


def hostile_unit():
    r = request([catalog("lib/en.ftl", HOSTILE_SRC, package="lib")], packages=LIB)
    return json.loads(i18n.CatalogCompiler().compile_link_unit(dumps(r)))


def _variant(unit, msg, key):
    (cat,) = unit["catalogs"]
    sel = cat["parsed"]["messages"][msg]["value"]["elements"][0]["expression"]
    (v,) = [v for v in sel["variants"] if v["key"]["name" if "name" in v["key"] else "value"][0] == key]
    return v["value"]


def _text(s):
    return {"type": "TextElement", "value": [s, 0, len(s.encode())]}


def set_texts(*parts):
    def change(pattern):
        pattern["elements"] = [_text(p) if isinstance(p, str) else p for p in parts]
    return change


def _term_value(unit):
    return unit["catalogs"][0]["parsed"]["terms"]["t"]["value"]


def _attr(unit):
    return unit["catalogs"][0]["parsed"]["messages"]["a"]["attributes"][0]["value"]


MALE = ("male", lambda u: _variant(u, "a", "male"))
ONE = ("one", lambda u: _variant(u, "b", "one"))
TERM = ("term", _term_value)
ATTR = ("title", _attr)
PLACE = {"type": "Placeable", "expression": {"type": "StringLiteral", "value": ["s", 0, 1]}}

HOSTILE = [
    # (name, where, new elements, refusal code or None when it compiles)
    ("variant-key-line", MALE, ["x\n[female] HACK"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("variant-key-next-text", MALE, ["x\n", "[female] HACK"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("variant-key-after-blanks", MALE, ["x\n", "  ", " [female] HACK"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("default-marker", MALE, ["x\n", "*[female] HACK"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("exact-key", ONE, ["x\n", "[0] zero"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("category-key", ONE, ["x\n", "   [few] HACK"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("attribute-line", ATTR, ["t\n", ".hack = HACK"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("term-attribute", TERM, ["T\n", "    .hack = HACK"], "I18N_LINK_UNIT_TERM_ID"),
    ("term-inner-line-feed", TERM, ["T\nnext = HACK"], "I18N_LINK_UNIT_TERM_ID"),
    ("closing-brace", MALE, ["x\n", " } HACK"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("blank-first-line", ATTR, ["\n", "t"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("indented-first-line-bracket", MALE, ["  *[female] HACK"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("only-blanks", MALE, ["  ", ""], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("lone-carriage-return", TERM, ["\r"], "I18N_LINK_UNIT_TERM_ID"),
    # A carriage return that ends a pattern would pair with the line end
    # written after it; before a line feed it goes in a literal.
    ("carriage-return-ends-a-value", TERM, ["x\r"], "I18N_LINK_UNIT_TERM_ID"),
    ("carriage-return-ends-a-variant", MALE, ["x", "\r"], "I18N_LINK_UNIT_MESSAGE_ID"),
    ("carriage-return-before-a-line-feed", MALE, ["\r", "\n"], None),
    # Texts that only look like syntax: each stays text.
    ("unindented-line", MALE, ["x\n", "next = HACK"], None),
    ("marks-inside-a-line", MALE, ["x [female] *[other] .a = b"], None),
    ("first-line-bracket", MALE, ["[female] HACK"], None),
    ("first-line-bracket-indented-rest", ATTR, ["*[a] t\n", "   u\n", "  v"], None),
    ("tab-before-bracket", MALE, ["x\n", "\t[female] HACK"], None),
    ("return-before-bracket", ONE, ["x\n", "\r[other] HACK"], None),
    ("bracket-after-placeable", MALE, ["x\n", PLACE, "[female] HACK"], None),
    ("carriage-return-line-feed", TERM, ["T\r", "\n", "U"], None),
    ("carriage-return-before-line", ATTR, ["t\r\n", "u"], None),
    ("blank-line-then-text", ONE, ["x\n", "\n", "  y"], None),
]


def compile_hostile(where, parts):
    unit = hostile_unit()
    set_texts(*parts)(where[1](unit))
    (cat,) = unit["catalogs"]
    lay_over_source(cat)
    r = request([], packages=[], link_units=[{"artifact_json": reseal(unit), "layer": "vendor",
                                              "precedence": 0}], active=["en"])
    return cat, r


def _flat(pattern):
    """Text runs and placeables; literals count as the text they give, and
    blanks and line breaks at the end of a value are no part of it."""
    out = []
    for el in pattern["elements"]:
        ex = el.get("expression")
        text = el["value"][0] if ex is None else (
            _probe().unescape(ex["value"][0]) if ex.get("type") == "StringLiteral" else None)
        if text is None:
            out.append(ex)
        elif out and isinstance(out[-1], str):
            out[-1] += text
        else:
            out.append(text)
    if out and isinstance(out[-1], str):
        out[-1] = out[-1].rstrip(" \n\r")
    return [x for x in out if x != ""]


def _probe():
    return pytest.importorskip("_fluent_probe")


def same_pattern(tree, back):
    a, b = _flat(tree), _flat(back)
    assert len(a) == len(b), (a, b)
    for x, y in zip(a, b):
        if isinstance(x, str):
            assert x == y
        elif "variants" in x:
            assert y["type"] == "SelectExpression" and len(x["variants"]) == len(y["variants"])
            for v, w in zip(x["variants"], y["variants"]):
                assert v["default"] == w["default"]
                k = v["key"].get("name", v["key"].get("value"))[0]
                assert w["key"]["name"][0] == k or w["key"]["name"][0].startswith("exact-")
                same_pattern(v["value"], w["value"])
        elif x["type"] == "TermReference":
            assert y["type"] == "MessageReference" and y["id"]["name"][0].startswith("nuvio-term-")
        else:
            raise AssertionError(f"unexpected placeable {x}")


@pytest.mark.parametrize("name,where,parts,code", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_linked_texts(name, where, parts, code):
    probe = _probe()
    cat, r = compile_hostile(where, parts)
    if code:
        d = failure(r)
        kind = "term" if code.endswith("TERM_ID") else "message"
        assert (d["code"], d["message"]) == (code, f'link catalog "lib/en.ftl" has inconsistent {kind} metadata')
        return
    compiled, doc = compile_doc(r)
    artifact = doc["artifacts"]["en"]
    body = json.loads(probe.parse(artifact, 62))["body"]
    assert {e["type"] for e in body} == {"Message"} and all(not e["attributes"] for e in body), artifact
    entries = {e["id"]["name"][0]: e["value"] for e in body}
    parsed = cat["parsed"]
    man = doc["manifest"]["en"]
    want = {man["a"]["internal_id"]: parsed["messages"]["a"]["value"],
            man["a.title"]["internal_id"]: parsed["messages"]["a"]["attributes"][0]["value"],
            man["b"]["internal_id"]: parsed["messages"]["b"]["value"],
            man["c"]["internal_id"]: parsed["messages"]["c"]["value"]}
    (term_id,) = set(entries) - set(want)
    assert term_id.startswith("nuvio-term-")
    want[term_id] = parsed["terms"]["t"]["value"]
    for internal_id, tree in want.items():
        same_pattern(tree, entries[internal_id])


def test_resealed_variant_text_cannot_add_a_variant():
    # The male variant's one text holds a line feed and "[female] HACK":
    # compiled, "female" would select HACK where the tree says "y".
    cat, r = compile_hostile(MALE, ["x\n[female] HACK"])
    d = failure(r)
    assert (d["code"], d["message"], d["path"], d["start"]) == (
        "I18N_LINK_UNIT_MESSAGE_ID", 'link catalog "lib/en.ftl" has inconsistent message metadata', None, None)
    # The same unit with the text kept on one line compiles, and female
    # takes the default variant.
    cat, r = compile_hostile(MALE, ["x [female] HACK"])
    compiled, _ = compile_doc(r)
    got = json.loads(compiled.resolve_json("en", "a", dumps({"g": ["str", "female"]})))["text"]
    assert got == "y"


@pytest.mark.parametrize("src,want", [("a = x\r\r\n    y\n", "x\r\ny"), ("a = \r\r\n    z\n", "\r\nz"),
                                      ("a = { $s ->\n   *[k] \r\r\n        v\n}\n", "\r\nv")])
def test_carriage_return_before_a_line_end_is_kept(src, want):
    # The second carriage return of CR CR LF ends the line; the first is
    # text, and the compiled entry keeps it, authored or linked.
    args = dumps({"s": ["str", "k"]}) if "$s" in src else "{}"
    src = "# @param {str} $s\n" + src if "$s" in src else src
    c = i18n.CatalogCompiler()
    cat, _ = compile_doc(lib_request([catalog("lib/en.ftl", src, package="lib")]), c)
    assert json.loads(cat.resolve_json("en", "a", args))["text"] == want
    linked, _ = use_unit(c.compile_link_unit(dumps(lib_request([catalog("lib/en.ftl", src, package="lib")]))))
    assert json.loads(linked.resolve_json("en", "a", args))["text"] == want
    runtime = pytest.importorskip("fluent.runtime")
    bundle = runtime.FluentBundle(["en"], use_isolating=False)
    bundle.add_resource(runtime.FluentResource(src))
    assert bundle.format_pattern(bundle.get_message("a").value, {"s": "k"})[0] == want


@pytest.mark.parametrize("src", ["a = \r\r\n", "a = \r\r\n \r\r\n", "a = \r\r\n \r\r\n \r\r\n",
                                 "-t = \r\r\n \r\r\na = { -t }\n", "a = b\n    .t = \r\r\n \r\r\n"])
def test_values_of_carriage_returns_link_as_authored(src):
    # Such a value is a pattern whose carriage returns all trim away (a line
    # that starts with a lone carriage return would end it: indented here);
    # lowering writes it as an empty literal.  The unit that
    # compile_link_unit writes for it links, to the bundle of the authored
    # compile.
    c = i18n.CatalogCompiler()
    r = lib_request([catalog("lib/en.ftl", src, package="lib")])
    _, authored = compile_doc(r, c)
    unit = c.compile_link_unit(dumps(r))
    linked = request([], packages=[], link_units=[{"artifact_json": unit, "layer": "base", "precedence": 0}],
                     active=["en", "de"])
    assert compile_doc(linked, c)[1]["artifacts"] == authored["artifacts"]


# ---- linked expressions whose source ranges are not in the layout ------------
#
# Lowering and the Slot checks take the source range of every expression
# they place (each placeable's, each selector, each variable given to a
# call) from the catalog's layout: a string literal's opening quote, the
# "$" of a variable, the "-" of a term and the parentheses of a call's
# arguments must stand there.  A resealed unit whose tree has them nowhere
# is refused at intake with the link-unit codes, never left to fail the
# compile with an internal source-map error.

RANGES_SRC = """\
# @param {int} $n
# @param {str} $s
# @param {Slot} $slot
a = { NUMBER($n, profile: "plain") } { $s } { "lit" } { -t } { { $s ->
       *[x] y
    } } { m.title } { $slot }
# @param {int} $n
b = { NUMBER($n, type: "ordinal") ->
    [one] one
   *[other] many
}
m = M
    .title = T
-t = T { "tl" }
z = { -t }
"""


def ranges_unit():
    r = request([catalog("lib/en.ftl", RANGES_SRC, package="lib")], packages=LIB)
    return json.loads(i18n.CatalogCompiler().compile_link_unit(dumps(r)))


def _at(src, needle, n=0):
    """The byte offset of the n-th `needle` in `src`."""
    b, at = src.encode(), -1
    for _ in range(n + 1):
        at = b.index(needle.encode(), at + 1)
    return at


def _layout_put(cat, offset, ch):
    lay = cat["diagnostic_layout"].encode()
    cat["diagnostic_layout"] = (lay[:offset] + ch.encode() + lay[offset + 1:]).decode()


def _placeables(unit, msg="a"):
    return [el["expression"] for el in unit["catalogs"][0]["parsed"]["messages"][msg]["value"]["elements"]
            if el["type"] == "Placeable"]


def _move(text_range, start):
    text_range[1], text_range[2] = start, start + len(text_range[0].encode())


def _no_call_open(u):
    _layout_put(u["catalogs"][0], _at(RANGES_SRC, "NUMBER(") + 6, " ")


def _no_call_close(u):
    _layout_put(u["catalogs"][0], _at(RANGES_SRC, '"plain")') + 7, " ")


def _call_quote_unclosed(u):
    # The profile's opening quote gone: its closing quote opens a string
    # that no quote closes, so the call never ends.
    _layout_put(u["catalogs"][0], _at(RANGES_SRC, '"plain"'), " ")


def _selector_call_open(u):
    _layout_put(u["catalogs"][0], _at(RANGES_SRC, "NUMBER(", 1) + 6, " ")


def _term_arguments(u):
    # The last reference of the layout: no parenthesis follows it.
    (term,) = _placeables(u, "z")
    term["arguments"] = {"type": "CallArguments", "positional": [], "named": []}


def _literal_at_zero(u):
    (lit,) = [p for p in _placeables(u) if p.get("type") == "StringLiteral"]
    _move(lit["value"], 0)


def _variable_at_zero(u):
    (var,) = [p for p in _placeables(u) if p.get("type") == "VariableReference" and p["id"]["name"][0] == "s"]
    _move(var["id"]["name"], 0)


def _term_at_zero(u):
    (term,) = [p for p in _placeables(u) if p.get("type") == "TermReference"]
    _move(term["id"]["name"], 0)


def _slot_argument_at_zero(u):
    # A Slot variable given to a call: the Slot check places its refusal
    # at the variable's range.
    (call,) = [p for p in _placeables(u) if p.get("type") == "FunctionReference"]
    call["arguments"]["named"][0]["value"] = {"type": "VariableReference", "id": {"name": ["slot", 0, 4]}}


def _nested_select_empty_last(u):
    (nested,) = [p for p in _placeables(u) if p.get("type") == "Placeable"]
    nested["expression"]["variants"][-1]["value"]["elements"] = []


def _nested_select_reversed(u):
    # The last variant's text laid before the selector: the nested
    # placeable would end before it starts.
    (nested,) = [p for p in _placeables(u) if p.get("type") == "Placeable"]
    _move(nested["expression"]["variants"][-1]["value"]["elements"][0]["value"], 0)


def _attribute_before_id(u):
    (ref,) = [p for p in _placeables(u) if p.get("type") == "MessageReference"]
    _move(ref["attribute"]["name"], 0)


def _term_literal_at_zero(u):
    (lit,) = [el["expression"] for el in u["catalogs"][0]["parsed"]["terms"]["t"]["value"]["elements"]
              if el["type"] == "Placeable"]
    _move(lit["value"], 0)


RANGE_CASES = [
    # (name, change, code)
    ("call-without-open-parenthesis", _no_call_open, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("call-without-close-parenthesis", _no_call_close, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("call-with-unclosed-string", _call_quote_unclosed, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("selector-call-without-parenthesis", _selector_call_open, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("term-arguments-without-parentheses", _term_arguments, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("literal-without-quote", _literal_at_zero, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("variable-without-dollar", _variable_at_zero, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("term-without-hyphen", _term_at_zero, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("slot-argument-without-dollar", _slot_argument_at_zero, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("nested-select-empty-last-variant", _nested_select_empty_last, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("nested-select-ends-before-start", _nested_select_reversed, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("attribute-before-its-message", _attribute_before_id, "I18N_LINK_UNIT_MESSAGE_ID"),
    ("term-literal-without-quote", _term_literal_at_zero, "I18N_LINK_UNIT_TERM_ID"),
]


def test_ranges_unit_compiles_as_authored():
    # The unit of the fixture itself links, to the bundle its source gives.
    c = i18n.CatalogCompiler()
    _, authored = compile_doc(request([catalog("lib/en.ftl", RANGES_SRC, package="lib")], packages=LIB), c)
    _, linked = use_unit(dumps(ranges_unit()), c)
    assert linked["artifacts"]["en"].count("NUMBER($n, profile: \"plain\")") == 1
    assert sorted(e["kind"] for e in linked["source_maps"]) == sorted(e["kind"] for e in authored["source_maps"])


@pytest.mark.parametrize("name,change,code", RANGE_CASES, ids=[c[0] for c in RANGE_CASES])
def test_linked_ranges_missing_from_the_layout(name, change, code):
    unit = ranges_unit()
    change(unit)
    d = failure(request([], packages=[], link_units=[{"artifact_json": reseal(unit), "layer": "vendor",
                                                      "precedence": 0}]))
    kind = "term" if code.endswith("TERM_ID") else "message"
    assert (d["code"], d["message"], d["path"], d["start"], d["related"]) == (
        code, f'link catalog "lib/en.ftl" has inconsistent {kind} metadata', None, None, [])


def test_calls_side_by_side_in_a_linked_catalog():
    # Many calls, each over its own argument list, scan the layout once in
    # all: a unit of them links, whatever the length of each list.
    calls = " ".join('{ NUMBER(  $n,' + " " * (i % 7) + ' profile: "plain" ) }' for i in range(300))
    src = "# @param {int} $n\na = " + calls + "\n"
    c = i18n.CatalogCompiler()
    text = c.compile_link_unit(dumps(request([catalog("lib/en.ftl", src, package="lib")], packages=LIB)))
    _, doc = use_unit(text, c)
    assert doc["artifacts"]["en"].count('NUMBER($n, profile: "plain")') == 300
    assert len(doc["source_maps"]) == 300


def test_calls_sharing_one_argument_list_are_refused():
    # Copies of one call scan its argument list again each, once at intake
    # and again in every lowering: with a long list, compile time grew with
    # the square of the unit.  Together the calls of a parsed catalog scan
    # at most its layout; copies that would scan more are refused.
    src = '# @param {int} $n\na = { NUMBER(' + " " * 300 + '$n, profile: "plain") }\n'
    c = i18n.CatalogCompiler()
    text = c.compile_link_unit(dumps(request([catalog("lib/en.ftl", src, package="lib")], packages=LIB)))
    use_unit(text, c)
    unit = json.loads(text)
    value = unit["catalogs"][0]["parsed"]["messages"]["a"]["value"]
    value["elements"] = value["elements"] * 2
    d = failure(request([], packages=[], link_units=[{"artifact_json": reseal(unit), "layer": "vendor",
                                                      "precedence": 0}]), c)
    assert (d["code"], d["message"]) == ("I18N_LINK_UNIT_MESSAGE_ID",
                                         'link catalog "lib/en.ftl" has inconsistent message metadata')


def _mutations_of(unit):
    """Field by field: each text moved to offset 0 or by one byte, each kept
    character of the layout blanked, each call's arguments dropped or
    added; one change per unit."""
    (cat,) = unit["catalogs"]
    triples = list(_texts(cat["parsed"]))
    for i, _ in enumerate(triples):
        for start in (0, 1, -1):
            def move(u, i=i, start=start):
                t = list(_texts(u["catalogs"][0]["parsed"]))[i]
                n = t[2] - t[1]
                t[1] = start if start == 0 else max(0, t[1] + start)
                t[2] = t[1] + n
            yield move
    lay = cat["diagnostic_layout"]
    for i, ch in enumerate(lay):
        if ch in "()\"\\":
            def blank(u, i=i):
                c = u["catalogs"][0]
                c["diagnostic_layout"] = c["diagnostic_layout"][:i] + " " + c["diagnostic_layout"][i + 1:]
            yield blank

    def refs(node):
        if isinstance(node, dict):
            if node.get("type") in ("TermReference", "FunctionReference"):
                yield node
            for x in node.values():
                yield from refs(x)
        elif isinstance(node, list):
            for x in node:
                yield from refs(x)

    for i, _ in enumerate(list(refs(cat["parsed"]))):
        def args(u, i=i):
            r = list(refs(u["catalogs"][0]["parsed"]))[i]
            if r["type"] == "TermReference":
                r["arguments"] = None if r["arguments"] else {"type": "CallArguments", "positional": [], "named": []}
            else:
                r["arguments"]["positional"] = []
        yield args


def test_mutated_units_end_in_diagnostics_of_the_input():
    # A sample of the field-by-field sweep: every change to a legitimate
    # unit, resealed, compiles, or fails with a diagnostic of the input;
    # never with an internal code or an artifact that does not read back.
    c = i18n.CatalogCompiler()
    base = json.loads(dumps(ranges_unit()))
    seen = set()
    for change in _mutations_of(base):
        unit = copy.deepcopy(base)
        change(unit)
        r = request([], packages=[], link_units=[{"artifact_json": reseal(unit), "layer": "vendor",
                                                  "precedence": 0}])
        try:
            c.compile(dumps(r))
            seen.add("compiled")
        except i18n.I18nCompileError as e:
            assert not e.code.startswith(("I18N_INTERNAL", "I18N_ARTIFACT")), (e.code, str(e))
            seen.add(e.code)
    assert {"compiled", "I18N_LINK_UNIT_MESSAGE_ID", "I18N_LINK_UNIT_TERM_ID"} <= seen


def relay(cat):
    """Lays the catalog's tree over a new source holding its texts with the
    syntax around them ("$", "-", quotes, call parentheses, braces), so
    that a tree changed in its kinds, keys or texts keeps ranges that
    agree with the layout and reaches the checks after them."""
    src = bytearray()

    def put(t):
        t[1] = len(src)
        src.extend(t[0].encode())
        t[2] = len(src)

    def args(a):
        src.extend(b"(")
        for p in a["positional"]:
            inline(p)
            src.extend(b", ")
        for n in a["named"]:
            put(n["name"]["name"])
            src.extend(b": ")
            inline(n["value"])
            src.extend(b", ")
        src.extend(b")")

    def inline(e):
        if "selector" in e:
            inline(e["selector"])
            src.extend(b" ->")
            for v in e["variants"]:
                src.extend(b"\n   *[" if v["default"] else b"\n    [")
                put(v["key"].get("name") or v["key"]["value"])
                src.extend(b"] ")
                pattern(v["value"])
            src.extend(b"\n")
            return
        t = e["type"]
        if t == "StringLiteral":
            src.extend(b'"')
            put(e["value"])
            src.extend(b'"')
        elif t == "NumberLiteral":
            put(e["value"])
        elif t == "VariableReference":
            src.extend(b"$")
            put(e["id"]["name"])
        elif t == "FunctionReference":
            put(e["id"]["name"])
            args(e["arguments"])
        elif t in ("MessageReference", "TermReference"):
            src.extend(b"-" if t == "TermReference" else b"")
            put(e["id"]["name"])
            if e["attribute"]:
                src.extend(b".")
                put(e["attribute"]["name"])
            if t == "TermReference" and e["arguments"]:
                args(e["arguments"])
        else:
            src.extend(b"{ ")
            inline(e["expression"])
            src.extend(b" }")

    def pattern(p):
        for el in p["elements"]:
            if el["type"] == "TextElement":
                put(el["value"])
            else:
                src.extend(b"{ ")
                inline(el["expression"])
                src.extend(b" }")

    for key, dash in (("messages", ""), ("terms", "-")):
        for _, m in sorted(cat["parsed"][key].items()):
            for line in (m["comment"] or {"content": []})["content"]:
                src.extend(b"# ")
                put(line)
                src.extend(b"\n")
            src.extend(dash.encode())
            put(m["id"]["name"])
            src.extend(b" = ")
            if m["value"]:
                pattern(m["value"])
            for a in m["attributes"]:
                src.extend(b"\n    .")
                put(a["id"]["name"])
                src.extend(b" = ")
                pattern(a["value"])
            src.extend(b"\n")
    text = src.decode()
    cat["diagnostic_layout"] = _layout(text)
    cat["source_digest"] = cat["parsed"]["digest"] = sha(text)


def _expressions(node, element=False):
    """Every expression of a tree (inline or select), in document order;
    a pattern's placeable elements are not expressions themselves."""
    if isinstance(node, dict):
        if element:
            node = node.get("expression")
            if node is None:
                return
        if "selector" in node or node.get("type") in (
                "StringLiteral", "NumberLiteral", "VariableReference", "FunctionReference", "MessageReference",
                "TermReference", "Placeable"):
            yield node
        for k, x in node.items():
            if k == "elements":
                for el in x:
                    yield from _expressions(el, element=True)
            else:
                yield from _expressions(x)
    elif isinstance(node, list):
        for x in node:
            yield from _expressions(x)


def _relaid_changes(parsed, r):
    """One change to the kinds, keys or texts of a tree."""
    exprs = list(_expressions(parsed))
    variants = [v for e in exprs if "selector" in e for v in e["variants"]]
    texts = list(_texts(parsed))
    pick = r.randrange(5)
    if pick == 0:
        # an expression in the place of another: a select as a call's
        # argument, a call as a selector, a reference as a key's owner...
        target, source = r.choice(exprs), copy.deepcopy(r.choice(exprs))
        target.clear()
        target.update(source)
    elif pick == 1 and variants:
        v = r.choice(variants)
        v["default"] = not v["default"]
    elif pick == 2 and variants:
        key = r.choice(["one", "other", "few", "0", "1.50", "-1", "007", "1e3", "x-y", "NUVIO"])
        numeric = key[0].isdigit() or key[0] == "-"
        r.choice(variants)["key"] = ({"type": "NumberLiteral", "value": [key, 0, len(key)]} if numeric else
                                     {"type": "Identifier", "name": [key, 0, len(key)]})
    elif pick == 3:
        t = r.choice(texts)
        t[0] = r.choice(["", " ", "plain", "ordinal", "n", "slot", "NUMBER", "SLOT", "a", "m", "t", "title",
                         "x\n", "\\u0041", "\\", "1.5", "other"])
    else:
        lists = [x for x in _lists(parsed) if x]
        lst = r.choice(lists)
        if r.random() < 0.5:
            del lst[r.randrange(len(lst))]
        else:
            lst.insert(r.randrange(len(lst) + 1), copy.deepcopy(r.choice(lst)))


def _lists(node):
    if isinstance(node, dict):
        for k, x in node.items():
            if isinstance(x, list) and k in ("elements", "variants", "positional", "named", "attributes"):
                yield x
            yield from _lists(x)
    elif isinstance(node, list):
        for x in node:
            yield from _lists(x)


def test_relaid_units_end_in_diagnostics_of_the_input():
    # A sample of the sweep over trees changed in their kinds, keys and
    # texts and laid over a source whose syntax agrees with them: each
    # compiles to bundles that parse as plain messages, or fails with a
    # diagnostic of the input; never with an internal code or an artifact
    # that does not read back.
    probe = _probe()
    c = i18n.CatalogCompiler()
    base = ranges_unit()
    relaid = copy.deepcopy(base)
    relay(relaid["catalogs"][0])
    _, doc = use_unit(reseal(relaid), c)
    assert doc["artifacts"] == use_unit(dumps(base), c)[1]["artifacts"]
    seen = set()
    for seed in range(300):
        r = random.Random(seed)
        unit = copy.deepcopy(base)
        for _ in range(1 + seed % 2):
            _relaid_changes(unit["catalogs"][0]["parsed"], r)
        relay(unit["catalogs"][0])
        try:
            _, doc = use_unit(reseal(unit), c)
        except i18n.I18nCompileError as e:
            assert not e.code.startswith(("I18N_INTERNAL", "I18N_ARTIFACT")), (seed, e.code, str(e))
            seen.add(e.code)
            continue
        seen.add("compiled")
        for bundle in doc["artifacts"].values():
            body = json.loads(probe.parse(bundle, 62))["body"]
            assert {e["type"] for e in body} <= {"Message"}, (seed, bundle)
    assert "compiled" in seen and len(seen) > 4, seen
