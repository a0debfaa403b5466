"""The browser parser artifact: member order and values for en, profile
order by bytes, and the revision recomputed from the parsed artifact."""
import hashlib
import json

import pytest

try:
    import _locale_probe as probe
except ImportError:  # pragma: no cover
    probe = None

pytestmark = pytest.mark.skipif(probe is None, reason="the locale probe extension is not built")

EN_NUMBERS = {"decimal": ".", "digits": list("0123456789"), "grouping": ",", "minus_prefix": "-",
              "minus_suffix": "", "notation": "decimal", "plus_prefix": "+", "plus_suffix": "",
              "primary_group": 3, "secondary_group": 3}


def artifact(locale, number=(), percent=(), revision="F"):
    r = probe.parser_artifact(revision, list(number), list(percent), locale)
    assert r[0] == "ok", r
    return r[1]


def revision_of(doc):
    rev_input = [1, doc["locale"], doc["formats_revision"], doc["number"], doc["percent"]]
    text = json.dumps(rev_input, ensure_ascii=False, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()


def test_empty_registry():
    text = artifact("en")
    assert json.loads(text)["revision"] == "a89771863f5a1b1ff697f261964b6ace6e1a0066387a972e7ce3bb32124226fe"
    assert text == ('{"formats_revision":"F","locale":"en","number":{},"percent":{},"revision":'
                    '"a89771863f5a1b1ff697f261964b6ace6e1a0066387a972e7ce3bb32124226fe","schema_version":1}')


def test_en_values_and_order():
    text = artifact("en", [("b", "decimal_or_scientific"), ("Z", "decimal"), ("a", "decimal"), ("ab", "decimal")],
                    [("ab", "omit"), ("a", "required"), ("Z", "required")])
    doc = json.loads(text)
    assert list(doc) == ["formats_revision", "locale", "number", "percent", "revision", "schema_version"]
    assert list(doc["number"]) == ["Z", "a", "ab", "b"]
    assert list(doc["percent"]) == ["Z", "a", "ab"]
    assert doc["number"]["a"] == EN_NUMBERS
    assert list(doc["number"]["a"]) == list(EN_NUMBERS)
    assert doc["number"]["b"] == dict(EN_NUMBERS, notation="decimal_or_scientific")
    pct = doc["percent"]["a"]
    assert list(pct) == ["affix", "numbers", "patterns"]
    assert pct["affix"] == "required" and doc["percent"]["ab"]["affix"] == "omit"
    assert pct["numbers"] == EN_NUMBERS
    assert pct["patterns"] == [{"negative": True, "prefix": "-", "suffix": "%"},
                               {"negative": False, "prefix": "+", "suffix": "%"},
                               {"negative": False, "prefix": "", "suffix": "%"}]
    assert doc["percent"]["ab"]["patterns"] == pct["patterns"]
    assert doc["revision"] == revision_of(doc)
    assert text == json.dumps(doc, ensure_ascii=False, separators=(",", ":"))
    assert artifact("en", [("a", "decimal")]) == artifact("en", [("a", "decimal")])


@pytest.mark.parametrize("locale", ["en-us", "hi", "ar-EG", "fa", "fr", "de-CH", "ar-u-nu-arab", "my"])
def test_other_locales(locale):
    doc = json.loads(artifact(locale, [("n", "decimal")], [("p", "required")]))
    assert doc["locale"] == locale
    assert doc["revision"] == revision_of(doc)
    for pattern in doc["percent"]["p"]["patterns"]:
        for text in (pattern["prefix"], pattern["suffix"]):
            assert not set(text) & {"\u200e", "\u200f", "\u061c"}
    numbers = doc["number"]["n"]
    if locale == "hi":
        assert (numbers["primary_group"], numbers["secondary_group"]) == (3, 2)
    if locale == "ar-EG":
        assert numbers["minus_prefix"] == "\u061c-" and numbers["digits"][0] == "\u0660"


def test_locale_text_is_kept_and_errors():
    a = json.loads(artifact("en-us", [("n", "decimal")]))
    b = json.loads(artifact("en-US", [("n", "decimal")]))
    assert a["number"] == b["number"] and a["revision"] != b["revision"]
    r = probe.parser_artifact("F", [], [], "en_US")
    assert r[1:] == ("I18N_FORMAT_LOCALE", 'invalid format locale "en_US": The given language subtag is invalid')
