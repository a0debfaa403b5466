"""Number, percent and currency formatting and number and percent input
parsing over the compiled-in CLDR data (through the locale probe until the
CompiledCatalog methods exist), checked against the en tables and, for
rounding, scaling and round trips, against Python's decimal module."""
import json
import random
from decimal import ROUND_HALF_UP, Decimal, localcontext

import pytest

try:
    import _locale_probe as probe
except ImportError:  # pragma: no cover
    probe = None

pytestmark = pytest.mark.skipif(probe is None, reason="the locale probe extension is not built")


def ok(result):
    assert result[0] == "ok", result
    return result[1]


# --- number formatting ------------------------------------------------------

@pytest.mark.parametrize("value,text", [
    ("1234567.891", "1,234,567.891"), ("1.50", "1.50"), ("007", "007"), (".5", "0.5"), ("-0", "-0"),
    ("+5", "+5"), ("1.5e3", "1,500"), ("15e-1", "1.5"), ("1.e5", "100,000"), ("1E3", "1,000"),
    ("0001234", "0,001,234"), ("123", "123"), ("1234", "1,234"), ("-1234.5", "-1,234.5"),
])
def test_format_number_en(value, text):
    assert ok(probe.format_number("en", "n", value)) == text


@pytest.mark.parametrize("value", ["5.", "1.2.3", "1e", "e5", "1e+5", "1 2", "", "-", "+", "1,000", " 1",
                                   "1 ", "1e5e1", "1e5.0", "\u0661", "0x10", "."])
def test_format_number_refuses(value):
    code, message = probe.format_number("en", "n", value)[1:]
    assert code == "I18N_FORMAT_NUMBER_VALUE"
    assert message == f"invalid exact decimal {json.dumps(value, ensure_ascii=False)}: Failed to parse the input string"


def test_format_number_limits():
    assert ok(probe.format_number("en", "n", "1" * 32768)).replace(",", "") == "1" * 32768
    assert ok(probe.format_number("en", "n", "0." + "1" * 32768)) == "0." + "1" * 32768
    for value in ("1" * 32769, "0." + "1" * 32769):
        r = probe.format_number("en", "n", value)
        assert r[1] == "I18N_FORMAT_NUMBER_VALUE"
        assert r[2].endswith(": Magnitude or number of digits exceeded")


@pytest.mark.parametrize("locale,value,text", [
    ("de", "1234567.891", "1.234.567,891"),
    ("fr", "-1234.5", "-1\u202f234,5"),
    ("hi", "1234567.5", "12,34,567.5"),
    ("es", "1234", "1234"),          # minimum grouping digits 2
    ("es", "12345", "12.345"),
    ("ar-EG", "-12.5", "\u061c-\u0661\u0662\u066b\u0665"),
    ("ar-u-nu-arab", "1234", "\u0661\u066c\u0662\u0663\u0664"),
    ("ar-u-nu-latn", "1234", "1,234"),
    ("en-u-nu-thai", "12", "\u0e51\u0e52"),
    ("en-u-nu-roman", "12", "12"),   # no digits for roman: the default system
    ("de-CH", "1234.5", "1'234.5"),
    ("zz", "1234.5", "1,234.5"),     # no data: the root locale
])
def test_format_number_locales(locale, value, text):
    assert ok(probe.format_number(locale, "n", value)) == text


def test_format_number_check_order():
    # Malformed locale and value: the locale is reported.
    r = probe.format_number("en_US", "n", "x")
    assert r[1:] == ("I18N_FORMAT_LOCALE",
                     'invalid format locale "en_US": The given language subtag is invalid')
    r = probe.format_number("en", 'p"\n', "x")
    assert r[1] == "I18N_FORMAT_NUMBER_VALUE"


# --- percent and currency ---------------------------------------------------

@pytest.mark.parametrize("value,text", [
    ("0.25", "25%"), ("-0.25", "-25%"), ("+0.25", "+25%"), ("0", "0%"), ("0.2500", "25.00%"),
    ("0.05", "5%"), ("1", "100%"), ("-0.5", "-50%"), ("12.345", "1,234.5%"), ("0.0001", "0.01%"),
    ("0" * 32767, "0%"),
])
def test_format_percent_en(value, text):
    assert ok(probe.format_percent("en", "p", value)) == text


def test_format_percent_errors_and_order():
    too_big = ("I18N_PERCENT_VALUE", "percent ratio is too large to multiply by 100")
    assert probe.format_percent("en", "p", "1e32766")[1:] == too_big
    assert probe.format_percent("en", "p", "1" * 32767)[1:] == too_big
    assert probe.format_percent("en-", "p", "x")[1] == "I18N_FORMAT_LOCALE"
    assert probe.format_percent("en", "p", "x")[1] == "I18N_FORMAT_NUMBER_VALUE"


