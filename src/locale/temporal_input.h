// Reading back typed dates, times and date-times: the input layout derived
// from a formatted sample, the month-name and day-period tables, the text
// scanner and the field readers, the segment checks, the validations with
// the two-digit-year window, and the parse-result JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "locale/date_format.h"
#include "locale/number_format.h"
#include "locale/number_parse.h"

namespace nv::locale {

// Declares two routes from typed text to a parse result, one for a whole string and one for values
// entered in separate boxes. The string route cuts its input along a layout derived from a
// formatted sample; the box route checks each value against the same kind of layout. Both yield a
// TemporalFieldMap, so the validators after them need not know which route ran. Bad input travels
// as a ParseState with an error word, while trouble with locale data or the profile travels as an
// I18nFailure.
enum class TemporalFieldKind : uint8_t { Year, Month, Day, Hour, Minute, Second, DayPeriod };
// Sizes TemporalFieldMap, so it must match the number of enumerators above: DayPeriod is 6, hence
// 7. A kind added without raising this would index past the end of the array.
inline constexpr size_t kTemporalFieldKinds = 7;

// The months are a list because one name can stand for several, as a narrow "J" does for January,
// June and July in English.
struct MonthNameEntry {
  std::string name;
  std::vector<uint8_t> months;
};
struct DayPeriodEntry {
  std::string name;
  bool pm = false;
};

// Separators surround the fields as well as divide them: three fields take four texts, one before
// the first, two between and one after the last.
struct TemporalInputLayout {
  std::vector<TemporalFieldKind> field_kinds;
  std::vector<std::string> separators;  // field_kinds.size() + 1
  std::vector<MonthNameEntry> month_names;
  std::vector<DayPeriodEntry> day_periods;
  bool month_numeric = true;

