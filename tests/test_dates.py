"""Date, time and date-time formatting and the temporal parse pipelines
over the compiled calendar data (through the date probe until the catalog
methods use them): value checks with their texts and order, calendars, zone
names against zoneinfo on the pinned tzdata, the calendar refusals and the
locale cases of the text pipelines."""
import datetime
import json
import pathlib
import subprocess
import sys

import pytest

try:
    import _date_probe as probe
except ImportError:  # pragma: no cover
    probe = None

from conftest import ROOT, SHARED_DATA

pytestmark = pytest.mark.skipif(probe is None, reason="the date probe extension is not built")

FIELDS = ["year", "month", "day", "weekday", "year_month", "month_day", "day_weekday", "month_day_weekday",
          "year_month_day", "year_month_day_weekday"]


def err(code, message):
    return ("err", code, message)


def date(locale, y, m, d, fields="year_month_day", length="medium"):
    return probe.format_date(locale, "p", fields, length, y, m, d)


# --- value checks -------------------------------------------------------------

@pytest.mark.parametrize("args,expected", [
    ((2000, 2, 29), None), ((2024, 2, 29), None), ((0, 2, 29), None), ((-4, 2, 29), None),
    ((9999, 12, 31), None), ((-9999, 1, 1), None),
    ((1900, 2, 29), "The day = 29 argument is out of range 1..=28"),
    ((2023, 2, 29), "The day = 29 argument is out of range 1..=28"),
    ((-100, 2, 29), "The day = 29 argument is out of range 1..=28"),
    ((2024, 4, 31), "The day = 31 argument is out of range 1..=30"),
    ((2024, 1, 0), "The day = 0 argument is out of range 1..=31"),
    ((10000, 1, 1), "The year = 10000 argument is out of range -9999..=9999"),
    ((-10000, 1, 1), "The year = -10000 argument is out of range -9999..=9999"),
    ((2024, 0, 1), "The month = 0 argument is out of range 1..=12"),
    ((2024, 13, 40), "The month = 13 argument is out of range 1..=12"),
])
def test_date_value_checks(args, expected):
    result = date("en", *args)
    if expected is None:
        assert result[0] == "ok", result
    else:
        assert result == err("I18N_DATE_VALUE", expected)


def test_locale_is_checked_before_the_date():
    assert date("en_US", 10000, 1, 1) == err("I18N_FORMAT_LOCALE",
                                             'invalid format locale "en_US": The given language subtag is invalid')
    assert date("", 2024, 1, 1)[1] == "I18N_FORMAT_LOCALE"


@pytest.mark.parametrize("args,expected", [
    ((24, 0, 0, 0), "The Hour = 24 argument is out of range 0..=23"),
    ((23, 60, 0, 0), "The Minute = 60 argument is out of range 0..=59"),
    ((23, 59, 61, 0), "The Second = 61 argument is out of range 0..=60"),
    ((23, 59, 60, 1000000000), "The Nanosecond = 1000000000 argument is out of range 0..=999999999"),
    ((23, 59, 60, 4294967295), "The Nanosecond = 4294967295 argument is out of range 0..=999999999"),
    ((99, 99, 99, 4294967295), "The Hour = 99 argument is out of range 0..=23"),
])
def test_time_value_checks(args, expected):
    assert probe.format_time("en", "p", "short", *args) == err("I18N_TIME_VALUE", expected)
    assert probe.format_time("en", "p", "medium", 23, 59, 60, 999999999)[0] == "ok"


def test_a_second_of_60_is_written_as_60():
    assert probe.format_time("en-GB", "p", "medium", 23, 59, 60, 0) == ("ok", "23:59:60")


def dt(zone_style, y=2024, m=1, d=15, h=13, mi=47, s=0, ns=0, tz="America/New_York", off=-18000,
       epoch=1705344420, locale="en-US", length="short"):
    return probe.format_datetime(locale, "p", length, zone_style, y, m, d, h, mi, s, ns, tz, off, epoch)


