"""Every calendar's date texts against Node's Intl.DateTimeFormat (Node 20
with ICU 78 and CLDR 48.0), field by field: eight locales, every
calendar the module writes, the ten field sets at three lengths (each
mapped to the Intl options that ask for the same fields), and date-times
without a zone.  Skipped without node.

The texts differ in many places for reasons that are not faults, and the
comparison is made by the fields of formatToParts so that each difference
falls into a class:

- patterns: the module's patterns are fixed per field set and length
  (README), where ICU matches skeletons more freely (its own order, literals,
  padding, a text month where the module takes the numeric one the
  available format has, the era form of a skeleton that the module takes
  first for calendars other than the Gregorian one);
- data: the archive's calendar packages other than the Gregorian, Hebrew
  and Islamic ones are older CLDR releases (calendar-package-versions.json:
  Chinese, Coptic, Dangi, Indian, ROC 28.0.0; Buddhist, Japanese 39.0.0;
  Ethiopic, Persian 46.1.0), with other month, weekday and era names
  ("ERA1" for the Ethiopic era), other patterns (the year of the cycle "y"
  in Chinese and Dangi dates, "r(U)" against "r") and so other fields;
- Node's ISO 8601 calendar has the root's patterns and no month names.

What no class admits, in any calendar: a field value that differs (a day,
a month number, a year but the Chinese and Dangi year of the cycle), a
cyclic year name that differs, a field of the field set that one side
writes and the other does not (but the Chinese and Dangi year, written as
a number, a name or both), and in the Gregorian calendar any difference
but the patterns'."""
import collections
import json
import shutil
import subprocess
import unicodedata

import pytest

try:
    import _date_probe as probe
except ImportError:  # pragma: no cover
    probe = None

NODE = shutil.which("node")
pytestmark = [pytest.mark.skipif(probe is None, reason="the date probe extension is not built"),
              pytest.mark.skipif(NODE is None, reason="node is not installed")]

# A sample of eight locales: a run by hand over sixteen locales and
# twenty-four dates gives the same classes.
LOCALES = ["en", "es", "ru", "ja", "ko", "zh", "he", "fa"]
CALENDARS = ["gregory", "iso8601", "buddhist", "chinese", "coptic", "dangi", "ethiopic", "ethioaa", "hebrew",
             "indian", "islamic", "islamic-civil", "islamic-rgsa", "islamic-tbla", "islamic-umalqura", "japanese",
             "persian", "roc"]
LENGTHS = ["short", "medium", "long"]
# A summer date, a date in a common Hebrew year after Adar, New Year's Eve.
DATES = [(2024, 6, 15), (1990, 4, 10), (2023, 12, 31)]

# The Intl options that ask for the fields of each field set at each length.
FIELDS = {
    "year": [{"year": "numeric"}] * 3,
    "month": [{"month": m} for m in ("numeric", "short", "long")],
    "day": [{"day": "numeric"}] * 3,
    "weekday": [{"weekday": w} for w in ("short", "short", "long")],
    "year_month": [{"year": "numeric", "month": m} for m in ("numeric", "short", "long")],
    "month_day": [{"month": m, "day": "numeric"} for m in ("numeric", "short", "long")],
    "day_weekday": [{"day": "numeric", "weekday": w} for w in ("short", "short", "long")],
    "month_day_weekday": [{"month": m, "day": "numeric", "weekday": w}
                          for m, w in (("numeric", "short"), ("short", "short"), ("long", "long"))],
    "year_month_day": [{"dateStyle": s} for s in LENGTHS],
    "year_month_day_weekday": [{"year": "numeric", "month": m, "day": "numeric", "weekday": w}
                               for m, w in (("numeric", "short"), ("short", "short"), ("long", "long"))],
}
DATETIME = {"datetime": [{"dateStyle": "short", "timeStyle": "short"}, {"dateStyle": "medium", "timeStyle": "medium"},
                         {"dateStyle": "long", "timeStyle": "medium"}]}

SCRIPT = r"""
const [locales, calendars, kinds, dates] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = {};
for (const l of locales) for (const c of calendars) for (const [kind, options] of Object.entries(kinds))
  options.forEach((opts, i) => {
    const f = new Intl.DateTimeFormat(l + '-u-ca-' + c, {...opts, timeZone: 'UTC'});
    out[[l, c, kind, i].join('|')] = dates.map(([y, m, d]) => {
      const t = new Date(Date.UTC(2000, m - 1, d, 13, 47, 59));
      t.setUTCFullYear(y);
      return f.formatToParts(t).filter(p => p.type !== 'literal').map(p => [p.type, p.value]);
    });
  });
process.stdout.write(JSON.stringify(out));
"""

