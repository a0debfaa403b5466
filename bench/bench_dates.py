"""Date, time and date-time formatting and parsing against Babel, on 10
locales.

Run by hand:  python3 bench/bench_dates.py [--build-dir DIR] [--min-seconds S]
(uses build/<cache tag>/python, like the tests, and the CompiledCatalog
methods of a small compiled catalog).  Prints, per operation, the time of
one pass over the 10 locales for us and for Babel and the ratio
Babel / ours (above 1: we are faster).  Targets: formatting 10x; parsing 5x
with numeric months, at least 1x with textual ones (our month-name table
of 366 dates is built on every call).

Peers (Babel, pinned in requirements-bench.txt):
  date            babel.dates.format_date(date, "medium", locale)
  time            babel.dates.format_time(time, "short", locale)
  datetime        babel.dates.format_datetime(datetime with a zoneinfo zone, "short", locale)
  parse numeric   babel.dates.parse_date(text, locale, format="short") / ours: short layout
  parse textual   babel.dates.parse_date(text, locale, format="medium") / ours: medium layout
  parse time      babel.dates.parse_time(text, locale, format="short")
Babel gets Locale objects built beforehand; we get locale texts.
"""
import argparse
import datetime
import json
import os
import sys
import zoneinfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import build_dir, interleaved, record  # noqa: E402

# The build is chosen before the import (--build-dir, else NUVIO_BUILD_DIR).
_ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
_ap.add_argument("--build-dir", default=None)
_ap.add_argument("--min-seconds", type=float, default=float(os.environ.get("NUVIO_BENCH_SECONDS", 0.5)))
ARGS, _ = _ap.parse_known_args()
_build = build_dir(ARGS.build_dir)
if not (_build / "python" / "nuvio_core").is_dir():
    sys.exit(f"{_build}: no built extension there (build it, or set NUVIO_BUILD_DIR)")
sys.path.insert(0, str(_build / "python"))

try:
    import babel
    from babel import dates
except ImportError:
    sys.exit("babel is not installed (pip install -r requirements-bench.txt)")

from nuvio_core._native import i18n  # noqa: E402

LOCALES = ["en-US", "en-GB", "de-DE", "fr-FR", "ja-JP", "ko-KR", "hi-IN", "es-ES", "it-IT", "nl-NL"]
BABEL = {tag: babel.Locale.parse(tag, sep="-") for tag in LOCALES}
FORMATS = {
    "number": {"plain": {"input": {"notation": "decimal"}}},
    "date": {"medium": {"fields": "year_month_day", "length": "medium", "input": {"mode": "strict_text"}},
             "short": {"fields": "year_month_day", "length": "short",
                       "input": {"mode": "strict_text", "two_digit_year_start": 1950}}},
    "time": {"short": {"length": "short", "input": {"mode": "strict_text"}}},
    "datetime": {"short": {"length": "short", "time_zone_name": "short"}},
}


def compiled():
    req = {"schema_version": 1, "active_locales": ["en"], "fallbacks": {},
           "packages": [{"name": "app", "source_locale": "en", "exports": []}],
           "catalogs": [{"path": "app/en.ftl", "package": "app", "layer": "base", "precedence": 0, "locale": "en",
                         "source": "hello = Hello\n", "missing_param_type": "warning"}],
           "link_units": [], "formats": FORMATS}
    return i18n.CatalogCompiler().compile(json.dumps(req))


CAT = compiled()
D = datetime.date(1987, 11, 23)
T = datetime.time(13, 47)
NY = zoneinfo.ZoneInfo("America/New_York")
DT = datetime.datetime(2024, 1, 15, 13, 47, tzinfo=NY)
OFFSET = int(DT.utcoffset().total_seconds())
EPOCH = int(DT.timestamp())

