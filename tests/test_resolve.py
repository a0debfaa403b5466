"""CompiledCatalog message resolution: format, _resolve and resolve_json,
the argument checks in step order with their exact messages, the method
frame, plural selection against the CLDR samples and flat memory."""
import inspect
import json
import re
import resource
import tarfile

import pytest

from _catalog_compile_util import catalog, compile_doc, request
from conftest import SHARED_DATA
from nuvio_core._native import i18n

SOURCE = """\
plain = Hello
    .title = Title "q"
# @param {str} $a
# @param {int} $b
two = { $a } and { NUMBER($b, profile: "plain") }
# @param {str} $s
text = [{ $s }]
# @param {int} $n
num = { NUMBER($n, profile: "plain") }
# @param {Decimal} $x
dec = { $x ->
   [1.50] exact
   [one] one
  *[other] other
}
# @param {int} $k
count = { $k ->
   [0] zero
   [1] exactly one
   [one] one
  *[other] many
}
sc = <{ $v }>
# @param {Slot} $link
cta = Go { $link } now
quoted = say "hi"
    and more ü
"""
DE = "plain = Hallo\n"


@pytest.fixture(scope="module")
def cat():
    c, _ = compile_doc(request([catalog("app/en.ftl", SOURCE, mpt="ignore"), catalog("app/de.ftl", DE, locale="de")],
                               active=["de", "en"], fallbacks={"de": ["en"]}))
    return c


def arg(name, tag, value):
    return json.dumps({name: [tag, value]})


def err(call):
    with pytest.raises(i18n.I18nCompileError) as e:
        call()
    d = json.loads(e.value.diagnostic_json)
    assert d["code"] == e.value.code and d["message"] == str(e.value)
    assert d["path"] is None and d["start"] is None and d["line"] is None and d["message_id"] is None
    assert d["related"] == []
    return e.value.code, str(e.value)


FAILURES = [
    # (locale, message id, args_json, attribute, code, message)
    ("fr", "plain", "not json", None, "I18N_OUTPUT_MISSING", 'no compiled output "plain" for "fr"'),
    ("EN", "plain", "{}", None, "I18N_OUTPUT_MISSING", 'no compiled output "plain" for "EN"'),
    ("en", "plain", "{}", "nope", "I18N_OUTPUT_MISSING", 'no compiled output "plain.nope" for "en"'),
    ("en", "gone", "{}", None, "I18N_OUTPUT_MISSING", 'no compiled output "gone" for "en"'),
    ("en", "plain", "[]", None, "I18N_ARGUMENT_JSON",
     "invalid message args: invalid type: sequence, expected a map at line 1 column 1"),
    ("en", "plain", '{"n":{"type":"int"}}', None, "I18N_ARGUMENT_JSON",
     "invalid message args: missing field `value` at line 1 column 19"),
    ("en", "plain", '{"n":{"value":"5"}}', None, "I18N_ARGUMENT_JSON",
     "invalid message args: missing field `type` at line 1 column 18"),
    ("en", "plain", '{"n":["int"]}', None, "I18N_ARGUMENT_JSON",
     "invalid message args: invalid length 1, expected struct TaggedArg with 2 elements at line 1 column 12"),
    ("en", "plain", '{} x', None, "I18N_ARGUMENT_JSON", "invalid message args: trailing characters at line 1 column 4"),
    ("en", "plain", arg("x", "str", "1"), None, "I18N_ARGUMENT_SET", 'message "plain" expected args {}, got {"x"}'),
    ("en", "num", "{}", None, "I18N_ARGUMENT_SET", 'message "num" expected args {"n"}, got {}'),
    ("en", "two", '{"a":["int","x"],"b":["str","y"]}', None, "I18N_ARGUMENT_TAG",
     '$a expects wire type "str", got "int"'),
    ("en", "num", arg("n", "str", "1\n"), None, "I18N_ARGUMENT_TAG", '$n expects wire type "int", got "str"'),
    ("en", "num", arg("n", "Int", "1"), None, "I18N_ARGUMENT_TAG", '$n expects wire type "int", got "Int"'),
    ("en", "text", arg("s", "str", "a\u200f\nb"), None, "I18N_ARGUMENT_BIDI",
     "$s contains a prohibited bidi-control character"),
    ("en", "text", arg("s", "str", "a\nb"), None, "I18N_ARGUMENT_PARAGRAPH", "$s contains a paragraph boundary"),
    ("en", "text", arg("s", "str", "a\u2029"), None, "I18N_ARGUMENT_PARAGRAPH", "$s contains a paragraph boundary"),
    ("en", "num", arg("n", "int", "-0"), None, "I18N_ARGUMENT_VALUE", "$n has an invalid int wire value"),
    ("en", "num", arg("n", "int", "007"), None, "I18N_ARGUMENT_VALUE", "$n has an invalid int wire value"),
    ("en", "dec", arg("x", "decimal", "1."), None, "I18N_ARGUMENT_VALUE", "$x has an invalid Decimal wire value"),
    ("en", "dec", arg("x", "decimal", "\u0661"), None, "I18N_ARGUMENT_VALUE", "$x has an invalid Decimal wire value"),
    ("en", "sc", arg("v", "datetime", "2024-05-01T10:00:00Z"), None, "I18N_ARGUMENT_TAG",
     '$v expects a safe scalar wire type, got "datetime"'),
    ("en", "sc", arg("v", "int", "01"), None, "I18N_ARGUMENT_VALUE", "$v has an invalid scalar wire value"),
    ("en", "cta", arg("link", "slot", "__NUVIO_SLOT_x_"), None, "I18N_ARGUMENT_VALUE",
     "$link has an invalid Slot wire value"),
    ("en", "cta", arg("link", "Slot", "__NUVIO_SLOT__"), None, "I18N_ARGUMENT_TAG",
     '$link expects wire type "slot", got "Slot"'),
]


