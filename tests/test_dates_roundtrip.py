"""Round trips: the formatted text of random dates, times and date-times in
ten locales reads back, through the text pipelines and the segment
pipelines, to every field the layout shows.  NUVIO_DATE_ROUNDTRIP sets the
number of random values per locale, length and kind (2,000 by default,
a few seconds in all)."""
import json
import os
import random

import unicodedata

import pytest

try:
    import _date_probe as probe
except ImportError:  # pragma: no cover
    probe = None

pytestmark = pytest.mark.skipif(probe is None, reason="the date probe extension is not built")

LOCALES = ["en-US", "en-GB", "de-DE", "fr-FR", "ja-JP", "ko-KR", "hi-IN", "ar-EG", "fa-IR", "th-TH"]
LENGTHS = ["short", "medium", "long"]
COUNT = int(os.environ.get("NUVIO_DATE_ROUNDTRIP", "2000"))

# Layouts refused for input (the text pipelines cannot read them back);
# checked here so that a change shows up.
REFUSED: set[tuple[str, str, str]] = set()


def fields_of(text, parts):
    out = {}
    for start, end, field in parts:
        raw = text.encode()[start:end].decode()
        out[field] = raw
    return out


def calendar_year(locale, y, m, d):
    text, parts, _, _ = probe.parts("date", locale, "year_month_day", "long", y, m, d, 0, 0)
    raw = fields_of(text, parts)["year"]
    return int("".join(str(unicodedata.digit(c)) for c in raw))


def random_date(rng, locale):
    """An ISO date whose year in the locale's calendar lies in 1950..2049,
    the window of two-digit years from 1950."""
    offset = calendar_year(locale, 2000, 6, 1) - 2000
    while True:
        year = rng.randint(1950, 2049) - offset
        month = rng.randint(1, 12)
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        day = rng.randint(1, [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1])
        if 1950 <= calendar_year(locale, year, month, day) <= 2049:
            return year, month, day


def expected_time(kind_fields, hour, minute, second):
    return {"hour": hour, "minute": minute, "second": second if "second" in kind_fields else 0, "nanosecond": 0}


@pytest.mark.parametrize("locale", LOCALES)
@pytest.mark.parametrize("length", LENGTHS)
def test_date_roundtrip(locale, length):
    rng = random.Random(f"{locale}/{length}/date")
    text_profile = ("year_month_day", length, "strict_text", 1950)
    seg_profile = ("year_month_day", length, "segments", 1950)
    for _ in range(COUNT):
        y, m, d = random_date(rng, locale)
        text, parts, _, _ = probe.parts("date", locale, "year_month_day", length, y, m, d, 13, 47)
        result = probe.parse_date_json(locale, "p", text_profile, text)
        if result[0] == "err":
            assert result[1] == "I18N_TEMPORAL_INPUT_UNSUPPORTED", result
            REFUSED.add((locale, length, "date"))
            return
        assert json.loads(result[1]) == {"state": "valid", "value": {"year": y, "month": m, "day": d},
                                         "error": None}, (locale, text)
        f = fields_of(text, parts)
        seg = probe.parse_date_segments_json(locale, "p", seg_profile, f["year"], f["month"], f["day"])
        assert json.loads(seg[1])["value"] == {"year": y, "month": m, "day": d}, (locale, text, f)


@pytest.mark.parametrize("locale", LOCALES)
@pytest.mark.parametrize("length", LENGTHS)
def test_time_roundtrip(locale, length):
    rng = random.Random(f"{locale}/{length}/time")
    text_profile = ("year_month_day", length, "strict_text", None)
    seg_profile = ("year_month_day", length, "segments", None)
    for _ in range(COUNT):
        h, mi, s = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
        text, parts, _, _ = probe.parts("time", locale, "year_month_day", length, 2000, 1, 1, h, mi)
        # The probe writes the second 59; keep it in the expectation.
        s = 59
        shown = {p[2] for p in parts}
        value = json.loads(probe.parse_time_json(locale, "p", text_profile, text)[1])
        assert value == {"state": "valid", "value": expected_time(shown, h, mi, s), "error": None}, (locale, text)
        f = fields_of(text, parts)
        seg = probe.parse_time_segments_json(locale, "p", seg_profile, f["hour"], f["minute"], f.get("second"),
                                             f.get("dayPeriod"))
        assert json.loads(seg[1])["value"] == expected_time(shown, h, mi, s), (locale, text, f)


@pytest.mark.parametrize("locale", LOCALES)
@pytest.mark.parametrize("length", LENGTHS)
def test_datetime_roundtrip(locale, length):
    rng = random.Random(f"{locale}/{length}/datetime")
    text_profile = ("year_month_day", length, "strict_text", 1950)
    seg_profile = ("year_month_day", length, "segments", 1950)
    for _ in range(COUNT):
        y, m, d = random_date(rng, locale)
        h, mi = rng.randint(0, 23), rng.randint(0, 59)
        text, parts, _, _ = probe.parts("datetime", locale, "year_month_day", length, y, m, d, h, mi)
        shown = {p[2] for p in parts}
        want = {"year": y, "month": m, "day": d, **expected_time(shown, h, mi, 59)}
        value = json.loads(probe.parse_datetime_json(locale, "p", text_profile, text)[1])
        assert value == {"state": "valid", "value": want, "error": None}, (locale, text)
        f = fields_of(text, parts)
        seg = probe.parse_datetime_segments_json(locale, "p", seg_profile, f["year"], f["month"], f["day"],
                                                 f["hour"], f["minute"], f.get("second"), f.get("dayPeriod"))
        assert json.loads(seg[1])["value"] == want, (locale, text, f)


def test_no_layout_of_the_ten_locales_is_refused():
    # Every layout of the sweep above reads back; a refusal would be listed here.
    assert REFUSED == set()
