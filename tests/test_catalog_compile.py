"""End-to-end compiles: a project with packages, layers, fallbacks, link
units and every accepted expression form, checked against Python's json
and hashlib and re-parsed by both Fluent parsers."""
import json

import pytest

from _catalog_compile_util import catalog, compile_doc, dumps, failure, recomputed_revisions, request, sha
from nuvio_core._native import i18n

fluent_probe = pytest.importorskip("_fluent_probe")

APP_EN = """\
# @param {str} $name - who is greeted
greeting = Hello, { $name }!
    .title = Welcome
-brand = Nuvio
about = About { -brand }
# @param {int} $n
items = { $n ->
    [0] none
    [1.50] one and a half
    [one] one item
   *[other] { NUMBER($n, profile: "plain") } items
}
# @param {int} $pos
place = { NUMBER($pos, type: "ordinal") ->
    [one] first-ish
   *[other] later
}
# @param {str} $gender
who = { $gender ->
    [male] he
   *[other] they
}
# @param {Slot} $link
cta = Click { $link } now
see = See { greeting.title }
quote = Say { "a\\"b" }
poem = first line
    second line
      indented third
"""
APP_SITE_EN = """\
# @param {str} $gender
who = { $gender ->
    [male] He
   *[other] They
}
"""
APP_DE = """\
greeting = Hallo, { $name }!
    .title = Willkommen
-brand = Nuvio DE
about = Über { -brand }
"""
APP_DE_AT = """\
who = { $gender ->
    [male] er
   *[other] sie
}
"""
LIB_EN = """\
shared = Shared text
"""


def project(link_unit=None):
    cats = [
        catalog("app/en.ftl", APP_EN),
        catalog("app/site/en.ftl", APP_SITE_EN, layer="site", precedence=10),
        catalog("app/de.ftl", APP_DE, locale="de"),
        catalog("app/de-AT.ftl", APP_DE_AT, locale="de-AT"),
    ]
    units = [] if link_unit is None else [{"artifact_json": link_unit, "layer": "vendor", "precedence": -1}]
    return request(cats, active=["de-AT", "en"], fallbacks={"de-AT": ["de"], "de": ["en"]}, link_units=units)


def lib_request():
    return request([catalog("lib/en.ftl", LIB_EN, package="lib")],
                   packages=[{"name": "lib", "source_locale": "en", "exports": ["shared"]}])


@pytest.fixture(scope="module")
def compiled():
    compiler = i18n.CatalogCompiler()
    unit = compiler.compile_link_unit(dumps(lib_request()))
    cat, doc = compile_doc(project(unit), compiler)
    return compiler, unit, cat, doc


def entries(artifact):
    tree = json.loads(fluent_probe.parse(artifact, 62))
    kinds = {e["type"] for e in tree["body"]}
    assert kinds <= {"Message"}, kinds
    return {e["id"]["name"][0]: e for e in tree["body"]}


def test_revisions_recomputed_with_json_and_hashlib(compiled):
    _, _, cat, doc = compiled
    rev, frev = recomputed_revisions(doc)
    assert cat.revision == doc["revision"] == rev
    assert cat.formats_revision == doc["formats_revision"] == frev
    assert cat.schema_version == 1
    assert cat.artifact_json().startswith('{"schema_version":1,"compiler_version":"0.1.0","revision":"')
    assert cat.artifact_json() == dumps(doc)


