"""The number, percent, currency, unit, list and relative-time methods of
CompiledCatalog, its number and percent input parsers and the browser
parser artifact, reached through a catalog compiled from a minimal request:
the en tables, the method frame (binding, conversion, check order), round
trips over random exact decimals against Python's decimal module, and the
parser artifact's revision recomputed with json and hashlib."""
import hashlib
import json
import random
from decimal import Decimal

import pytest

from _catalog_compile_util import catalog, compile_doc, dumps, request
from nuvio_core._native import i18n

FORMATS = {
    "number": {"n": {"input": {"notation": "decimal"}}, "sci": {"input": {"notation": "decimal_or_scientific"}},
               "Z": {"input": {"notation": "decimal"}}, "ab": {"input": {"notation": "decimal"}}},
    "percent": {"p": {"input": {"affix": "required"}}, "omit": {"input": {"affix": "omit"}},
                "a": {"input": {"affix": "required"}}},
    "currency": {"c": {}},
    "unit": {"long": {"width": "long"}, "short": {"width": "short"}},
    "list": {"and": {"kind": "and", "length": "wide"}, "or": {"kind": "or", "length": "wide"},
             "and-short": {"kind": "and", "length": "short"}},
    "relative_time": {"r": {"unit": "day"}},
}


def build(formats):
    cat, doc = compile_doc(request([catalog("app/en.ftl", "hello = Hello\n")], formats=formats))
    return cat


@pytest.fixture(scope="module")
def cat():
    return build(FORMATS)


def error(call, *args, **kwargs):
    with pytest.raises(i18n.I18nCompileError) as info:
        call(*args, **kwargs)
    e = info.value
    d = json.loads(e.diagnostic_json)
    assert d["code"] == e.code and d["message"] == str(e)
    assert list(d) == ["code", "message", "path", "start", "end", "line", "column", "message_id", "related"]
    assert d["path"] is None and d["message_id"] is None and d["related"] == []
    return e.code, str(e)


def q(text):
    return json.dumps(text, ensure_ascii=False)


def parsed(text):
    d = json.loads(text)
    assert list(d) == ["state", "value", "error"]
    assert text == dumps(d)
    return d["state"], d["value"] if d["state"] == "valid" else d["error"]


# --- registration and the frame --------------------------------------------------

METHODS = {
    "browser_parser_artifact_json": "browser_parser_artifact_json($self, locale)",
    "format_number": "format_number($self, locale, profile, value)",
    "parse_number_json": "parse_number_json($self, locale, profile, input)",
    "format_percent": "format_percent($self, locale, profile, value)",
    "parse_percent_json": "parse_percent_json($self, locale, profile, input)",
    "format_currency": "format_currency($self, locale, profile, value, currency)",
    "format_relative_time": "format_relative_time($self, locale, profile, value, unit)",
    "format_list": "format_list($self, locale, profile, values)",
    "format_unit": "format_unit($self, locale, profile, value, unit)",
}

# The class lists its methods in this order; helpers of other method groups
# add theirs between these.
CLASS_ORDER = ["artifact_json", "browser_artifact_json", "browser_parser_artifact_json", "format", "resolve_json",
               "_resolve", "resolve_rich_json", "format_number", "parse_number_json", "format_percent",
               "parse_percent_json", "format_currency", "format_date", "parse_date_json", "parse_date_segments_json",
               "format_time", "parse_time_json", "parse_time_segments_json", "format_datetime",
               "parse_datetime_json", "parse_datetime_segments_json", "format_relative_time", "format_list",
               "format_unit"]


def test_registration_order_and_signatures(cat):
    cls = type(cat)
    present = [name for name in cls.__dict__ if name in CLASS_ORDER]
    assert present == [name for name in CLASS_ORDER if name in present]
    for name, sig in METHODS.items():
        method = cls.__dict__[name]
        assert method.__text_signature__ == sig[len(name):]
        assert method.__doc__ is None  # the docstring is the signature line and nothing else


class S(str):
    pass