def test_arabic_percent_sign_follows_loaded_numbering_system():
    text = ok(probe.format_percent("ar-u-nu-arab", "p", "0.25"))
    assert "\u066a" in text and "%" not in text
    assert text.startswith("\u0662\u0665")
    # ar defaults to latn: "%" stays.
    assert "%" in ok(probe.format_percent("ar", "p", "0.25"))
    # The root carries the arab symbols: a locale without them takes those.
    assert ok(probe.format_percent("en-u-nu-arab", "p", "0.25")) == "\u0662\u0665\u066a\u061c"
    # A "nu" whose symbols fall back to latn keeps "%", also where the
    # locale's default system is arabext.
    assert "%" in ok(probe.format_percent("en-u-nu-thai", "p", "0.25"))
    assert ok(probe.format_percent("fa-u-nu-thai", "p", "0.25")) == "\u0e52\u0e55%"
    assert "\u066a" in ok(probe.format_percent("fa", "p", "0.25"))


@pytest.mark.parametrize("code,value,text", [
    ("JPY", "1234.5", "\u00a51,235"), ("USD", "1.005", "$1.01"), ("USD", "1.004", "$1.00"),
    ("USD", "5", "$5.00"), ("USD", "-0.005", "-$0.01"), ("USD", "0.125", "$0.13"),
    ("USD", "-2.5", "-$2.50"), ("USD", "9.995", "$10.00"), ("USD", "0099.999", "$0,100.00"),
    ("USD", "+1", "+$1.00"), ("BHD", "3", "BHD\u00a03.000"), ("CLF", "1", "CLF\u00a01.0000"),
    ("XYZ", "1", "XYZ\u00a01.00"), ("EUR", "1234.5", "\u20ac1,234.50"),
])
def test_format_currency_en(code, value, text):
    assert ok(probe.format_currency("en", "c", value, code)) == text


@pytest.mark.parametrize("locale,code,value,text", [
    ("de", "EUR", "-1234.5", "-1.234,50\u00a0\u20ac"),
    ("ja", "JPY", "2.5", "\uffe53"),
    ("en-IN", "INR", "1234567.5", "\u20b912,34,567.50"),
])
def test_format_currency_locales(locale, code, value, text):
    assert ok(probe.format_currency(locale, "c", value, code)) == text


@pytest.mark.parametrize("code", ["usd", "US", "USDX", "U$D", "\u00dcSD", ""])
def test_currency_code_is_checked_before_the_locale(code):
    r = probe.format_currency("!!", "c", "x", code)
    assert r[1:] == ("I18N_CURRENCY_CODE", "currency code must be exactly three uppercase ASCII letters; got "
                     + json.dumps(code, ensure_ascii=False))


def test_currency_rounding_against_decimal():
    rng = random.Random(18)
    for _ in range(300):
        digits = rng.choice([0, 2, 3, 4])
        code = {0: "JPY", 2: "USD", 3: "KWD", 4: "UYW"}[digits]
        text = ("-" if rng.random() < 0.3 else "") + str(rng.randrange(10 ** rng.randrange(1, 9))) + "." + \
            "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 8)))
        with localcontext() as ctx:
            ctx.prec = 100
            expected = Decimal(text).quantize(Decimal(1).scaleb(-digits), rounding=ROUND_HALF_UP)
        out = ok(probe.format_currency("en-u-nu-latn", "c", text, code))
        amount = out.replace(",", "").replace("$", "").replace("\u00a5", "").replace("\u00a0", "")
        amount = amount.replace(code, "").replace("KD", "")
        assert Decimal(amount) == expected and amount.partition(".")[2].__len__() == digits, (text, out)


def test_percent_scaling_against_decimal():
    rng = random.Random(1800)
    for _ in range(300):
        text = str(rng.randrange(10 ** 12)) + "." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 10)))
        out = ok(probe.format_percent("en", "p", text)).replace(",", "").rstrip("%")
        assert Decimal(out) == Decimal(text).scaleb(2), (text, out)
        frac = len(text.partition(".")[2])
        assert len(out.partition(".")[2]) == max(frac - 2, 0)


# --- number input -----------------------------------------------------------

def parse(text, notation="decimal", locale="en"):
    return json.loads(ok(probe.parse_number_json(locale, "n", notation, text)))