@pytest.mark.parametrize("locale,mid,args,attribute,code,message", FAILURES)
def test_failures_in_step_order(cat, locale, mid, args, attribute, code, message):
    assert err(lambda: cat.format(locale, mid, args, attribute)) == (code, message)


def test_refused_function_call_gives_format_error_and_no_text(cat):
    code, message = err(lambda: cat.format("en", "num", arg("n", "int", "9" * 40000)))
    assert code == "I18N_FORMAT"
    assert message.startswith("message format failed: [") and message.endswith("]")


PASSING = [
    ("text", arg("s", "str", "line\u2028sep"), "[\u2068line\u2028sep\u2069]"),
    ("num", arg("n", "int", "-1234"), "\u2068-1,234\u2069"),
    ("dec", arg("x", "decimal", "-0"), "other"),
    ("dec", arg("x", "decimal", "1.5"), "exact"),
    ("dec", arg("x", "decimal", "1.50"), "exact"),
    ("dec", arg("x", "decimal", "1"), "one"),
    ("dec", arg("x", "decimal", "1.0"), "other"),
    ("count", arg("k", "int", "0"), "zero"),
    ("count", arg("k", "int", "1"), "exactly one"),
    ("count", arg("k", "int", "7"), "many"),
    ("sc", arg("v", "decimal", "2.50"), "<\u20682.50\u2069>"),
    ("sc", arg("v", "int", "3"), "<\u20683\u2069>"),
    ("cta", arg("link", "slot", "__NUVIO_SLOT__"), "Go __NUVIO_SLOT__ now"),
    ("two", '{"b":["int","2"],"a":{"value":"x","type":"str"},"a":["str","y"]}', "\u2068y\u2069 and \u20682\u2069"),
]


@pytest.mark.parametrize("mid,args,text", PASSING)
def test_values_that_pass(cat, mid, args, text):
    assert cat.format("en", mid, args) == text


def test_three_shapes_agree(cat):
    for locale, mid, attribute in [("en", "plain", None), ("de", "plain", None), ("de", "quoted", None),
                                   ("en", "plain", "title")]:
        text = cat.format(locale, mid, attribute=attribute)
        r = json.loads(cat.resolve_json(locale, mid, "{}", attribute))
        assert cat._resolve(locale, mid, "{}", attribute) == (text, r["selected_locale"], r["used_fallback"])
        assert r["text"] == text and r["requested_locale"] == locale
        assert list(r) == ["text", "requested_locale", "selected_locale", "owner", "owner_source_locale",
                           "selected_layer", "selected_path", "used_fallback"]
    assert cat._resolve("en", "plain") == ("Hello", "en", False)
    assert cat._resolve("de", "plain") == ("Hallo", "de", False)
    assert cat._resolve("de", "quoted") == ('say "hi"\nand more \u00fc', "en", True)
    raw = cat.resolve_json("de", "quoted")
    assert raw.startswith('{"text":"say \\"hi\\"\\nand more \u00fc",') and raw.endswith('"used_fallback":true}')
    assert cat.resolve_json("en", "plain", attribute=None) == cat.resolve_json("en", "plain")
    assert cat.format("en", "plain") == cat.format("en", "plain", "{}") == cat.format(
        locale="en", message_id="plain", args_json="{}", attribute=None)


