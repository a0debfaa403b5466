"""Numbers, percentages and currency amounts written in a numbering system
that the locale itself does not carry (its symbols and patterns come from
the root, or stand for the locale's own latn data, as CLDR resolves them),
checked against a table and against Node's Intl.NumberFormat (Node 20
carries ICU 78 with CLDR 48.0; skipped without node), and read back
through the number and percent input methods.  Reached through a
CompiledCatalog compiled from a minimal request."""
import json
import shutil
import subprocess
from decimal import Decimal

import pytest

from _catalog_compile_util import catalog, compile_doc, request

FORMATS = {"number": {"n": {"input": {"notation": "decimal"}}},
           "percent": {"p": {"input": {"affix": "required"}}},
           "currency": {"c": {}}}


@pytest.fixture(scope="module")
def cat():
    c, _ = compile_doc(request([catalog("app/en.ftl", "hello = Hello\n")], formats=FORMATS))
    return c


ALM, LRM, RLM, NBSP = "\u061c", "\u200e", "\u200f", "\u00a0"
ARAB = dict(zip("0123456789.,%", "\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u066b\u066c\u066a"))
EXT = dict(zip("0123456789.,%", "\u06f0\u06f1\u06f2\u06f3\u06f4\u06f5\u06f6\u06f7\u06f8\u06f9\u066b\u066c\u066a"))


def arab(text):
    return "".join(ARAB.get(ch, ch) for ch in text)


def ext(text):
    return "".join(EXT.get(ch, ch) for ch in text)


# (method, locale, value, text).  The root's arab symbols (minus and plus
# after U+061C, the percent sign before it) and arabext symbols (signs
# between U+200E), the root's own arab percent and currency patterns, and
# otherwise the patterns of the locale's latn data.
CASES = [
    ("percent", "en-u-nu-arab", "-0.25", ALM + "-" + arab("25%") + ALM),
    ("percent", "en-u-nu-arabext", "-0.25", LRM + "-" + LRM + ext("25%")),
    ("percent", "en-u-nu-arab", "+0.5", ALM + "+" + arab("50%") + ALM),
    ("number", "en-u-nu-arab", "-1234567.25", ALM + "-" + arab("1,234,567.25")),
    ("number", "en-u-nu-arabext", "+1234.5", LRM + "+" + LRM + ext("1,234.5")),
    ("number", "ja-u-nu-arab", "0.5", arab("0.5")),
    # de writes "25 %"; the root's arab percent pattern has no space, and
    # arabext has none of its own, so de's latn pattern stands for it.
    ("percent", "de-u-nu-arab", "0.25", arab("25%") + ALM),
    ("percent", "de-u-nu-arabext", "0.25", ext("25") + NBSP + "\u066a"),
    ("percent", "fr-u-nu-arabext", "-0.25", LRM + "-" + LRM + ext("25") + NBSP + "\u066a"),
    # Grouping comes from the locale's latn decimal pattern.
    ("number", "hi-u-nu-arab", "1234567", arab("12,34,567")),
    ("number", "es-u-nu-arab", "1234", arab("1234")),
    # The root's arab currency pattern puts the symbol after the amount.
    ("currency", "en-u-nu-arab", "1234.5", arab("1,234.50") + NBSP + "\u20ac"),
    ("currency", "en-u-nu-arabext", "1234.5", "\u20ac" + ext("1,234.50")),
    # A system with digits but no symbols on the locale's chain takes the
    # locale's latn symbols, not those of its default system.
    ("number", "fa-u-nu-thai", "-1234.5", LRM + "\u2212\u0e51,\u0e52\u0e53\u0e54.\u0e55"),
    ("percent", "fa-u-nu-thai", "0.25", "\u0e52\u0e55%"),
    ("number", "ar-EG-u-nu-deva", "-12.5", LRM + "-\u0967\u0968.\u096b"),
    # A locale that carries the system keeps its own data; its other
    # systems get their own patterns and signs.
    ("percent", "ar-EG", "-0.25", ALM + "-" + arab("25%") + ALM),
    ("percent", "ar-EG-u-nu-latn", "-0.25", LRM + "-25" + LRM + "%" + LRM),
    ("percent", "fa", "-0.25", LRM + "\u2212" + ext("25%")),
    ("currency", "ar-EG-u-nu-latn", "1234.5", RLM + "1,234.50" + NBSP + "\u20ac"),
    # A system without digits (roman) keeps the locale's default.
    ("number", "fa-u-nu-roman", "-1234.5", LRM + "\u2212" + ext("1,234.5")),
]