NINES = "9" * 32768
DECIMAL_ROWS = [
    ("", "incomplete", "empty"), (" 5", "invalid", "whitespace"), ("5 ", "invalid", "whitespace"),
    ("-", "incomplete", "sign_without_digits"), ("+5", "valid", "5"),
    ("--5", "invalid", "foreign_or_invalid_digit"), ("-+5", "invalid", "foreign_or_invalid_digit"),
    ("1,234.50", "valid", "1234.50"), ("-1,234", "valid", "-1234"), ("1,", "incomplete", "unfinished_group"),
    ("1,23", "incomplete", "unfinished_group"), ("1,2345", "invalid", "wrong_primary_group"),
    ("1,23,456", "invalid", "wrong_secondary_group"), ("1234,567", "invalid", "wrong_leading_group"),
    ("1,,234", "invalid", "empty_group"), (",234", "invalid", "empty_group"),
    ("1.2,3", "invalid", "grouping_in_fraction"), ("1.2.3", "invalid", "multiple_decimal_separators"),
    ("12.", "incomplete", "missing_fraction_digits"), (".5", "incomplete", "missing_integer_digits"),
    ("1,2x", "incomplete", "unfinished_group"), ("1,2x3", "invalid", "foreign_or_invalid_digit"),
    ("1234567", "valid", "1234567"), ("007", "valid", "007"), ("-0", "valid", "-0"), ("0.50", "valid", "0.50"),
    (NINES, "valid", NINES), (NINES + "9", "invalid", "number_out_of_range"),
    ("1e5", "invalid", "foreign_or_invalid_digit"), ("\u200e5", "invalid", "foreign_or_invalid_digit"),
    ("\u00a05", "invalid", "whitespace"),
]
SCIENTIFIC_ROWS = [
    ("1.5E3", "valid", "1500"), ("12.5e-1", "valid", "1.25"), ("12.5e-3", "valid", "0.0125"),
    ("0.50e1", "valid", "05.0"), ("-0e2", "valid", "-000"), ("0e-2", "valid", "0.00"),
    ("1e", "incomplete", "missing_exponent_digits"), ("1e-", "incomplete", "missing_exponent_digits"),
    ("e5", "incomplete", "empty"), ("1e5e1", "invalid", "multiple_exponents"),
    ("1e5 ", "invalid", "foreign_or_invalid_exponent_digit"), ("1e5.0", "invalid", "foreign_or_invalid_exponent_digit"),
    ("1e32768", "invalid", "exponent_out_of_range"), ("1e40000", "invalid", "exponent_out_of_range"),
    ("1e32767", "valid", "1" + "0" * 32767), ("10e32767", "invalid", "number_out_of_range"),
    ("00e32767", "valid", "0"), ("1,234e2", "valid", "123400"), ("1e+5", "valid", "100000"),
    ("1e0005", "valid", "100000"), ("x1e5", "invalid", "foreign_or_invalid_digit"),
]


@pytest.mark.parametrize("notation,rows", [("decimal", DECIMAL_ROWS), ("decimal_or_scientific", SCIENTIFIC_ROWS)])
def test_parse_number_tables(notation, rows):
    for text, state, word in rows:
        got = parse(text, notation)
        if state == "valid":
            assert got == {"state": "valid", "value": word, "error": None}, text[:40]
        else:
            assert got == {"state": state, "value": None, "error": word}, text[:40]


def test_parse_number_json_is_compact():
    assert ok(probe.parse_number_json("en", "n", "decimal", "-1,234,567.89")) == \
        '{"state":"valid","value":"-1234567.89","error":null}'
    assert ok(probe.parse_number_json("en", "n", "decimal", "1,")) == \
        '{"state":"incomplete","value":null,"error":"unfinished_group"}'


def test_parse_number_locales():
    assert parse("12,34,567", locale="hi")["value"] == "1234567"
    assert parse("123,456", locale="hi")["error"] == "wrong_leading_group"
    assert parse("1\u202f", locale="fr")["error"] == "whitespace"
    assert parse("1,5e3", "decimal_or_scientific", locale="de")["value"] == "1500"
    # Localized digits only; the ASCII minus still works.
    assert parse("123", locale="ar-EG")["error"] == "foreign_or_invalid_digit"
    assert parse("-\u0661", locale="ar-EG")["value"] == "-1"
    assert parse("\u0661e5", "decimal_or_scientific", locale="ar-EG")["error"] == "foreign_or_invalid_exponent_digit"


def test_parse_number_failures_before_the_input():
    r = probe.parse_number_json("en_US", "n", "decimal", "1")
    assert r[1] == "I18N_FORMAT_LOCALE"


