"""Compiles that are large in one dimension: a message with many
attributes or variables, long lines of placeables, a message that
references many others, long fallback lists and many locales.  Positions,
owner sources and declaration lists are checked against what Python
computes from the request itself."""
import json
import random

import pytest

from _catalog_compile_util import catalog, compile_doc, request


def utf8_offset(text, index):
    """Byte offset of the character at `index` of `text`."""
    return len(text[:index].encode())


def line_column(text, byte_offset):
    """1-based line and column (in characters) of a byte offset of `text`."""
    before = text.encode()[:byte_offset].decode()
    line_start = before.rfind("\n") + 1
    return before.count("\n") + 1, len(before) - line_start + 1


# ---- many attributes ------------------------------------------------------------

# 40 attributes, some names repeated (the first of a name is the one that
# counts), some only in the base catalog, with wide characters before them.
NAMES = [f"a{i}" for i in range(30)] + ["a5", "a7", "a29", "a0"] + [f"b{i}" for i in range(6)]
TEXTS = {k: f"text {k} \u00e9\u20ac{k} \U00010000" for k in range(len(NAMES))}


def attributes_source(names, texts, lead):
    return f"m = {lead} value\n" + "".join(f"    .{n} = {texts[k]}\n" for k, n in enumerate(names))


def first_definitions(source, names):
    """Byte span of the first `.name` of each attribute name."""
    spans = {}
    for n in names:
        at = source.index(f"\n    .{n} =") + 6
        start = utf8_offset(source, at)
        spans.setdefault(n, (start, start + len(n)))
    return spans


@pytest.fixture(scope="module")
def attributes_compiled():
    base = attributes_source(NAMES, TEXTS, "\u00e9t\u00e9")
    # The site layer outranks the base but lacks the b attributes.
    site_names = [n for n in NAMES if not n.startswith("b")]
    site_texts = {k: f"site {n}" for k, n in enumerate(site_names)}
    site = attributes_source(site_names, site_texts, "site")
    de_names = NAMES[::3]
    de = attributes_source(de_names, {k: f"de {n}" for k, n in enumerate(de_names)}, "de")
    cats = [catalog("app/en.ftl", base), catalog("app/site/en.ftl", site, layer="site", precedence=5),
            catalog("app/de.ftl", de, locale="de")]
    cat, doc = compile_doc(request(cats, active=["de", "en"], fallbacks={"de": ["en"]}))
    return cat, doc, base, site, site_names


def test_many_attributes_each_find_their_first_definition(attributes_compiled):
    cat, doc, base, site, site_names = attributes_compiled
    assert sorted(doc["manifest"]["en"]) == sorted({"m", *(f"m.{n}" for n in NAMES)})
    base_spans, site_spans = first_definitions(base, NAMES), first_definitions(site, site_names)
    for n in set(NAMES):
        e = doc["manifest"]["en"][f"m.{n}"]
        in_site = n in site_spans
        source = site if in_site else base
        start, end = (site_spans if in_site else base_spans)[n]
        assert e["definition_path"] == ("app/site/en.ftl" if in_site else "app/en.ftl"), n
        assert (e["definition_start"], e["definition_end"]) == (start, end), n
        assert (e["definition_line"], e["definition_column"]) == line_column(source, start), n
        assert e["selected_path"] == e["definition_path"], n


def test_many_attributes_resolve_to_their_first_text(attributes_compiled):
    cat, doc, base, site, site_names = attributes_compiled
    de_names = NAMES[::3]
    for n in set(NAMES):
        first = NAMES.index(n)
        if n in site_names:
            want_en = f"site {n}"
        else:
            want_en = TEXTS[first]
        assert cat.format("en", "m", "{}", n) == want_en, n
        # The output's name as one id takes the same road's answer.
        assert cat.format("en", f"m.{n}") == want_en, n
        want_de = f"de {n}" if n in de_names else want_en
        assert cat.format("de", "m", "{}", n) == want_de, n
        r = json.loads(cat.resolve_json("de", "m", "{}", n))
        assert (r["text"], r["used_fallback"]) == (want_de, n not in de_names), n
    assert cat.format("en", "m") == "site value"


# ---- positions on long lines ------------------------------------------------------


def long_line(r, count):
    pieces = []
    for _ in range(count):
        pieces.append(r.choice(["\u00e9", "\u20ac\u20ac", "\U00010000", "ab", " "]) * r.randrange(1, 4))
        pieces.append(r.choice(["{ $s }", "{ -brand }", '{ NUMBER($n, profile: "plain") }', "{ other }",
                                "{ $u }"]))
    return "".join(pieces)


def long_line_project():
    r = random.Random(7)
    return ("-brand = Br\u00e4nd\nother = \u00d6ther\n# @param {str} $s\n# @param {int} $n\nlong = " +
            long_line(r, 300) + "\n    .tail = " + long_line(r, 200) + "\n")


def test_positions_on_long_lines_count_characters():
    source = long_line_project()
    cat, doc = compile_doc(request([catalog("app/en.ftl", source, mpt="warning")]))
    maps = doc["source_maps"]
    assert len(maps) == 500
    artifact = doc["artifacts"]["en"]
    for m in maps:
        assert (m["authored_line"], m["authored_column"]) == line_column(source, m["authored_start"]), m
        assert (m["generated_line"], m["generated_column"]) == line_column(artifact, m["generated_start"]), m
    # The undeclared $u is reported at its first reference on the long line.
    (w,) = doc["diagnostics"]
    start = utf8_offset(source, source.index("{ $u }") + 3)
    assert (w["start"], w["end"]) == (start, start + 1)
    assert (w["line"], w["column"]) == line_column(source, start)


