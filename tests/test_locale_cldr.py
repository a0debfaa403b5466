"""The compiled-in locale data against the CLDR archive it came from: plural
samples, the currency fraction table, unit, list and relative-day outputs
filled in from the raw patterns, and the generator's output bytes.  Skipped
when ../shared/data is absent."""
import json
import pathlib
import re
import subprocess
import sys
import tarfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
ARCHIVE = ROOT.parent / "shared" / "data" / "cldr-48.tar.gz"

try:
    import _locale_probe as probe
except ImportError:  # pragma: no cover
    probe = None

pytestmark = [
    pytest.mark.skipif(probe is None, reason="the locale probe extension is not built"),
    pytest.mark.skipif(not ARCHIVE.exists(), reason="../shared/data/cldr-48.tar.gz is absent"),
]

UNIT_LOCALES = ["en", "de", "fr", "ru", "pl", "ar", "cy", "ja", "hi", "he", "de-AT", "en-GB", "sr-Latn", "zh-Hant"]


@pytest.fixture(scope="module")
def cldr():
    """The archive members the tests read, in one sequential pass."""
    out = {}
    with tarfile.open(ARCHIVE, "r:gz") as tar:
        for member in tar:
            parts = member.name.split("/")
            if not member.isfile():
                continue
            keep = (len(parts) == 3 and parts[1] == "supplemental" and parts[2] in (
                "plurals.json", "ordinals.json", "currencyData.json")) or (
                len(parts) == 4 and parts[1] == "main" and (
                    parts[3] in ("listPatterns.json", "dateFields.json")
                    or (parts[3] == "units.json" and parts[2] in UNIT_LOCALES)))
            if keep:
                out["/".join(parts[1:])] = json.loads(tar.extractfile(member).read())
    return out


def ok(result):
    assert result[0] == "ok", result
    return result[1]


def samples(rule):
    for part in re.findall(r"@(?:integer|decimal)([^@]*)", rule):
        for item in part.split(","):
            item = item.strip()
            if not item or item == "\u2026" or "c" in item or "e" in item:
                continue
            yield from item.split("~")


@pytest.mark.parametrize("kind", ["plurals", "ordinals"])
def test_every_plural_sample_selects_its_category(cldr, kind):
    table = cldr[f"supplemental/{kind}.json"]["supplemental"][
        "plurals-type-" + ("cardinal" if kind == "plurals" else "ordinal")]
    wrong = []
    count = 0
    for lang, rules in table.items():
        locale = "und" if lang == "root" else lang
        for key, rule in rules.items():
            category = key.rsplit("-", 1)[1]
            for sample in samples(rule):
                count += 1
                got = ok(probe.plural_category(locale, kind == "ordinals", sample))
                if got != category:
                    wrong.append((lang, sample, category, got))
    assert count > 1000
    assert not wrong, wrong[:20]


def test_fraction_table_is_currency_data_without_defaults(cldr):
    fractions = cldr["supplemental/currencyData.json"]["supplemental"]["currencyData"]["fractions"]
    default = fractions.pop("DEFAULT")
    rows = {code: row for code, row in fractions.items() if row != default}
    assert len(rows) == 70
    for code, row in rows.items():
        assert probe.currency_fraction(code) == (int(row["_digits"]), int(row["_rounding"])), code
    for code in ("USD", "EUR", "XYZ", "AAA"):
        assert probe.currency_fraction(code) == (2, 0)


def fill(pattern, number):
    return pattern.replace("{0}", number)


def count_pattern(entry, prefix, category):
    return entry.get(prefix + category, entry.get(prefix + "other"))


@pytest.mark.parametrize("locale", UNIT_LOCALES)
def test_unit_outputs_fill_the_raw_patterns(cldr, locale):
    units = cldr[f"main/{locale}/units.json"]["main"][locale]["units"]
    checked = 0
    for width in ("long", "short", "narrow"):
        for key, entry in units[width].items():
            if not isinstance(entry, dict) or "unitPattern-count-other" not in entry:
                continue
            unit = key.partition("-")[2]
            for value in ("1", "2", "5", "1.5", "0", "21", "1000000"):
                category = ok(probe.plural_category(locale, False, value))
                expected = fill(count_pattern(entry, "unitPattern-count-", category),
                                ok(probe.format_number(locale, "n", value)))
                assert ok(probe.format_unit(locale, "u", width, value, unit)) == expected, (width, unit, value)
                checked += 1
    assert checked > 1000


def test_unit_edges():
    assert ok(probe.format_unit("en", "u", "long", "1", "kilometer")) == "1 kilometer"
    assert ok(probe.format_unit("en", "u", "long", "1.0", "kilometer")) == "1.0 kilometers"
    assert ok(probe.format_unit("en", "u", "long", "2", "kilometer")) == "2 kilometers"
    assert ok(probe.format_unit("en-ZZ", "u", "long", "2", "kilometer")) == "2 kilometers"
    assert ok(probe.format_unit("en-u-nu-thai", "u", "long", "1", "kilometer")) == "\u0e51 kilometer"
    assert ok(probe.format_unit("en", "u", "long", "3", "liter-per-100-kilometer")) == "3 liters per 100 kilometers"
    r = probe.format_unit("en", "u", "long", "1", "furlong-per-fortnight")
    assert r[1] == "I18N_FORMAT_DATA" and r[2].startswith('could not construct unit profile "u": ')
    for unit in ("", "Meter", "kilometer_per_hour", "KILOMETER"):
        r = probe.format_unit("!!", "u", "long", "x", unit)
        assert r[1:] == ("I18N_UNIT_ID", f"unit ID {json.dumps(unit)} must use lowercase ASCII letters, digits, and '-'")
    assert probe.format_unit("en", "u", "long", "x", "meter")[1] == "I18N_FORMAT_NUMBER_VALUE"