@pytest.mark.parametrize("method,locale,value,text", CASES)
def test_symbols_of_the_numbering_system_in_use(cat, method, locale, value, text):
    if method == "number":
        assert cat.format_number(locale, "n", value) == text
    elif method == "percent":
        assert cat.format_percent(locale, "p", value) == text
    else:
        assert cat.format_currency(locale, "c", value, "EUR") == text


@pytest.mark.parametrize("locale,text,value", [
    ("en-u-nu-arab", ALM + "-" + arab("1,234.5"), "-1234.5"),
    ("en-u-nu-arab", "-" + arab("1,234.5"), "-1234.5"),
    ("en-u-nu-arabext", LRM + "-" + LRM + ext("1,234.5"), "-1234.5"),
    ("fa-u-nu-thai", "\u0e51,\u0e52\u0e53\u0e54.\u0e55", "1234.5"),
])
def test_number_input_reads_the_system_symbols(cat, locale, text, value):
    assert json.loads(cat.parse_number_json(locale, "n", text)) == {"state": "valid", "value": value, "error": None}


@pytest.mark.parametrize("locale,text,state,value", [
    ("en-u-nu-arab", ALM + "-" + arab("25%") + ALM, "valid", "-0.25"),
    ("en-u-nu-arab", arab("25%"), "valid", "0.25"),
    ("en-u-nu-arab", arab("25") + "%", "invalid", "wrong_percent_affix"),
    ("en-u-nu-arabext", LRM + "-" + LRM + ext("25%"), "valid", "-0.25"),
    ("de-u-nu-arabext", ext("25") + NBSP + "\u066a", "valid", "0.25"),
    ("de-u-nu-arabext", ext("25%"), "invalid", "wrong_percent_affix"),
    ("fa-u-nu-thai", "\u0e52\u0e55%", "valid", "0.25"),
])
def test_percent_input_reads_the_system_symbols(cat, locale, text, state, value):
    got = json.loads(cat.parse_percent_json(locale, "p", text))
    assert (got["state"], got["value"] if state == "valid" else got["error"]) == (state, value)


# --- against Node -------------------------------------------------------------

# Every numbering system that the CLDR data gives symbols for.
SYSTEMS = ("latn arab arabext adlm beng cakm deva gujr guru hanidec hmnp java khmr knda laoo mlym mong mtei "
           "mymr nkoo olck orya tamldec telu thai tibt vaii").split()
# Locales that carry none of these systems but latn ...
PLAIN_LOCALES = ["en", "de", "es", "it", "pt", "ru", "uk", "pl", "cs", "el", "ja", "he", "vi", "id", "fi", "da",
                 "hu", "ro", "bg", "hr", "ca", "af", "ka", "kk", "km", "si", "sw", "tr", "en-IN", "es-MX", "de-CH",
                 "pt-PT", "en-GB"]
# ... and locales that carry some of them (their default or another
# system of their own), and locales where Node's data differs below.
CARRYING_LOCALES = ["ar", "ar-EG", "fa", "ps", "ckb", "bn", "mr", "ne", "th", "my", "ta", "zh", "uz-Arab", "ks",
                    "hi", "fr", "sv", "ko", "ur"]

# Numbers keep every digit; percentages stay below 1000 % and take no
# explicit plus (the percent number is grouped by the decimal pattern,
# and the standard display writes an explicit plus as the number's own
# sign: both differ from ICU by design, in every numbering system);
# currency amounts are not negative (the sign of an amount stands outside
# the currency pattern).
NUMBERS = ["-1234567.25", "0.5", "12345", "-0.0375", "+42", "987654321.125", "0", "1000"]
PERCENTS = ["-0.0375", "0.5", "-1.25", "0.125", "7.5", "-0.002", "0"]
AMOUNTS = [("1234.5", "EUR"), ("0.5", "USD"), ("1234.5", "JPY")]