@pytest.mark.parametrize("value", [
    "plain ascii", "", "caf\u00e9 \u00ff", "\u0100 wide", "mixed \u00e9 and \u20ac", "\u20ac" * 40,
    "astral \U0001f600 here", "a" * 37 + "\u00e9" + "b" * 9, "\u00e9" * 3 + "x" * 20 + "\u4e2d",
    "\u00e9" * 600, "x" * 700 + "\u20ac", "\u00ff" * 505,
])
def test_text_of_every_width_agrees_with_the_json(cat, value):
    # The str of a resolution is built from its UTF-8 text; the JSON reader
    # decodes the same text independently.
    args = arg("s", "str", value)
    text = cat.format("en", "text", args)
    assert text == json.loads(cat.resolve_json("en", "text", args))["text"] == cat._resolve("en", "text", args)[0]
    assert text == "[\u2068" + value + "\u2069]"


def test_frame(cat):
    with pytest.raises(TypeError, match="^argument 'args_json': "):
        cat.format("en", "plain", None)
    with pytest.raises(TypeError, match="^argument 'locale': "):
        cat.format(1, "never")
    with pytest.raises(TypeError, match="^argument 'attribute': "):
        cat.resolve_json("en", "plain", "{}", 5)
    with pytest.raises(UnicodeEncodeError):
        cat.format("en", "\ud800")
    with pytest.raises(TypeError, match=r"CompiledCatalog\.format\(\)"):
        cat.format("en")
    with pytest.raises(TypeError, match=r"CompiledCatalog\._resolve\(\)"):
        cat._resolve("en", "plain", bogus=1)
    with pytest.raises(TypeError):
        i18n.CompiledCatalog()
    with pytest.raises(TypeError):
        i18n.CompiledCatalog.format(object(), "en", "plain")

    class S(str):
        pass
    assert cat.format(S("en"), S("plain")) == "Hello"
    # Every positional shape of format, on the road that reads exact str
    # arguments in place and on the general one.
    assert cat.format("en", "plain", "{}", None) == cat.format("en", "plain", S("{}"), None) == "Hello"
    assert cat.format("en", "plain", "{}", "title") == cat.format("en", S("plain"), "{}", "title") == 'Title "q"'
    assert cat.format("en", "text", arg("s", "str", "é")) == cat.format("en", "text", S(arg("s", "str", "é")))
    with pytest.raises(TypeError, match="^argument 'attribute': "):
        cat.format("en", "plain", "{}", 5)
    with pytest.raises(TypeError, match="^argument 'args_json': "):
        cat.format("en", "plain", b"{}")
    with pytest.raises(UnicodeEncodeError):
        cat.format("en", "text", '{"s":["str","\ud800"]}'.encode().decode("unicode_escape"))
    with pytest.raises(TypeError, match=r"CompiledCatalog\.format\(\)"):
        cat.format("en", "plain", "{}", None, 1)
    with pytest.raises(TypeError):
        cat.artifact_json(1)


EXPECTED_ORDER = [
    "artifact_json", "browser_artifact_json", "browser_parser_artifact_json", "format", "resolve_json", "_resolve",
    "resolve_rich_json", "format_number", "parse_number_json", "format_percent", "parse_percent_json",
    "format_currency", "format_date", "parse_date_json", "parse_date_segments_json", "format_time",
    "parse_time_json", "parse_time_segments_json", "format_datetime", "parse_datetime_json",
    "parse_datetime_segments_json", "format_relative_time", "format_list", "format_unit"]


def test_registration_order_and_signatures():
    methods = [k for k, v in vars(i18n.CompiledCatalog).items() if callable(v)]
    # The methods built so far stand in table order.
    assert methods == [m for m in EXPECTED_ORDER if m in methods]
    sigs = {
        "format": "(self, /, locale, message_id, args_json='{}', attribute=None)",
        "resolve_json": "(self, /, locale, message_id, args_json='{}', attribute=None)",
        "_resolve": "(self, /, locale, message_id, args_json='{}', attribute=None)",
        "resolve_rich_json": "(self, /, locale, message_id, args_json, slot_names_json, attribute=None)",
        "browser_artifact_json": "(self, /, locale, request_json)",
        "artifact_json": "(self, /)",
    }
    for name, sig in sigs.items():
        assert str(inspect.signature(getattr(i18n.CompiledCatalog, name))) == sig, name
    for name in methods:
        inspect.signature(getattr(i18n.CompiledCatalog, name))
    for f in (i18n.canonicalize_locale, i18n.locale_direction):
        assert str(inspect.signature(f)) == "(value)"


def test_memory_stays_flat(cat):
    args = arg("n", "int", "12345")
    for _ in range(20000):
        cat.format("en", "num", args)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(100000):
        cat.format("en", "num", args)
    for _ in range(20000):
        try:
            cat.format("en", "num", "{}")
        except i18n.I18nCompileError:
            pass
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 8 * 1024  # KiB


