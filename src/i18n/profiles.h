// The format-profile registry: nine ordered maps of profile name to
// profile record, their readers and writers, the compile check (profile
// names, two-digit-year windows) and the formats revision.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "i18n/diagnostic.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nv::i18n {

// Enumerations, stored as the index of their word.
enum class NumberNotation : uint8_t { Decimal, DecimalOrScientific };
// The enumerator's number selects its word in kPercentAffixWords, so Omit, which is 1, is spelled
// "omit". Both lists must keep the same order.
enum class PercentAffixMode : uint8_t { Required, Omit };
enum class DateFieldSet : uint8_t {
  Year, Month, Day, Weekday, YearMonth, MonthDay, DayWeekday, MonthDayWeekday, YearMonthDay,
  YearMonthDayWeekday,
};
enum class DateLength : uint8_t { Short, Medium, Long };
enum class TimeLength : uint8_t { Short, Medium, Long };
enum class TimeZoneNameStyle : uint8_t { None, Short, Long };
enum class TemporalInputMode : uint8_t { StrictText, Segments };
enum class ListKind : uint8_t { And, Or };
enum class ListLength : uint8_t { Wide, Short, Narrow };
enum class UnitWidth : uint8_t { Long, Short, Narrow };

// Each word stands at the number of its enumerator: DecimalOrScientific is 1 and its word is entry
// 1. Reordering one side alone still compiles but changes what a document means.
inline constexpr std::array<std::string_view, 2> kNumberNotationWords = {"decimal", "decimal_or_scientific"};
inline constexpr std::array<std::string_view, 2> kPercentAffixWords = {"required", "omit"};
// The longest table to keep in step with its enumeration: YearMonthDay, the default of
// DateProfile, is 8, and entry 8 is "year_month_day". A new field set needs its word at the same
// position and a larger array size.
inline constexpr std::array<std::string_view, 10> kDateFieldSetWords = {
    "year", "month", "day", "weekday", "year_month", "month_day", "day_weekday",
    "month_day_weekday", "year_month_day", "year_month_day_weekday"};
inline constexpr std::array<std::string_view, 3> kDateLengthWords = {"short", "medium", "long"};
inline constexpr std::array<std::string_view, 3> kTimeLengthWords = {"short", "medium", "long"};
// The absence of a zone name has a word of its own, "none" at 0, so it is a stated value and needs
// no optional in DateTimeProfile.
inline constexpr std::array<std::string_view, 3> kTimeZoneNameWords = {"none", "short", "long"};
inline constexpr std::array<std::string_view, 2> kTemporalInputModeWords = {"strict_text", "segments"};
// No enumeration goes with this table. Its one word can only have index 0, so RelativeTimeProfile
// has nothing to store.
inline constexpr std::array<std::string_view, 1> kRelativeTimeUnitWords = {"day"};
inline constexpr std::array<std::string_view, 2> kListKindWords = {"and", "or"};
inline constexpr std::array<std::string_view, 3> kListLengthWords = {"wide", "short", "narrow"};
// The order here is not that of kDateLengthWords: "short" is 1 for a unit width but 0 for a date
// length. An index is therefore meaningful only with its own table.
inline constexpr std::array<std::string_view, 3> kUnitWidthWords = {"long", "short", "narrow"};

struct NumberInputProfile {
  NumberNotation notation = NumberNotation::Decimal;
  bool operator==(const NumberInputProfile&) const = default;
};
struct NumberProfile {
  NumberInputProfile input;
  bool operator==(const NumberProfile&) const = default;
};
struct PercentInputProfile {
  PercentAffixMode affix = PercentAffixMode::Required;
  bool operator==(const PercentInputProfile&) const = default;
};
struct PercentProfile {
  PercentInputProfile input;
  bool operator==(const PercentProfile&) const = default;
};
// With no members, any two values compare equal, so the currency map works as a set of names: two
// such maps differ only when their names do.
struct EmptyProfile {
  bool operator==(const EmptyProfile&) const = default;
};
struct DateInputProfile {
  TemporalInputMode mode = TemporalInputMode::StrictText;
  // Unset means that no window was given, which differs from every number, 0 included. A set value
  // has to lie in 1 through 9900 to pass compile_format_profiles; a hundred years counted from
  // 9900 end at 9999, the last year of four digits.
  std::optional<int32_t> two_digit_year_start;
  bool operator==(const DateInputProfile&) const = default;
};
struct DateProfile {
  DateFieldSet fields = DateFieldSet::YearMonthDay;
  DateLength length = DateLength::Short;
  // An unset input is not the same as an input holding its defaults: the two compare unequal, so
  // code that fills in a default record changes the profile's identity.
  std::optional<DateInputProfile> input;
  bool operator==(const DateProfile&) const = default;
};
// Unlike the date and date-time inputs, this one has no two-digit-year window, since a time of day
// carries no year.
struct TimeInputProfile {
  TemporalInputMode mode = TemporalInputMode::StrictText;
  bool operator==(const TimeInputProfile&) const = default;
};
struct TimeProfile {
  TimeLength length = TimeLength::Short;
  std::optional<TimeInputProfile> input;
  bool operator==(const TimeProfile&) const = default;
};
struct DateTimeInputProfile {
  TemporalInputMode mode = TemporalInputMode::StrictText;
  // Held separately from the window in DateInputProfile, under the same 1 through 9900 rule; a
  // change to the rule concerns both kinds.
  std::optional<int32_t> two_digit_year_start;
  bool operator==(const DateTimeInputProfile&) const = default;
};
struct DateTimeProfile {
  DateLength length = DateLength::Short;
  TimeZoneNameStyle time_zone_name = TimeZoneNameStyle::None;
  std::optional<DateTimeInputProfile> input;
  bool operator==(const DateTimeProfile&) const = default;
};
// The unit is always "day": the record carries nothing.
struct RelativeTimeProfile {
  bool operator==(const RelativeTimeProfile&) const = default;
};
struct ListProfile {
  ListKind kind = ListKind::And;
  ListLength length = ListLength::Wide;
  bool operator==(const ListProfile&) const = default;
};
struct UnitProfile {
  UnitWidth width = UnitWidth::Long;
  bool operator==(const UnitProfile&) const = default;
};