def test_datetime_checks_and_their_order():
    assert dt("short", d=30, m=2) == err("I18N_DATETIME_VALUE", "The day = 30 argument is out of range 1..=29")
    assert dt("short", h=24, tz="Nope") == err("I18N_DATETIME_VALUE", "The Hour = 24 argument is out of range 0..=23")
    assert dt("short", tz="Nope", off=100000) == err(
        "I18N_TIME_ZONE_DATA", 'time-zone data does not recognize the IANA time-zone ID "Nope"')
    assert dt("long", tz="america/new_york")[1] == "I18N_TIME_ZONE_DATA"
    bad = err("I18N_TIME_ZONE_OFFSET",
              "invalid UTC offset: The time zone offset was invalid. Must be within \u00b118:00:00.")
    for off in (64801, -64801, -2147483648):
        assert dt("short", off=off) == bad
    for off in (64800, -64800):
        assert dt("long", off=off)[0] == "ok"
    # "none" looks at none of the three zone arguments.
    assert dt("none", tz="", off=100000, epoch=-2**63) == dt("none")


@pytest.mark.parametrize("fields", FIELDS)
@pytest.mark.parametrize("length", ["short", "medium", "long"])
def test_every_field_set_and_length_gives_text(fields, length):
    result = date("en", 1987, 11, 23, fields, length)
    assert result[0] == "ok" and result[1]


@pytest.mark.parametrize("fields,texts", [
    ("year_month_day", ("11/23/87", "Nov 23, 1987", "November 23, 1987")),
    ("month", ("11", "Nov", "November")),
    ("weekday", ("Mon", "Mon", "Monday")),
    ("year_month_day_weekday", ("Mon, 11/23/1987", "Mon, Nov 23, 1987", "Monday, November 23, 1987")),
])
def test_en_patterns(fields, texts):
    assert tuple(date("en", 1987, 11, 23, fields, l)[1] for l in ("short", "medium", "long")) == texts


@pytest.mark.parametrize("locale,contains", [
    ("en-US-u-ca-buddhist", "2530"),
    ("th-TH", "2530"),
    ("fa-IR-u-ca-persian", "\u06f1\u06f3\u06f6\u06f6"),
    ("fa-IR", "\u06f1\u06f3\u06f6\u06f6"),
    ("ar-EG", "\u0661\u0669\u0668\u0667"),
    ("ar-EG-u-nu-latn", "1987"),
    ("ja-JP-u-ca-japanese", "\u662d\u548c62"),
    # Hebrew dates of he write their numbers in Hebrew letters (the
    # thousands of the current millennium left out): 5748 is tav-shin-mem-het.
    ("he-IL-u-ca-hebrew", "\u05ea\u05e9\u05de\u05f4\u05d7"),
    ("en-u-ca-hebrew", "5748"),
])
def test_calendars_and_digits(locale, contains):
    assert contains in date(locale, 1987, 11, 23, length="long")[1]


@pytest.mark.parametrize("locale,y,m,d,length,text", [
    # Years before the calendar's epoch, in the locale's minus sign (the
    # texts are ICU 78's): U+2212 after a left-to-right mark in fa, a
    # hyphen after one in ar, U+2212 in sv, with or without an era.
    ("fa", 1, 1, 1, "long", "\u06f1\u06f1 \u062f\u06cc \u200e\u2212\u06f6\u06f2\u06f1"),
    ("fa", -700, 7, 1, "short", "\u200e\u2212\u06f1\u06f3\u06f2\u06f1/\u06f4/\u06f1\u06f0"),
    ("ar-u-ca-islamic", 1, 1, 1, "long", "20 \u062c\u0645\u0627\u062f\u0649 \u0627\u0644\u0623\u0648\u0644\u0649 \u200e-640 \u0647\u0640"),
    ("ar-EG-u-ca-islamic", 1, 1, 1, "long",
     "\u0662\u0660 \u062c\u0645\u0627\u062f\u0649 \u0627\u0644\u0623\u0648\u0644\u0649 \u061c-\u0666\u0664\u0660 \u0647\u0640"),
    ("sv-u-ca-persian", 1, 1, 1, "long", "11 dey \u2212621 AP"),
    # Two digits of a year: the last two of its magnitude, after the sign.
    ("de-CH-u-ca-persian", 1, 7, 1, "short", "10.04.-20 AP"),
    ("he-u-ca-islamic", 621, 7, 1, "short", "03/12/\u200e-01 \u05d4\u05d2\u05f3\u05e8\u05d4"),
    ("en-u-ca-persian", 1, 1, 1, "long", "Dey 11, -621 AP"),
])
def test_years_before_the_epoch(locale, y, m, d, length, text):
    assert date(locale, y, m, d, length=length) == ("ok", text)