# ---- plural selection against the CLDR samples ---------------------------

ARCHIVE = SHARED_DATA / "cldr-48.tar.gz"
LOCALES = ["en", "fr", "ru", "pl", "ar", "cy", "lt", "ga", "ja", "pt-PT", "sl", "he"]
CATEGORIES = ["zero", "one", "two", "few", "many", "other"]


@pytest.fixture(scope="module")
def rules():
    if not ARCHIVE.exists():
        pytest.skip("../shared/data/cldr-48.tar.gz is absent")
    out = {}
    with tarfile.open(ARCHIVE, "r:gz") as tar:
        for kind in ("plurals", "ordinals"):
            doc = json.loads(tar.extractfile(f"cldr-48/supplemental/{kind}.json").read())
            table = doc["supplemental"]["plurals-type-" + ("cardinal" if kind == "plurals" else "ordinal")]
            out[kind] = table
    return out


def samples(rule):
    for tag, part in re.findall(r"@(integer|decimal)([^@]*)", rule):
        for item in part.split(","):
            item = item.strip()
            if not item or item == "\u2026" or "c" in item or "e" in item:
                continue
            for v in item.split("~"):
                yield tag, v


def plural_catalog(locales):
    cardinal = "# @param {Decimal} $x\ncard = { $x ->\n   [0] exact-zero\n   [1] exact-one\n" + "".join(
        f"   [{c}] {c}\n" for c in CATEGORIES[:-1]) + "  *[other] other\n}\n"
    ordinal = "# @param {int} $p\nord = { NUMBER($p, type: \"ordinal\") ->\n" + "".join(
        f"   [{c}] {c}\n" for c in CATEGORIES[:-1]) + "  *[other] other\n}\n"
    body = cardinal + ordinal
    plain = "\n".join(line for line in body.split("\n") if not line.startswith("#"))
    cats = [catalog(f"app/{loc}.ftl", body if loc == "en" else plain, locale=loc) for loc in locales]
    c, _ = compile_doc(request(cats, active=locales))
    return c


def test_plural_samples_select_their_category(rules):
    c = plural_catalog(LOCALES)
    wrong = []
    checked = 0
    for loc in LOCALES:
        for kind, mid, tag_name in (("plurals", "card", "x"), ("ordinals", "ord", "p")):
            table = rules[kind]
            rule_set = table.get(loc) or table.get(loc.split("-")[0])
            for key, rule in rule_set.items():
                category = key.rsplit("-", 1)[1]
                for tag, value in samples(rule):
                    if kind == "ordinals" and tag == "decimal":
                        continue
                    wire = "int" if kind == "ordinals" else "decimal"
                    got = c.format(loc, mid, arg(tag_name, wire, value))
                    expected = category
                    # Exact keys compare normalised values: 1.0 is the key 1.
                    if kind == "plurals" and float(value) in (0, 1):
                        expected = "exact-zero" if float(value) == 0 else "exact-one"
                    checked += 1
                    if got != expected:
                        wrong.append((loc, kind, value, got, expected))
    assert checked > 300
    assert wrong == []


FLAT = """\
# @param {str} $x
# @param {str} $y
pair = a { $x } b { $y } c
# @param {str} $x
twice = { $x }{ $x }
# @param {str} $x
wide = \u00fc { $x } \U0001f600
# @param {str} $x
alone = { $x }
# @param {str} $x
-t = T
# @param {str} $x
withterm = { -t } { $x }
"""


@pytest.mark.parametrize("value", ["", "plain", "\u00e9", "\u20ac\u00e9x", "\U0001f600", "y" * 600 + "\u0101"])
def test_text_and_arguments_agree_with_the_general_road(value):
    # Messages of text and str arguments only have their str written from
    # their pieces; resolve_json formats them as every message is formatted.
    c, _ = compile_doc(request([catalog("app/en.ftl", FLAT, mpt="ignore")], active=["en"]))
    iso = "\u2068" + value + "\u2069"
    expected = {"pair": "a " + iso + " b \u2068z\u2069 c", "twice": iso + iso, "wide": "\u00fc " + iso + " \U0001f600",
                "alone": iso, "withterm": "T " + iso}
    for mid, text in expected.items():
        args = json.dumps({"x": ["str", value], "y": ["str", "z"]} if mid == "pair" else {"x": ["str", value]})
        assert c.format("en", mid, args) == text == json.loads(c.resolve_json("en", mid, args))["text"], mid
    # The checks still run first.
    assert err(lambda: c.format("en", "alone", arg("x", "str", "a\u200fb")))[0] == "I18N_ARGUMENT_BIDI"
    assert err(lambda: c.format("en", "pair", arg("x", "str", "a")))[0] == "I18N_ARGUMENT_SET"
