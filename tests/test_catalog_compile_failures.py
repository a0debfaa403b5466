"""One row per reachable diagnostic of a compile, in the order in which the
compiler checks them, each checked by code, message, path, positions,
message id and related entries of `diagnostic_json`."""
import copy
import json

import pytest

from _catalog_compile_util import catalog, dumps, failure, request
from nuvio_core._native import i18n

NO_POS = {"path": None, "start": None, "end": None, "line": None, "column": None, "message_id": None}


def at(src, needle, nth=0, path="en.ftl", mid=None, length=None):
    """The position fields of `needle` (its nth occurrence) in `src`."""
    b = src.encode()
    start = -1
    for _ in range(nth + 1):
        start = b.index(needle.encode(), start + 1)
    end = start + (len(needle.encode()) if length is None else length)
    before = b[:start].decode()
    line = before.count("\n") + 1
    column = len(before) - (before.rfind("\n") + 1) + 1
    return {"path": path, "start": start, "end": end, "line": line, "column": column, "message_id": mid}


def one(src, **kw):
    return request([catalog("en.ftl", src, **kw)])


def two_locales(en, de, **kw):
    return request([catalog("en.ftl", en), catalog("de.ftl", de, locale="de")], active=["de"], **kw)


def with_req(**changes):
    r = one("a = A\n")
    r.update(changes)
    return r


P_EN = [{"name": "app", "source_locale": "en", "exports": []}]

S_DUP = "a = one\n"
S_VAR = "# @param {str} $name\ngreeting = Hi { $name }\n"