ROUND_TRIP_LOCALES = ["en", "de", "fr", "hi", "fa", "bn", "ar-EG", "ar-u-nu-arab"]


def random_decimal(rng):
    sign = rng.choice(["", "", "-"])
    ip = str(rng.randrange(10 ** rng.randrange(1, 15)))
    if rng.random() < 0.2:
        ip = "0" * rng.randrange(1, 4) + ip
    fp = "".join(rng.choice("0123456789") for _ in range(rng.randrange(0, 8)))
    return sign + ip + ("." + fp if fp else "")


@pytest.mark.parametrize("locale", ROUND_TRIP_LOCALES)
def test_round_trips(locale):
    rng = random.Random(locale)
    for _ in range(150):
        v = random_decimal(rng)
        text = ok(probe.format_number(locale, "n", v))
        got = json.loads(ok(probe.parse_number_json(locale, "n", "decimal", text)))
        assert got["state"] == "valid" and Decimal(got["value"]) == Decimal(v), (v, text, got)
        ptext = ok(probe.format_percent(locale, "p", v))
        pgot = json.loads(ok(probe.parse_percent_json(locale, "p", "required", ptext)))
        assert pgot["state"] == "valid" and Decimal(pgot["value"]) == Decimal(v), (v, ptext, pgot)


# --- percent input ----------------------------------------------------------

PERCENT_ROWS = [
    ("required", "50%", "valid", "0.50"), ("required", "12.5%", "valid", "0.125"),
    ("required", "100%", "valid", "1.00"), ("required", "0%", "valid", "0.00"),
    ("required", "-5%", "valid", "-0.05"), ("required", "+5%", "valid", "0.05"),
    ("required", "--5%", "valid", "-0.05"), ("required", "-0%", "valid", "-0.00"),
    ("required", "0007%", "valid", "00.07"), ("required", "1,234.5%", "valid", "12.345"),
    ("required", "%", "incomplete", "empty"), ("required", "-%", "incomplete", "empty"),
    ("required", "50", "incomplete", "missing_percent_affix"),
    ("required", "", "incomplete", "missing_percent_affix"),
    ("required", "%50", "invalid", "wrong_percent_affix"),
    ("required", "5 0%", "invalid", "foreign_or_invalid_digit"),
    ("required", "\u200f50%", "valid", "0.50"), ("required", "\u202b50%", "invalid", "bidi_control"),
    ("required", "0." + "1" * 32767 + "%", "invalid", "number_out_of_range"),
    ("required", "0." + "1" * 32766 + "%", "valid", "0.00" + "1" * 32766),
    ("omit", "50", "valid", "0.50"), ("omit", "-5", "valid", "-0.05"),
    ("omit", "50%", "invalid", "foreign_or_invalid_digit"), ("omit", "0." + "0" * 32768, "valid", None),
]


def test_parse_percent_table():
    for mode, text, state, word in PERCENT_ROWS:
        got = json.loads(ok(probe.parse_percent_json("en", "p", mode, text)))
        assert got["state"] == state, text[:30]
        if state == "valid":
            if word is not None:
                assert got["value"] == word, text[:30]
        else:
            assert got["error"] == word, text[:30]


def test_parse_percent_locales():
    # A narrow no-break space before the sign must be typed.
    assert json.loads(ok(probe.parse_percent_json("de", "p", "required", "50\u00a0%")))["value"] == "0.50"
    assert json.loads(ok(probe.parse_percent_json("de", "p", "required", "50%")))["error"] == "wrong_percent_affix"
    r = json.loads(ok(probe.parse_percent_json("ar-u-nu-arab", "p", "required", "\u0665\u0660\u066a")))
    assert r["value"] == "0.50"


def test_long_lists_are_joined_in_one_pass():
    # 200,000 elements: nesting the patterns by copying the tail each time
    # would take minutes.
    values = [f"x{i}" for i in range(200000)]
    text = ok(probe.format_list("en", "l", "and", "wide", values))
    assert text.startswith("x0, x1, x2, ") and text.endswith(", x199998, and x199999")
    assert text.count(", ") == len(values) - 1
    assert ok(probe.format_list("es", "l", "and", "wide", values + ["iglesia"])).endswith("x199999 e iglesia")


