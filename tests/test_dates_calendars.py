"""The fields of every calendar's date texts: the cyclic year names of the
Chinese and Dangi calendars and the month numbers of the Hebrew calendar."""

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