# ---- variables of a message with many attributes -----------------------------------


def variables_project(mpt):
    # Each attribute uses two variables; the value uses v9 only.  Every
    # variable but v9 is undeclared; the first reference of each counts,
    # the value before the attributes.
    r = random.Random(11)
    lines = ["# @param {str} $v9", "m = value { $v9 } \u00e9"]
    for i in range(24):
        a, b = r.sample(range(9), 2)
        lines.append(f"    .at{i} = \u20ac {{ $v{a} }} and {{ $v{b} }}")
    source = "\n".join(lines) + "\n"
    return source, request([catalog("app/en.ftl", source, mpt=mpt)])


def first_reference(source, name):
    at = source.index("{ $" + name + " }") + 3
    start = utf8_offset(source, at)
    return start, start + len(name)


def test_undeclared_variables_are_warned_at_their_first_reference():
    source, req = variables_project("warning")
    cat, doc = compile_doc(req)
    got = {w["message"].split("$")[1].split()[0]: w for w in doc["diagnostics"]}
    used = {f"v{i}" for i in range(9) if "{ $v%d }" % i in source}
    assert set(got) == used
    for name, w in got.items():
        assert (w["start"], w["end"]) == first_reference(source, name), name
        assert (w["line"], w["column"]) == line_column(source, w["start"]), name
    starts = [(w["path"], w["start"]) for w in doc["diagnostics"]]
    assert starts == sorted(starts)


def test_undeclared_variables_are_declared_at_their_first_reference():
    source, req = variables_project("ignore")
    cat, doc = compile_doc(req)
    assert doc["diagnostics"] == []
    for out, e in doc["manifest"]["en"].items():
        for name, md in e["interface"].items():
            (d,) = md["declarations"]
            if name == "v9":
                assert d["annotated"] and d["description"] is None
                continue
            assert md["type_name"] == "scalar" and not d["annotated"], (out, name)
            assert (d["start"], d["end"]) == first_reference(source, name), (out, name)


# ---- a message that references many others ------------------------------------------


def references_project():
    r = random.Random(3)
    files = {"z/late.ftl": [], "a/early.ftl": [], "m/mid.ftl": []}
    refs = [f"r{i}" for i in range(36)]
    for i, ref in enumerate(refs):
        desc = "" if i % 4 == 0 else f" - from {ref} \u00e9"
        files[r.choice(list(files))].append(f"# @param {{str}} $x{desc}\n{ref} = {ref} {{ $x }}\n")
    order = refs + r.sample(refs, 10)  # some referenced twice
    r.shuffle(order)
    hub = "# @param {str} $x - the hub\nhub = { $x } " + " ".join(f"{{ {x} }}" for x in order) + "\n"
    files["m/mid.ftl"].append(hub)
    sources = {p: "".join(parts) for p, parts in files.items()}
    cats = [catalog(p, s, layer=p.split("/")[0]) for p, s in sources.items()]
    return sources, request(cats)


def declaration_records(sources):
    recs = []
    for path, src in sources.items():
        at = 0
        while (at := src.find("# @param", at)) >= 0:
            end = src.index("\n", at)
            line = src[at + 2:end]
            desc = line.split(" - ", 1)[1] if " - " in line else None
            start = utf8_offset(src, at + 2)
            ln, col = line_column(src, start)
            recs.append({"path": path, "start": start, "end": utf8_offset(src, end), "line": ln, "column": col,
                         "description": desc, "annotated": True})
            at = end
    return recs


def test_interface_of_many_references_lists_each_declaration_once_in_order():
    sources, req = references_project()
    cat, doc = compile_doc(req)
    (x,) = doc["manifest"]["en"]["hub"]["interface"].values()
    want = sorted(declaration_records(sources),
                  key=lambda d: (d["path"].encode(), d["start"], d["end"], d["description"] is not None,
                                 (d["description"] or "").encode()))
    assert x["declarations"] == want and len(want) == 37
    assert x["type_name"] == "str" and x["direct"]


# ---- fallbacks and locales -------------------------------------------------------------


def test_long_fallback_list_picks_the_first_locale_that_has_the_message():
    fallbacks = [f"en-{1000 + i}" for i in range(40)] + ["en"]
    cats = [catalog("app/en.ftl", "m = source\nn = source n\n")]
    cats += [catalog(f"app/{loc}.ftl", "x = y\n" if i not in (17, 31) else f"m = from {loc}\n", locale=loc)
             for i, loc in enumerate(fallbacks[:-1])]
    cats.append(catalog("app/de.ftl", "x = y\n", locale="de"))
    cat, doc = compile_doc(request(cats, active=["de"], fallbacks={"de": fallbacks}))
    assert doc["manifest"]["de"]["m"]["bundle_locale"] == "en-1017"
    assert doc["manifest"]["de"]["n"]["bundle_locale"] == "en"
    assert cat.format("de", "m") == "from en-1017" and cat.format("de", "n") == "source n"


def test_many_locales_each_select_their_own_catalog():
    locales = [f"en-{1000 + i}" for i in range(60)]
    cats = [catalog("app/en.ftl", "m = source\n")]
    cats += [catalog(f"app/{loc}.ftl", f"m = text {loc}\n", locale=loc) for loc in locales[::2]]
    cat, doc = compile_doc(request(cats, active=locales))
    for i, loc in enumerate(locales):
        e = doc["manifest"][loc]["m"]
        assert e["bundle_locale"] == (loc if i % 2 == 0 else "en"), loc
        assert cat.format(loc, "m") == (f"text {loc}" if i % 2 == 0 else "source"), loc