def node_outputs(options, expression, cases):
    """Node's Intl texts of `cases` for every locale of our data that Node's
    ICU has data of its own for (a locale it resolves to exactly itself):
    per locale, `f` is `new Intl.NumberFormat(l, options)` and `expression`
    writes case `c`."""
    import pathlib
    import shutil
    import subprocess
    if shutil.which("node") is None:
        pytest.skip("node is not installed")
    data = pathlib.Path(__file__).resolve().parent.parent / "src" / "locale" / "cldr_data.inc"
    locales = [line.split("\t")[1] for line in data.read_text(encoding="utf-8").splitlines()
               if line.startswith("L\t")]
    script = (
        "const [locs, cases] = JSON.parse(require('fs').readFileSync(0, 'utf8')); const out = {};"
        f"for (const l of locs) {{ try {{ const f = new Intl.NumberFormat(l, {options});"
        " if (f.resolvedOptions().locale !== l) continue;"
        f" out[l] = cases.map(c => {expression}); }} catch (e) {{}} }}"
        "process.stdout.write(JSON.stringify(out));")
    proc = subprocess.run(["node", "-e", script], input=json.dumps([locales, cases]), capture_output=True,
                          text=True, timeout=120, check=True)
    node = json.loads(proc.stdout)
    assert len(node) > 300
    return node


def node_mismatches(node, exceptions, cases, ours):
    """(locale, case, ours, Node's) wherever `ours(locale, case)` differs
    from Node's text, outside the listed exceptions."""
    mismatches = []
    for locale, texts in node.items():
        if locale in exceptions:
            continue
        for case, text in zip(cases, texts):
            mine = ours(locale, case)
            if mine != text:
                mismatches.append((locale, case, mine, text))
    return mismatches


# Locales whose CLDR 48.2 rows differ from the ICU data in Node.
NODE_NUMBER_EXCEPTIONS = {
    "fr-CH": "48.2 groups with an apostrophe, Node's ICU with U+202F",
}


def test_decimal_formatting_against_node_intl():
    values = ["1234567.891", "-1234.5", "12", "0.05", "12345", "1000", "-0.000123"]
    node = node_outputs("{maximumFractionDigits: 20}", "f.format(c)", values)
    mismatches = node_mismatches(node, NODE_NUMBER_EXCEPTIONS, values,
                                 lambda locale, value: ok(probe.format_number(locale, "n", value)))
    assert not mismatches, mismatches[:20]


_EN_150 = "Node's ICU writes these en-150 children with the en-001 pattern and separators; CLDR 48.2 has their own"
NODE_CURRENCY_EXCEPTIONS = {
    "de-AT": "CLDR gives a currency grouping separator; amounts are written with the decimal symbols",
    "pt-CV": "CLDR gives a currency decimal separator ($); amounts are written with the decimal symbols",
    "fr-CH": "currency decimal separator, and the number grouping difference above",
    "en-ZA": "ICU adds currency spacing inside the locale's own letter pattern",
    **{f"en-{r}": _EN_150 for r in "BE DE EE ES FI FR IT LT LV NL PT SI SK".split()},
}


def test_currency_formatting_against_node_intl():
    # Non-negative amounts only: the sign of an amount stands outside the
    # currency pattern here, where ICU puts it inside.
    cases = [("1234.5", "USD"), ("1234.5", "JPY"), ("3", "BHD"), ("1234.5", "CHF"), ("0.5", "INR"),
             ("0.125", "KRW")]
    node = node_outputs("{}", "new Intl.NumberFormat(l, {style: 'currency', currency: c[1]}).format(c[0])", cases)
    mismatches = node_mismatches(node, NODE_CURRENCY_EXCEPTIONS, cases,
                                 lambda locale, case: ok(probe.format_currency(locale, "c", *case)))
    assert not mismatches, mismatches[:20]


NODE_PERCENT_EXCEPTIONS = {
    "ur-IN": "symbols of arabext: every % becomes U+066A, ICU keeps the data's %",
    "blo": "the number is grouped by the decimal pattern, ICU groups by the percent pattern",
    "tok": "the number is grouped by the decimal pattern, ICU groups by the percent pattern",
    "fr-CH": "48.2 groups with an apostrophe, Node's ICU with U+202F",
}


def test_percent_formatting_against_node_intl():
    # (An explicit plus is left out: standard display writes it as the
    # number's own sign, inside the pattern, where ICU puts the pattern's
    # sign position.)
    values = ["0.25", "-0.25", "0.5", "0.0512", "1", "0", "-12.5"]
    node = node_outputs("{style: 'percent', maximumFractionDigits: 20}", "f.format(c)", values)
    mismatches = node_mismatches(node, NODE_PERCENT_EXCEPTIONS, values,
                                 lambda locale, value: ok(probe.format_percent(locale, "p", value)))
    assert not mismatches, mismatches[:20]