LIST_TYPES = {("and", "wide"): "listPattern-type-standard", ("and", "short"): "listPattern-type-standard-short",
              ("and", "narrow"): "listPattern-type-standard-narrow", ("or", "wide"): "listPattern-type-or",
              ("or", "short"): "listPattern-type-or-short", ("or", "narrow"): "listPattern-type-or-narrow"}


def raw_join(p, values):
    if not values:
        return ""
    if len(values) == 1:
        return values[0]
    if len(values) == 2:
        return p["2"].replace("{0}", values[0]).replace("{1}", values[1])
    tail = p["end"].replace("{0}", values[-2]).replace("{1}", values[-1])
    for v in reversed(values[1:-2]):
        tail = p["middle"].replace("{0}", v).replace("{1}", tail)
    return p["start"].replace("{0}", values[0]).replace("{1}", tail)


def test_list_outputs_fill_the_raw_patterns(cldr):
    checked = 0
    for name, doc in cldr.items():
        if not name.endswith("/listPatterns.json"):
            continue
        locale = name.split("/")[1]
        if locale == "root":
            continue
        lang = locale.split("-")[0]
        # Hebrew and Spanish words that leave the conjunction as it is.
        words = ["\u05d0", "\u05d1", "\u05d2", "\u05d3"] if lang == "he" else ["a", "b", "c", "d"]
        patterns = doc["main"][locale]["listPatterns"]
        for (kind, length), key in LIST_TYPES.items():
            for n in range(5):
                values = words[:n]
                got = ok(probe.format_list(locale, "l", kind, length, values))
                assert got == raw_join(patterns[key], values), (locale, kind, length, n)
                checked += 1
    assert checked > 20000


@pytest.mark.parametrize("locale,kind,values,text", [
    ("es", "and", ["agua", "hielo"], "agua y hielo"),
    ("es", "and", ["agua", "Irene"], "agua e Irene"),
    ("es", "and", ["agua", "historia"], "agua e historia"),
    ("es", "and", ["uno", "iglesia", "dos"], "uno, iglesia y dos"),
    ("es", "and", ["uno", "dos", "iglesia"], "uno, dos e iglesia"),
    ("es", "or", ["siete", "ocho"], "siete u ocho"),
    ("es", "or", ["siete", "hotel"], "siete u hotel"),
    ("es", "or", ["7", "8"], "7 u 8"),
    ("es", "or", ["10", "11"], "10 u 11"),
    ("es", "or", ["10", "111"], "10 o 111"),
    ("es-MX", "or", ["uno", "otro"], "uno u otro"),
    ("he", "and", ["\u05d0", "\u05d1"], "\u05d0 \u05d5\u05d1"),
    ("he", "and", ["\u05d0", "B"], "\u05d0 \u05d5-B"),
    ("he", "and", ["\u05d0", "5", "\u05d1"], "\u05d0, 5 \u05d5\u05d1"),
    ("en", "and", ["a", "", "b"], "a, , and b"),
    ("en", "or", ["a", "b", "c"], "a, b, or c"),
])
def test_list_conjunction_variants(locale, kind, values, text):
    assert ok(probe.format_list(locale, "l", kind, "wide", values)) == text


def test_relative_day_outputs_fill_the_raw_patterns(cldr):
    checked = 0
    for name, doc in cldr.items():
        if not name.endswith("/dateFields.json"):
            continue
        locale = name.split("/")[1]
        if locale == "root":
            continue
        day = doc["main"][locale]["dates"]["fields"]["day"]
        for value in ("0", "1", "2", "3", "5", "11", "1.5", "-0", "-1", "-2", "-5", "-1.0", "100"):
            past = value.startswith("-")
            absolute = value.lstrip("-")
            entry = day["relativeTime-type-" + ("past" if past else "future")]
            category = ok(probe.plural_category(locale, False, absolute))
            expected = fill(count_pattern(entry, "relativeTimePattern-count-", category),
                            ok(probe.format_number(locale, "n", absolute)))
            assert ok(probe.format_relative_time(locale, "r", value, "day")) == expected, (locale, value)
            checked += 1
    assert checked > 9000


def test_relative_time_checks():
    assert probe.format_relative_time("en", "r", "1", "days")[1:] == (
        "I18N_RELATIVE_TIME_UNIT", "relative-time profile \"r\" requires unit 'day'; got \"days\"")
    for unit in ("Day", "week", ""):
        assert probe.format_relative_time("!!", "r", "x", unit)[1] == "I18N_RELATIVE_TIME_UNIT"
    assert probe.format_relative_time("!!", "r", "x", "day")[1] == "I18N_FORMAT_LOCALE"
    assert probe.format_relative_time("en", "r", "abc", "day")[1:] == (
        "I18N_FORMAT_NUMBER_VALUE", 'invalid exact decimal "abc": Failed to parse the input string')
    assert ok(probe.format_relative_time("ar-EG-u-nu-arab", "r", "3", "day")) == \
        "\u062e\u0644\u0627\u0644 \u0663 \u0623\u064a\u0627\u0645"


def test_regenerating_gives_the_committed_bytes():
    committed = (ROOT / "src" / "locale" / "cldr_data.inc").read_bytes()
    proc = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_cldr.py"), "--archive", str(ARCHIVE),
                           "--stdout"], capture_output=True, check=True, timeout=300)
    assert proc.stdout == committed
    assert b"V\t48.2.0\n" in committed[:200]
    assert probe.cldr_version() == "48.2.0"
