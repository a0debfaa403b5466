// The text scanner, field readers, validations and segment checks of the
// temporal input over synthetic layouts, with the ISO calendar.
#include <gtest/gtest.h>

#include "locale/temporal_input.h"

using namespace nv::locale;

namespace {

// The index is the digit's value. Entries are strings rather than chars because a digit of another
// script can take several bytes.
DigitTexts ascii() {
  DigitTexts d;
  for (int k = 0; k < 10; ++k) d[static_cast<size_t>(k)] = std::string(1, static_cast<char>('0' + k));
  return d;
}

// `separators` has one entry more than `field_kinds`: the text before the first field, the text
// between neighbours, and the text after the last. Three fields therefore need four entries, and a
// field added here needs its separator as well.
TemporalInputLayout dmy() {
  TemporalInputLayout l;
  l.field_kinds = {TemporalFieldKind::Day, TemporalFieldKind::Month, TemporalFieldKind::Year};
  l.separators = {"", ".", ".", ""};
  return l;
}

// "Mai" carries two month numbers on purpose, which is what produces the ambiguous state. "Nov"
// stands before the longer "November", so a scanner that stopped at the first matching prefix
// would fail on the rest of the word.
TemporalInputLayout textual() {
  TemporalInputLayout l;
  l.field_kinds = {TemporalFieldKind::Day, TemporalFieldKind::Month, TemporalFieldKind::Year};
  l.separators = {"", " ", " ", ""};
  l.month_numeric = false;
  l.month_names = {{"Mai", {5, 6}}, {"Nov", {11}}, {"November", {11}}};
  return l;
}

// The flag beside each text marks the afternoon half. There is no second field, so parsed times
// come back with second 0.
TemporalInputLayout twelve_hour() {
  TemporalInputLayout l;
  l.field_kinds = {TemporalFieldKind::Hour, TemporalFieldKind::Minute, TemporalFieldKind::DayPeriod};
  l.separators = {"", ":", " ", ""};
  l.day_periods = {{"AM", false}, {"PM", true}};
  return l;
}

TemporalInputLayout hms() {
  TemporalInputLayout l;
  l.field_kinds = {TemporalFieldKind::Hour, TemporalFieldKind::Minute, TemporalFieldKind::Second};
  l.separators = {"", ":", ":", ""};
  return l;
}

// Runs the same two stages for each row: the scanner splits the text into fields, then validation
// turns them into a date. `start` is the first year of the window for two-digit years; left empty,
// a year needs four digits.
std::string date_text(const TemporalInputLayout& l, std::string_view input, std::optional<int32_t> start = {}) {
  auto map = scan_temporal_separators(l, input, ascii());
  if (!map) {
    // A scanner failure is copied into the result type that validation also returns, so both
    // stages end in the same JSON and a table row need not say which stage refused the input.
    DateParseResult r;
    r.state = map.error().state;
    r.error = map.error().word;
    return write_date_parse_json(r);
  }
  return write_date_parse_json(validate_temporal_fields(map.value(), start, CalendarKind::Iso8601));
}

// Time counterpart of `date_text`, with no year window to pass on.
std::string time_text(const TemporalInputLayout& l, std::string_view input) {
  auto map = scan_temporal_separators(l, input, ascii());
  if (!map) {
    TimeParseResult r;
    r.state = map.error().state;
    r.error = map.error().word;
    return write_time_parse_json(r);
  }
  return write_time_parse_json(validate_time_fields(map.value()));
}

// The comparison is on whole strings, so key order, spacing and unpadded numbers must match the
// JSON writer exactly: 1 February 2024 gives "month":2, not 02.
std::string valid_date(int y, int m, int d) {
  return "{\"state\":\"valid\",\"value\":{\"year\":" + std::to_string(y) + ",\"month\":" + std::to_string(m) +
         ",\"day\":" + std::to_string(d) + "},\"error\":null}";
}
// State and word are compared together, so a row fails if the right word arrives with the wrong
// state, for example invalid in place of incomplete.
std::string failed(const char* state, const char* word) {
  return std::string("{\"state\":\"") + state + "\",\"value\":null,\"error\":\"" + word + "\"}";
}
// Nanosecond is fixed at 0 because none of the layouts used here has a field for fractions.
std::string valid_time(int h, int m, int s) {
  return "{\"state\":\"valid\",\"value\":{\"hour\":" + std::to_string(h) + ",\"minute\":" + std::to_string(m) +
         ",\"second\":" + std::to_string(s) + ",\"nanosecond\":0},\"error\":null}";
}

}  // namespace

