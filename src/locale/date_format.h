// Date, time and date-time formatters over the compiled calendar data:
// patterns chosen per field set and length, written with the calendar's
// names and the digits of the locale's numbering system, with the byte
// ranges of every field ("parts"), and the time-zone names.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "locale/calendar.h"
#include "locale/locale_id.h"
#include "locale/number_format.h"

namespace nv::locale {

enum class TemporalLength : uint8_t { Short, Medium, Long };
enum class ZoneNameStyle : uint8_t { None, Short, Long };

// The ten date field sets, in the order of the profile words.
enum class DateFields : uint8_t {
  Year, Month, Day, Weekday, YearMonth, MonthDay, DayWeekday, MonthDayWeekday, YearMonthDay,
  YearMonthDayWeekday,
};

// One field of a formatted value: a byte range of the text and its part
// value ("year", "month", "era", "hour", ...); the category is "datetime".
struct TemporalPart {
  size_t start = 0, end = 0;
  std::string_view field;
};

struct FormattedTemporal {
  std::string text;
  std::vector<TemporalPart> parts;
};

struct TemporalValue {
  int32_t year = 1970;
  uint8_t month = 1, day = 1;
  uint8_t hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;
};

// How a numeric date field is written: in the locale's digits, or in the
// numbering system that its pattern names for it (CLDR's numbering
// override of a date pattern: "hanidec" for every date field,
// "y=jpanyear" for the year alone, ...).
enum class FieldNumbering : uint8_t {
  Locale,        // the digits of the locale's numbering system
  Digits,        // another decimal system (the formatter's override digits)
  JapaneseYear,  // "jpanyear": the first year of an era is 元, others in ASCII digits
  RomanLower,    // "romanlow": i, ii, iii, ...
  Hebrew,        // "hebr": Hebrew letters with geresh and gershayim
  HanDays,       // "hanidays": the days of a lunar month, 初一 to 三十
};

struct PatternToken {
  char letter = 0;  // 0: literal
  uint8_t count = 0;
  FieldNumbering numbering = FieldNumbering::Locale;
  uint8_t digit_set = 0;  // with Digits: the index of the formatter's override digits
  std::string literal;
  // The name record of a textual field (months, weekdays, eras, ...),
  // looked up once when the formatter is built; a view of the static data.
  std::string_view names;
  // The same record split into its items once, so that writing needs no
  // search.
  std::vector<std::string_view> items;
  // Eras: the name of each era index (empty where there is none), from the
  // "index\x1ename" items of the width's records and of its fallbacks.
  std::vector<std::string_view> era_names;
};

class TemporalFormatter;
using FormatterRef = std::shared_ptr<const TemporalFormatter>;

class TemporalFormatter {
 public:
  // The formatters of a locale.  They are derived from the compiled data
  // alone, so each is made once per locale key and kept.
  static Result<FormatterRef, std::string> date(const LocaleId& id, DateFields fields, TemporalLength len);
  static Result<FormatterRef, std::string> time(const LocaleId& id, TemporalLength len);
  static Result<FormatterRef, std::string> datetime(const LocaleId& id, TemporalLength len, ZoneNameStyle zone);

  CalendarKind calendar() const { return calendar_; }
  const std::string& pattern() const { return pattern_; }
  const std::string& data_locale() const { return data_locale_; }
  const std::string* digits() const { return digits_; }

  // Writes the value (an ISO date, converted into the calendar, and a
  // time); `zone_name` stands for the zone fields of the pattern.
  FormattedTemporal format(const TemporalValue& v, std::string_view zone_name = {}) const;
  // The same with a date already in the formatter's calendar.
  FormattedTemporal format_calendar(const CalendarDate& date, const TemporalValue& v,
                                    std::string_view zone_name = {}) const;
  // The text alone, without the parts.
  std::string format_text(const TemporalValue& v, std::string_view zone_name = {}) const;

  // The name of a zone for the zone fields of this formatter's pattern, as
  // CLDR's specific non-location format gives it: the zone's own standard
  // or daylight name, else its metazone's at the instant, else the
  // localized GMT form of the offset.
  std::string zone_name(std::string_view zone_id, int zone, int32_t offset_seconds, int64_t epoch_seconds,
                        bool long_form) const;

