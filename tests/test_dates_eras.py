"""Era names, era widths and the numbering overrides of date patterns.

Japanese eras are named in every locale (the eras before Meiji included,
inherited from the root where a locale has none), at the width that the
pattern letters ask for with the abbreviated names as the fallback, and
dated from CLDR's era table; the numbering overrides that CLDR patterns
carry (y=jpanyear, M=romanlow, d=hanidays, hebr, hanidec) write their
fields.  The archive tests read ../shared/data/cldr-48.tar.gz and skip
without it."""
import datetime
import json
import random
import re
import tarfile

import pytest
from conftest import SHARED_DATA

try:
    import _date_probe as probe
except ImportError:  # pragma: no cover
    probe = None

pytestmark = pytest.mark.skipif(probe is None, reason="the date probe extension is not built")

ARCHIVE = SHARED_DATA / "cldr-48.tar.gz"
needs_archive = pytest.mark.skipif(not ARCHIVE.exists(), reason="../shared/data/cldr-48.tar.gz is absent")


def date(locale, y, m, d, length="medium", fields="year_month_day"):
    r = probe.format_date(locale, "p", fields, length, y, m, d)
    assert r[0] == "ok", r
    return r[1]


def part(locale, length, y, m, d, field):
    text, parts, _, _ = probe.parts("date", locale, "year_month_day", length, y, m, d, 0, 0)
    raw = text.encode()
    return [raw[s:e].decode() for s, e, f in parts if f == field]


# --- eras by name ----------------------------------------------------------------

@pytest.mark.parametrize("locale,length,ymd,text", [
    # Before Meiji, every locale names the era (it used to write its index).
    ("en-u-ca-japanese", "medium", (1800, 6, 15), "Jun 15, 12 Kansei (1789\u20131801)"),
    ("zh-u-ca-japanese", "long", (1800, 6, 15), "\u5bbd\u653f (1789\u20131801)12\u5e746\u670815\u65e5"),
    ("ko-u-ca-japanese", "medium", (1800, 6, 15), "\uac04\uc138\uc774 (1789 ~ 1801) 12. 6. 15."),
    ("ru-u-ca-japanese", "medium", (1800, 6, 15),
     "15 \u0438\u044e\u043d. 12 \u0433. \u042d\u043f\u043e\u0445\u0430 \u041a\u0430\u043d\u0441\u044d\u0439 (1789\u20131801)"),
    ("ja-u-ca-japanese", "medium", (1800, 6, 15), "\u5bdb\u653f12\u5e746\u670815\u65e5"),
    ("de-u-ca-japanese", "long", (1603, 3, 24), "24. M\u00e4rz 8 Keich\u014d (1596\u20131615)"),
    # Narrow (GGGGG): names that the narrow width does not have fall back
    # to the abbreviated ones.
    ("en-u-ca-japanese", "short", (1800, 6, 15), "6/15/12 Kansei (1789\u20131801)"),
    ("en-u-ca-japanese", "short", (1900, 6, 15), "6/15/33 M"),
    # Before the first era: the first era, counted back.
    ("en-u-ca-japanese", "medium", (600, 1, 1), "Jan 1, -44 Taika (645\u2013650)"),
])
def test_japanese_eras_by_name(locale, length, ymd, text):
    assert date(locale, *ymd, length=length) == text


@pytest.mark.parametrize("length,era", [("short", "M"), ("medium", "Meiji"), ("long", "Meiji")])
def test_era_width_follows_the_pattern_letters(length, era):
    # es: "dd/MM/yy GGGGG", "dd/MM/y G", "d 'de' MMMM 'de' y G" in the archive.
    assert part("es-u-ca-japanese", length, 1900, 6, 15, "era") == [era]


@pytest.mark.parametrize("ymd,text", [
    # CLDR starts Meiji on 1868-10-23 (the machine's ICU may say 1868-09-08).
    ((1868, 9, 8), "\u6176\u5fdc4\u5e749\u67088\u65e5"),
    ((1868, 10, 22), "\u6176\u5fdc4\u5e7410\u670822\u65e5"),
    ((1868, 10, 23), "\u660e\u6cbb\u5143\u5e7410\u670823\u65e5"),
    ((2019, 4, 30), "\u5e73\u621031\u5e744\u670830\u65e5"),
    ((2019, 5, 1), "\u4ee4\u548c\u5143\u5e745\u67081\u65e5"),
])
def test_japanese_era_boundaries(ymd, text):
    assert date("ja-u-ca-japanese", *ymd) == text


