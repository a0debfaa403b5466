"""The fields of every calendar's date texts: each field set writes the
fields it asks for, once each, in every calendar the module writes; a month
that the locale's pattern writes as a number stays a number at every
length; the cyclic year names of the Chinese and Dangi calendars, the
month numbers of the Hebrew calendar, and the joining words of date-times
are written as CLDR means them."""
import collections

import pytest

try:
    import _date_probe as probe
except ImportError:  # pragma: no cover
    probe = None

pytestmark = pytest.mark.skipif(probe is None, reason="the date probe extension is not built")

CALENDARS = ["gregory", "iso8601", "buddhist", "chinese", "coptic", "dangi", "ethiopic", "ethioaa", "hebrew", "indian",
             "islamic", "islamic-civil", "islamic-rgsa", "islamic-tbla", "islamic-umalqura", "japanese", "persian",
             "roc"]
FIELD_SETS = {
    "year": {"year"}, "month": {"month"}, "day": {"day"}, "weekday": {"weekday"},
    "year_month": {"year", "month"}, "month_day": {"month", "day"}, "day_weekday": {"day", "weekday"},
    "month_day_weekday": {"month", "day", "weekday"}, "year_month_day": {"year", "month", "day"},
    "year_month_day_weekday": {"year", "month", "day", "weekday"},
}
LENGTHS = ["short", "medium", "long"]
# Locales with data of their own in most calendars, and those whose older
# calendar data once gave odd patterns (ksh and gd year formats, bs, cy and
# vi joining words, sk and bua numeric months, agq and mn root-like ones).
LOCALES = ["en", "en-GB", "de", "fr", "es", "it", "pt", "nl", "sv", "pl", "ru", "uk", "cs", "sk", "tr", "el", "fi",
           "hu", "ro", "ja", "ko", "zh", "zh-Hant", "yue", "hi", "bn", "ta", "ar", "fa", "he", "th", "vi", "id", "ms",
           "sw", "am", "ksh", "gd", "bs", "cy", "bua", "mn", "agq", "kk", "ka", "lt", "haw", "und"]


def date(locale, fields, length, y, m, d):
    r = probe.format_date(locale, "p", fields, length, y, m, d)
    assert r[0] == "ok", r
    return r[1]


def datetime_text(locale, length, y, m, d, h, mi):
    r = probe.format_datetime(locale, "p", length, "none", y, m, d, h, mi, 59, 0, "", 0, 0)
    assert r[0] == "ok", r
    return r[1]


def field_parts(kind, locale, fields, length, y, m, d, h=13, mi=47):
    text, parts, _, pattern = probe.parts(kind, locale, fields, length, y, m, d, h, mi)
    raw = text.encode()
    return [(name, raw[s:e].decode()) for s, e, name in parts], pattern


@pytest.mark.parametrize("locale,fields,length,ymd,text", [
    # A month that the pattern writes as a number ("M月") stays one at the
    # wide length: no "6月月".
    ("ja", "month", "long", (2024, 6, 15), "6\u6708"),
    ("ja-u-ca-japanese", "year_month", "long", (2024, 6, 15), "\u4ee4\u548c6\u5e746\u6708"),
    ("zh", "month_day_weekday", "long", (2024, 6, 15), "6\u670815\u65e5\u661f\u671f\u516d"),
    ("ja", "year_month_day_weekday", "long", (2030, 11, 9), "2030\u5e7411\u67089\u65e5\u571f\u66dc\u65e5"),
    # Year and month at short: no day.  The calendars other than the
    # Gregorian one key these formats by a four-letter year ("yyyyM").
    ("ja-u-ca-japanese", "year_month", "short", (2024, 6, 15), "R6/6"),
    ("en-u-ca-buddhist", "year_month", "short", (2024, 6, 15), "6/2567 BE"),
    ("zh-u-ca-chinese", "year_month", "short", (2024, 6, 15), "2024\u7532\u8fb0\u5e74\u4e94\u6708"),
    ("ko-u-ca-dangi", "year_month", "short", (2024, 6, 15), "\uac11\uc9c4. 5."),
    # Year, month, day and weekday at short: with the weekday.
    ("en-u-ca-buddhist", "year_month_day_weekday", "short", (2024, 6, 15), "Sat, 6/15/2567 BE"),
    ("en-u-ca-persian", "year_month_day_weekday", "short", (2024, 6, 15), "Sat, 3/26/1403 AP"),
    # The Dangi year's name in the sixty-year cycle: 2024 is 甲辰 (갑진).
    ("ko-u-ca-dangi", "year_month", "medium", (2024, 6, 15), "\uac11\uc9c4\ub144 5\uc6d4"),
    ("ko-u-ca-dangi", "year_month_day", "long", (2024, 6, 15), "\uac11\uc9c4\ub144 5\uc6d4 10\uc77c"),
    # ksh and gd year formats name the week-based year (Y) where the field
    # set asks for the calendar year: the last days of December stay in
    # their year.
    ("ksh", "year_month", "short", (2024, 12, 30), "2024-12"),
    ("gd", "year_month", "medium", (2024, 12, 30), "D\u00f9bh 2024"),
    ("gd", "year_month", "medium", (2021, 1, 2), "Faoi 2021"),
])
def test_field_texts(locale, fields, length, ymd, text):
    assert date(locale, fields, length, *ymd) == text


