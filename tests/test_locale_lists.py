"""List, unit and relative-day formatting against Node's Intl.ListFormat,
Intl.NumberFormat (unit style) and Intl.RelativeTimeFormat (ICU 78, CLDR
48.0), including the Spanish and Hebrew conjunction variants; skipped
without node."""
import json
import pathlib
import shutil
import subprocess

import pytest

try:
    import _locale_probe as probe
except ImportError:  # pragma: no cover
    probe = None

pytestmark = [
    pytest.mark.skipif(probe is None, reason="the locale probe extension is not built"),
    pytest.mark.skipif(shutil.which("node") is None, reason="node is not installed"),
]

DATA = pathlib.Path(__file__).resolve().parent.parent / "src" / "locale" / "cldr_data.inc"


def node_lists(cases):
    script = (
        "const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
        "process.stdout.write(JSON.stringify(cases.map(([l, k, s, v]) => {"
        " try { const f = new Intl.ListFormat(l, {type: k, style: s});"
        " return f.resolvedOptions().locale === l ? f.format(v) : null; } catch (e) { return null; } })));")
    proc = subprocess.run(["node", "-e", script], input=json.dumps(cases), capture_output=True, text=True,
                          timeout=120, check=True)
    return json.loads(proc.stdout)


KIND = {"conjunction": "and", "disjunction": "or"}
STYLE = {"long": "wide", "short": "short", "narrow": "narrow"}


def ours(locale, kind, style, values):
    r = probe.format_list(locale, "l", KIND[kind], STYLE[style], values)
    assert r[0] == "ok", r
    return r[1]


WORDS = ["agua", "hielo", "Irene", "historia", "hierro", "hiato", "Ignacio", "ocho", "hotel", "8", "11", "111",
         "11000", "80", "oro", "uno", "Hugo", "yodo", "\u00edmpetu", "Ola", "HOTEL", "hoja", "B", "5",
         "\u05d0", "\u05d1", "\"\u05d3\"", "-x", ""]


def test_conjunction_variants():
    cases = []
    for locale in ("es", "es-MX", "es-419", "he"):
        for kind in KIND:
            for word in WORDS:
                cases.append([locale, kind, "long", ["x", word]])
                cases.append([locale, kind, "long", ["x", "y", word]])
                cases.append([locale, kind, "long", [word, "x", "y"]])
    mismatches = [(c, ours(*c), n) for c, n in zip(cases, node_lists(cases))
                  if n is not None and ours(*c) != n]
    assert not mismatches, mismatches[:20]


def test_every_locale_node_has():
    locales = [line.split("\t")[1] for line in DATA.read_text(encoding="utf-8").splitlines()
               if line.startswith("L\t")]
    cases = [[locale, kind, style, ["a", "b", "c", "d"][:n]]
             for locale in locales for kind in KIND for style in STYLE for n in (2, 3, 4)]
    results = node_lists(cases)
    compared = [(c, n) for c, n in zip(cases, results) if n is not None]
    assert len(compared) > 5000
    mismatches = [(c, ours(*c), n) for c, n in compared if ours(*c) != n]
    assert not mismatches, mismatches[:20]


def test_relative_days_in_every_locale_node_has():
    locales = [line.split("\t")[1] for line in DATA.read_text(encoding="utf-8").splitlines()
               if line.startswith("L\t")]
    values = [0, 1, 2, 3, 5, 11, 21, 100, 1234, -1, -2, -5, -11, -1234]
    script = (
        "const [locs, vals] = JSON.parse(require('fs').readFileSync(0, 'utf8')); const out = {};"
        "for (const l of locs) { try {"
        " const f = new Intl.RelativeTimeFormat(l, {numeric: 'always', style: 'long'});"
        " if (f.resolvedOptions().locale !== l) continue;"
        " out[l] = vals.map(v => f.format(v, 'day')); } catch (e) {} }"
        "process.stdout.write(JSON.stringify(out));")
    proc = subprocess.run(["node", "-e", script], input=json.dumps([locales, values]), capture_output=True,
                          text=True, timeout=120, check=True)
    node = json.loads(proc.stdout)
    assert len(node) > 300
    mismatches = []
    for locale, texts in node.items():
        if locale == "fr-CH":  # CLDR 48.2 groups with an apostrophe, Node's ICU with U+202F
            continue
        for value, text in zip(values, texts):
            r = probe.format_relative_time(locale, "r", str(value), "day")
            if r != ("ok", text):
                mismatches.append((locale, value, r, text))
    assert not mismatches, mismatches[:20]


# Locales whose CLDR 48.2 rows differ from what Node's ICU gives.
NODE_UNIT_EXCEPTIONS = {
    "fr-CH": "CLDR 48.2 groups with an apostrophe, Node's ICU with U+202F",
    "sr-Cyrl-ME": "Node's ICU answers with the Latin-script data of sr-Latn-ME",
}


def test_units_in_every_locale_node_has():
    # ("percent" is left out: ICU writes it with the percent sign, not with
    # the unit patterns.)
    locales = [line.split("\t")[1] for line in DATA.read_text(encoding="utf-8").splitlines()
               if line.startswith("L\t")]
    units = ["kilometer", "hour", "liter", "kilogram", "second", "byte", "celsius", "kilometer-per-hour", "mile",
             "day"]
    values = ["1", "2", "5", "1.5", "21", "1234"]
    script = (
        "const [locs, units, vals] = JSON.parse(require('fs').readFileSync(0, 'utf8')); const out = {};"
        "for (const l of locs) { try { if (new Intl.NumberFormat(l).resolvedOptions().locale !== l) continue;"
        " const rows = []; for (const u of units) for (const w of ['long', 'short', 'narrow']) {"
        " const f = new Intl.NumberFormat(l, {style: 'unit', unit: u, unitDisplay: w, maximumFractionDigits: 20});"
        " rows.push(vals.map(v => f.format(v))); } out[l] = rows; } catch (e) {} }"
        "process.stdout.write(JSON.stringify(out));")
    proc = subprocess.run(["node", "-e", script], input=json.dumps([locales, units, values]),
                          capture_output=True, text=True, timeout=300, check=True)
    node = json.loads(proc.stdout)
    assert len(node) > 300
    mismatches = []
    for locale, rows in node.items():
        if locale in NODE_UNIT_EXCEPTIONS:
            continue
        row = iter(rows)
        for unit in units:
            for width in ("long", "short", "narrow"):
                for value, text in zip(values, next(row)):
                    r = probe.format_unit(locale, "u", width, value, unit)
                    if r != ("ok", text):
                        mismatches.append((locale, unit, width, value, r, text))
    assert not mismatches, mismatches[:20]