# --- against the archive ---------------------------------------------------------

@pytest.fixture(scope="module")
def japanese_data():
    """Every locale's Japanese calendar, the root's, and the era table."""
    files, eras = {}, None
    with tarfile.open(ARCHIVE, "r:gz") as tar:
        for member in tar:
            parts = member.name.split("/")
            if not member.isfile():
                continue
            if len(parts) == 4 and parts[1] == "main" and parts[3] == "ca-japanese.json":
                main = json.loads(tar.extractfile(member).read())["main"]
                files[parts[2]] = next(iter(main.values()))["dates"]["calendars"]["japanese"]
            elif parts[1:] == ["supplemental", "calendarData.json"]:
                eras = json.loads(tar.extractfile(member).read())["supplemental"]["calendarData"]["japanese"]["eras"]
    starts = []
    for i in range(len(eras)):
        # A few start dates are written past the end of February (1624-2-30):
        # they count on into March.
        y, m, d = (int(x) for x in eras[str(i)]["_start"].split("-"))
        day = datetime.date(y, m, 1) + datetime.timedelta(days=d - 1)
        starts.append((day.year, day.month, day.day))
    return files, starts


def era_width(pattern):
    """The width that the pattern's run of G asks for, or None."""
    run = re.search(r"G+", re.sub(r"'[^']*'", "", pattern))
    if run is None:
        return None
    return {4: "eraNames", 5: "eraNarrow"}.get(len(run.group()), "eraAbbr")


@needs_archive
def test_every_era_is_named_as_the_archive_names_it(japanese_data):
    files, starts = japanese_data
    rng = random.Random(32)
    checked = 0
    for locale in sorted(files):
        if locale == "root":
            continue
        cal = files[locale]
        # A sample of the eras for most locales, every era for a few.
        every = locale in ("en", "ja", "zh", "zh-Hant", "ko", "ru", "ar", "th", "ast", "hi")
        indexes = range(len(starts)) if every else sorted(rng.sample(range(len(starts)), 8) + [231, 232, 236])
        for length in ("short", "medium", "long"):
            width = era_width(cal["dateFormats"][length] if isinstance(cal["dateFormats"][length], str)
                              else cal["dateFormats"][length]["_value"])
            if width is None:
                continue
            for i in indexes:
                y, m, d = starts[i]
                assert part(locale + "-u-ca-japanese", length, y, m, d, "era") == [cal["eras"][width][str(i)]], (
                    locale, length, i)
                checked += 1
    assert checked > 20000


@needs_archive
def test_eras_start_on_the_archive_dates(japanese_data):
    files, starts = japanese_data
    names = files["en"]["eras"]["eraAbbr"]
    for i, (y, m, d) in enumerate(starts):
        day = datetime.date(y, m, d)
        assert part("en-u-ca-japanese", "medium", y, m, d, "era") == [names[str(i)]], i
        assert part("en-u-ca-japanese", "medium", y, m, d, "year") == ["1"], i
        if i:
            before = day - datetime.timedelta(days=1)
            assert part("en-u-ca-japanese", "medium", before.year, before.month, before.day, "era") == [
                names[str(i - 1)]], i


@needs_archive
def test_locales_without_a_japanese_calendar_inherit_the_roots(japanese_data):
    files, starts = japanese_data
    root = files["root"]["eras"]["eraAbbr"]
    for locale in ("aa", "shn", "ba", "xnr"):
        assert locale not in files
        for i in (0, 100, 231, 232, 236):
            assert part(locale + "-u-ca-japanese", "medium", *starts[i], "era") == [root[str(i)]], (locale, i)


# --- the root's calendars ----------------------------------------------------------

@pytest.mark.parametrize("locale,text", [
    # Locales without a calendar file of their own take the root's patterns
    # and their own month names (these used to fail with no date pattern).
    ("aa-u-ca-buddhist", "BE 2343 M06 15"),
    ("aa-u-ca-japanese", "Kansei (1789\u20131801) 12 M06 15"),
    ("aa-u-ca-roc", "Before R.O.C. 112 M06 15"),
])
def test_root_calendars_are_inherited(locale, text):
    assert date(locale, 1800, 6, 15) == text


