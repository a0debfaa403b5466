"""Locale formatting and parsing against Babel, on 20 locales.

Both sides start from a value (ours: its decimal text and a locale tag, as
our callers pass them; Babel: a Decimal and a Locale object built
beforehand, its per-locale cache warm) and end at the formatted text (or,
for parsing, at the number read from the locale's rendering).  One timing
is one pass over the 20 locales; prints our time, Babel's and the ratio
Babel / ours (above 1: we are faster; the target is 10).

  number    format_number             babel.numbers.format_decimal
  percent   format_percent            babel.numbers.format_percent
  currency  format_currency (EUR)     babel.numbers.format_currency
  unit      format_unit (km, long)    babel.units.format_unit
  list      format_list (and, wide)   babel.lists.format_list
  parse     parse_number_json         babel.numbers.parse_decimal
  parse%    parse_percent_json        babel.numbers.parse_decimal (of the
                                      percent's number, Babel having no
                                      percent parser)
  locale    canonicalize_locale       babel.Locale.parse(tag, sep="-")

The formatting and parsing roads call the methods of a CompiledCatalog
compiled once from a one-message catalog with one profile per road, as a
caller holds it; canonicalize_locale is the module's function.

Usage: python3 bench/bench_locale.py [--build-dir DIR] [--min-seconds S]
"""
import argparse
import json
import os
import sys
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import interleaved, record, use_build  # noqa: E402

LOCALES = ["en", "en-GB", "de", "fr", "es", "it", "pt-BR", "ru", "pl", "ja", "zh-Hans", "ko", "ar-EG", "he",
           "hi", "bn", "fa", "tr", "nl", "sv"]
VALUE = "1234567.891"
DVALUE = Decimal(VALUE)
WORDS = ["alpha", "beta", "gamma", "delta"]
TAGS = ["en-us", "EN-latn-US", "iw-IL", "zh-Hant-TW", "de-DE", "sr-Cyrl", "pt-BR", "ar-EG", "ja", "fr-CA",
        "es-419", "sr-Latn-RS", "he", "hi-IN", "ru", "ko-KR", "fil", "nl-BE", "sv-SE", "fa-IR"]
# Road name in the summary, and what both sides do.
NOTES = {
    "number": ("format_number", "decimal -> grouped number text; peer: babel format_decimal"),
    "percent": ("format_percent", "decimal -> percent text; peer: babel format_percent"),
    "currency": ("format_currency", "decimal + EUR -> currency text; peer: babel format_currency"),
    "unit": ("format_unit", "decimal -> long kilometer text; peer: babel format_unit"),
    "list": ("format_list", "4 words -> 'and' list text; peer: babel format_list"),
    "parse": ("parse_number_json", "locale's number text -> decimal JSON; peer: babel parse_decimal"),
    "parse%": ("parse_percent_json", "locale's percent text -> decimal JSON; peer: babel parse_decimal"),
    "locale": ("canonicalize_locale", "tag text -> canonical locale; peer: babel Locale.parse"),
}


FORMATS = {
    "number": {"n": {"input": {"notation": "decimal"}}},
    "percent": {"p": {"input": {"affix": "required"}}},
    "currency": {"c": {}},
    "unit": {"u": {"width": "long"}},
    "list": {"l": {"kind": "and", "length": "wide"}},
}


def compiled(i18n):
    """A CompiledCatalog with one profile per road, compiled once."""
    req = {"schema_version": 1, "active_locales": ["en"], "fallbacks": {},
           "packages": [{"name": "app", "source_locale": "en", "exports": []}],
           "catalogs": [{"path": "app/en.ftl", "package": "app", "layer": "base", "precedence": 0, "locale": "en",
                         "source": "hello = Hello\n", "missing_param_type": "warning"}],
           "link_units": [], "formats": FORMATS}
    return i18n.CatalogCompiler().compile(json.dumps(req))


def pass_over(fn, tags):
    def run():
        for tag in tags:
            fn(tag)
    return run


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None)
    ap.add_argument("--min-seconds", type=float, default=0.5)
    args = ap.parse_args()
    use_build(args.build_dir)
    try:
        import babel
        from babel import lists, numbers, units
    except ImportError:
        sys.exit("babel is not installed (pip install -r requirements-bench.txt)")
    from nuvio_core import _native
    cat = compiled(_native.i18n)
    canonicalize_locale = _native.i18n.canonicalize_locale

    loc = {tag: babel.Locale.parse(tag, sep="-") for tag in LOCALES}
    parse_text = {tag: cat.format_number(tag, "n", VALUE) for tag in LOCALES}
    percent_text = {tag: cat.format_percent(tag, "p", "0.256") for tag in LOCALES}
    # Babel reads only Latin digits: it parses its own (latn) rendering.
    babel_parse_text = {tag: numbers.format_decimal(DVALUE, locale=loc[tag]) for tag in LOCALES}
    babel_percent_text = {tag: numbers.format_decimal(Decimal("25.6"), locale=loc[tag]) for tag in LOCALES}
    operations = {
        "number": (lambda t: cat.format_number(t, "n", VALUE),
                   lambda t: numbers.format_decimal(DVALUE, locale=loc[t])),
        "percent": (lambda t: cat.format_percent(t, "p", "0.256"),
                    lambda t: numbers.format_percent(Decimal("0.256"), locale=loc[t])),
        "currency": (lambda t: cat.format_currency(t, "c", VALUE, "EUR"),
                     lambda t: numbers.format_currency(DVALUE, "EUR", locale=loc[t])),
        "unit": (lambda t: cat.format_unit(t, "u", "12.5", "kilometer"),
                 lambda t: units.format_unit(Decimal("12.5"), "length-kilometer", locale=loc[t])),
        "list": (lambda t: cat.format_list(t, "l", WORDS),
                 lambda t: lists.format_list(WORDS, locale=loc[t])),
        "parse": (lambda t: cat.parse_number_json(t, "n", parse_text[t]),
                  lambda t: numbers.parse_decimal(babel_parse_text[t], locale=loc[t], strict=False)),
        "parse%": (lambda t: cat.parse_percent_json(t, "p", percent_text[t]),
                   lambda t: numbers.parse_decimal(babel_percent_text[t], locale=loc[t], strict=False)),
    }
    print(f"babel {babel.__version__}; one pass = {len(LOCALES)} locales, Python {sys.version.split()[0]}")
    print(f"{'operation':>10} {'ours':>10} {'babel':>10} {'babel/ours':>11}")
    results = []
    for name, (ours, peer) in operations.items():
        results.append((name, interleaved({"ours": pass_over(ours, LOCALES), "babel": pass_over(peer, LOCALES)},
                                          args.min_seconds)))
    results.append(("locale", interleaved({"ours": pass_over(canonicalize_locale, TAGS),
                                           "babel": pass_over(lambda t: babel.Locale.parse(t, sep="-"), TAGS)},
                                          args.min_seconds)))
    for name, best in results:
        print(f"{name:>10} {best['ours'] * 1e6:>8.1f}us {best['babel'] * 1e6:>8.1f}us "
              f"{best['babel'] / best['ours']:>10.1f}x")
        road, note = NOTES[name]
        record(road, "20 locales", best["ours"], best["babel"], note, peer_name="babel")
    return 0


if __name__ == "__main__":
    sys.exit(main())
