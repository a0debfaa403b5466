"""browser_artifact_json: request forms, selection, closure, failures in
step order, the revision recomputed with json and hashlib, and the
<script>-safe escape."""
import hashlib
import json

import pytest

from _catalog_compile_util import catalog, compile_doc, request
from nuvio_core._native import i18n

fluent_syntax = pytest.importorskip("fluent.syntax")

SOURCE = """\
m = M { mx }
    .title = Title
mx = MX
other = </script><!-- end
# @param {str} $n
sel = { $n ->
    [a] { ref-a }
   *[b] plain
}
ref-a = A { -term }
-term = T { deep }
deep = Deep
"""
DE = "m = DE { mx }\n    .title = DT\nmx = DMX\n"


@pytest.fixture(scope="module")
def compiled():
    return compile_doc(request([catalog("app/en.ftl", SOURCE), catalog("app/de.ftl", DE, locale="de")],
                               active=["de", "en"], fallbacks={"de": ["en"]}))


@pytest.fixture(scope="module")
def cat(compiled):
    return compiled[0]


def dumps(v):
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


def revision_of(a):
    rest = [a[k] for k in ("schema_version", "runtime", "catalog_revision", "formats_revision",
                           "requested_locale", "messages", "bundles")]
    return hashlib.sha256(dumps(rest).encode()).hexdigest()


def artifact(cat, locale, req):
    text = cat.browser_artifact_json(locale, req)
    assert "<" not in text
    a = json.loads(text)
    assert list(a) == ["schema_version", "runtime", "catalog_revision", "formats_revision", "requested_locale",
                       "messages", "bundles", "revision"]
    assert a["revision"] == revision_of(a)
    for ftl in a["bundles"].values():
        res = fluent_syntax.FluentParser().parse(ftl)
        assert not any(isinstance(e, fluent_syntax.ast.Junk) for e in res.body), ftl
    return a


def test_revision_digest_of_the_empty_array_form():
    assert hashlib.sha256(b'[1,"@fluent/bundle@0.19.1","C","F","en",{},{}]').hexdigest() == (
        "2c1949280f04497602361210bae45108faa5deafe09a0544af40cb7c47b3f0d3")


@pytest.mark.parametrize("req", ["{}", "[]", " [ [ ] , [ ] ] ", '{"outputs":[]}'])
def test_empty_requests(cat, req):
    a = artifact(cat, "en", req)
    assert a["messages"] == {} and a["bundles"] == {}
    assert a["schema_version"] == 1 and a["runtime"] == "@fluent/bundle@0.19.1"
    assert a["catalog_revision"] == cat.revision and a["formats_revision"] == cat.formats_revision


def test_selection_and_closure(cat, compiled):
    doc = compiled[1]
    en = doc["manifest"]["en"]
    a = artifact(cat, "en", '{"messages":["m"]}')
    assert sorted(a["messages"]) == ["m", "m.title"]
    assert a["messages"]["m"] == {k: en["m"][k] for k in ("bundle_locale", "internal_id", "contract")}
    ftl = a["bundles"]["en"]
    # m references mx, which comes along without an entry in "messages".
    assert en["mx"]["internal_id"] + " = MX" in ftl
    assert en["other"]["internal_id"] not in ftl
    assert artifact(cat, "en", '[[],["m.title"]]')["messages"].keys() == {"m.title"}
    both = artifact(cat, "en", '{"outputs":["m"],"messages":["m"]}')
    assert sorted(both["messages"]) == ["m", "m.title"]
    sel = artifact(cat, "en", '[["sel"]]')
    assert "Deep" in sel["bundles"]["en"] and "A " in sel["bundles"]["en"]


def test_script_end_survives(cat):
    text = cat.browser_artifact_json("en", '[["other"]]')
    assert "\\u003c/script>\\u003c!--" in text
    a = json.loads(text)
    assert "</script><!-- end" in a["bundles"]["en"]
    assert a["revision"] == revision_of(a)


