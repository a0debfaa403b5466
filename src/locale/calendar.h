// Calendars of the date formatters and parsers: which calendar a locale
// asks for ("-u-ca-" with its aliases, else the region's preference), the
// conversion of ISO dates into it and back (ICU's calendar classes; the
// ISO calendar is proleptic, without a Julian cutover; the Gregorian-based
// calendars, the Japanese one with the compiled era table among them, by
// arithmetic), and the compiled calendar and zone-name data
// (cldr_dates.inc, tools/gen_cldr_dates.py).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locale/locale_id.h"

namespace nv::locale {

enum class CalendarKind : uint8_t {
  Gregorian, Iso8601, Buddhist, Chinese, Coptic, Dangi, Ethiopic, EthiopicAmeteAlem, Hebrew, Indian,
  HijriSimulatedMecca, HijriTabularCivil, HijriTabularAstronomical, HijriUmmAlQura, Japanese, Persian, Roc,
};

// The calendar of a parsed locale.
CalendarKind resolve_calendar(const LocaleId& id);
// The data code of a calendar in cldr_dates.inc ("g", "bu", ...).
std::string_view calendar_data_code(CalendarKind c);
// The name in the input refusal message, or nullptr for a calendar whose
// dates are told apart by year, month number and day alone.
const char* calendar_input_refusal(CalendarKind c);

// The region of a locale: its own, else the likely one, else "001".
std::string locale_region(const LocaleId& id);

struct CalendarDate {
  int32_t era = 0;            // index into the calendar's era names
  int32_t year = 0;           // year of the era (what "y" writes)
  int32_t extended_year = 0;  // one running number ("u"; parsing reads "y" of these)
  int32_t related_iso = 0;    // the ISO year the calendar year starts in ("r")
  uint8_t month = 1;          // position of the month in its year, from 1
  uint8_t month_name = 0;     // index into the month names, from 0
  bool leap_month = false;
  uint8_t day = 1;
  uint8_t weekday = 0;        // 0 = Sunday
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

CalendarDate iso_to_calendar(CalendarKind c, int32_t year, uint8_t month, uint8_t day);

// The calendar dates of `count` consecutive days from the ISO date given
// (one calendar object for the whole run).
std::vector<CalendarDate> iso_days_to_calendar(CalendarKind c, int32_t year, uint8_t month, uint8_t day,
                                               int count);

struct IsoDate {
  int32_t year;
  uint8_t month, day;
};
// A date of calendar `c` from a year of the calendar's own numbering (no
// era), a month number (never a leap month) and a day; nothing when the
// calendar has no such date or the year lies outside -9999..9999.
std::optional<IsoDate> calendar_to_iso(CalendarKind c, int64_t year, int64_t month, int64_t day);

// The compiled date data: a record of a data locale, looked up along its
// parents ("=" values resolved to the Gregorian record of the same key).
std::optional<std::string_view> date_record(std::string_view data_locale, std::string_view key);
std::optional<std::string_view> date_global(std::string_view key);
// The data locale of the date tables for a parsed locale.
std::string date_data_locale(const LocaleId& id);
std::string_view date_data_version();

}  // namespace nv::locale
