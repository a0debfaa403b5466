"""Japanese-calendar dates against Node's Intl.DateTimeFormat (Node 20 with
ICU 78 and CLDR 48.0): the whole text at medium and long length, in twenty
locales, on both sides of every era boundary since 1600 and a year into
each era; and the dates whose patterns carry a numbering override (Hebrew
numerals, Roman months, the first year of a Japanese era under another
numbering system, the days of a Chinese month).  Node finds the era
boundaries itself.  Skipped without node.

Where the compiled archive and Node's data differ, the difference is listed
in ARCHIVE_DIFFERS with its reason and our text is rewritten accordingly
before the comparison; any other difference fails."""
import json
import shutil
import subprocess

import pytest

try:
    import _date_probe as probe
except ImportError:  # pragma: no cover
    probe = None

NODE = shutil.which("node")
pytestmark = [pytest.mark.skipif(probe is None, reason="the date probe extension is not built"),
              pytest.mark.skipif(NODE is None, reason="node is not installed")]

LOCALES = ["en", "ja", "zh", "zh-Hant", "ko", "ru", "es", "fr", "de", "it", "pt", "ar", "hi", "th", "nl", "sv",
           "pl", "tr", "cs", "id"]
LENGTHS = ["medium", "long"]

# The archive's Japanese calendar files come from the cldr-cal-japanese-full
# package 39.0.0 (calendar-package-versions.json), the last one published;
# Node carries CLDR 48.0's.  (locale, length) -> (reason, rewrites of our
# text into Node's).
MEIJI_ON_NARROW = [("Meiji", "M"), ("Taish\u014d", "T"), ("Sh\u014dwa", "S"), ("Heisei", "H"), ("Reiwa", "R")]
NL_MONTHS = [(f"{a}.", a) for a in ("jan", "feb", "mrt", "apr", "jun", "jul", "aug", "sep", "okt", "nov", "dec")]
ARCHIVE_DIFFERS = {
    ("es", "medium"): (("the archive's es medium pattern is 'dd/MM/y G' (abbreviated era), CLDR 48 has "
                        "'dd/MM/y GGGGG' (narrow)"), MEIJI_ON_NARROW),
    ("hi", "medium"): (("the archive's hi Japanese months write October \u0905\u0915\u094d\u0924\u0942\u0970, "
                        "CLDR 48 takes the Gregorian \u0905\u0915\u094d\u091f\u0942\u0970"),
                       [("\u0905\u0915\u094d\u0924\u0942\u0970", "\u0905\u0915\u094d\u091f\u0942\u0970")]),
    ("hi", "long"): (("the archive's hi Japanese months write October \u0905\u0915\u094d\u0924\u0942\u092c\u0930, "
                      "CLDR 48 takes the Gregorian \u0905\u0915\u094d\u091f\u0942\u092c\u0930"),
                     [("\u0905\u0915\u094d\u0924\u0942\u092c\u0930", "\u0905\u0915\u094d\u091f\u0942\u092c\u0930")]),
    ("nl", "medium"): (("the archive's nl Japanese abbreviated months end in a full stop (jul.), CLDR 48 "
                        "takes the Gregorian ones (jul)"), NL_MONTHS),
}