MARKS = dict.fromkeys(map(ord, "\u200e\u200f\u061c"))
CYCLIC = {"chinese", "dangi"}


@pytest.fixture(scope="module")
def node_parts():
    run = subprocess.run([NODE, "-e", SCRIPT], input=json.dumps([LOCALES, CALENDARS, {**FIELDS, **DATETIME}, DATES]),
                         capture_output=True, text=True, check=True, timeout=300)
    return json.loads(run.stdout)


def number(text):
    digits = [unicodedata.digit(c, None) for c in text]
    return int("".join(map(str, digits))) if text and None not in digits else None


def fields(parts):
    out = collections.defaultdict(list)
    for kind, text in parts:
        out["year" if kind == "relatedYear" else kind].append(text.translate(MARKS).strip())
    return out


def classes(calendar, ours, theirs):
    """The classes of the differences between two field lists; each class
    is a word and a field ("value year", "form month", "missing day")."""
    out = set()
    a, b = fields(ours), fields(theirs)
    for kind in sorted(set(a) | set(b)):
        if kind not in a or kind not in b:
            out.add(("missing" if kind not in a else "extra", kind))
            continue
        if len(a[kind]) != len(b[kind]):
            out.add(("count", kind))
            continue
        for x, y in zip(a[kind], b[kind]):
            nx, ny = number(x), number(y)
            if x == y or (nx is not None and nx == ny):
                continue
            if kind == "year" and nx is not None and ny is not None and nx % 100 == ny % 100:
                continue  # a two-digit year
            if nx is not None and ny is not None:
                out.add(("value", kind))
            elif (nx is None) != (ny is None):
                out.add(("form", kind))
            else:
                out.add(("name", kind))
    return out


def admitted(calendar, kind_class, ours):
    word, field = kind_class
    if calendar == "gregory":
        return False
    if calendar == "iso8601":
        # Node's ISO 8601 calendar writes the root's patterns, without month
        # names.
        return field == "era" or (field == "month" and word in ("missing", "extra", "form", "name"))
    if field == "era":
        return True
    if calendar in CYCLIC and field in ("year", "yearName") and word in ("missing", "extra", "count"):
        # "r(U)", "U" or "r": a number, a name or both for the year.
        return "year" in fields(ours) or "yearName" in fields(ours)
    if calendar in CYCLIC and (word, field) == ("value", "year"):
        # The older patterns' "y" is the year of the cycle.
        return all(1 <= (number(v) or 0) <= 60 for v in fields(ours)["year"])
    return word in ("name", "form") and field in ("month", "weekday", "day")


def our_parts(kind, locale, fields_word, length, y, m, d):
    text, parts, _, pattern = probe.parts(kind, locale, fields_word, length, y, m, d, 13, 47)
    raw = text.encode()
    return [(name, raw[s:e].decode()) for s, e, name in parts], text, pattern


@pytest.mark.parametrize("calendar", CALENDARS)
def test_fields_agree_with_node(calendar, node_parts):
    seen = collections.Counter()
    wrong = []
    for locale in LOCALES:
        loc = f"{locale}-u-ca-{calendar}"
        for kind, options in {**FIELDS, **DATETIME}.items():
            for i, length in enumerate(LENGTHS[:len(options)]):
                theirs = node_parts["|".join([locale, calendar, kind, str(i)])]
                for (y, m, d), their in zip(DATES, theirs):
                    if kind == "datetime":
                        mine, text, pattern = our_parts("datetime", loc, "year_month_day", length, y, m, d)
                        # Day periods: flexible ones ("B") are written as AM
                        # and PM texts here (README).
                        mine = [p for p in mine if p[0] != "dayPeriod"]
                        their = [p for p in their if p[0] != "dayPeriod"]
                    else:
                        mine, text, pattern = our_parts("date", loc, kind, length, y, m, d)
                    for c in classes(calendar, mine, their):
                        seen[c] += 1
                        if not admitted(calendar, c, mine):
                            wrong.append((loc, kind, length, (y, m, d), c, text, pattern, their))
    assert not wrong, wrong[:10]