OURS_MEDIUM = {t: CAT.format_date(t, "medium", 1987, 11, 23) for t in LOCALES}
OURS_SHORT = {t: CAT.format_date(t, "short", 1987, 11, 23) for t in LOCALES}
OURS_TIME = {t: CAT.format_time(t, "short", 13, 47, 0, 0) for t in LOCALES}
BABEL_MEDIUM = {t: dates.format_date(D, "medium", locale=BABEL[t]) for t in LOCALES}
BABEL_SHORT = {t: dates.format_date(D, "short", locale=BABEL[t]) for t in LOCALES}
BABEL_TIME = {t: dates.format_time(T, "short", locale=BABEL[t]) for t in LOCALES}


def pass_over(fn):
    def run():
        for tag in LOCALES:
            fn(tag)
    return run


OPERATIONS = {
    "date": (lambda t: CAT.format_date(t, "medium", 1987, 11, 23),
             lambda t: dates.format_date(D, "medium", locale=BABEL[t])),
    "time": (lambda t: CAT.format_time(t, "short", 13, 47, 0, 0),
             lambda t: dates.format_time(T, "short", locale=BABEL[t])),
    "datetime": (lambda t: CAT.format_datetime(t, "short", 2024, 1, 15, 13, 47, 0, 0, "America/New_York", OFFSET,
                                               EPOCH),
                 lambda t: dates.format_datetime(DT, "short", tzinfo=NY, locale=BABEL[t])),
    "parse numeric": (lambda t: CAT.parse_date_json(t, "short", OURS_SHORT[t]),
                      lambda t: dates.parse_date(BABEL_SHORT[t], locale=BABEL[t], format="short")),
    "parse textual": (lambda t: CAT.parse_date_json(t, "medium", OURS_MEDIUM[t]),
                      lambda t: dates.parse_date(BABEL_MEDIUM[t], locale=BABEL[t], format="medium")),
    "parse time": (lambda t: CAT.parse_time_json(t, "short", OURS_TIME[t]),
                   lambda t: dates.parse_time(BABEL_TIME[t], locale=BABEL[t], format="short")),
}


# Road name in the summary, and what both sides do.
NOTES = {
    "date": ("format_date", "ISO date -> medium year_month_day text; peer: babel format_date"),
    "time": ("format_time", "time -> short time text; peer: babel format_time"),
    "datetime": ("format_datetime", "date-time + America/New_York -> short text with zone name; "
                                    "peer: babel format_datetime (zoneinfo)"),
    "parse numeric": ("parse_date_json (numeric)", "short numeric date text -> date JSON; peer: babel parse_date"),
    "parse textual": ("parse_date_json (textual)", "medium date text with month names -> date JSON (month table "
                                                   "built per call); babel parse_date cannot read these texts"),
    "parse time": ("parse_time_json", "short time text -> time JSON; peer: babel parse_time"),
}


def main():
    print(f"babel {babel.__version__}; one pass = {len(LOCALES)} locales, Python {sys.version.split()[0]}")
    print(f"{'operation':>14} {'ours':>10} {'babel':>10} {'babel/ours':>11}")
    for name, (ours, peer) in OPERATIONS.items():
        try:
            peer(LOCALES[0])
        except Exception as e:  # Babel cannot read some of its own texts
            best = interleaved({"ours": pass_over(ours)}, ARGS.min_seconds)
            print(f"{name:>14} {best['ours'] * 1e6:>8.1f}us   (babel refuses its own text: {e!r})")
            if name in NOTES:
                road, note = NOTES[name]
                record(road, f"{len(LOCALES)} locales", best["ours"], None, note, peer_name="babel")
            continue
        best = interleaved({"ours": pass_over(ours), "babel": pass_over(peer)}, ARGS.min_seconds)
        print(f"{name:>14} {best['ours'] * 1e6:>8.1f}us {best['babel'] * 1e6:>8.1f}us "
              f"{best['babel'] / best['ours']:>10.1f}x")
        if name in NOTES:
            road, note = NOTES[name]
            record(road, f"{len(LOCALES)} locales", best["ours"], best["babel"], note, peer_name="babel")
    return 0


if __name__ == "__main__":
    sys.exit(main())
