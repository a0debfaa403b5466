"""The temporal methods of CompiledCatalog: argument conversion (widths,
__index__, None), failures raised as I18nCompileError, the method table,
and one call of each method through a compiled catalog."""
import inspect
import json

import pytest

from nuvio_core._native import i18n

from _catalog_compile_util import catalog, compile_doc, request

FORMATS = {
    "number": {"plain": {"input": {"notation": "decimal"}}},
    "date": {
        "medium": {"fields": "year_month_day", "length": "medium",
                   "input": {"mode": "strict_text", "two_digit_year_start": 1950}},
        "segs": {"fields": "year_month_day", "length": "medium", "input": {"mode": "segments"}},
        "ym": {"fields": "year_month", "length": "long"},
    },
    "time": {
        "short": {"length": "short", "input": {"mode": "strict_text"}},
        "segs": {"length": "medium", "input": {"mode": "segments"}},
    },
    "datetime": {
        "zoned": {"length": "short", "time_zone_name": "short", "input": {"mode": "strict_text"}},
        "plain": {"length": "medium", "time_zone_name": "none", "input": {"mode": "segments"}},
    },
}


@pytest.fixture(scope="module")
def cat():
    c, _ = compile_doc(request([catalog("app/en.ftl", "hello = Hello\n")], formats=FORMATS))
    return c


def raised(call):
    with pytest.raises(i18n.I18nCompileError) as e:
        call()
    d = json.loads(e.value.diagnostic_json)
    return e.value.code, d["message"]


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def test_method_table_order_and_docstrings(cat):
    # Every method of the class, in the registration order of the runtime.
    names = [n for n, v in type(cat).__dict__.items() if callable(v) and not n.startswith("__")]
    assert names == ["artifact_json", "browser_artifact_json", "browser_parser_artifact_json", "format",
                     "resolve_json", "_resolve", "resolve_rich_json", "format_number", "parse_number_json",
                     "format_percent", "parse_percent_json", "format_currency",
                     "format_date", "parse_date_json", "parse_date_segments_json", "format_time",
                     "parse_time_json", "parse_time_segments_json", "format_datetime", "parse_datetime_json",
                     "parse_datetime_segments_json", "format_relative_time", "format_list", "format_unit"]
    for n in names:
        inspect.signature(getattr(type(cat), n))
    assert type(cat).format_date.__text_signature__ == "($self, locale, profile, year, month, day)"
    assert type(cat).format_datetime.__text_signature__ == (
        "($self, locale, profile, year, month, day, hour, minute, second, nanosecond, time_zone, "
        "offset_seconds, epoch_seconds)")


def test_format_calls(cat):
    assert cat.format_date("en-US", "medium", 1987, 11, 23) == "Nov 23, 1987"
    assert cat.format_date(locale="de-DE", profile="ym", year=Index(1987), month=11, day=23) == "November 1987"
    assert cat.format_time("en-US", "short", 13, 47, 0, 0) == "1:47\u202fPM"
    assert cat.format_datetime("en-US", "zoned", 2024, 1, 15, 13, 47, 0, 0, "America/New_York", -18000,
                               1705344420) == "1/15/24, 1:47\u202fPM EST"


@pytest.mark.parametrize("call,exc,text", [
    (lambda c: c.format_date("en", "nope", 2024, 256, 1), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda c: c.format_date("en", "nope", 2024, -1, 1), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda c: c.format_date("en", "nope", 2**31, 1, 1), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda c: c.format_time("en", "nope", 1, 2, 3, -1), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda c: c.format_time("en", "nope", 1, 2, 3, 2**32), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda c: c.format_datetime("en", "zoned", 2024, 1, 1, 0, 0, 0, 0, "UTC", 2**31, 0), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda c: c.format_datetime("en", "zoned", 2024, 1, 1, 0, 0, 0, 0, None, 0, 0), TypeError,
     "argument 'time_zone': 'NoneType' object cannot be cast as 'str'"),
    (lambda c: c.format_date("en", "medium", "1987", 1, 1), TypeError,
     "argument 'year': 'str' object cannot be interpreted as an integer"),
])
def test_argument_conversion_failures(cat, call, exc, text):
    with pytest.raises(exc) as e:
        call(cat)
    assert str(e.value) == text


def test_epoch_beyond_64_bits_is_the_interpreters_overflow(cat):
    with pytest.raises(OverflowError) as e:
        cat.format_datetime("en", "zoned", 2024, 1, 1, 0, 0, 0, 0, "UTC", 0, 2**63)
    assert str(e.value) != "out of range integral type conversion attempted"