def test_keywords_and_str_subclasses(cat):
    assert cat.format_number(locale="en", profile="n", value="1234") == "1,234"
    assert cat.format_relative_time(unit="day", value="2", profile="r", locale="en") == "in 2 days"
    assert cat.format_currency(S("en"), S("c"), S("5"), currency=S("USD")) == "$5.00"
    assert cat.format_list("en", "and", values=(S("a"), "b")) == "a and b"
    assert cat.parse_number_json("en", "n", input="1") == '{"state":"valid","value":"1","error":null}'
    assert json.loads(cat.browser_parser_artifact_json(locale="en"))["locale"] == "en"


@pytest.mark.parametrize("call,message", [
    (lambda c: c.format_number("en", "n"), "missing"),
    (lambda c: c.format_number("en", "n", "1", "2"), "positional"),
    (lambda c: c.format_number("en", "n", "1", locale="en"), "multiple values"),
    (lambda c: c.format_unit("en", "long", "1", units="meter"), "unexpected keyword"),
    (lambda c: c.browser_parser_artifact_json(), "missing"),
])
def test_binding_errors_name_the_method(cat, call, message):
    with pytest.raises(TypeError) as info:
        call(cat)
    assert "CompiledCatalog." in str(info.value) and message in str(info.value)


@pytest.mark.parametrize("method,args,bad", [
    ("format_number", (1, "missing", "x"), "locale"),
    ("format_number", ("en", None, "x"), "profile"),
    ("format_number", ("en", "n", 5), "value"),
    ("parse_number_json", ("en", "n", b"1"), "input"),
    ("format_currency", ("en", "c", "1", 840), "currency"),
    ("format_unit", ("en", "long", "1", None), "unit"),
    ("format_relative_time", ("en", "r", 1.5, "day"), "value"),
    ("format_list", ("en", "nope", "abc"), "values"),
    ("format_list", ("en", "nope", ["a", 1]), "values"),
    ("format_list", ("en", "nope", 7), "values"),
    ("browser_parser_artifact_json", (None,), "locale"),
])
def test_non_text_arguments_fail_before_any_lookup(cat, method, args, bad):
    with pytest.raises(TypeError) as info:
        getattr(cat, method)(*args)
    assert str(info.value).startswith(f"argument '{bad}': ")


def test_lone_surrogate_raises_the_encoding_error(cat):
    with pytest.raises(UnicodeEncodeError):
        cat.format_number("en", "n", "1\ud800")


def test_receiver_check():
    with pytest.raises(TypeError, match="CompiledCatalog"):
        type(build(FORMATS)).format_number(object(), "en", "n", "1")


def test_values_sequences(cat):
    assert cat.format_list("en", "and", []) == ""
    assert cat.format_list("en", "and", ["only"]) == "only"
    assert cat.format_list("en", "and", ["a", "", "b"]) == "a, , and b"
    assert cat.format_list("en", "and", ("a", "b", "c")) == "a, b, and c"
    assert cat.format_list("en", "or", ["a", "b", "c"]) == "a, b, or c"
    assert cat.format_list("en", "and-short", ["a", "b", "c"]) == "a, b, & c"
    assert cat.format_list("en", "and", ["<b>", " x "]) == "<b> and  x "  # no escaping, no trimming