 private:
  static Result<TemporalFormatter, std::string> base(const LocaleId& id);
  static Result<TemporalFormatter, std::string> make_date(const LocaleId& id, DateFields fields, TemporalLength len);
  static Result<TemporalFormatter, std::string> make_time(const LocaleId& id, TemporalLength len);
  static Result<TemporalFormatter, std::string> make_datetime(const LocaleId& id, TemporalLength len,
                                                              ZoneNameStyle zone);
  void set_pattern(std::string pattern);
  // Marks the date fields of the tokens that the numbering override names.
  void apply_numbering();
  void append_number(std::string& out, int64_t value, int min_digits) const;
  // The offset as the hour format ("+HH:mm;-HH:mm") writes it in the long
  // or short localized GMT format.
  std::string offset_text(std::string_view hour_format, int32_t offset_seconds, bool long_form) const;
  // A numeric date field of token `t`, in the numbering of the token.
  void append_field(std::string& out, const PatternToken& t, int64_t value, int min_digits) const {
    if (t.numbering == FieldNumbering::Locale) append_number(out, value, min_digits);
    else append_overridden(out, t, value, min_digits);
  }
  void append_overridden(std::string& out, const PatternToken& t, int64_t value, int min_digits) const;
  // Writes the value into `s`, and the parts into `parts` when given.
  void write(const CalendarDate& cd, const TemporalValue& v, std::string_view zone_name, std::string& s,
             std::vector<TemporalPart>* parts) const;

  CalendarKind calendar_ = CalendarKind::Gregorian;
  std::string code_;         // calendar data code
  std::string data_locale_;
  std::string digits_[10];
  bool ascii_digits_ = false;  // digits_ are "0".."9"
  // The texts around a negative number, as the locale's numbers have them.
  std::string minus_prefix_ = "-", minus_suffix_;
  std::optional<std::string_view> gmt_record_;  // the localized GMT format record
  std::string pattern_;
  std::vector<PatternToken> tokens_;
  // The numbering override of the date pattern ("" for none) and the
  // digits of the decimal systems that it names.
  std::string numbering_;
  std::vector<std::array<std::string, 10>> override_digits_;
};

// The formatters by the caller's locale text, so that a text met before
// skips the locale parse: the key is the formatter's kind, length and
// variant and the text (empty for a text too long to keep); only texts
// that parsed and gave a formatter are kept.
inline constexpr size_t kFormatterTextKeyBytes = 64;
std::string_view formatter_text_key(char (&buf)[kFormatterTextKeyBytes], char kind, TemporalLength len, int extra,
                                    std::string_view locale);
FormatterRef known_temporal_formatter(std::string_view key);
void remember_temporal_formatter(std::string_view key, const FormatterRef& f);

// Parses a pattern into literal runs and field runs (quotes resolved).
std::vector<PatternToken> tokenize_pattern(std::string_view pattern);

// The preferred hour symbol of a locale: 'h', 'H', 'K' or 'k' ("-u-hc-"
// first, then the region's time data).
char preferred_hour_symbol(const LocaleId& id);

// The formatting cores of format_date, format_time and format_datetime,
// from the step after the profile lookup.
Result<std::string, I18nFailure> format_date_core(std::string_view locale, std::string_view profile,
                                                  DateFields fields, TemporalLength len, int32_t year,
                                                  uint8_t month, uint8_t day);
Result<std::string, I18nFailure> format_time_core(std::string_view locale, std::string_view profile,
                                                  TemporalLength len, uint8_t hour, uint8_t minute,
                                                  uint8_t second, uint32_t nanosecond);
Result<std::string, I18nFailure> format_datetime_core(std::string_view locale, std::string_view profile,
                                                      TemporalLength len, ZoneNameStyle zone, int32_t year,
                                                      uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                                      uint8_t second, uint32_t nanosecond,
                                                      std::string_view time_zone, int32_t offset_seconds,
                                                      int64_t epoch_seconds);

// Days in an ISO month (proleptic Gregorian leap rule).
int iso_month_days(int64_t year, unsigned month);

}  // namespace nv::locale