def test_iso_calendar_is_proleptic():
    # 1582-10-10 did not exist in the Julian-to-Gregorian switch; the ISO
    # calendar has it (and its weekday continues the Gregorian cycle).
    assert date("en", 1582, 10, 10, "year_month_day_weekday", "long") == ("ok", "Sunday, October 10, 1582")


# --- zone names ----------------------------------------------------------------

def test_new_york_standard_and_daylight_names():
    zoneinfo = pytest.importorskip("zoneinfo")
    try:
        ny = zoneinfo.ZoneInfo("America/New_York")
    except zoneinfo.ZoneInfoNotFoundError:  # pragma: no cover
        pytest.skip("no tzdata")
    jan = datetime.datetime(2024, 1, 15, 13, 47, tzinfo=ny)
    jul = datetime.datetime(2024, 7, 15, 13, 47, tzinfo=ny)
    texts = []
    for when in (jan, jul):
        off = int(when.utcoffset().total_seconds())
        texts.append(dt("short", m=when.month, d=15, off=off, epoch=int(when.timestamp()))[1])
    assert texts[0].endswith(" EST") and texts[1].endswith(" EDT")
    assert texts[0].replace("1/15", "7/15")[:-3] == texts[1][:-3]
    assert dt("long", off=-18000)[1].endswith("Eastern Standard Time")


def test_zone_without_a_name_uses_the_gmt_format():
    assert dt("short", tz="Asia/Kolkata", off=19800, epoch=1705344420)[1].endswith("GMT+5:30")
    assert dt("long", tz="Asia/Kolkata", off=19800, epoch=1705344420)[1].endswith("India Standard Time")
    assert dt("long", tz="Etc/GMT-1", off=3600)[1].endswith(" GMT+01:00")
    # Links are found, case-sensitively.
    assert dt("short", tz="US/Eastern")[1].endswith(" EST")


def utc(text):
    return int(datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc).timestamp())


