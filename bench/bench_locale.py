"""Locale formatting and parsing against Babel, on 20 locales.

Run by hand:  python3 bench/bench_locale.py
(uses build/<cache tag>/python, like the tests; the formatting cores are
reached through the test probe _locale_probe until the CompiledCatalog
methods exist, and canonicalize_locale through the module).  Prints, per
operation, the time of one pass over the 20 locales for us and for Babel
and the ratio Babel / ours (above 1: we are faster; the target is 10).

Peers (Babel, pinned in requirements-bench.txt):
  number    babel.numbers.format_decimal(Decimal, locale=...)
  percent   babel.numbers.format_percent(Decimal, locale=...)
  currency  babel.numbers.format_currency(Decimal, "EUR", locale=...)
  unit      babel.units.format_unit(Decimal, "length-kilometer", locale=...)
  list      babel.lists.format_list([...], locale=...)
  parse     babel.numbers.parse_decimal(text, locale=...)
  locale    babel.Locale.parse(tag, sep="-")
Babel gets Locale objects built beforehand (its own per-locale cache is
warm); we get locale texts, as our callers pass them.
"""
import os
import pathlib
import sys
from decimal import Decimal

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / os.environ.get("NUVIO_BUILD_DIR", f"build/{sys.implementation.cache_tag}") / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import babel  # noqa: E402
from babel import lists, numbers, units  # noqa: E402
from _timing import measure  # noqa: E402

import _locale_probe as probe  # noqa: E402
from nuvio_core import _native  # noqa: E402

canonicalize_locale = _native.i18n.canonicalize_locale

LOCALES = ["en", "en-GB", "de", "fr", "es", "it", "pt-BR", "ru", "pl", "ja", "zh-Hans", "ko", "ar-EG", "he",
           "hi", "bn", "fa", "tr", "nl", "sv"]
BABEL = {tag: babel.Locale.parse(tag, sep="-") for tag in LOCALES}
VALUE = "1234567.891"
DVALUE = Decimal(VALUE)
WORDS = ["alpha", "beta", "gamma", "delta"]
PARSE_TEXT = {tag: probe.format_number(tag, "n", VALUE)[1] for tag in LOCALES}
# Babel reads only Latin digits: it parses its own (latn) rendering.
BABEL_PARSE_TEXT = {tag: numbers.format_decimal(DVALUE, locale=BABEL[tag]) for tag in LOCALES}
TAGS = ["en-us", "EN-latn-US", "iw-IL", "zh-Hant-TW", "de-DE", "sr-Cyrl", "pt-BR", "ar-EG", "ja", "fr-CA",
        "es-419", "sr-Latn-RS", "he", "hi-IN", "ru", "ko-KR", "fil", "nl-BE", "sv-SE", "fa-IR"]


def pass_over(fn):
    def run(_):
        for tag in LOCALES:
            fn(tag)
    return run


OPERATIONS = {
    "number": (lambda t: probe.format_number(t, "n", VALUE),
               lambda t: numbers.format_decimal(DVALUE, locale=BABEL[t])),
    "percent": (lambda t: probe.format_percent(t, "p", "0.256"),
                lambda t: numbers.format_percent(Decimal("0.256"), locale=BABEL[t])),
    "currency": (lambda t: probe.format_currency(t, "c", VALUE, "EUR"),
                 lambda t: numbers.format_currency(DVALUE, "EUR", locale=BABEL[t])),
    "unit": (lambda t: probe.format_unit(t, "u", "long", "12.5", "kilometer"),
             lambda t: units.format_unit(Decimal("12.5"), "length-kilometer", locale=BABEL[t])),
    "list": (lambda t: probe.format_list(t, "l", "and", "wide", WORDS),
             lambda t: lists.format_list(WORDS, locale=BABEL[t])),
    "parse": (lambda t: probe.parse_number_json(t, "n", "decimal", PARSE_TEXT[t]),
              lambda t: numbers.parse_decimal(BABEL_PARSE_TEXT[t], locale=BABEL[t], strict=False)),
}


def main():
    print(f"babel {babel.__version__}; one pass = {len(LOCALES)} locales")
    print(f"{'operation':>10} {'ours':>10} {'babel':>10} {'babel/ours':>11}")
    results = []
    for name, (ours, peer) in OPERATIONS.items():
        best = measure({"ours": pass_over(ours), "babel": pass_over(peer)}, None, 5)
        results.append((name, best))
    tags_ours = lambda _: [canonicalize_locale(t) for t in TAGS]  # noqa: E731
    tags_babel = lambda _: [babel.Locale.parse(t, sep="-") for t in TAGS]  # noqa: E731
    results.append(("locale", measure({"ours": tags_ours, "babel": tags_babel}, None, 5)))
    for name, best in results:
        print(f"{name:>10} {best['ours'] * 1e6:>8.1f}us {best['babel'] * 1e6:>8.1f}us {best['babel'] / best['ours']:>10.1f}x")


if __name__ == "__main__":
    main()