// Maps iterate in ascending byte order of the names.
struct FormatRegistrySpec {
  // The key type is std::string with the default comparison, so a lookup by string_view has to
  // build a string first. This holds for the other eight maps too.
  std::map<std::string, NumberProfile> number;
  std::map<std::string, PercentProfile> percent;
  std::map<std::string, EmptyProfile> currency;
  std::map<std::string, DateProfile> date;
  std::map<std::string, TimeProfile> time;
  std::map<std::string, DateTimeProfile> datetime;
  std::map<std::string, RelativeTimeProfile> relative_time;
  std::map<std::string, ListProfile> list;
  std::map<std::string, UnitProfile> unit;
  // Compares names and records of all nine maps. The order in which profiles were inserted has no
  // effect, because a map's order depends on its keys alone.
  bool operator==(const FormatRegistrySpec&) const = default;
};

// The revision belongs to the registry stored beside it. Nothing here ties the two together after
// construction, so a changed registry has to be compiled again to get a matching revision.
struct CompiledRegistry {
  FormatRegistrySpec registry;
  std::string formats_revision;
};

// Reading ---------------------------------------------------------------------
bool read_format_profiles(json::Reader& r, FormatRegistrySpec& out);
// Despite the singular name, the output is the whole map of one kind, as it is for the eight
// readers that follow.
bool read_number_profile(json::Reader& r, std::map<std::string, NumberProfile>& out);
bool read_percent_profile(json::Reader& r, std::map<std::string, PercentProfile>& out);
bool read_currency_profile(json::Reader& r, std::map<std::string, EmptyProfile>& out);
bool read_date_profile(json::Reader& r, std::map<std::string, DateProfile>& out);
bool read_time_profile(json::Reader& r, std::map<std::string, TimeProfile>& out);
bool read_datetime_profile(json::Reader& r, std::map<std::string, DateTimeProfile>& out);
bool read_relative_time_profile(json::Reader& r, std::map<std::string, RelativeTimeProfile>& out);
bool read_list_profile(json::Reader& r, std::map<std::string, ListProfile>& out);
bool read_unit_profile(json::Reader& r, std::map<std::string, UnitProfile>& out);

// Writing ---------------------------------------------------------------------
// The member "notation" / "affix" of an object being written (comma first
// unless it is the object's first member).
void write_notation_entry(json::ObjectState& obj, NumberNotation notation);
void write_affix_mode_entry(json::ObjectState& obj, PercentAffixMode affix);
void write_format_profiles(const FormatRegistrySpec& registry, std::string& out);
// The canonical text: the registry written into a new buffer.
std::string format_profiles_json_text(const FormatRegistrySpec& registry);

// Checking ----------------------------------------------------------------------
// The profile-name rule: at least one byte, every byte an ASCII letter,
// digit, "-" or "_".
bool is_valid_profile_name(std::string_view name);
// An empty optional means that there is no diagnostic to report. Only the names are looked at
// here, which the map's keys supply.
std::optional<I18nDiagnostic> validate_list_profile_names(const std::map<std::string, ListProfile>& list);
std::optional<I18nDiagnostic> validate_unit_profile_names(const std::map<std::string, UnitProfile>& unit);
// Names of all nine kinds, then the two-digit-year windows of date and
// date-time inputs (1 through 9900), then the canonical text's digest.
Result<CompiledRegistry, I18nDiagnostic> compile_format_profiles(FormatRegistrySpec registry);

}  // namespace nv::i18n