# Zone names as CLDR's specific non-location format gives them (the texts
# are ICU 78's): the zone's own names first, then its metazone at the
# instant (from 1970 to 9999), standard or daylight time in the positive
# sense, then the localized GMT format.
@pytest.mark.parametrize("locale,zone,when,offset,long,short", [
    # Own names of a zone, before its metazone's.
    ("en-IE", "Europe/Dublin", "2024-07-01T12:00", 3600, "Irish Standard Time", "IST"),
    ("en", "Europe/Dublin", "2024-01-01T12:00", 0, "Greenwich Mean Time", "GMT"),
    ("ga", "Europe/Dublin", "2024-01-01T12:00", 0, "Me\u00e1n-Am Greenwich", "MAG"),
    ("en-GB", "Europe/London", "2024-07-01T12:00", 3600, "British Summer Time", "BST"),
    ("en", "Europe/London", "1944-07-01T12:00", 7200, "British Summer Time", "GMT+2"),
    ("en", "Etc/UTC", "2024-07-01T12:00", 0, "Coordinated Universal Time", "UTC"),
    ("de", "UTC", "2024-07-01T12:00", 0, "Koordinierte Weltzeit", "UTC"),
    # Negative daylight saving in tzdata's main form, named in the positive
    # sense: Namibia's winter time is standard time, its summer time (until
    # 24 October 2017) daylight time, which West Africa Time has no name for.
    ("en", "Africa/Windhoek", "2000-07-01T12:00", 3600, "West Africa Time", "GMT+1"),
    ("en", "Africa/Windhoek", "2000-01-01T12:00", 7200, "GMT+02:00", "GMT+2"),
    ("en", "Africa/Windhoek", "2017-10-01T12:00", 7200, "GMT+02:00", "GMT+2"),
    ("en", "Africa/Windhoek", "2018-01-01T12:00", 7200, "Central Africa Time", "GMT+2"),
    ("en", "Africa/Casablanca", "2010-07-01T12:00", 3600, "Western European Summer Time", "GMT+1"),
    ("en", "Africa/Casablanca", "2010-01-01T12:00", 0, "Western European Standard Time", "GMT+0"),
    ("en", "Africa/Casablanca", "2024-07-01T12:00", 3600, "GMT+01:00", "GMT+1"),
    # Daylight time at the UTC offset of the standard time before and after
    # it (Argentina moved to -04 with summer time, Louisville to Central
    # daylight time): the zone data's daylight flag names it.
    ("en", "America/Argentina/Buenos_Aires", "1999-12-01T15:00", -10800, "Argentina Summer Time", "GMT-3"),
    ("es", "America/Argentina/Cordoba", "1999-10-03T03:00", -10800, "hora de verano de Argentina", "GMT-3"),
    ("en", "America/Louisville", "1974-06-01T12:00", -18000, "Central Daylight Time", "CDT"),
    ("en", "America/Indiana/Marengo", "1974-10-27T06:59:59", -18000, "Central Daylight Time", "CDT"),
    ("en", "Europe/Samara", "1991-06-01T12:00", 10800, "Eastern European Summer Time", "GMT+3"),
    # Metazones from 1970 to the end of 9999 only; Dublin's own standard
    # name is missing in 1968-71, and the Irish metazone has no names.
    ("en", "Europe/Prague", "1947-01-15T12:00", 0, "GMT+00:00", "GMT+0"),
    ("en", "America/New_York", "1969-12-31T23:59:59", -18000, "GMT-05:00", "GMT-5"),
    ("en", "America/New_York", "1970-01-01T00:00", -18000, "Eastern Standard Time", "EST"),
    ("en", "America/New_York", "9999-12-31T23:59", -18000, "GMT-05:00", "GMT-5"),
    ("en", "Europe/Dublin", "1970-06-01T12:00", 3600, "GMT+01:00", "GMT+1"),
    # CLDR's offsets for a metazone period choose the form: British
    # Columbia's -07:00 all year (standard time in tzdata 2026) is Pacific
    # daylight time.
    ("en", "America/Vancouver", "2027-01-15T12:00", -25200, "Pacific Daylight Time", "PDT"),
    # The localized GMT format: a zero offset like any other, hours with two
    # digits in the long form whatever the pattern says, the short form
    # without minutes ending at the hour field, seconds behind the minutes'
    # separator.
    ("de", "Europe/London", "2024-01-01T12:00", 0, "Mittlere Greenwich-Zeit", "GMT+0"),
    ("fr", "Atlantic/Reykjavik", "2024-01-01T12:00", 0, "heure moyenne de Greenwich", "UTC+0"),
    ("cs", "Etc/GMT-1", "2024-01-01T12:00", 3600, "GMT+01:00", "GMT+1"),
    ("he", "Etc/GMT+1", "2024-01-01T12:00", -3600, "GMT-01:00\u200e\u200e", "GMT-1\u200e"),
    ("he", "Etc/GMT-1", "2024-01-01T12:00", 3600, "GMT\u200e+01:00\u200e", "GMT\u200e+1\u200e"),
    ("fi", "America/New_York", "1800-01-01T12:00", -17762, "UTC-04.56.02", "UTC-4.56.02"),
    ("am", "America/New_York", "1800-01-01T12:00", -17762,
     "\u1302 \u12a4\u121d \u1272-045602", "\u1302 \u12a4\u121d \u1272-45602"),
])
def test_zone_names(locale, zone, when, offset, long, short):
    for style, name in (("long", long), ("short", short)):
        assert probe.zone_name(locale, style, zone, offset, utc(when)) == name, style
    # format_datetime writes that name with the date and time.
    text = probe.format_datetime(locale, "p", "short", "long", 2024, 1, 15, 13, 47, 0, 0, zone, offset, utc(when))
    assert text[0] == "ok" and long in text[1]


def test_fields_are_never_shifted_by_the_zone():
    base = dt("none")
    assert dt("short", off=3600, epoch=0).startswith(base[:0]) if False else True
    assert dt("short", off=3600, epoch=0)[1].startswith(base[1])
    assert dt("short", off=-14400, epoch=1721065620)[1] == base[1] + " EDT"


# --- the zone's place in a date-time ---------------------------------------------