class Items:
    """A sequence read only by iteration (its length is a wrong hint)."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return 3

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("size", [2, 15, 16, 17, 40])
def test_long_values_of_every_sequence_kind(cat, size):
    words = [f"w{k}" for k in range(size)]
    expected = ", ".join(words[:-1]) + ("," if size > 2 else "") + " and " + words[-1]
    for values in (words, tuple(words), Items(words), [S(w) for w in words]):
        assert cat.format_list("en", "and", values) == expected
    with pytest.raises(TypeError, match="^argument 'values': 'int' object cannot be cast as 'str'$"):
        cat.format_list("en", "and", words[:-1] + [size])


@pytest.mark.parametrize("items", [
    ["a", "b"], ["\xe9", "b"], ["\xff", "\x7f"], ["\u0100", "z"], ["\uffff", "a"], ["\U0001f600", "a"],
    ["\U0010ffff", "\xe9", "\u4e2d"],
])
@pytest.mark.parametrize("locale", ["en", "ja", "ar", "ru"])
def test_results_are_ordinary_strs_of_the_widest_character(cat, items, locale):
    # The result is built straight from UTF-8: it must equal (and hash as)
    # the str CPython's decoder makes of the same text.
    text = cat.format_list(locale, "and", items)
    again = text.encode("utf-8").decode("utf-8")
    assert text == again and hash(text) == hash(again) and text.isascii() == again.isascii()
    assert all(item in text for item in items)


# --- number formatting -----------------------------------------------------------

@pytest.mark.parametrize("value,text", [
    ("1234567.891", "1,234,567.891"), ("1.50", "1.50"), ("007", "007"), (".5", "0.5"), ("-0", "-0"),
    ("+5", "+5"), ("1.5e3", "1,500"), ("1E3", "1,000"), ("1.000", "1.000"), ("0.1", "0.1"),
])
def test_format_number_en(cat, value, text):
    assert cat.format_number("en", "n", value) == text
    assert cat.format_number("en", "sci", value) == text  # notation only concerns parsing


@pytest.mark.parametrize("value", ["5.", "1.2.3", "1e", "e5", "1e+5", "1 2", "", "-", "1,000", " 1"])
def test_format_number_refuses_values(cat, value):
    assert error(cat.format_number, "en", "n", value) == (
        "I18N_FORMAT_NUMBER_VALUE", f"invalid exact decimal {q(value)}: Failed to parse the input string")


def test_format_number_digit_limits(cat):
    assert cat.format_number("en", "n", "1" * 32768).count("1") == 32768
    assert cat.format_number("en", "n", "0." + "1" * 32768).count("1") == 32768
    for value in ("1" * 32769, "0." + "1" * 32769):
        code, message = error(cat.format_number, "en", "n", value)
        assert code == "I18N_FORMAT_NUMBER_VALUE" and message.endswith(": Magnitude or number of digits exceeded")


def test_format_number_check_order_and_quoting(cat):
    assert error(cat.format_number, "en_US", "nope", "x") == (
        "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown number format profile "nope"')
    # a percent profile is not a number profile
    assert error(cat.format_number, "en", "p", "1")[0] == "I18N_FORMAT_PROFILE_UNKNOWN"
    assert error(cat.format_number, "en_US", "n", "x") == (
        "I18N_FORMAT_LOCALE", 'invalid format locale "en_US": The given language subtag is invalid')
    assert error(cat.format_number, "en", 'n"\n', "1") == (
        "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown number format profile "n\\"\\n"')
    assert error(cat.format_number, "en", "é", "1")[1] == 'unknown number format profile "é"'


def test_format_number_other_locales(cat):
    # a locale the catalog was not compiled for, and numbering-system keywords
    assert cat.format_number("de-CH", "n", "1234.5") == "1'234.5"  # as Node's CLDR 48 data gives
    assert cat.format_number("en-u-nu-thai", "n", "12") == "\u0e51\u0e52"
    assert cat.format_number("ar-u-nu-latn", "n", "12") == "12"


# --- percent and currency --------------------------------------------------------

@pytest.mark.parametrize("value,text", [
    ("0.25", "25%"), ("-0.25", "-25%"), ("+0.25", "+25%"), ("0", "0%"), ("0.2500", "25.00%"), ("0.05", "5%"),
    ("1", "100%"), ("-0.5", "-50%"),
])
def test_format_percent_en(cat, value, text):
    assert cat.format_percent("en", "p", value) == text


def test_format_percent_limits_and_arabic_sign(cat):
    assert error(cat.format_percent, "en", "p", "1e32766") == (
        "I18N_PERCENT_VALUE", "percent ratio is too large to multiply by 100")
    assert error(cat.format_percent, "en", "p", "1" * 32767)[0] == "I18N_PERCENT_VALUE"
    assert cat.format_percent("en", "p", "0" * 32767) == "0%"
    arab = cat.format_percent("ar-u-nu-arab", "p", "0.25")
    assert "\u066a" in arab and "%" not in arab and "\u0662\u0665" in arab
    assert "%" in cat.format_percent("ar-u-nu-latn", "p", "0.25")
    assert error(cat.format_percent, "en", "nope", "0.5")[1] == 'unknown percent format profile "nope"'
    assert error(cat.format_percent, "!!", "p", "x")[0] == "I18N_FORMAT_LOCALE"
    assert error(cat.format_percent, "en", "p", "x")[0] == "I18N_FORMAT_NUMBER_VALUE"


@pytest.mark.parametrize("value,code,text", [
    ("1234.5", "JPY", "¥1,235"), ("1.005", "USD", "$1.01"), ("1.004", "USD", "$1.00"), ("5", "USD", "$5.00"),
    ("-0.005", "USD", "-$0.01"), ("0.125", "USD", "$0.13"), ("3", "BHD", "BHD\u00a03.000"),
    ("1", "XYZ", "XYZ\u00a01.00"), ("2.5", "JPY", "¥3"), ("12.345", "EUR", "€12.35"),
])
def test_format_currency_en(cat, value, code, text):
    assert cat.format_currency("en", "c", value, code) == text


@pytest.mark.parametrize("code", ["usd", "US", "USDX", "U$D", "ÜSD", ""])
def test_currency_code_refused_before_the_locale(cat, code):
    assert error(cat.format_currency, "!!", "c", "x", code) == (
        "I18N_CURRENCY_CODE", f"currency code must be exactly three uppercase ASCII letters; got {q(code)}")


def test_currency_check_order(cat):
    assert error(cat.format_currency, "!!", "nope", "x", "usd") == (
        "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown currency format profile "nope"')
    assert error(cat.format_currency, "!!", "c", "x", "USD")[0] == "I18N_FORMAT_LOCALE"
    assert error(cat.format_currency, "en", "c", "x", "USD")[0] == "I18N_FORMAT_NUMBER_VALUE"


# --- units, lists and relative days ----------------------------------------------

@pytest.mark.parametrize("locale,profile,value,unit,text", [
    ("en", "long", "1", "kilometer", "1 kilometer"), ("en", "long", "1.0", "kilometer", "1.0 kilometers"),
    ("en", "long", "2", "kilometer", "2 kilometers"), ("en", "long", "1234.5", "acre", "1,234.5 acres"),
    ("en", "short", "3", "kilometer-per-hour", "3 km/h"), ("en-ZZ", "long", "1", "kilometer", "1 kilometer"),
    ("en-u-nu-thai", "long", "1", "kilometer", "\u0e51 kilometer"),
])
def test_format_unit_en(cat, locale, profile, value, unit, text):
    assert cat.format_unit(locale, profile, value, unit) == text


@pytest.mark.parametrize("args,code,message", [
    (("!!", "nope", "x", "Meter"), "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown unit format profile "nope"'),
    (("!!", "long", "x", "Meter"), "I18N_UNIT_ID",
     "unit ID \"Meter\" must use lowercase ASCII letters, digits, and '-'"),
    (("!!", "long", "x", ""), "I18N_UNIT_ID", "unit ID \"\" must use lowercase ASCII letters, digits, and '-'"),
    (("!!", "long", "x", "kilometer_per_hour"), "I18N_UNIT_ID", None),
    (("!!", "long", "x", "meter"), "I18N_FORMAT_LOCALE", None),
    (("en", "long", "x", "meter"), "I18N_FORMAT_NUMBER_VALUE", None),
    (("en", "long", "1", "furlong-per-fortnight"), "I18N_FORMAT_DATA", None),
])
def test_format_unit_failures(cat, args, code, message):
    got = error(cat.format_unit, *args)
    assert got[0] == code
    if message:
        assert got[1] == message
    if code == "I18N_FORMAT_DATA":
        assert got[1].startswith('could not construct unit profile "long": ')


def test_format_list_failures(cat):
    assert error(cat.format_list, "!!", "nope", ["a"]) == (
        "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown list format profile "nope"')
    assert error(cat.format_list, "!!", "and", ["a"])[0] == "I18N_FORMAT_LOCALE"


@pytest.mark.parametrize("value,text", [
    ("1", "in 1 day"), ("-1", "1 day ago"), ("0", "in 0 days"), ("-0", "0 days ago"), ("2", "in 2 days"),
    ("1.5", "in 1.5 days"), ("1.0", "in 1.0 days"), ("+2", "in 2 days"), ("007", "in 007 days"),
    ("1.5e3", "in 1,500 days"), ("1234567", "in 1,234,567 days"), ("-3", "3 days ago"),
])
def test_format_relative_time_en(cat, value, text):
    assert cat.format_relative_time("en", "r", value, "day") == text


@pytest.mark.parametrize("args,code", [
    (("!!", "nope", "x", "days"), "I18N_FORMAT_PROFILE_UNKNOWN"),
    (("!!", "r", "x", "days"), "I18N_RELATIVE_TIME_UNIT"),
    (("!!", "r", "x", "Day"), "I18N_RELATIVE_TIME_UNIT"),
    (("!!", "r", "x", "week"), "I18N_RELATIVE_TIME_UNIT"),
    (("!!", "r", "x", "day"), "I18N_FORMAT_LOCALE"),
    (("en", "r", "abc", "day"), "I18N_FORMAT_NUMBER_VALUE"),
])
def test_format_relative_time_failures(cat, args, code):
    got = error(cat.format_relative_time, *args)
    assert got[0] == code
    if code == "I18N_RELATIVE_TIME_UNIT":
        assert got[1] == f"relative-time profile \"r\" requires unit 'day'; got {q(args[3])}"
    if code == "I18N_FORMAT_NUMBER_VALUE":
        assert got[1] == 'invalid exact decimal "abc": Failed to parse the input string'


def test_relative_time_numbering_system(cat):
    assert "\u0663" in cat.format_relative_time("ar-EG-u-nu-arab", "r", "3", "day")


# --- number and percent input ----------------------------------------------------

NINES = "9" * 32768

NUMBER_ROWS = [
    ("n", "", "incomplete", "empty"), ("n", " 5", "invalid", "whitespace"), ("n", "5 ", "invalid", "whitespace"),
    ("n", "-", "incomplete", "sign_without_digits"), ("n", "+5", "valid", "5"),
    ("n", "--5", "invalid", "foreign_or_invalid_digit"), ("n", "-+5", "invalid", "foreign_or_invalid_digit"),
    ("n", "1,234.50", "valid", "1234.50"), ("n", "-1,234", "valid", "-1234"),
    ("n", "1,", "incomplete", "unfinished_group"), ("n", "1,23", "incomplete", "unfinished_group"),
    ("n", "1,2345", "invalid", "wrong_primary_group"), ("n", "1,23,456", "invalid", "wrong_secondary_group"),
    ("n", "1234,567", "invalid", "wrong_leading_group"), ("n", "1,,234", "invalid", "empty_group"),
    ("n", ",234", "invalid", "empty_group"), ("n", "1.2,3", "invalid", "grouping_in_fraction"),
    ("n", "1.2.3", "invalid", "multiple_decimal_separators"), ("n", "12.", "incomplete", "missing_fraction_digits"),
    ("n", ".5", "incomplete", "missing_integer_digits"), ("n", "1,2x", "incomplete", "unfinished_group"),
    ("n", "1,2x3", "invalid", "foreign_or_invalid_digit"), ("n", "1234567", "valid", "1234567"),
    ("n", "007", "valid", "007"), ("n", "-0", "valid", "-0"), ("n", "0.50", "valid", "0.50"),
    ("n", NINES, "valid", NINES), ("n", NINES + "9", "invalid", "number_out_of_range"),
    ("n", "1e5", "invalid", "foreign_or_invalid_digit"),
    ("sci", "1.5E3", "valid", "1500"), ("sci", "1e5", "valid", "100000"), ("sci", "12.5e-1", "valid", "1.25"),
    ("sci", "12.5e-3", "valid", "0.0125"), ("sci", "0.50e1", "valid", "05.0"), ("sci", "-0e2", "valid", "-000"),
    ("sci", "0e-2", "valid", "0.00"), ("sci", "1e", "incomplete", "missing_exponent_digits"),
    ("sci", "1e-", "incomplete", "missing_exponent_digits"), ("sci", "e5", "incomplete", "empty"),
    ("sci", "1e5e1", "invalid", "multiple_exponents"), ("sci", "1e5 ", "invalid", "foreign_or_invalid_exponent_digit"),
    ("sci", "1e5.0", "invalid", "foreign_or_invalid_exponent_digit"),
    ("sci", "1e32768", "invalid", "exponent_out_of_range"), ("sci", "1e40000", "invalid", "exponent_out_of_range"),
    ("sci", "1e32767", "valid", "1" + "0" * 32767), ("sci", "10e32767", "invalid", "number_out_of_range"),
    ("sci", "00e32767", "valid", "0"), ("sci", "1,234e2", "valid", "123400"),
]


@pytest.mark.parametrize("profile,text,state,detail", NUMBER_ROWS, ids=lambda v: v[:12] if isinstance(v, str) else v)
def test_parse_number_json_en(cat, profile, text, state, detail):
    assert parsed(cat.parse_number_json("en", profile, text)) == (state, detail)


PERCENT_ROWS = [
    ("p", "50%", "valid", "0.50"), ("p", "12.5%", "valid", "0.125"), ("p", "100%", "valid", "1.00"),
    ("p", "0%", "valid", "0.00"), ("p", "-5%", "valid", "-0.05"), ("p", "+5%", "valid", "0.05"),
    ("p", "--5%", "valid", "-0.05"), ("p", "-0%", "valid", "-0.00"), ("p", "0007%", "valid", "00.07"),
    ("p", "1,234.5%", "valid", "12.345"), ("p", "%", "incomplete", "empty"), ("p", "-%", "incomplete", "empty"),
    ("p", "50", "incomplete", "missing_percent_affix"), ("p", "", "incomplete", "missing_percent_affix"),
    ("p", "%50", "invalid", "wrong_percent_affix"), ("p", "5 0%", "invalid", "foreign_or_invalid_digit"),
    ("p", "\u200f50%", "valid", "0.50"), ("p", "50\u200e%", "valid", "0.50"),
    ("p", "\u202b50%", "invalid", "bidi_control"), ("p", "50\u202a%", "invalid", "bidi_control"),
    ("omit", "50", "valid", "0.50"), ("omit", "-5", "valid", "-0.05"),
    ("omit", "50%", "invalid", "foreign_or_invalid_digit"),
]


@pytest.mark.parametrize("profile,text,state,detail", PERCENT_ROWS)
def test_parse_percent_json_en(cat, profile, text, state, detail):
    assert parsed(cat.parse_percent_json("en", profile, text)) == (state, detail)


def test_parse_failures_are_raised_in_check_order(cat):
    # the profile maps are kept apart by kind
    assert error(cat.parse_percent_json, "en", "n", "50%") == (
        "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown percent format profile "n"')
    assert error(cat.parse_number_json, "!!", "p", "1") == (
        "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown number format profile "p"')
    assert error(cat.parse_number_json, "en_US", "n", "1")[0] == "I18N_FORMAT_LOCALE"
    assert error(cat.parse_percent_json, "en_US", "omit", "1")[0] == "I18N_FORMAT_LOCALE"


def test_arabic_digits_in_the_exponent(cat):
    assert parsed(cat.parse_number_json("ar-EG", "sci", "\u0661e\u0662")) == ("valid", "100")
    assert parsed(cat.parse_number_json("ar-EG", "sci", "\u0661e2")) == ("invalid", "foreign_or_invalid_exponent_digit")


def test_decimal_comma_locale(cat):
    assert parsed(cat.parse_number_json("de", "sci", "1,5e3")) == ("valid", "1500")
    assert parsed(cat.parse_number_json("de", "n", "1.234,5")) == ("valid", "1234.5")


# --- round trips -----------------------------------------------------------------

ROUND_TRIP_LOCALES = ["en", "de", "fr", "hi", "fa", "bn", "ar-EG", "ar-u-nu-arab"]


def random_decimal(rng):
    sign = rng.choice(["", "", "-", "+"])
    whole = str(rng.randrange(10 ** rng.randrange(1, 16)))
    frac = "".join(rng.choice("0123456789") for _ in range(rng.randrange(0, 8)))
    return sign + whole + ("." + frac if frac else "")


@pytest.mark.parametrize("locale", ROUND_TRIP_LOCALES)
def test_number_round_trip(cat, locale):
    rng = random.Random(f"number {locale}")
    for _ in range(500):
        v = random_decimal(rng)
        text = cat.format_number(locale, "n", v)
        state, value = parsed(cat.parse_number_json(locale, "n", text))
        assert state == "valid", (v, text, value)
        assert Decimal(value) == Decimal(v), (v, text, value)
        # the digits shown are the digits parsed back, trailing zeros included
        assert Decimal(value).as_tuple().exponent == Decimal(v).as_tuple().exponent


@pytest.mark.parametrize("locale", ROUND_TRIP_LOCALES)
def test_percent_round_trip(cat, locale):
    rng = random.Random(f"percent {locale}")
    for _ in range(500):
        r = random_decimal(rng)
        text = cat.format_percent(locale, "p", r)
        state, value = parsed(cat.parse_percent_json(locale, "p", text))
        assert state == "valid", (r, text, value)
        assert Decimal(value) == Decimal(r), (r, text, value)


# --- the browser parser artifact -------------------------------------------------

EN_NUMBERS = {"decimal": ".", "digits": list("0123456789"), "grouping": ",", "minus_prefix": "-",
              "minus_suffix": "", "notation": "decimal", "plus_prefix": "+", "plus_suffix": "",
              "primary_group": 3, "secondary_group": 3}


def revision_of(doc):
    text = json.dumps([1, doc["locale"], doc["formats_revision"], doc["number"], doc["percent"]],
                      ensure_ascii=False, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()


def test_parser_artifact_en(cat):
    text = cat.browser_parser_artifact_json("en")
    doc = json.loads(text)
    assert text == dumps(doc)
    assert list(doc) == ["formats_revision", "locale", "number", "percent", "revision", "schema_version"]
    assert doc["schema_version"] == 1 and doc["locale"] == "en"
    assert doc["formats_revision"] == cat.formats_revision
    assert list(doc["number"]) == ["Z", "ab", "n", "sci"]
    assert list(doc["percent"]) == ["a", "omit", "p"]
    assert doc["number"]["n"] == EN_NUMBERS and list(doc["number"]["n"]) == list(EN_NUMBERS)
    assert doc["number"]["sci"] == dict(EN_NUMBERS, notation="decimal_or_scientific")
    pct = doc["percent"]["p"]
    assert list(pct) == ["affix", "numbers", "patterns"]
    assert pct["affix"] == "required" and doc["percent"]["omit"]["affix"] == "omit"
    assert pct["numbers"] == EN_NUMBERS
    assert pct["patterns"] == [{"negative": True, "prefix": "-", "suffix": "%"},
                               {"negative": False, "prefix": "+", "suffix": "%"},
                               {"negative": False, "prefix": "", "suffix": "%"}]
    assert doc["percent"]["omit"]["patterns"] == pct["patterns"]
    assert doc["revision"] == revision_of(doc)
    assert cat.browser_parser_artifact_json("en") == text


def test_parser_artifact_profile_order_and_locale_text():
    c = build({"number": {"a": {}, "Z": {}, "ab": {}}, "percent": {"ab": {"input": {"affix": "omit"}},
                                                                   "Z": {"input": {"affix": "required"}},
                                                                   "a": {"input": {"affix": "required"}}}})
    lower, upper = (json.loads(c.browser_parser_artifact_json(t)) for t in ("en-us", "en-US"))
    assert list(lower["number"]) == list(lower["percent"]) == ["Z", "a", "ab"]
    assert lower["locale"] == "en-us" and upper["locale"] == "en-US"
    assert lower["number"] == upper["number"] and lower["revision"] != upper["revision"]
    assert lower["revision"] == revision_of(lower) and upper["revision"] == revision_of(upper)


def test_parser_artifact_empty_registry_and_failures():
    c = build({})
    doc = json.loads(c.browser_parser_artifact_json("en"))
    assert doc["number"] == {} and doc["percent"] == {}
    assert doc["revision"] == revision_of(doc)
    assert error(c.browser_parser_artifact_json, "en_US") == (
        "I18N_FORMAT_LOCALE", 'invalid format locale "en_US": The given language subtag is invalid')


def test_parser_artifact_indian_grouping(cat):
    doc = json.loads(cat.browser_parser_artifact_json("hi"))
    assert (doc["number"]["n"]["primary_group"], doc["number"]["n"]["secondary_group"]) == (3, 2)