def test_core_failures_are_raised(cat):
    assert raised(lambda: cat.format_date("en", "Medium", 2024, 1, 1)) == (
        "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown date format profile "Medium"')
    assert raised(lambda: cat.format_time("en", "medium", 1, 2, 3, 4)) == (
        "I18N_FORMAT_PROFILE_UNKNOWN", 'unknown time format profile "medium"')
    assert raised(lambda: cat.format_time("en", "short", 1, 2, 3, 4294967295)) == (
        "I18N_TIME_VALUE", "The Nanosecond = 4294967295 argument is out of range 0..=999999999")
    assert raised(lambda: cat.format_datetime("en", "zoned", 1900, 2, 29, 0, 0, 0, 0, "UTC", 0, 0)) == (
        "I18N_DATETIME_VALUE", "The day = 29 argument is out of range 1..=28")
    assert raised(lambda: cat.format_datetime("en", "zoned", 2024, 2, 29, 0, 0, 0, 0, "Mars/Base", 64801, 0)) == (
        "I18N_TIME_ZONE_DATA", 'time-zone data does not recognize the IANA time-zone ID "Mars/Base"')
    assert raised(lambda: cat.format_datetime("en", "zoned", 2024, 2, 29, 0, 0, 0, 0, "UTC", 64801, 0))[0] == (
        "I18N_TIME_ZONE_OFFSET")
    assert cat.format_datetime("en", "plain", 2024, 2, 29, 0, 0, 0, 0, "", 100000, 0)
    assert raised(lambda: cat.parse_date_json("en", "ym", "x")) == (
        "I18N_DATE_INPUT_FIELDS", 'date format profile "ym" must use year_month_day fields for input')


def test_parse_calls(cat):
    assert json.loads(cat.parse_date_json("de-DE", "medium", "23.11.87"))["value"] == {
        "year": 1987, "month": 11, "day": 23}
    assert json.loads(cat.parse_date_segments_json("en-US", "segs", "1987", "Nov", "23"))["value"] == {
        "year": 1987, "month": 11, "day": 23}
    assert json.loads(cat.parse_time_json("en-US", "short", "12:05\u202fAM"))["value"]["hour"] == 0
    assert json.loads(cat.parse_time_segments_json("en-US", "segs", "1", "47", "59", "PM"))["value"] == {
        "hour": 13, "minute": 47, "second": 59, "nanosecond": 0}
    assert json.loads(cat.parse_time_segments_json("en-GB", "segs", "13", "47", None, None)) == {
        "state": "incomplete", "value": None, "error": "missing_second"}
    assert json.loads(cat.parse_datetime_json("en-US", "zoned", "11/23/87, 1:47\u202fPM"))["state"] == "incomplete"
    assert json.loads(cat.parse_datetime_segments_json("en-US", "plain", "1987", "Nov", "23", "1", "47", "5",
                                                       day_period="PM"))["value"]["hour"] == 13
    with pytest.raises(TypeError):
        cat.parse_time_segments_json("en", "segs", "1", "2", 3, None)


LONG_TAG = "en-US-u-ca-gregory-hc-h12-nu-latn-x-" + "-".join(["abcdefgh"] * 6)  # past any kept-key size


@pytest.mark.parametrize("tag", ["en-US", "en-us", LONG_TAG])
def test_repeated_calls_and_long_locale_texts_agree(cat, tag):
    calls = [
        lambda t: cat.format_date(t, "medium", 1987, 11, 23),
        lambda t: cat.format_date(t, "ym", 1987, 11, 23),
        lambda t: cat.format_time(t, "short", 13, 47, 0, 0),
        lambda t: cat.format_datetime(t, "zoned", 2024, 1, 15, 13, 47, 0, 0, "America/New_York", -18000, 1705344420),
        lambda t: cat.parse_date_json(t, "medium", "Nov 23, 1987"),
        lambda t: cat.parse_time_json(t, "short", "1:47\u202fPM"),
        lambda t: cat.parse_datetime_segments_json(t, "plain", "1987", "Nov", "23", "1", "47", "5", "PM"),
    ]
    for call in calls:
        first = call(tag)
        assert call(tag) == first == call("en-US")
    # A text met before still has its values and zone checked on every call.
    assert raised(lambda: cat.format_date(tag, "medium", 1900, 2, 29)) == (
        "I18N_DATE_VALUE", "The day = 29 argument is out of range 1..=28")
    assert raised(lambda: cat.format_time(tag, "short", 24, 0, 0, 0)) == (
        "I18N_TIME_VALUE", "The Hour = 24 argument is out of range 0..=23")
    assert raised(lambda: cat.format_datetime(tag, "zoned", 2024, 1, 1, 0, 0, 0, 0, "America/new_york", 0, 0))[0] == (
        "I18N_TIME_ZONE_DATA")
    assert raised(lambda: cat.parse_time_json(tag, "segs", "1:47"))[0] == "I18N_TEMPORAL_INPUT_MODE"


def test_bad_locale_texts_fail_on_every_call(cat):
    for _ in range(2):
        assert raised(lambda: cat.format_date("en-", "medium", 1900, 2, 29))[0] == "I18N_FORMAT_LOCALE"
        assert raised(lambda: cat.format_datetime("en-", "zoned", 2024, 1, 1, 0, 0, 0, 0, "Mars/Base", 0, 0))[0] == (
            "I18N_FORMAT_LOCALE")
        assert raised(lambda: cat.parse_date_json("en-", "medium", "x"))[0] == "I18N_FORMAT_LOCALE"


CYCLE = 146097 * 86400  # seconds in 400 Gregorian years, after which every rule repeats


@pytest.mark.parametrize("zone, offset", [("America/New_York", -18000), ("America/New_York", -14400),
                                          ("Europe/Dublin", 0), ("Europe/Dublin", 3600),
                                          ("Australia/Sydney", 36000), ("Australia/Sydney", 39600)])
@pytest.mark.parametrize("epoch", [-2**63, -2**63 + 1, -2**62, 2**62, 2**63 - 2, 2**63 - 1])
def test_an_epoch_at_either_end_of_the_range_names_the_zone(cat, zone, offset, epoch):
    # The same place in the 400-year cycle, on the same side of the years
    # that the zone data covers (before the first transition, or past the
    # year 9999), names the zone the same way.
    ordinary = epoch % CYCLE + (25 if epoch > 0 else -2) * CYCLE
    name = cat.format_datetime("en-US", "zoned", 2024, 1, 15, 13, 47, 0, 0, zone, offset, epoch)
    assert name == cat.format_datetime("en-US", "zoned", 2024, 1, 15, 13, 47, 0, 0, zone, offset, ordinary)