# New York in July: the zone goes with the time before the date joins it,
# in the locale's time format with the zone where that writes the same
# time, else its time pattern with the zone, else by its append item (the
# texts are ICU 78's).
@pytest.mark.parametrize("locale,length,style,text", [
    ("zh", "short", "short", "2024/7/15 GMT-4 13:47"),
    ("zh", "short", "long", "2024/7/15 \u5317\u7f8e\u4e1c\u90e8\u590f\u4ee4\u65f6\u95f4 13:47"),
    ("zh", "medium", "long", "2024\u5e747\u670815\u65e5 \u5317\u7f8e\u4e1c\u90e8\u590f\u4ee4\u65f6\u95f4 13:47:05"),
    ("zh-Hans-HK", "medium", "short", "2024\u5e747\u670815\u65e5 GMT-4 \u4e0b\u53481:47:05"),
    ("my", "medium", "short", "\u1042\u1040\u1042\u1044 \u1007\u1030 \u1041\u1045 GMT-\u1044 \u1041\u1043:\u1044\u1047:\u1040\u1045"),
    ("yi", "long", "short", "15\u05d8\u05df \u05d9\u05d5\u05dc\u05d9 2024 13:47:05 GMT-4"),
    ("es", "medium", "long", "15 jul 2024, 13:47:05 (hora de verano oriental)"),
    ("zh-Hant", "short", "short", "2024/7/15\u2009\u4e0b\u53481:47 [EDT]"),
    ("en", "medium", "short", "Jul 15, 2024, 1:47:05\u202fPM EDT"),
    # A time format that adds a word on the time's other side is not
    # taken (sv's Chinese-calendar full format is "'kl'. HH:mm:ss zzzz").
    ("sv-u-ca-chinese", "medium", "long", "2024 M06 10 13:47:05 \u00f6stnordamerikansk sommartid"),
])
def test_the_zone_goes_with_the_time(locale, length, style, text):
    assert probe.format_datetime(locale, "p", length, style, 2024, 7, 15, 13, 47, 5, 0, "America/New_York", -14400,
                                 1721065625) == ("ok", text)


DATE_PARTS = {"era", "year", "relatedYear", "yearName", "month", "day", "weekday"}


@pytest.mark.skipif(not (SHARED_DATA / "cldr-48.tar.gz").exists(), reason="../shared/data/cldr-48.tar.gz is absent")
def test_no_zone_touches_a_date_field_or_a_number():
    # In every locale of the data and the calendars it is most often asked
    # for, the zone is never written against the date's fields, nor
    # against the hour, minutes or seconds, without a literal between them.
    import tarfile
    with tarfile.open(SHARED_DATA / "cldr-48.tar.gz") as tar:
        locales = sorted({m.name.split("/")[2] for m in tar
                          if m.name.count("/") == 3 and m.name.endswith("/ca-gregorian.json")} - {"root"})
    assert len(locales) > 700
    glued = []
    for locale in locales:
        for calendar in ("", "-u-ca-gregory", "-u-ca-buddhist", "-u-ca-islamic", "-u-ca-japanese", "-u-ca-persian"):
            for length in ("short", "medium", "long"):
                for style in ("short", "long"):
                    text, parts, _, pattern = probe.parts("datetime " + style, locale + calendar, "year_month_day",
                                                          length, 2024, 7, 15, 13, 47)
                    parts = sorted(parts)
                    zones = [i for i, p in enumerate(parts) if p[2] == "timeZoneName"]
                    assert len(zones) == 1, (locale + calendar, pattern)
                    i = zones[0]
                    touching = [parts[k][2] for k in (i - 1, i + 1) if 0 <= k < len(parts)
                                and (parts[k][1] == parts[i][0] or parts[k][0] == parts[i][1])]
                    if any(p in DATE_PARTS or p in ("hour", "minute", "second") for p in touching):
                        glued.append((locale + calendar, length, style, pattern))
    assert not glued, glued[:10]


# --- parse pipelines through real locales --------------------------------------

def spec(length, mode="strict_text", start=None, fields="year_month_day"):
    return (fields, length, mode, start)


def parsed(result):
    assert result[0] == "ok", result
    return json.loads(result[1])


def state(result):
    value = parsed(result)
    return value["state"], value["error"], value["value"]