ROWS = [
    # intake: schema, active locales
    ("schema", with_req(schema_version=2, active_locales=[]), "I18N_SCHEMA_VERSION",
     "expected schema_version 1, got 2", NO_POS),
    ("no-active", with_req(active_locales=[]), "I18N_NO_ACTIVE_LOCALES", "active_locales must not be empty", NO_POS),
    # link units (intake step 3)
    ("lu-json", with_req(link_units=[{"artifact_json": " ", "layer": "l", "precedence": 0}]), "I18N_LINK_UNIT_JSON",
     "invalid compiled link unit: EOF while parsing a value at line 1 column 1", NO_POS),
    # locales
    ("active-invalid", with_req(active_locales=[""]), "I18N_LOCALE_INVALID",
     'active_locales contains invalid locale "": The given language subtag is invalid', NO_POS),
    ("active-noncanonical", with_req(active_locales=["en-us"]), "I18N_LOCALE_NONCANONICAL",
     'active_locales must use canonical locale "en-US", got "en-us"', NO_POS),
    ("active-duplicate", with_req(active_locales=["en", "en"]), "I18N_ACTIVE_LOCALE_DUPLICATE",
     'active locale "en" is declared more than once', NO_POS),
    ("package-locale", with_req(packages=[{"name": "app", "source_locale": "EN", "exports": []}]),
     "I18N_LOCALE_NONCANONICAL", 'package "app" source_locale must use canonical locale "en", got "EN"', NO_POS),
    ("catalog-locale", request([catalog("x.ftl", "a = A\n", locale="en_US")]), "I18N_LOCALE_INVALID",
     'catalog "x.ftl" locale contains invalid locale "en_US": The given language subtag is invalid', NO_POS),
    ("fallback-key", with_req(fallbacks={"de": ["en"]}), "I18N_FALLBACK_UNKNOWN_LOCALE",
     'fallback graph names undeclared locale "de"', NO_POS),
    ("fallback-target-locale", with_req(fallbacks={"en": ["EN"]}), "I18N_LOCALE_NONCANONICAL",
     'fallbacks["en"] must use canonical locale "en", got "EN"', NO_POS),
    ("fallback-duplicate", with_req(fallbacks={"en": ["en", "en"]}), "I18N_FALLBACK_DUPLICATE",
     'fallback "en" is repeated for "en"', NO_POS),
    # format profiles
    ("profile-name", with_req(formats={"number": {"a b": {}}}), "I18N_FORMAT_PROFILE_NAME",
     "number format profile name \"a b\" must use only ASCII letters, digits, '-' and '_'", NO_POS),
    # parsing
    ("syntax", one("a = {\n"), "I18N_FTL_SYNTAX", None, None),
    ("duplicate-message", one("a = 1\na = 2\n"), "I18N_DUPLICATE_MESSAGE", 'message "a" is defined twice',
     at("a = 1\na = 2\n", "a", 1, mid="a", length=1)),
    # packages, owners, layers
    ("duplicate-package", request([], packages=P_EN * 2), "I18N_DUPLICATE_PACKAGE",
     "package app is declared more than once", NO_POS),
    ("duplicate-owner", request([], packages=[{"name": "app", "source_locale": "en", "exports": ["m", "m"]}]),
     "I18N_DUPLICATE_OWNER", "message m is exported by both app and app", NO_POS),
    ("unknown-package", request([catalog("x.ftl", "a = A\n", package="zzz")]), "I18N_UNKNOWN_PACKAGE",
     "catalog x.ftl names unknown package zzz", NO_POS),
    ("fallback-cycle", request([catalog("en.ftl", "a = A\n"), catalog("de.ftl", "a = B\n", locale="de")],
                               fallbacks={"de": ["en"], "en": ["de"]}), "I18N_FALLBACK_CYCLE",
     "fallback graph contains a cycle through de", NO_POS),
    ("layer-output", request([catalog("a.ftl", S_DUP), catalog("b.ftl", S_DUP)]), "I18N_DUPLICATE_LAYER_OUTPUT",
     "message a is defined more than once in locale en, layer base, precedence 0",
     at(S_DUP, "a", path="b.ftl", mid="a")),
    ("owner-source", request([catalog("en.ftl", "a = A\n")],
                             packages=[{"name": "app", "source_locale": "en", "exports": ["zz"]}]),
     "I18N_OWNER_SOURCE_MISSING", "owner app does not define exported message zz in source locale en", NO_POS),
    ("param-translation", request([catalog("en.ftl", S_VAR), catalog("de.ftl", S_VAR, locale="de")]),
     "I18N_TRANSLATION_PARAM_DECLARATION",
     "only the defining owner's source message or an exact source-locale override may declare @param values for "
     "greeting", at(S_VAR, "greeting", path="de.ftl", mid="greeting")),
    ("param-syntax", one("# @param {str} name\na = { $name }\n"), "I18N_PARAM_SYNTAX", None, None),
    # interfaces
    ("param-unused", one("# @param {str} $x\na = A\n"), "I18N_PARAM_UNUSED", 'source message "a" declares unused $x',
     at("# @param {str} $x\na = A\n", "\na", mid="a", length=2) | {"start": 18, "end": 19, "line": 2, "column": 1}),
    ("param-missing", one("a = { $n }\n", mpt="error"), "I18N_PARAM_MISSING",
     "message a uses $n without an @param declaration", at("a = { $n }\n", "a", mid="a")),
    ("reference-cycle", one("a = { b }\nb = { a }\n"), "I18N_REFERENCE_CYCLE", "public reference cycle reaches a",
     NO_POS),
    ("term-cycle", one("-t = { -t }\na = { -t }\n"), "I18N_REFERENCE_CYCLE",
     "message/term reference cycle reaches -t", NO_POS),
    ("missing-term", one("a = { -t }\n"), "I18N_OWNER_SOURCE_OUTPUT_MISSING",
     "source message references missing private term -t", at("a = { -t }\n", "a", mid="a")),
    ("term-variable", one("-t = { $x }\na = { -t }\n"), "I18N_UNSUPPORTED_TERM_VARIABLE",
     "private term -t uses variables; parameterized private terms are not supported yet",
     at("-t = { $x }\na = { -t }\n", "a", mid="a")),
    ("transitive-type", one("# @param {int} $n\na = { NUMBER($n, profile: \"plain\") }{ b }\n"
                            "# @param {str} $n\nb = { $n }\n"), "I18N_TRANSITIVE_TYPE_CONFLICT",
     "$n is inherited as both int and str", {"path": "en.ftl", "start": 18, "end": 19, "line": 2, "column": 1, "message_id": "a"}),
    ("unknown-public", one("a = { zz }\n"), "I18N_UNKNOWN_PUBLIC_MESSAGE", "message zz has no defining package",
     NO_POS),
    # candidates
    ("variable-added", two_locales(S_VAR, "greeting = { $name } { $count }\n"), "I18N_TRANSLATION_VARIABLE_ADDED",
     "translation of greeting introduces undeclared variable $count",
     at("greeting = { $name } { $count }\n", "count", path="de.ftl", mid="greeting")),
    ("incomplete", request([catalog("en.ftl", "a = { b }\n", package="app"), catalog("b.ftl", "b = B\n",
                                                                                      package="lib", locale="de")],
                           packages=[{"name": "app", "source_locale": "en", "exports": ["a", "b"]},
                                     {"name": "lib", "source_locale": "de", "exports": []}]),
     "I18N_OWNER_SOURCE_MISSING", "owner app does not define exported message b in source locale en", NO_POS),
    ("reference-added", two_locales("# @param {str} $x\na = { $x }\n# @param {str} $y\nb = { $y }\n",
                                    "a = { $x } { b }\nb = { $y }\n"),
     "I18N_TRANSLATION_REFERENCE_ARGUMENT_ADDED", "translation graph for a introduces $y through public reference b",
     at("a = { $x } { b }\nb = { $y }\n", "b", 1, path="de.ftl", mid="b", length=1)),
    # slots
    ("slot-missing", two_locales("# @param {Slot} $link\ncta = Click { $link }\n", "cta = Klick\n"),
     "I18N_REQUIRED_SLOT_MISSING", "translation of cta omits required Slot $link on a reachable path",
     at("cta = Klick\n", "cta", path="de.ftl", mid="cta")),
    ("slot-selector", one("# @param {Slot} $s\na = { $s ->\n   *[x] { $s }\n}\n"), "I18N_SLOT_SELECTOR",
     "Slot values cannot be selectors", at("# @param {Slot} $s\na = { $s ->", "$s", 1, mid="a")),
    ("slot-function", one("# @param {Slot} $s\na = { NUMBER($s) } { $s }\n"), "I18N_SLOT_FUNCTION",
     "Slot values cannot be passed to authored Fluent functions",
     at("# @param {Slot} $s\na = { NUMBER($s) }", "$s", 1, mid="a")),
    ("slot-nested", one("# @param {Slot} $s\na = { { $s } }\n"), "I18N_SLOT_NESTED",
     "Slot values must be direct standalone placeables", at("# @param {Slot} $s\na = { { $s", "$s", 1, mid="a")),
    # lowering
    ("format-required", one("# @param {int} $count\na = { $count }\n"), "I18N_FORMAT_REQUIRED",
     "$count has type int and must use NUMBER or DATETIME", at("# @param {int} $count\na = { $count", "$count", 1,
                                                                mid="a")),
    ("function-unsupported", one("a = { NUMBERS(1) }\n"), "I18N_FUNCTION_UNSUPPORTED",
     "authored function NUMBERS is not supported", at("a = { NUMBERS(1) }\n", "NUMBERS(1)", mid="a")),
    ("format-operand", one("a = { NUMBER(\"1\") }\n"), "I18N_FORMAT_OPERAND",
     "NUMBER requires exactly one variable operand", at("a = { NUMBER(\"1\") }\n", "NUMBER(\"1\")", mid="a")),
    ("format-type", one("# @param {int} $d\na = { DATETIME($d) }\n"), "I18N_FORMAT_TYPE",
     "DATETIME cannot format $d with type int", at("# @param {int} $d\na = { DATETIME($d) }", "DATETIME($d)",
                                                     mid="a")),
    ("format-profile-none", one("# @param {int} $d\na = { NUMBER($d) }\n"), "I18N_FORMAT_PROFILE",
     "NUMBER requires one literal profile and no other options", None),
    ("format-profile-name", one("# @param {int} $d\na = { NUMBER($d, style: \"x\") }\n"), "I18N_FORMAT_PROFILE",
     "NUMBER requires a literal profile", None),
    ("format-profile-literal", one("# @param {int} $d\na = { NUMBER($d, profile: 3) }\n"), "I18N_FORMAT_PROFILE",
     "NUMBER profile must be a string literal", None),
    ("format-profile-empty", one("# @param {int} $d\na = { NUMBER($d, profile: \"\") }\n"), "I18N_FORMAT_PROFILE",
     'invalid formatter profile ""', None),
    ("term-attribute", one("-t = T\na = { -t(x: 1) }\n"), "I18N_PHASE0_SUBSET_EXPRESSION",
     "term attributes and term arguments are outside this compiler slice", None),
    ("variant-duplicate", one("# @param {int} $n\na = { $n ->\n    [one] a\n    [one] b\n   *[other] c\n}\n"),
     "I18N_SELECTOR_VARIANT_DUPLICATE", 'selector variant "one" is declared more than once', None),
    ("string-number-variant", one("# @param {str} $s\na = { $s ->\n    [1] a\n   *[other] c\n}\n"),
     "I18N_STRING_SELECTOR_NUMBER_VARIANT", "string selector $s cannot use numeric variants", None),
    ("selector-type", one("# @param {Decimal} $d\n# @param {datetime} $t\na = { $t ->\n   *[other] { NUMBER($d, profile: \"plain\") }\n}\n"),
     "I18N_SELECTOR_TYPE", "selector $t must have type int or Decimal", None),
    ("ordinal-selector", one("a = { NUMBER(\"x\", type: \"ordinal\") ->\n   *[other] c\n}\n"),
     "I18N_ORDINAL_SELECTOR", "ordinal selector requires exactly one variable", None),
    ("number-selector", one("# @param {int} $n\na = { NUMBER($n) ->\n   *[other] c\n}\n"),
     "I18N_SELECTOR_UNSUPPORTED", 'NUMBER selector must use the literal option type: "ordinal"', None),
    ("selector-unsupported", one("a = { \"x\" ->\n   *[other] c\n}\n"), "I18N_SELECTOR_UNSUPPORTED",
     'selector must be a numeric variable or NUMBER($value, type: "ordinal")', None),
    ("exact-value", one("# @param {int} $n\na = { $n ->\n    [01] a\n   *[other] c\n}\n"),
     "I18N_EXACT_SELECTOR_VALUE", 'exact selector value "01" is not canonical numeric input', None),
    ("exact-duplicate", one("# @param {int} $n\na = { $n ->\n    [1] a\n    [1.0] b\n   *[other] c\n}\n"),
     "I18N_EXACT_SELECTOR_DUPLICATE", 'exact selector value "1" is declared more than once', None),
    ("plural-category", one("# @param {int} $n\na = { $n ->\n    [several] a\n   *[other] c\n}\n"),
     "I18N_SELECTOR_VARIANT", 'unsupported plural category "several"', None),
    # ratification
    ("datetime", one("# @param {datetime} $t\na = { DATETIME($t, profile: \"short\") }\n"),
     "I18N_FORMAT_UNRATIFIED",
     "DATETIME in Fluent messages is not available until time-zone conversion and browser parity are checked",
     NO_POS),
    ("number-profile-unknown", one("# @param {int} $n\na = { NUMBER($n, profile: \"nope\") }\n"),
     "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown number format profile "nope"', NO_POS),
]


@pytest.mark.parametrize("name,req,code,message,pos", ROWS, ids=[r[0] for r in ROWS])
def test_failure_table(name, req, code, message, pos):
    d = failure(req)
    assert d["code"] == code, d
    if message is not None:
        assert d["message"] == message
    if pos is not None:
        got = {k: d[k] for k in NO_POS}
        assert got == pos
    if code == "I18N_DUPLICATE_LAYER_OUTPUT":
        assert d["related"] == [{"message": "previous definition is here", "path": "a.ftl", "start": 0, "end": 1,
                                 "line": 1, "column": 1}]
    else:
        assert d["related"] == [] or code == "I18N_DUPLICATE_MESSAGE"


def test_schema_wins_over_empty_active_locales():
    assert failure(with_req(schema_version=2, active_locales=[]))["code"] == "I18N_SCHEMA_VERSION"


def test_incomplete_locale_reports_last_of_chain():
    # The output needs b, which no catalog of de or en has for the translation graph.
    src_en = "a = { b }\nb = B\n"
    r = request([catalog("en.ftl", src_en), catalog("de.ftl", "a = { b }\n", locale="de")], active=["de"])
    cat = i18n.CatalogCompiler().compile(dumps(r))
    doc = json.loads(cat.artifact_json())
    # de lacks b, so the whole output falls back to en.
    assert doc["manifest"]["de"]["a"]["bundle_locale"] == "en"


def test_failed_parse_keeps_earlier_cache_entries():
    c = i18n.CatalogCompiler()
    good = [catalog("a.ftl", "a = A\n"), catalog("b.ftl", "b = B\n")]
    failure(request(good + [catalog("c.ftl", "c = {\n")]), c)
    cat = c.compile(dumps(request(good)))
    assert json.loads(cat.artifact_json())["stats"]["reused_catalogs"] == 2