ERA_SCRIPT = r"""
const [locales, lengths] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const era = new Intl.DateTimeFormat('en-u-ca-japanese', {era: 'short', year: 'numeric', timeZone: 'UTC'});
const eraOf = t => era.formatToParts(new Date(t)).find(p => p.type === 'era').value;
const DAY = 86400000;
// Every era since 1600 lasted longer than 30 days: step by 30 days, then
// find the first day of a new era by bisection.
const dates = [];
let prev = eraOf(Date.UTC(1600, 0, 1));
for (let t = Date.UTC(1600, 0, 1); t < Date.UTC(2030, 0, 1); t += 30 * DAY) {
  if (eraOf(t + 30 * DAY) === prev) continue;
  let lo = t, hi = t + 30 * DAY;  // eraOf(lo) === prev, eraOf(hi) !== prev
  while (hi - lo > DAY) { const mid = lo + Math.floor((hi - lo) / DAY / 2) * DAY; if (eraOf(mid) === prev) lo = mid; else hi = mid; }
  for (const k of [-1, 0, 1, 366]) dates.push(hi + k * DAY);
  prev = eraOf(hi);
}
const out = {dates: dates.map(t => { const d = new Date(t); return [d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate()]; })};
for (const loc of locales)
  for (const len of lengths) {
    const f = new Intl.DateTimeFormat(loc + '-u-ca-japanese', {dateStyle: len, timeZone: 'UTC'});
    out[loc + '/' + len] = dates.map(t => f.format(new Date(t)));
  }
process.stdout.write(JSON.stringify(out));
"""

DATES_SCRIPT = r"""
const [cases] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const formats = {};
process.stdout.write(JSON.stringify(cases.map(([loc, len, y, m, d, field]) => {
  const f = formats[loc + '/' + len] ??= new Intl.DateTimeFormat(loc, {dateStyle: len, timeZone: 'UTC'});
  const date = new Date(Date.UTC(2000, m - 1, d));
  date.setUTCFullYear(y);
  if (!field) return f.format(date);
  const p = f.formatToParts(date).find(p => p.type === field);
  return p ? p.value : null;
})));
"""


def node(script, payload):
    run = subprocess.run([NODE, "-e", script], input=json.dumps(payload), capture_output=True, text=True,
                         check=True, timeout=300)
    return json.loads(run.stdout)


@pytest.fixture(scope="module")
def node_eras():
    return node(ERA_SCRIPT, [LOCALES, LENGTHS])


def ours(locale, length, y, m, d):
    r = probe.format_date(locale, "p", "year_month_day", length, y, m, d)
    assert r[0] == "ok", r
    return r[1]


def test_every_era_boundary_since_1600_is_covered(node_eras):
    # 40 eras began from 1600 on (Genna in 1615 to Reiwa in 2019).
    assert len(node_eras["dates"]) == 4 * 40
    assert node_eras["dates"][-3] == [2019, 5, 1]


@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("locale", LOCALES)
def test_japanese_dates_agree_with_node(locale, length, node_eras):
    reason, rewrites = ARCHIVE_DIFFERS.get((locale, length), (None, []))
    theirs = node_eras[f"{locale}/{length}"]
    rewritten = 0
    for (y, m, d), text in zip(node_eras["dates"], theirs):
        mine = ours(locale + "-u-ca-japanese", length, y, m, d)
        plain = mine
        for old, new in rewrites:
            mine = mine.replace(old, new)
        rewritten += mine != plain
        assert mine == text, (locale, length, (y, m, d), plain, reason)
    # A listed difference is still there (else the list is out of date).
    assert (rewritten > 0) == bool(rewrites), (locale, length, reason)


def year_part(locale, length, y, m, d):
    text, parts, _, _ = probe.parts("date", locale, "year_month_day", length, y, m, d, 0, 0)
    raw = text.encode()
    return next(raw[s:e].decode() for s, e, f in parts if f == "year")


def test_hebrew_numerals_agree_with_node():
    """he and yi write Hebrew dates in Hebrew numerals (the archive's Hebrew
    calendar is CLDR 48.2's): one date in each Hebrew year from 5000 to
    6010, the years around other millennia and negative years (the year
    alone: Node counts dates before 1583 in the Julian calendar, and the
    day of a few Hebrew dates depends on the ICU release), and every day of
    two months (whole texts)."""
    cases = []
    for iso in list(range(1239, 2251)) + [-3800, -3761, -3760, -3759, -1000, 0, 1, 240, 241, 1000, 3240, 3241,
                                          6240, 6241, 9999]:
        cases.append(("he-u-ca-hebrew", "long", iso, 7, 1, "year"))
    for day in range(1, 61):
        cases.append(("yi-u-ca-hebrew", "medium", 2024, 10, day, None) if day <= 31 else
                     ("he-u-ca-hebrew", "short", 2024, 11, day - 31, None))
    theirs = node(DATES_SCRIPT, [cases])
    for (loc, length, y, m, d, field), text in zip(cases, theirs):
        mine = ours(loc, length, y, m, d) if field is None else year_part(loc, length, y, m, d)
        assert mine == text, (loc, length, y, m, d)