def test_worked_internal_ids_and_lowering(compiled):
    _, _, _, doc = compiled
    de = doc["artifacts"]["de"]
    assert "nuvio-6a7a8648afab3a7670ca = Hallo, { NUVIO_TEXT($name) }!\n" in de
    assert "nuvio-term-c27caa517fd968aa65be = Nuvio DE\n" in de
    zero = "exact-5feceb66ffc86f38d952786c6d696c79c2dbc239dd4e91b46729d73a27fb57e9"
    assert zero == "exact-" + sha("0")
    en = doc["artifacts"]["en"]
    items = doc["manifest"]["en"]["items"]["internal_id"]
    expected = (f'{items} = {{ NUVIO_PLURAL($n, exact: "0:{zero},1.5:exact-{sha("1.5")}") ->\n'
                f'    [{zero}] none\n    [exact-{sha("1.5")}] one and a half\n    [one] one item\n'
                f'    *[other] {{ NUMBER($n, profile: "plain") }} items\n }}\n')
    assert expected in en
    maps = [m for m in doc["source_maps"] if m["internal_id"] == items]
    assert [(m["kind"], m["detail"]) for m in maps] == [("plural-selector", "0,1.5"), ("number", "plain")]
    greet = [m for m in doc["source_maps"] if m["internal_id"] == doc["manifest"]["en"]["greeting"]["internal_id"]]
    (g,) = greet
    start = en.index(doc["manifest"]["en"]["greeting"]["internal_id"] + " = ") + len("nuvio-") + 20 + 3
    assert g["generated_start"] - start == 9 and en[g["generated_start"]:g["generated_end"]] == "NUVIO_TEXT($name)"
    assert (g["kind"], g["detail"], g["authored_line"]) == ("scalar", "name", 2)
    assert APP_EN.encode()[g["authored_start"]:g["authored_end"]] == b"$name"
    place = doc["manifest"]["en"]["place"]["internal_id"]
    assert f'{place} = {{ NUVIO_PLURAL($pos, mode: "ordinal") ->\n' in en
    who = doc["manifest"]["en"]["who"]["internal_id"]
    assert f"{who} = {{ $gender ->\n    [male] He\n    *[other] They\n }}\n" in en
    cta = doc["manifest"]["en"]["cta"]["internal_id"]
    assert f"{cta} = Click {{ SLOT($link) }} now\n" in en
    see = doc["manifest"]["en"]["see"]["internal_id"]
    title = doc["manifest"]["en"]["greeting.title"]["internal_id"]
    assert f"{see} = See {{ {title} }}\n" in en


def test_layers_fallbacks_and_manifest(compiled):
    _, _, _, doc = compiled
    man = doc["manifest"]
    assert sorted(man) == ["de-AT", "en"]
    at = man["de-AT"]
    # de-AT has only `who`; the rest falls back to de, then to en.
    assert at["who"]["bundle_locale"] == "de-AT" and at["who"]["selected_path"] == "app/de-AT.ftl"
    assert at["greeting"]["bundle_locale"] == "de" and at["greeting"]["internal_id"] == "nuvio-6a7a8648afab3a7670ca"
    assert at["items"]["bundle_locale"] == "en"
    assert at["shared"]["bundle_locale"] == "en" and at["shared"]["selected_layer"] == "vendor"
    # The site layer (precedence 10) wins over base in en.
    assert man["en"]["who"]["selected_layer"] == "site"
    g = man["en"]["greeting"]
    assert (g["owner"], g["owner_source_locale"], g["definition_path"]) == ("app", "en", "app/en.ftl")
    assert APP_EN.encode()[g["definition_start"]:g["definition_end"]] == b"greeting"
    assert (g["definition_line"], g["definition_column"]) == (2, 1)
    assert g["contract"] == {"name": "str"}
    assert g["interface"]["name"]["declarations"][0]["description"] == "who is greeted"
    assert man["en"]["greeting.title"]["contract"] == {}
    assert doc["stats"]["linked_outputs"] == 2 * len(man["en"])
    assert sorted(doc["artifacts"]) == ["de", "de-AT", "en"]


def test_every_artifact_reparses_to_what_lowering_wrote(compiled):
    _, _, _, doc = compiled
    for text in doc["artifacts"].values():
        parsed = entries(text)
        assert len(parsed) == text.count(" = ")
    en = entries(doc["artifacts"]["en"])
    poem = en[doc["manifest"]["en"]["poem"]["internal_id"]]
    text = "".join(el["value"][0] for el in poem["value"]["elements"])
    assert text == "first line\nsecond line\n  indented third"
    quote = en[doc["manifest"]["en"]["quote"]["internal_id"]]
    lit = quote["value"]["elements"][1]["expression"]
    assert lit["type"] == "StringLiteral" and fluent_probe.unescape(lit["value"][0]) == 'a"b'