def test_fallback_bundles_and_two_keys(cat):
    a = artifact(cat, "de", '{"outputs":["m","other"]}')
    assert list(a["bundles"]) == ["de", "en"]
    assert a["messages"]["other"]["bundle_locale"] == "en"
    assert a["requested_locale"] == "de"


def test_same_bytes_and_revision_changes(cat):
    one = cat.browser_artifact_json("en", '{"messages":["m"]}')
    assert one == cat.browser_artifact_json("en", ' {"messages" : ["m"]} ')
    assert json.loads(one)["revision"] != json.loads(cat.browser_artifact_json("en", '[["m"]]'))["revision"]


def err(call):
    with pytest.raises(i18n.I18nCompileError) as e:
        call()
    d = json.loads(e.value.diagnostic_json)
    assert d["code"] == e.value.code and d["message"] == str(e.value)
    return e.value.code, str(e.value)


FAILURES = [
    ("xx", "null", "I18N_BROWSER_REQUEST_JSON", "struct BrowserArtifactRequest"),
    ("en", "5", "I18N_BROWSER_REQUEST_JSON", "struct BrowserArtifactRequest"),
    ("en", '"x"', "I18N_BROWSER_REQUEST_JSON", "struct BrowserArtifactRequest"),
    ("en", "", "I18N_BROWSER_REQUEST_JSON", None),
    ("en", '{"output":[]}', "I18N_BROWSER_REQUEST_JSON",
     "invalid browser artifact request: unknown field `output`, expected `outputs` or `messages` at line 1 column 9"),
    ("en", '{"outputs":[],"outputs":[]}', "I18N_BROWSER_REQUEST_JSON", "duplicate field `outputs`"),
    ("en", '{"outputs":null}', "I18N_BROWSER_REQUEST_JSON", None),
    ("en", '{"outputs":[1]}', "I18N_BROWSER_REQUEST_JSON", None),
    ("en", "[[],[],[]]", "I18N_BROWSER_REQUEST_JSON", None),
    ("en", "{} x", "I18N_BROWSER_REQUEST_JSON", "trailing characters"),
    ("EN", "{}", "I18N_BROWSER_LOCALE", 'browser artifact locale "EN" is not compiled'),
    ("de_AT", "{}", "I18N_BROWSER_LOCALE", 'browser artifact locale "de_AT" is not compiled'),
    ("en", '{"outputs":["zz","m","m"],"messages":[""]}', "I18N_BROWSER_OUTPUT",
     'browser output "m" is empty or repeated'),
    ("en", '{"outputs":[""]}', "I18N_BROWSER_OUTPUT", 'browser output "" is empty or repeated'),
    ("en", '{"outputs":["zz"],"messages":["m","m"]}', "I18N_BROWSER_MESSAGE",
     'browser message "m" is empty or repeated'),
    ("en", '{"outputs":["m"],"messages":["nope"]}', "I18N_BROWSER_MESSAGE",
     'unknown browser message "nope" for locale "en"'),
    ("en", '[["zz","yy"]]', "I18N_BROWSER_OUTPUT", 'unknown browser output "yy" for locale "en"'),
]


@pytest.mark.parametrize("locale,req,code,message", FAILURES)
def test_failures_in_step_order(cat, locale, req, code, message):
    got = err(lambda: cat.browser_artifact_json(locale, req))
    assert got[0] == code
    if message is not None:
        assert message in got[1]
    if code == "I18N_BROWSER_REQUEST_JSON":
        assert got[1].startswith("invalid browser artifact request: ")


def test_frame(cat):
    with pytest.raises(TypeError, match="^argument 'request_json': "):
        cat.browser_artifact_json("en", None)
    with pytest.raises(TypeError, match=r"CompiledCatalog\.browser_artifact_json\(\)"):
        cat.browser_artifact_json("en")
    assert cat.browser_artifact_json(request_json="{}", locale="en") == cat.browser_artifact_json("en", "{}")