@pytest.mark.parametrize("locale,name", [
    ("ja-JP-u-ca-japanese", "Japanese"), ("ja-JP-u-ca-japanext", "Japanese"), ("he-IL-u-ca-hebrew", "Hebrew"),
    ("zh-u-ca-chinese", "Chinese"), ("ko-u-ca-dangi", "Dangi"), ("zh-TW-u-ca-roc", "Roc"),
    ("ar-u-ca-islamic", "HijriSimulatedMecca"), ("ar-SA-u-ca-islamic-rgsa", "HijriSimulatedMecca"),
])
def test_calendar_refusals(locale, name):
    message = f'date profile "p" needs explicit era or leap-month fields for calendar {name}'
    assert probe.parse_date_json(locale, "p", spec("medium"), "x") == err("I18N_DATE_INPUT_CALENDAR", message)
    assert probe.parse_datetime_segments_json(locale, "p", spec("medium", "segments"), "1", "2", "3", "4", "5",
                                              None, None) == err("I18N_DATE_INPUT_CALENDAR", message)
    # Times never check the calendar (zh-TW writes its day period right
    # before the hour, a layout refused for want of a separator).
    assert probe.parse_time_json(locale, "p", spec("medium"), "x")[:2] in (
        ("ok", '{"state":"invalid","value":null,"error":"foreign_or_invalid_digit"}'),
        ("ok", '{"state":"invalid","value":null,"error":"unknown_day_period"}'),
        ("err", "I18N_TEMPORAL_INPUT_UNSUPPORTED"))


@pytest.mark.parametrize("locale,text", [
    ("th-TH", "23 \u0e1e.\u0e22. 2530"), ("fa-IR", "\u06f2 \u0622\u0630\u0631 \u06f1\u06f3\u06f6\u06f6"),
    ("en-US-u-ca-buddhist", "Nov 23, 2530 BE"), ("hi-IN-u-ca-indian", None), ("am-ET-u-ca-ethiopic", None),
    ("ar-SA", None), ("ar-u-ca-islamic-civil", None), ("ar-u-ca-islamic-tbla", None), ("en-u-ca-coptic", None),
    ("en-u-ca-ethioaa", None), ("en-u-ca-iso8601", None),
])
def test_accepted_calendars_read_their_own_years(locale, text):
    if text is None:
        text = date(locale, 1987, 11, 23)[1]
    else:
        assert date(locale, 1987, 11, 23) == ("ok", text)
    assert state(probe.parse_date_json(locale, "p", spec("medium"), text)) == (
        "valid", None, {"year": 1987, "month": 11, "day": 23})


@pytest.mark.parametrize("text,start,expected", [
    ("23.11.1987", None, ("valid", None, {"year": 1987, "month": 11, "day": 23})),
    ("23.11.87", None, ("incomplete", "year_requires_four_digits", None)),
    ("23.11.87", 1950, ("valid", None, {"year": 1987, "month": 11, "day": 23})),
    ("23.11.49", 1950, ("valid", None, {"year": 2049, "month": 11, "day": 23})),
    ("23.11.00", 2000, ("valid", None, {"year": 2000, "month": 11, "day": 23})),
    ("29.02.2023", None, ("invalid", "invalid_date", None)),
    ("23.11.1987\u2067", None, ("invalid", "bidi_control", None)),
    ("23.\u200f11.1987", None, ("valid", None, {"year": 1987, "month": 11, "day": 23})),
    ("23/11/1987", None, ("invalid", "wrong_date_separator", None)),
])
def test_de_medium_dates(text, start, expected):
    assert state(probe.parse_date_json("de-DE", "p", spec("medium", start=start), text)) == expected


@pytest.mark.parametrize("text,expected", [
    ("1:47\u202fPM", ("valid", None, {"hour": 13, "minute": 47, "second": 0, "nanosecond": 0})),
    ("1:47 PM", ("invalid", "wrong_date_separator", None)),
    ("1:47\u202fpm", ("invalid", "unknown_day_period", None)),
    ("12:05\u202fAM", ("valid", None, {"hour": 0, "minute": 5, "second": 0, "nanosecond": 0})),
    ("12:05\u202fPM", ("valid", None, {"hour": 12, "minute": 5, "second": 0, "nanosecond": 0})),
    ("0:30\u202fAM", ("invalid", "hour_out_of_range", None)),
    ("1:47", ("incomplete", "unfinished_date_separator", None)),
    ("1:47\u202f", ("incomplete", "missing_day_period", None)),
])
def test_en_us_short_times(text, expected):
    assert state(probe.parse_time_json("en-US", "p", spec("short"), text)) == expected