def test_artifacts_parse_with_fluent_syntax(compiled):
    syntax = pytest.importorskip("fluent.syntax")
    _, _, _, doc = compiled
    for text in doc["artifacts"].values():
        res = syntax.FluentParser().parse(text)
        assert all(type(e).__name__ == "Message" for e in res.body), [type(e).__name__ for e in res.body]


def test_second_compile_reuses_every_catalog(compiled):
    compiler, unit, cat, doc = compiled
    cat2, doc2 = compile_doc(project(unit), compiler)
    assert cat2.revision == cat.revision
    assert doc2["stats"] == {"parsed_catalogs": 0, "reused_catalogs": 4, "invalidated_catalogs": 0,
                             "evicted_catalogs": 0, "linked_outputs": doc["stats"]["linked_outputs"]}


def test_one_term_written_from_two_catalogs_with_one_spec():
    # Two catalogs with one path, package and layer give their terms one
    # internal id: one text is written once (the entries after it in place),
    # two texts are a collision.
    def two(second):
        return request([catalog("app/en.ftl", "a = { -t } x\n-t = T\n", mpt="ignore"),
                        catalog("app/en.ftl", second, mpt="ignore")], formats={})
    _, doc = compile_doc(two("b = { -t } y\n-t = T\nc = z\n"))
    en, man = doc["artifacts"]["en"], doc["manifest"]["en"]
    values = dict(line.split(" = ") for line in en.splitlines())
    assert len(values) == en.count("\n") == 4
    [term_id] = [k for k, v in values.items() if v == "T"]
    assert [values[man[k]["internal_id"]] for k in "abc"] == [f"{{ {term_id} }} x", f"{{ {term_id} }} y", "z"]
    terms = [m for m in doc["source_maps"] if m["kind"] == "private-term"]
    assert sorted(m["internal_id"] for m in terms) == sorted(man[k]["internal_id"] for k in "ab")
    assert all(en[m["generated_start"]:m["generated_end"]] == term_id for m in terms)
    d = failure(two("b = { -t } y\n-t = U\n"))
    assert (d["code"], d["message"]) == ("I18N_INTERNAL_ID_COLLISION",
                                         f'internal term ID "{term_id}" identifies different terms')


@pytest.mark.parametrize("files", [3, 12])
def test_owner_source_is_the_best_ranked_of_many_files(files):
    # One package and locale spread over many files (searched file by file,
    # or through an index of the ids once there are many): every message
    # is owned by its best-ranked definition, by precedence, then layer,
    # then path.
    cats = [catalog(f"app/{i:02d}.ftl", "".join(f"m{j} = file {i}\n" for j in range(i % 4, 8, 1 + i % 3)),
                    layer=f"l{i * 5 % 7}-{i}", precedence=i % 3, mpt="ignore") for i in range(files)]
    best = {}
    for c in cats:
        for line in c["source"].splitlines():
            mid = line.split(" = ")[0]
            rank = (c["precedence"], c["layer"], c["path"])
            if mid not in best or rank > best[mid][0]:
                best[mid] = (rank, line.split(" = ")[1])
    _, doc = compile_doc(request(cats, formats={}))
    man, en = doc["manifest"]["en"], doc["artifacts"]["en"]
    values = dict(line.split(" = ") for line in en.splitlines())
    assert sorted(man) == sorted(best)
    for mid, (rank, text) in best.items():
        assert (man[mid]["definition_path"], man[mid]["selected_path"]) == (rank[2], rank[2])
        assert values[man[mid]["internal_id"]] == text