# Where Node's output is not the archive's, by (locale, system) and method.
# "ICU's data has ..." marks symbols or patterns that ICU's locale holds
# for a system which the archive's JSON form of that locale does not
# carry (the JSON gives a locale only the numbering systems it names).
NODE_DIFFERS = {
    ("fr", "arab", "number"): "ICU's data has an fr plus sign for arab (U+200F before +), the archive none",
    ("sv", "arab", "number"): "ICU's data has sv arab grouping (U+00A0) and minus (U+061C U+2212), the archive none",
    ("sv", "arab", "percent"): "ICU's data has an sv arab minus sign (U+061C U+2212), the archive none",
    ("sv", "arab", "currency"): "ICU's data has sv arab grouping (U+00A0), the archive none",
    ("sv", "arabext", "number"): "ICU's data has sv arabext separators and minus sign, the archive none",
    ("sv", "arabext", "percent"): "ICU's data has sv arabext separators and minus sign, the archive none",
    ("sv", "arabext", "currency"): "ICU's data has sv arabext separators, the archive none",
    ("ko", "arab", "number"): "ICU's data has ko arab signs (after U+200F), the archive none",
    ("ko", "arab", "percent"): "ICU's data has ko arab signs (after U+200F), the archive none",
    ("ur", "arab", "number"): "ICU's data has ur arab separators (',' and U+060C) and plus sign, the archive none",
    ("ur", "arab", "percent"): "ICU's data has ur arab separators, the archive none",
    ("ur", "arab", "currency"): "ICU's data has ur arab separators, the archive none",
    ("ur", "arabext", "percent"): "ur's arabext percent sign is '%': the module writes U+066A for every "
                                  "arabext percent sign, ICU keeps the data's",
    ("zh", "arab", "currency"): "ICU's data has a zh arab currency pattern (symbol first), the archive none",
    ("fa", "arab", "percent"): "ICU's data has an fa arab percent sign without U+061C, the archive none",
    ("fa", "arab", "currency"): "ICU's data has an fa arab currency pattern (U+200E, symbol first), the archive none",
}
# Differences of every locale in one system.
NODE_DIFFERS_IN_SYSTEM = {
    ("hanidec", "currency"): "hanidec digits are letters (gc Lo), not decimal digits: ICU's currency spacing "
                             "puts no space between them and a symbol of letters, the module's letter pattern does",
}

SCRIPT = r"""
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = cases.map(([locale, method, value, currency]) => {
  const frac = (value.split('.')[1] || '').length;
  let options;
  if (method === 'number') options = {minimumFractionDigits: frac, maximumFractionDigits: frac};
  else if (method === 'percent') {
    const f = Math.max(frac - 2, 0);
    options = {style: 'percent', minimumFractionDigits: f, maximumFractionDigits: f};
  } else options = {style: 'currency', currency};
  if (value.startsWith('+')) options.signDisplay = 'always';
  const f = new Intl.NumberFormat(locale, options);
  return [f.resolvedOptions().locale, f.format(value)];
});
process.stdout.write(JSON.stringify(out));
"""


def grid():
    for base in PLAIN_LOCALES + CARRYING_LOCALES:
        for nu in SYSTEMS:
            locale = f"{base}-u-nu-{nu}"
            for value in NUMBERS:
                yield base, nu, [locale, "number", value, None]
            for value in PERCENTS:
                yield base, nu, [locale, "percent", value, None]
            for value, code in AMOUNTS:
                yield base, nu, [locale, "currency", value, code]


def ours(cat, locale, method, value, code):
    if method == "number":
        return cat.format_number(locale, "n", value)
    if method == "percent":
        return cat.format_percent(locale, "p", value)
    return cat.format_currency(locale, "c", value, code)


@pytest.fixture(scope="module")
def node_texts():
    node = shutil.which("node")
    if node is None:
        pytest.skip("node is not installed")
    cases = [case for _, _, case in grid()]
    run = subprocess.run([node, "-e", SCRIPT], input=json.dumps(cases), capture_output=True, text=True,
                         check=True, timeout=120)
    return json.loads(run.stdout)


def test_every_numbering_system_agrees_with_node(cat, node_texts):
    differ, unsupported, listed = [], set(), set()
    for (base, nu, case), (resolved, text) in zip(grid(), node_texts):
        if resolved.split("-u-")[0] != base:
            unsupported.add(base)  # Node has no data of its own for the locale
            continue
        key = (base, nu, case[1])
        mine = ours(cat, *case)
        if mine == text:
            continue
        if key in NODE_DIFFERS:
            listed.add(key)
        elif (nu, case[1]) not in NODE_DIFFERS_IN_SYSTEM:
            differ.append((case, mine, text))
    assert not differ, differ[:10]
    assert len(set(PLAIN_LOCALES) - unsupported) >= 20, unsupported
    # Every listed difference is still one.
    assert listed == set(NODE_DIFFERS), set(NODE_DIFFERS) - listed


def test_what_is_written_reads_back(cat):
    bad = []
    for _, _, (locale, method, value, _) in grid():
        if method == "number":
            got = json.loads(cat.parse_number_json(locale, "n", cat.format_number(locale, "n", value)))
        elif method == "percent":
            got = json.loads(cat.parse_percent_json(locale, "p", cat.format_percent(locale, "p", value)))
        else:
            continue
        if got["state"] != "valid" or Decimal(got["value"]) != Decimal(value):
            bad.append((locale, method, value, got))
    assert not bad, bad[:10]