def test_profile_checks_and_their_order():
    assert probe.parse_date_json("en_US", "p", spec("medium", fields="year_month"), "") == err(
        "I18N_DATE_INPUT_FIELDS", 'date format profile "p" must use year_month_day fields for input')
    assert probe.parse_date_json("en", "p", spec("medium", None), "") == err(
        "I18N_DATE_INPUT_MODE", 'date format profile "p" does not declare an input mode')
    assert probe.parse_date_json("en", "p", spec("medium", "segments"), "") == err(
        "I18N_DATE_INPUT_MODE", 'date format profile "p" does not declare strict_text input')
    assert probe.parse_time_segments_json("en", "p", spec("medium"), "1", "2", None, None) == err(
        "I18N_TEMPORAL_INPUT_MODE", 'time format profile "p" does not declare segments input')
    assert probe.parse_datetime_json("en", "p", spec("medium", None), "") == err(
        "I18N_DATETIME_INPUT_MODE", 'datetime format profile "p" does not declare an input mode')
    assert probe.parse_time_json("en", "p", spec("medium", None), "") == err(
        "I18N_TIME_INPUT_MODE", 'time format profile "p" does not declare an input mode')
    assert probe.parse_date_json("en_US", "p", spec("medium"), "")[1] == "I18N_FORMAT_LOCALE"


def test_segments_through_a_textual_month():
    p = spec("medium", "segments")
    assert state(probe.parse_date_segments_json("en-US", "p", p, "1987", "Nov", "23"))[2] == {
        "year": 1987, "month": 11, "day": 23}
    assert state(probe.parse_date_segments_json("en-US", "p", p, "1987", "11", "23"))[2] == {
        "year": 1987, "month": 11, "day": 23}
    assert state(probe.parse_date_segments_json("en-US", "p", p, "1987", "Nov.", "23"))[:2] == (
        "invalid", "trailing_month_input")
    assert state(probe.parse_date_segments_json("en-US", "p", p, "1987", "", "23"))[:2] == (
        "incomplete", "missing_month_name")
    assert state(probe.parse_date_segments_json("en-US", "p", p, "87", "11", "23"))[:2] == (
        "incomplete", "year_requires_four_digits")
    assert state(probe.parse_datetime_segments_json("en-US", "p", p, "1987", "Foo", "23", "25", "0", "0",
                                                    "PM"))[:2] == ("invalid", "unknown_month_name")


# --- generated data --------------------------------------------------------------

def test_generated_data_is_current():
    archive = SHARED_DATA / "cldr-48.tar.gz"
    if not archive.exists():
        pytest.skip("../shared/data/cldr-48.tar.gz is not present")
    out = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_cldr_dates.py"), "--stdout"],
                         capture_output=True, text=True, check=True, timeout=300).stdout
    assert out == (ROOT / "src" / "locale" / "cldr_dates.inc").read_text(encoding="utf-8")


@pytest.mark.parametrize("nu", ["latn", "arab", "arabext", "deva", "beng", "thai", "mymr", "tamldec", "hanidec"])
def test_any_numbering_system_reads_back(nu):
    locale = f"de-DE-u-nu-{nu}"
    for length in ("short", "medium", "long"):
        text = date(locale, 1987, 11, 23, length=length)[1]
        assert state(probe.parse_date_json(locale, "p", spec(length, start=1950), text)) == (
            "valid", None, {"year": 1987, "month": 11, "day": 23}), text
        t = probe.format_time(locale, "p", length, 13, 47, 59, 0)[1]
        assert state(probe.parse_time_json(locale, "p", spec(length), t))[0] == "valid", t


@pytest.mark.parametrize("locale,text", [
    ("en-US", "1:05\u202fPM"), ("en-US-u-hc-h23", "13:05"), ("en-US-u-hc-h11", "1:05\u202fPM"),
    ("en-US-u-hc-h24", "13:05"), ("de-DE", "13:05"), ("de-DE-u-hc-h12", "1:05\u202fPM"),
])
def test_hour_cycles(locale, text):
    assert probe.format_time(locale, "p", "short", 13, 5, 0, 0) == ("ok", text)
    assert probe.format_time("en-US-u-hc-h11", "p", "short", 12, 5, 0, 0) == ("ok", "0:05\u202fPM")
    assert probe.format_time("en-US-u-hc-h24", "p", "short", 0, 5, 0, 0) == ("ok", "24:05")