def test_warnings_are_listed_and_sorted():
    src = "welcome = Hi { $name } { $count }\nb = { $z }\n"
    _, doc = compile_doc(request([catalog("en.ftl", src)]))
    assert [(d["message_id"], d["message"], d["start"]) for d in doc["diagnostics"]] == [
        ("welcome", "Message welcome uses $name without an @param type declaration.", 16),
        ("welcome", "Message welcome uses $count without an @param type declaration.", 26),
        ("b", "Message b uses $z without an @param type declaration.", 41)]
    assert all(d["code"] == "nuvio.i18n.missing-param-type" and d["severity"] == "warning"
               for d in doc["diagnostics"])


def test_empty_project():
    cat, doc = compile_doc(request([], packages=[]))
    assert doc["artifacts"] == {} and doc["manifest"] == {"en": {}} and doc["source_maps"] == []
    assert doc["stats"]["linked_outputs"] == 0 and cat.revision == recomputed_revisions(doc)[0]


def test_compiled_catalog_has_no_constructor():
    with pytest.raises(TypeError):
        i18n.CompiledCatalog()
    assert i18n.CompiledCatalog.__doc__ == "Immutable checked project catalog and runtime."
    assert i18n.__all__.index("CatalogCompiler") < i18n.__all__.index("CompiledCatalog") < \
        i18n.__all__.index("I18nCompileError")
    assert i18n.CatalogCompiler.compile.__text_signature__ == "($self, request_json)"
    assert i18n.CompiledCatalog.artifact_json.__text_signature__ == "($self)"


def test_compile_argument_errors():
    c = i18n.CatalogCompiler()
    with pytest.raises(TypeError, match="request_json"):
        c.compile(1)
    with pytest.raises(i18n.I18nCompileError) as e:
        c.compile("not json")
    assert e.value.code == "I18N_REQUEST_JSON" and str(e.value).startswith("invalid compile request: ")


def test_poisoned_compiler():
    c = i18n.CatalogCompiler()
    with pytest.raises(BaseException):
        fluent_probe.poison_compiler(c)
    with pytest.raises(i18n.I18nCompileError) as e:
        c.compile("[")
    assert e.value.code == "I18N_REQUEST_JSON"
    for call in (c.compile, c.compile_link_unit):
        with pytest.raises(i18n.I18nCompileError) as e:
            call(dumps(request([])))
        assert e.value.code == "I18N_COMPILER_POISONED"


def test_compiler_recovers_after_a_failed_compile():
    c = i18n.CatalogCompiler()
    bad = request([catalog("en.ftl", "a = { $x ->\n}\n")])
    failure(bad, c)
    compile_doc(request([catalog("en.ftl", "a = A\n")]), c)


# A placeable that starts a continuation line keeps the blanks beyond the
# common indent, in the authored catalog and in the bundle that lowering
# writes (which the runtime parses again); a blank line gives its line end.
INDENTED = """\
deeper =
    a
      { "b" }
shallower =
  x.
{"  sp  "}
# @param {str} $x - the x
inline = a
        { $x }
      c
# @param {str} $x - the x
blank =
    a
          \n    { $x }
"""


def test_indented_placeables_resolve_like_fluent_runtime():
    fluent_runtime = pytest.importorskip("fluent.runtime")
    cat, _ = compile_doc(request([catalog("app/en.ftl", INDENTED)]))
    bundle = fluent_runtime.FluentBundle(["en"], use_isolating=False)
    bundle.add_resource(fluent_runtime.FluentResource(INDENTED))
    want = {"deeper": "a\n  b", "shallower": "  x.\n  sp  ", "inline": "a\n  X\nc", "blank": "a\n\nX"}
    for mid, text in want.items():
        args = '{"x":["str","X"]}' if mid in ("inline", "blank") else "{}"
        got = json.loads(cat.resolve_json("en", mid, args, None))["text"].replace("\u2068", "").replace("\u2069", "")
        ref, errors = bundle.format_pattern(bundle.get_message(mid).value, {"x": "X"})
        assert (got, ref, errors) == (text, text, []), mid