@pytest.mark.parametrize("locale", [
    "fa", "fa-u-nu-latn", "ar-u-ca-islamic", "ar-EG-u-ca-islamic", "ckb-u-ca-persian", "ps-u-ca-persian",
    "he-u-ca-islamic", "sv-u-ca-persian", "sv-u-ca-islamic-umalqura", "sl-u-ca-indian", "de-CH-u-ca-persian",
    "en-u-ca-indian",
])
def test_years_before_the_epoch_agree_with_node(locale):
    """A year before its calendar's epoch is a negative number with the
    locale's minus sign (U+2212, direction marks, the Arabic letter mark),
    with an era or without one, and a two-digit year keeps it ("-01").
    Only the year is compared (the archive's Persian and Indian names are
    older), in calendars that Node does not count from Julian dates before
    1583."""
    cases = [(locale, length, y, 7, 1, "year") for length in ("short", "medium", "long")
             for y in (1, -700, -9999, 525, 621, 622, 2024)]
    theirs = node(DATES_SCRIPT, [cases])
    for (loc, length, y, m, d, _), text in zip(cases, theirs):
        assert year_part(loc, length, y, m, d) == text, (loc, length, y)


@pytest.mark.parametrize("locale,length", [
    # Roman months in the short form, with and without another numbering.
    ("haw", "short"), ("haw-u-nu-arab", "short"), ("haw-u-ca-buddhist", "short"), ("haw-u-ca-islamic-civil", "short"),
    # 元 for the first year; under another numbering system its other
    # years keep ASCII digits.
    ("ja-u-ca-japanese", "medium"), ("ja-u-ca-japanese-nu-hanidec", "long"), ("ja-u-ca-japanese-nu-arab", "medium"),
    ("ja-u-ca-japanese-nu-thai", "long"),
])
def test_override_texts_agree_with_node(locale, length):
    cases = [(locale, length, y, m, 15 + (y % 13), None) for y in range(1860, 2031) for m in (1, 5, 11)]
    theirs = node(DATES_SCRIPT, [cases])
    for (loc, ln, y, m, d, _), text in zip(cases, theirs):
        assert ours(loc, ln, y, m, d) == text, (loc, ln, y, m, d)


@pytest.mark.parametrize("locale", ["zh-u-ca-chinese", "zh-Hant-u-ca-chinese", "zh-u-ca-dangi",
                                    "zh-Hans-HK-u-ca-chinese", "ja-u-ca-chinese", "zh-Hans-SG-u-ca-dangi"])
def test_chinese_days_agree_with_node(locale):
    """The day of a Chinese or Dangi date: 初一 to 三十 in zh (d=hanidays), Han
    digits in zh-Hans-HK and ja (hanidec).  Only the day is compared: the
    archive's Chinese and Dangi calendar files (package 28.0.0) name some
    months otherwise (冬月 for 十一月), and leap months carry no marker
    here.  (Its ja Dangi patterns carry no hanidec, CLDR 48's do.)"""
    cases = []
    for k in range(400):
        y, m, d = 2020 + k // 120, 1 + k // 10 % 12, 1 + k * 7 % 28
        cases.append((locale, "long", y, m, d, "day"))
    theirs = node(DATES_SCRIPT, [cases])
    for (loc, length, y, m, d, _), text in zip(cases, theirs):
        text_, parts, _, _ = probe.parts("date", loc, "year_month_day", length, y, m, d, 0, 0)
        raw = text_.encode()
        day = [raw[s:e].decode() for s, e, f in parts if f == "day"]
        assert day == [text], (loc, y, m, d)