  bool has(TemporalFieldKind k) const;
};

// Ambiguous is kept apart from Invalid, so text that matches more than one reading is not reported
// as text that matches none.
enum class ParseState : uint8_t { Valid, Incomplete, Invalid, Ambiguous };
const char* parse_state_word(ParseState s);

// The word is a bare pointer that is not owned here, so it must point to text that outlives the
// error, such as a string literal.
struct TemporalFieldError {
  ParseState state;
  const char* word;
};

using TemporalFieldMap = std::array<std::optional<std::string>, kTemporalFieldKinds>;

// The ten digits of the locale as UTF-8 texts.
using DigitTexts = std::array<std::string, 10>;
// Each digit is a string because a locale's digit can take several bytes in UTF-8: an Arabic-Indic
// digit takes two. Byte counts are therefore not digit counts.
DigitTexts digit_texts(const LocaleNumberSymbols& symbols);

// strip_direction_marks: locale/number_parse.h.
bool has_bidi_control(std::string_view text);

// temporal_input_layout: fails with I18N_TEMPORAL_INPUT_DATA or
// I18N_TEMPORAL_INPUT_UNSUPPORTED.
Result<TemporalInputLayout, I18nFailure> temporal_input_layout(const FormattedTemporal& sample,
                                                               const DigitTexts& digits,
                                                               std::string_view profile);

// The value is an owned copy, but rest is a view, so the buffer it points into must stay alive
// while reading continues from it.
struct FieldRead {
  std::string value;
  std::string_view rest;
};
Result<FieldRead, TemporalFieldError> read_digit_field(std::string_view text, const DigitTexts& digits,
                                                       size_t max_digits);
Result<FieldRead, TemporalFieldError> read_month_name(std::string_view text,
                                                      const std::vector<MonthNameEntry>& entries);
Result<FieldRead, TemporalFieldError> read_day_period(std::string_view text,
                                                      const std::vector<DayPeriodEntry>& entries);

Result<TemporalFieldMap, TemporalFieldError> scan_temporal_separators(const TemporalInputLayout& layout,
                                                                      std::string_view input,
                                                                      const DigitTexts& digits);

struct ParsedDate {
  int32_t year;
  uint8_t month, day;
};
// No field kind exists for fractions of a second. The nanosecond needs 32 bits, since 999999999
// does not fit in 16.
struct ParsedTime {
  uint8_t hour, minute, second;
  uint32_t nanosecond;
};
// A default result is Valid with year, month and day all zero, which is no real date. Set the
// state on each failure path, and test it before using the value.
struct DateParseResult {
  ParseState state = ParseState::Valid;
  ParsedDate value{};
  const char* error = nullptr;
};
// The zeroed value here reads as midnight, a real time, so a failed parse cannot be recognised
// from the value alone.
struct TimeParseResult {
  ParseState state = ParseState::Valid;
  ParsedTime value{};
  const char* error = nullptr;
};
// One state and one error serve both halves, so a reader of this result cannot tell from them
// whether the date or the time failed.
struct DateTimeParseResult {
  ParseState state = ParseState::Valid;
  ParsedDate date{};
  ParsedTime time{};
  const char* error = nullptr;
};

// An empty two_digit_year_start means no window is set, which differs from a window starting at
// year 0.
DateParseResult validate_temporal_fields(const TemporalFieldMap& map, std::optional<int32_t> two_digit_year_start,
                                         CalendarKind calendar);
TimeParseResult validate_time_fields(const TemporalFieldMap& map);
DateTimeParseResult combine_datetime(const DateParseResult& d, const TimeParseResult& t);

// Returns a plain string with no error channel, so a failed parse is written out as JSON too.
std::string write_date_parse_json(const DateParseResult& r);
std::string write_time_parse_json(const TimeParseResult& r);
std::string write_datetime_parse_json(const DateTimeParseResult& r);

// Unlike read_digit_field this hands back no remainder, so text left over after the digits can be
// reported just as an error.
Result<std::string, TemporalFieldError> read_segment_digits(std::string_view segment, const DigitTexts& digits,
                                                            size_t max_digits);
Result<TemporalFieldMap, TemporalFieldError> check_date_segments(const TemporalInputLayout& layout,
                                                                 const DigitTexts& digits, std::string_view year,
                                                                 std::string_view month, std::string_view day);
// An absent second or day period differs from an empty one: nullopt means the caller supplied no
// such segment, an empty view means it was supplied blank.
Result<TemporalFieldMap, TemporalFieldError> check_time_segments(const TemporalInputLayout& layout,
                                                                 const DigitTexts& digits, std::string_view hour,
                                                                 std::string_view minute,
                                                                 std::optional<std::string_view> second,
                                                                 std::optional<std::string_view> day_period);

// The profile record of the parse pipelines, as the registry gives it.
enum class TemporalInputMode : uint8_t { StrictText, Segments };
// Input is off by default, so a profile must set has_input explicitly to be marked as having it.
struct TemporalInputProfile {
  bool year_month_day = true;  // date profiles: the field set is year_month_day
  TemporalLength length = TemporalLength::Short;
  bool has_input = false;
  TemporalInputMode mode = TemporalInputMode::StrictText;
  std::optional<int32_t> two_digit_year_start;
};

// The six pipelines, from the mode check after the profile lookup.  Each
// returns the parse-result JSON or the failure before the scan.
Result<std::string, I18nFailure> parse_date_text(std::string_view locale, std::string_view profile,
                                                 const TemporalInputProfile& p, std::string_view input);
Result<std::string, I18nFailure> parse_time_text(std::string_view locale, std::string_view profile,
                                                 const TemporalInputProfile& p, std::string_view input);
Result<std::string, I18nFailure> parse_datetime_text(std::string_view locale, std::string_view profile,
                                                     const TemporalInputProfile& p, std::string_view input);
// Segments arrive in the fixed order year, month, day, whatever order the locale writes them in.
// All three are string views, so the compiler will not catch swapped arguments.
Result<std::string, I18nFailure> parse_date_segments(std::string_view locale, std::string_view profile,
                                                     const TemporalInputProfile& p, std::string_view year,
                                                     std::string_view month, std::string_view day);
Result<std::string, I18nFailure> parse_time_segments(std::string_view locale, std::string_view profile,
                                                     const TemporalInputProfile& p, std::string_view hour,
                                                     std::string_view minute, std::optional<std::string_view> second,
                                                     std::optional<std::string_view> day_period);
// A successful Result does not mean the input was valid: a rejected date or time also comes back
// as JSON, and the caller must read the state inside it.
Result<std::string, I18nFailure> parse_datetime_segments(std::string_view locale, std::string_view profile,
                                                         const TemporalInputProfile& p, std::string_view year,
                                                         std::string_view month, std::string_view day,
                                                         std::string_view hour, std::string_view minute,
                                                         std::optional<std::string_view> second,
                                                         std::optional<std::string_view> day_period);

}  // namespace nv::locale