@pytest.mark.parametrize("locale", ["shn-TH", "aa-u-ca-buddhist", "aa-u-ca-coptic", "aa-u-ca-indian",
                                    "ceb-u-ca-indian"])
def test_root_calendars_read_back(locale):
    """The roads that take the root's calendar read their own text back."""
    rng = random.Random(locale)
    for length in ("short", "medium", "long"):
        text_profile = ("year_month_day", length, "strict_text", None)
        seg_profile = ("year_month_day", length, "segments", None)
        for _ in range(40):
            y, m, d = rng.randint(1900, 2100), rng.randint(1, 12), rng.randint(1, 28)
            text, parts, _, _ = probe.parts("date", locale, "year_month_day", length, y, m, d, 0, 0)
            r = probe.parse_date_json(locale, "p", text_profile, text)
            if r[0] == "err" and r[1] == "I18N_DATE_INPUT_CALENDAR":
                pytest.fail(f"{locale} refuses its calendar")
            want = {"state": "valid", "value": {"year": y, "month": m, "day": d}, "error": None}
            assert json.loads(r[1]) == want, (locale, length, text)
            raw = text.encode()
            f = {field: raw[s:e].decode() for s, e, field in parts}
            seg = probe.parse_date_segments_json(locale, "p", seg_profile, f["year"], f["month"], f["day"])
            assert json.loads(seg[1]) == want, (locale, length, text, f)


# --- numbering overrides -------------------------------------------------------------

@pytest.mark.parametrize("locale,fields,length,ymd,text", [
    # ja: y=jpanyear, the first year of an era is 元.
    ("ja-u-ca-japanese", "year_month_day", "medium", (1989, 6, 15), "\u5e73\u6210\u5143\u5e746\u670815\u65e5"),
    ("ja-u-ca-japanese", "year_month_day", "long", (1990, 6, 15), "\u5e73\u62102\u5e746\u670815\u65e5"),
    ("ja-u-ca-japanese", "year", "long", (2019, 5, 1), "\u4ee4\u548c\u5143\u5e74"),
    ("ja-u-ca-japanese", "year_month_day_weekday", "medium", (1989, 6, 15),
     "\u5e73\u6210\u5143\u5e746\u670815\u65e5(\u6728)"),
    # The short form carries no override.
    ("ja-u-ca-japanese", "year_month_day", "short", (1989, 6, 15), "H1/6/15"),
    # The override wins over the numbering keyword for its field only, and
    # the numbering writes its other years in ASCII digits.
    ("ja-u-ca-japanese-nu-arab", "year_month_day", "medium", (1989, 6, 15),
     "\u5e73\u6210\u5143\u5e74\u0666\u6708\u0661\u0665\u65e5"),
    ("ja-u-ca-japanese-nu-arab", "year_month_day", "medium", (1990, 6, 15),
     "\u5e73\u62102\u5e74\u0666\u6708\u0661\u0665\u65e5"),
    # haw: M=romanlow in the short form of every calendar.
    ("haw", "year_month_day", "short", (2024, 11, 3), "3/xi/24"),
    ("haw-u-nu-arab", "year_month_day", "short", (2024, 11, 3), "\u0663/xi/\u0662\u0664"),
    ("haw-u-ca-coptic", "year_month_day", "short", (2024, 9, 8), "3/xiii/40 ERA1"),
    ("haw", "year_month_day", "medium", (2024, 11, 3), "3 Now. 2024"),
    # he: hebr, Hebrew numerals without the thousands of this millennium.
    ("he-u-ca-hebrew", "year_month_day", "long", (2024, 10, 17), ("\u05d8\u05f4\u05d5 \u05d1\u05ea\u05e9\u05e8\u05d9 "
     "\u05ea\u05e9\u05e4\u05f4\u05d4")),
    ("he-u-ca-hebrew", "year_month_day", "long", (2240, 6, 15), ("\u05db\u05f4\u05d4 \u05d1\u05e1\u05d9\u05d5\u05d5\u05df "
     "\u05d5\u05f3 \u05d0\u05dc\u05e4\u05d9\u05dd")),
    ("he-u-ca-hebrew", "year_month_day", "long", (2241, 6, 15), ("\u05d4\u05f3 \u05d1\u05ea\u05de\u05d5\u05d6 "
     "\u05d5\u05f3\u05d0\u05f3")),
    ("he-u-ca-hebrew-nu-latn", "year_month_day", "short", (2024, 10, 17), ("\u05d8\u05f4\u05d5 \u05d1\u05ea\u05e9\u05e8\u05d9 "
     "\u05ea\u05e9\u05e4\u05f4\u05d4")),
    ("en-u-ca-hebrew", "year_month_day", "long", (2024, 10, 17), "15 Tishri 5785"),
    # zh: d=hanidays; zh-Hans-HK and ja: hanidec for every date field.
    ("zh-u-ca-chinese", "year_month_day", "medium", (2024, 11, 3), "2024\u5e74\u5341\u6708\u521d\u4e09"),
    ("zh-u-ca-chinese", "year_month_day", "medium", (2024, 12, 25), "2024\u5e74\u51ac\u6708\u5eff\u4e94"),
    ("zh-Hans-HK-u-ca-chinese", "year_month_day", "medium", (2024, 12, 25),
     "\u7532\u8fb0\u5e74\u51ac\u6708\u4e8c\u4e94\u65e5"),
    ("ja-u-ca-chinese", "year_month_day", "long", (2024, 11, 3), "\u7532\u8fb0\u5e74\u5341\u6708\u4e09\u65e5"),
])
def test_numbering_overrides(locale, fields, length, ymd, text):
    assert date(locale, *ymd, length=length, fields=fields) == text