@pytest.mark.parametrize("locale,text", [
    # The joining word of a date and a time is text, also where older
    # calendar data leave it unquoted ("u", "am", "l'ú'c").
    ("bs-u-ca-roc", "15. juni 113. R.O.C. u 13:47:59"),
    ("cy-u-ca-coptic", "8 Paona 1740 ERA1 am 13:47:59"),
    ("vi-u-ca-indian", "Ng\u00e0y 25 th\u00e1ng 3 n\u0103m 1946 Saka l\u00fac 13:47:59"),
])
def test_joining_words_are_text(locale, text):
    assert datetime_text(locale, "long", 2024, 6, 15, 13, 47) == text


def test_every_field_set_writes_its_fields_once():
    """In every calendar, every field set and length writes exactly the
    fields it asks for (the year as a year, a cyclic year name or both, an
    era besides), none of them twice but a year beside its cyclic name; and
    a time or date-time writes its date and time fields alone."""
    wrong = collections.Counter()
    example = {}
    for locale in LOCALES:
        for cal in CALENDARS:
            loc = f"{locale}-u-ca-{cal}"
            for fields, want in FIELD_SETS.items():
                for length in LENGTHS:
                    parts, pattern = field_parts("date", loc, fields, length, 2024, 6, 15)
                    kinds = [k for k, _ in parts if k != "era"]
                    got = {"year" if k == "yearName" else k for k in kinds}
                    twice = {k for k, n in collections.Counter(kinds).items() if n > 1}
                    if got != want or twice:
                        wrong[(cal, fields, length)] += 1
                        example.setdefault((cal, fields, length), (loc, parts, pattern))
            for kind in ("time", "datetime"):
                for length in LENGTHS:
                    parts, pattern = field_parts(kind, loc, "year_month_day", length, 2024, 6, 15)
                    kinds = [k for k, _ in parts if k != "era"]
                    want = {"hour", "minute"} | ({"second"} if length != "short" else set())
                    if kind == "datetime":
                        want |= {"year", "month", "day"}
                    got = {"year" if k == "yearName" else k for k in kinds} - {"dayPeriod"}
                    twice = {k for k, n in collections.Counter(kinds).items() if n > 1 and k != "year"}
                    if got != want or twice:
                        wrong[(cal, kind, length)] += 1
                        example.setdefault((cal, kind, length), (loc, parts, pattern))
    assert not wrong, [(k, n, example[k]) for k, n in sorted(wrong.items())]


def test_numeric_months_are_not_followed_by_a_doubled_suffix():
    """Where a locale writes its months as numbers followed by a month word
    (月, 월), the wide lengths keep that: the word never follows a month
    name that already carries it.  (The archive's ko ROC calendar, package
    28.0.0, pairs the month names 1월 to 12월 with patterns "G y년 MMM월"
    of its own: a data difference, left out here.)"""
    for locale in ("ja", "zh", "zh-Hant", "yue", "ko"):
        for cal in CALENDARS:
            if (locale, cal) == ("ko", "roc"):
                continue
            loc = f"{locale}-u-ca-{cal}"
            for fields in ("month", "year_month", "month_day", "month_day_weekday", "year_month_day_weekday"):
                for m in range(1, 13):
                    text = date(loc, fields, "long", 2024, m, 15)
                    assert "\u6708\u6708" not in text and "\uc6d4\uc6d4" not in text, (loc, fields, m, text)


STEMS = "\u7532\u4e59\u4e19\u4e01\u620a\u5df1\u5e9a\u8f9b\u58ec\u7678"
BRANCHES = "\u5b50\u4e11\u5bc5\u536f\u8fb0\u5df3\u5348\u672a\u7533\u9149\u620c\u4ea5"
KO_STEMS = "\uac11\uc744\ubcd1\uc815\ubb34\uae30\uacbd\uc2e0\uc784\uacc4"
KO_BRANCHES = "\uc790\ucd95\uc778\ubb18\uc9c4\uc0ac\uc624\ubbf8\uc2e0\uc720\uc220\ud574"


@pytest.mark.parametrize("locale,stems,branches", [
    ("zh-u-ca-chinese", STEMS, BRANCHES), ("zh-u-ca-dangi", STEMS, BRANCHES),
    ("ko-u-ca-chinese", KO_STEMS, KO_BRANCHES), ("ko-u-ca-dangi", KO_STEMS, KO_BRANCHES),
])
def test_cyclic_year_names(locale, stems, branches):
    """The year's name in the sixty-year cycle (1984 was 甲子): in June of
    every year from 1900 to 2100, after the lunar new year, both the
    Chinese and the Dangi calendar name the year alike."""
    for year in range(1900, 2101):
        parts, _ = field_parts("date", locale, "year_month_day", "long", year, 6, 15)
        names = [v for k, v in parts if k == "yearName"]
        cycle = (year - 1984) % 60
        assert names == [stems[cycle % 10] + branches[cycle % 12]], (locale, year, parts)


@pytest.mark.parametrize("ymd,month", [
    # 5750 is a common year: Adar is its 6th month, Nisan the 7th, Elul the
    # 12th; 5784 is a leap year: Adar I 6th, Adar II 7th, Elul 13th.
    ((1989, 9, 30), 1), ((1990, 2, 28), 6), ((1990, 4, 10), 7), ((1990, 8, 27), 12),
    ((2023, 10, 1), 1), ((2024, 1, 15), 5), ((2024, 3, 1), 6), ((2024, 3, 24), 7), ((2024, 9, 15), 13),
])
def test_hebrew_month_numbers(ymd, month):
    assert date("de-u-ca-hebrew", "month", "short", *ymd) == str(month)
    parts, _ = field_parts("date", "de-u-ca-hebrew", "year_month_day", "short", *ymd)
    assert int(dict(parts)["month"]) == month