// Incomplete rows can still become valid by typing on, as "23.11.198" can; invalid rows cannot.
// Length and value are judged apart: six year digits are too long, while five pass that limit and
// fail as a date. Literals are split after some byte escapes because a hex escape swallows every
// hex digit that follows it, so an adjoining "11" would become part of the byte.
TEST(TemporalDateText, NumericLayoutTable) {
  struct Case {
    const char* input;
    std::string expected;
  } cases[] = {
      {"23.11.1987", valid_date(1987, 11, 23)},
      {"1.2.2024", valid_date(2024, 2, 1)},
      {"01.02.2024", valid_date(2024, 2, 1)},
      {"", failed("incomplete", "missing_date_field")},
      {"23", failed("incomplete", "unfinished_date_separator")},
      {"23.", failed("incomplete", "missing_date_field")},
      {"23.11.87", failed("incomplete", "year_requires_four_digits")},
      {"23.11.198", failed("incomplete", "year_requires_four_digits")},
      {"23/11/1987", failed("invalid", "wrong_date_separator")},
      {"23.11.1987.", failed("invalid", "trailing_temporal_input")},
      {"23.11.1987 ", failed("invalid", "trailing_temporal_input")},
      {"123.11.1987", failed("invalid", "date_field_too_long")},
      {"23.11.198712", failed("invalid", "date_field_too_long")},
      {"x23.11.1987", failed("invalid", "foreign_or_invalid_digit")},
      {"31.04.2024", failed("invalid", "invalid_date")},
      {"29.02.2023", failed("invalid", "invalid_date")},
      {"29.02.2024", valid_date(2024, 2, 29)},
      {"23.13.1987", failed("invalid", "invalid_date")},
      {"23.11.0000", failed("invalid", "date_out_of_range")},
      {"23.11.12345", failed("invalid", "invalid_date")},
      {"23.\xE2\x80\x8F" "11.1987", valid_date(1987, 11, 23)},
      {"23.11.1987\xE2\x81\xA7", failed("invalid", "bidi_control")},
      {"\xE2\x80\xAA" "23.11.1987", failed("invalid", "bidi_control")},
      // Every direction mark is dropped wherever it stands; characters that
      // share their first byte are not.
      {"\xE2\x80\x8E" "23.\xD8\x9C" "11.\xE2\x80\x8F" "1987\xD8\x9C", valid_date(1987, 11, 23)},
      {"23\xE2\x80\x8E.11.1987", valid_date(1987, 11, 23)},
      {"23\xE2\x80\x90" "11.1987", failed("invalid", "wrong_date_separator")},
      {"23.11\xD8\x9B" ".1987", failed("invalid", "wrong_date_separator")},
      {"\xE0\xA5\xA8" "3.11.1987", failed("invalid", "foreign_or_invalid_digit")},
      {"23.11.1987\xF0\x9F\x98\x80", failed("invalid", "trailing_temporal_input")},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed input tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(date_text(dmy(), c.input), c.expected) << c.input;
}

// A two-digit year resolves to the one year with those last digits among the hundred that begin at
// `start`. From 1950 the window runs to 2049, so 50 stays 1950 while 49 becomes 2049.
TEST(TemporalDateText, TwoDigitYearWindow) {
  EXPECT_EQ(date_text(dmy(), "23.11.49", 1950), valid_date(2049, 11, 23));
  EXPECT_EQ(date_text(dmy(), "23.11.50", 1950), valid_date(1950, 11, 23));
  EXPECT_EQ(date_text(dmy(), "23.11.99", 1950), valid_date(1999, 11, 23));
  EXPECT_EQ(date_text(dmy(), "23.11.00", 2000), valid_date(2000, 11, 23));
  EXPECT_EQ(date_text(dmy(), "23.11.99", 2000), valid_date(2099, 11, 23));
  EXPECT_EQ(date_text(dmy(), "23.11.05", 1), valid_date(5, 11, 23));
  // With a window of 1 to 100, "00" has to land on 100, since year 0 lies outside it.
  EXPECT_EQ(date_text(dmy(), "23.11.00", 1), valid_date(100, 11, 23));
}

// Only the digits of the given table count: with this one, ASCII digits are refused as foreign.
// The separators still come from the layout, so the dots stay as they are.
TEST(TemporalDateText, ForeignDigits) {
  DigitTexts arab;
  const char* d[] = {"\xD9\xA0", "\xD9\xA1", "\xD9\xA2", "\xD9\xA3", "\xD9\xA4",
                     "\xD9\xA5", "\xD9\xA6", "\xD9\xA7", "\xD9\xA8", "\xD9\xA9"};
  for (int k = 0; k < 10; ++k) arab[static_cast<size_t>(k)] = d[k];
  auto ascii_in = scan_temporal_separators(dmy(), "23.11.1987", arab);
  ASSERT_FALSE(ascii_in);
  EXPECT_STREQ(ascii_in.error().word, "foreign_or_invalid_digit");
  auto ok = scan_temporal_separators(dmy(), "\xD9\xA2\xD9\xA3.\xD9\xA1\xD9\xA1.\xD9\xA1\xD9\xA9\xD9\xA8\xD9\xA7", arab);
  ASSERT_TRUE(ok);
  // Slot 0 holds the year although this layout puts it last, so slots follow the kind of field and
  // not its position. The digits come back as ASCII, which spares validation from knowing the
  // script.
  EXPECT_EQ(*ok.value()[0], "1987");
}

TEST(TemporalDateText, MonthNames) {
  EXPECT_EQ(date_text(textual(), "23 November 1987"), valid_date(1987, 11, 23));
  EXPECT_EQ(date_text(textual(), "23 Nov 1987"), valid_date(1987, 11, 23));
  // Month names match by exact case.
  EXPECT_EQ(date_text(textual(), "23 nov 1987"), failed("invalid", "unknown_month_name"));
  EXPECT_EQ(date_text(textual(), "23 "), failed("incomplete", "missing_month_name"));
  // The name fits months 5 and 6, and the result says so instead of picking one.
  EXPECT_EQ(date_text(textual(), "23 Mai 1987"), failed("ambiguous", "ambiguous_month_name"));
}

// A day period limits the hour to 1 to 12, with its own error word, so both 0 and 13 are refused.
// PM adds 12 except to 12 itself: 1:47 PM is 13:47, 12:05 PM stays 12:05, and 12:05 AM becomes
// 0:05. "1:47" stops at the missing space, while "1:47 " gets as far as the missing day period.
TEST(TemporalTimeText, TwelveHourTable) {
  struct Case {
    const char* input;
    std::string expected;
  } cases[] = {
      {"1:47 PM", valid_time(13, 47, 0)},   {"12:05 AM", valid_time(0, 5, 0)},
      {"12:05 PM", valid_time(12, 5, 0)},   {"11:59 PM", valid_time(23, 59, 0)},
      {"13:47 PM", failed("invalid", "hour_out_of_range")},
      {"0:30 AM", failed("invalid", "hour_out_of_range")},
      {"1:60 PM", failed("invalid", "time_field_out_of_range")},
      {"1:47", failed("incomplete", "unfinished_date_separator")},
      {"1:47 ", failed("incomplete", "missing_day_period")},
      {"1:47 XM", failed("invalid", "unknown_day_period")},
      {"1:47 pm", failed("invalid", "unknown_day_period")},
  };
  for (const Case& c : cases) EXPECT_EQ(time_text(twelve_hour(), c.input), c.expected) << c.input;
}

TEST(TemporalTimeText, TwentyFourHourTable) {
  EXPECT_EQ(time_text(hms(), "13:47:59"), valid_time(13, 47, 59));
  EXPECT_EQ(time_text(hms(), "7:5:9"), valid_time(7, 5, 9));
  // 24:00 as the end of a day and second 60 as a leap second are both refused.
  EXPECT_EQ(time_text(hms(), "24:00:00"), failed("invalid", "time_field_out_of_range"));
  EXPECT_EQ(time_text(hms(), "23:60:00"), failed("invalid", "time_field_out_of_range"));
  EXPECT_EQ(time_text(hms(), "23:59:60"), failed("invalid", "time_field_out_of_range"));
  EXPECT_EQ(time_text(hms(), "13:47"), failed("incomplete", "unfinished_date_separator"));
  // The trailing colon completes the separator, so the complaint moves from the separator to the
  // empty field after it.
  EXPECT_EQ(time_text(hms(), "13:47:"), failed("incomplete", "missing_date_field"));
  // Without a second field in the layout, the second is reported as 0 and not as missing.
  TemporalInputLayout hm;
  hm.field_kinds = {TemporalFieldKind::Hour, TemporalFieldKind::Minute};
  hm.separators = {"", ":", ""};
  EXPECT_EQ(time_text(hm, "13:47"), valid_time(13, 47, 0));
}

// Slots 0 to 2 hold year, month and day, 3 and 4 hour and minute. Both halves start out wrong, 31
// April and hour 25, and the date's error must win.
TEST(TemporalDateTime, DateWordComesFirst) {
  TemporalFieldMap map;
  map[0] = "2024";
  map[1] = "4";
  map[2] = "31";
  map[3] = "25";
  map[4] = "0";
  auto r = combine_datetime(validate_temporal_fields(map, {}, CalendarKind::Iso8601), validate_time_fields(map));
  EXPECT_STREQ(r.error, "invalid_date");
  // April has 30 days, so the date half now passes and the time error, there all along, comes
  // through.
  map[2] = "30";
  r = combine_datetime(validate_temporal_fields(map, {}, CalendarKind::Iso8601), validate_time_fields(map));
  EXPECT_STREQ(r.error, "time_field_out_of_range");
}

// Here the fields arrive already separated, in the order year, month, day whatever the layout's
// own order is. The same validation follows, without a window for two-digit years.
TEST(TemporalSegments, DateSegments) {
  auto word = [](const TemporalInputLayout& l, std::string_view y, std::string_view m, std::string_view d) {
    auto r = check_date_segments(l, ascii(), y, m, d);
    if (!r) return std::string(r.error().word);
    auto v = validate_temporal_fields(r.value(), {}, CalendarKind::Iso8601);
    // `error` is null on success, and a std::string must not be built from a null pointer, hence
    // the test before the conversion.
    return v.error ? std::string(v.error) : std::string("valid");
  };
  EXPECT_EQ(word(dmy(), "1987", "11", "23"), "valid");
  EXPECT_EQ(word(dmy(), "87", "11", "23"), "year_requires_four_digits");
  EXPECT_EQ(word(dmy(), "012345", "11", "23"), "date_field_too_long");
  EXPECT_EQ(word(dmy(), "1987", "11", ""), "missing_date_field");
  EXPECT_EQ(word(dmy(), " 1987", "11", "23"), "foreign_or_invalid_digit");
  EXPECT_EQ(word(dmy(), "1987x", "11", "23"), "foreign_or_invalid_digit");
  // A direction mark inside a segment is dropped, but the other control character in the next case
  // is refused, just as in scanned text.
  EXPECT_EQ(word(dmy(), "19\xE2\x80\x8E" "87", "11", "23"), "valid");
  EXPECT_EQ(word(dmy(), "19\xE2\x81\xA6" "87", "11", "23"), "bidi_control");
  EXPECT_EQ(word(dmy(), "1987", "Nov", "23"), "foreign_or_invalid_digit");
  EXPECT_EQ(word(textual(), "1987", "Nov", "23"), "valid");
  // A layout with month names still takes a month number in its segment; the reverse fails, as the
  // "Nov" case for the numeric layout shows.
  EXPECT_EQ(word(textual(), "1987", "11", "23"), "valid");
  // A known name with text after it gets a different word from a name that isn't known at all.
  EXPECT_EQ(word(textual(), "1987", "Nov.", "23"), "trailing_month_input");
  EXPECT_EQ(word(textual(), "1987", "", "23"), "missing_month_name");
  EXPECT_EQ(word(textual(), "1987", "Foo", "23"), "unknown_month_name");
}

// nullopt means the segment was not supplied, "" that it was supplied empty. The default hour 1 is
// valid on both the 12-hour and the 24-hour clock, so the cases that keep it turn on the other
// segments.
TEST(TemporalSegments, TimeSegments) {
  auto word = [](const TemporalInputLayout& l, std::optional<std::string_view> s,
                 std::optional<std::string_view> p, std::string_view h = "1") {
    auto r = check_time_segments(l, ascii(), h, "30", s, p);
    if (!r) return std::string(r.error().word);
    auto v = validate_time_fields(r.value());
    return v.error ? std::string(v.error) : std::string("valid");
  };
  TemporalInputLayout hm;
  hm.field_kinds = {TemporalFieldKind::Hour, TemporalFieldKind::Minute};
  hm.separators = {"", ":", ""};
  EXPECT_EQ(word(hm, std::nullopt, std::nullopt), "valid");
  // Empty segments for fields the layout lacks are tolerated; only actual text in them is
  // unexpected.
  EXPECT_EQ(word(hm, "", ""), "valid");
  EXPECT_EQ(word(hm, "30", std::nullopt), "unexpected_second");
  EXPECT_EQ(word(hm, std::nullopt, "PM"), "unexpected_day_period");
  EXPECT_EQ(word(hm, std::nullopt, std::nullopt, "25"), "time_field_out_of_range");
  EXPECT_EQ(word(hms(), std::nullopt, std::nullopt), "missing_second");
  // For a second the layout does need, not supplied and supplied empty give different words. For
  // the day period both give the same one.
  EXPECT_EQ(word(hms(), "", std::nullopt), "missing_date_field");
  EXPECT_EQ(word(twelve_hour(), std::nullopt, std::nullopt), "missing_day_period");
  EXPECT_EQ(word(twelve_hour(), std::nullopt, "PMx"), "trailing_day_period_input");
  EXPECT_EQ(word(twelve_hour(), std::nullopt, ""), "missing_day_period");
  EXPECT_EQ(word(twelve_hour(), std::nullopt, "PM"), "valid");
}

// Parts are byte ranges with an exclusive end, and the separators are the text left between them:
// "11" is 0 to 2, the slash sits at 2, and "23" starts at 3.
TEST(TemporalLayout, FromParts) {
  FormattedTemporal f{"11/23/1987", {{0, 2, "month"}, {3, 5, "day"}, {6, 10, "year"}}};
  auto l = temporal_input_layout(f, ascii(), "p");
  ASSERT_TRUE(l);
  EXPECT_EQ(l.value().separators, (std::vector<std::string>{"", "/", "/", ""}));
  EXPECT_TRUE(l.value().month_numeric);
  // An era is not editable, so its text joins the neighbouring literal: the space at byte 11 and
  // "AD" form the last separator. "Nov" holds no digits, which makes the month textual.
  FormattedTemporal era{"23 Nov 1987 AD", {{0, 2, "day"}, {3, 6, "month"}, {7, 11, "year"}, {12, 14, "era"}}};
  l = temporal_input_layout(era, ascii(), "p");
  ASSERT_TRUE(l);
  EXPECT_FALSE(l.value().month_numeric);
  EXPECT_EQ(l.value().separators.back(), " AD");
  // The day begins at byte 2, where the month ends, so nothing marks the border between the
  // fields.
  FormattedTemporal touching{"1123", {{0, 2, "month"}, {2, 4, "day"}}};
  EXPECT_EQ(temporal_input_layout(touching, ascii(), "p").error().message,
            "temporal profile \"p\" has no visible separator between fields");
  // The gap is three bytes long but holds only a direction mark. As the scanner drops those from
  // input, it cannot serve as a separator.
  FormattedTemporal marks{"11\xE2\x80\x8E" "23", {{0, 2, "month"}, {5, 7, "day"}}};
  EXPECT_EQ(temporal_input_layout(marks, ascii(), "p").error().code, std::string("I18N_TEMPORAL_INPUT_UNSUPPORTED"));
  FormattedTemporal weekday{"Mon 23", {{0, 3, "weekday"}, {4, 6, "day"}}};
  EXPECT_EQ(temporal_input_layout(weekday, ascii(), "p").error().message,
            "temporal profile \"p\" needs the unsupported field \"weekday\"");
  // The era is accepted but gives no field to edit, so a profile with nothing else is refused.
  FormattedTemporal none{"AD", {{0, 2, "era"}}};
  EXPECT_EQ(temporal_input_layout(none, ascii(), "p").error().message,
            "temporal profile \"p\" resolved no editable fields");
  // The month runs to byte 3 while the day starts at 2. The next case ends at 3 in a text of 2
  // bytes.
  FormattedTemporal overlap{"1123", {{0, 3, "month"}, {2, 4, "day"}}};
  EXPECT_EQ(temporal_input_layout(overlap, ascii(), "p").error().message,
            "temporal profile \"p\" returned overlapping or invalid parts");
  FormattedTemporal beyond{"11", {{0, 3, "month"}}};
  EXPECT_EQ(temporal_input_layout(beyond, ascii(), "p").error().code, std::string("I18N_TEMPORAL_INPUT_DATA"));
}

// 500 days from 1 December 1999 reach 13 April 2001, taking in 29 February 2000 and two ISO year
// ends.
TEST(Calendars, IsoRoundTripsThroughAcceptedCalendars) {
  const CalendarKind kinds[] = {CalendarKind::Persian, CalendarKind::Buddhist, CalendarKind::Coptic,
                                CalendarKind::Ethiopic, CalendarKind::EthiopicAmeteAlem, CalendarKind::Indian,
                                CalendarKind::HijriTabularCivil, CalendarKind::HijriTabularAstronomical,
                                CalendarKind::HijriUmmAlQura};
  for (CalendarKind k : kinds) {
    auto days = iso_days_to_calendar(k, 1999, 12, 1, 500);
    int64_t y;
    unsigned m, d;
    for (size_t i = 0; i < days.size(); ++i) {
      // The expected date comes from plain day counting, independent of the calendar conversion
      // under test.
      civil_from_days(days_from_civil(1999, 12, 1) + static_cast<int64_t>(i), y, m, d);
      // Only year, month and day go back in, without the era, so they alone must identify the day
      // in these calendars.
      auto iso = calendar_to_iso(k, days[i].year, days[i].month, days[i].day);
      // ASSERT ends the test here because the lines below dereference `iso`.
      ASSERT_TRUE(iso) << static_cast<int>(k) << " " << i;
      EXPECT_EQ(iso->year, y);
      EXPECT_EQ(iso->month, m);
      EXPECT_EQ(iso->day, d);
    }
  }
  EXPECT_FALSE(calendar_to_iso(CalendarKind::Persian, 1366, 12, 31));  // 1366 is not a leap year
  // The date exists in the Gregorian calendar, but its year is beyond the accepted range.
  EXPECT_FALSE(calendar_to_iso(CalendarKind::Gregorian, 10000, 1, 1));
}

TEST(Calendars, DayRunsMatchSingleDays) {
  // Across a leap February, a century year that is not leap, year ends and
  // era changes (Gregorian 1 BCE to 1 CE, ROC 1911 to 1912).
  const CalendarKind kinds[] = {CalendarKind::Gregorian, CalendarKind::Roc, CalendarKind::Buddhist,
                                CalendarKind::Persian, CalendarKind::Hebrew};
  for (CalendarKind k : kinds) {
    // 400 days from 20 February run past the end of the next February: the start in 1899 reaches
    // March 1900, which had no 29 February, and the one in 1999 passes 29 February 2000.
    for (int start_year : {1899, 1999, -5, 0, 1911}) {
      auto days = iso_days_to_calendar(k, start_year, 2, 20, 400);
      // The loop is bounded by the run's own size, so without this a short or empty run would pass
      // with days left uncompared.
      ASSERT_EQ(days.size(), 400u);
      int64_t y;
      unsigned m, d;
      for (size_t i = 0; i < days.size(); ++i) {
        civil_from_days(days_from_civil(start_year, 2, 20) + static_cast<int64_t>(i), y, m, d);
        CalendarDate one = iso_to_calendar(k, static_cast<int32_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d));
        const CalendarDate& run = days[i];
        // The fields are joined in one condition, so a failure names the calendar, start year and
        // day offset, not the field that differs.
        ASSERT_TRUE(run.era == one.era && run.year == one.year && run.extended_year == one.extended_year &&
                    run.related_iso == one.related_iso && run.month == one.month && run.month_name == one.month_name &&
                    run.leap_month == one.leap_month && run.day == one.day && run.weekday == one.weekday)
            << static_cast<int>(k) << " " << start_year << " +" << i;
      }
    }
  }
}