def test_overrides_leave_the_time_alone():
    r = probe.format_datetime("zh-Hans-HK-u-ca-chinese", "p", "long", "none", 2024, 12, 25, 13, 5, 0, 0, "UTC", 0, 0)
    assert r == ("ok", "\u7532\u8fb0\u5e74\u51ac\u6708\u4e8c\u4e94\u65e5 1:05:00 \u4e0b\u5348")
    r = probe.format_datetime("ja-u-ca-japanese", "p", "medium", "none", 1989, 6, 15, 9, 5, 0, 0, "UTC", 0, 0)
    assert r == ("ok", "\u5e73\u6210\u5143\u5e746\u670815\u65e5 9:05:00")


@pytest.mark.parametrize("day,text", [
    (1, "\u05d0\u05f3"), (10, "\u05d9\u05f3"), (11, "\u05d9\u05f4\u05d0"), (15, "\u05d8\u05f4\u05d5"),
    (16, "\u05d8\u05f4\u05d6"), (20, "\u05db\u05f3"), (30, "\u05dc\u05f3"),
])
def test_hebrew_days(day, text):
    # 1 Tishri 5785 is 2024-10-03.
    iso = datetime.date(2024, 10, 3) + datetime.timedelta(days=day - 1)
    assert part("he-u-ca-hebrew", "long", iso.year, iso.month, iso.day, "day") == [text]


@pytest.mark.parametrize("length", ["short", "medium", "long"])
@pytest.mark.parametrize("locale,window", [
    # The two-digit years of the short forms are read in a window of the
    # calendar's own years.
    ("haw", 1950), ("haw-u-ca-buddhist", 2500), ("haw-u-ca-persian", 1350), ("haw-u-ca-coptic", 1700),
    ("haw-u-nu-arab", 1950),
])
def test_roman_months_read_back(locale, window, length):
    text_profile = ("year_month_day", length, "strict_text", window)
    seg_profile = ("year_month_day", length, "segments", window)
    day = datetime.date(2023, 1, 1)
    while day < datetime.date(2025, 1, 1):
        text, parts, _, _ = probe.parts("date", locale, "year_month_day", length, day.year, day.month, day.day, 0, 0)
        want = {"state": "valid", "value": {"year": day.year, "month": day.month, "day": day.day}, "error": None}
        assert json.loads(probe.parse_date_json(locale, "p", text_profile, text)[1]) == want, (locale, text)
        raw = text.encode()
        f = {field: raw[s:e].decode() for s, e, field in parts}
        seg = probe.parse_date_segments_json(locale, "p", seg_profile, f["year"], f["month"], f["day"])
        assert json.loads(seg[1]) == want, (locale, text, f)
        day += datetime.timedelta(days=5)
