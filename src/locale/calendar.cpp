/*
 * Converts dates between the ISO calendar and the calendars a locale may ask for, and looks up
 * date records in a compiled text table. A locale is first resolved to a CalendarKind, by its own
 * keyword or its region's preference. Both ISO-to-calendar functions go through convert_with,
 * which uses arithmetic for the Gregorian-based kinds and reads a per-thread ICU calendar for the
 * rest; calendar_to_iso goes the other way, with a second, strict ICU calendar. Days since
 * 1970-01-01 link the steps. The table is parsed on first use and only read afterwards.
 */
#include "locale/calendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "locale/data.h"

namespace nv::locale {
namespace {

const char kDateBlob[] =
#include "locale/cldr_dates.inc"
    ;

const RecordTable& date_store() {
  // The views in the table point into kDateBlob, which has static storage and so outlives them.
  // The size is reduced by one to leave out the literal's terminating NUL.
  static const RecordTable s = read_record_table(std::string_view(kDateBlob, sizeof(kDateBlob) - 1));
  return s;
}

// Returns a "=" value as it is stored; date_record resolves it.
std::optional<std::string_view> chain_lookup(std::string_view locale, std::string_view key) {
  return date_store().locale_record(locale, key);
}

struct CalendarName {
  std::string_view keyword;
  CalendarKind kind;
};
// Keywords are matched exactly, case included. Several may lead to one kind, so icu_calendar_name
// is not a plain inverse of this table.
constexpr CalendarName kCalendarNames[] = {
    {"gregory", CalendarKind::Gregorian},
    {"gregorian", CalendarKind::Gregorian},
    {"iso8601", CalendarKind::Iso8601},
    {"buddhist", CalendarKind::Buddhist},
    {"chinese", CalendarKind::Chinese},
    {"coptic", CalendarKind::Coptic},
    {"dangi", CalendarKind::Dangi},
    {"ethiopic", CalendarKind::Ethiopic},
    {"ethioaa", CalendarKind::EthiopicAmeteAlem},
    {"ethiopic-amete-alem", CalendarKind::EthiopicAmeteAlem},
    {"hebrew", CalendarKind::Hebrew},
    {"indian", CalendarKind::Indian},
    {"islamic", CalendarKind::HijriSimulatedMecca},
    {"islamic-rgsa", CalendarKind::HijriSimulatedMecca},
    {"islamic-civil", CalendarKind::HijriTabularCivil},
    {"islamicc", CalendarKind::HijriTabularCivil},
    {"islamic-tbla", CalendarKind::HijriTabularAstronomical},
    {"islamic-umalqura", CalendarKind::HijriUmmAlQura},
    {"japanese", CalendarKind::Japanese},
    {"japanext", CalendarKind::Japanese},
    {"persian", CalendarKind::Persian},
    {"roc", CalendarKind::Roc},
};

std::optional<CalendarKind> calendar_by_name(std::string_view name) {
  for (const auto& c : kCalendarNames)
    if (c.keyword == name) return c.kind;
  return std::nullopt;
}

const char* icu_calendar_name(CalendarKind c) {
  switch (c) {
    case CalendarKind::Gregorian: return "gregorian";
    case CalendarKind::Iso8601: return "iso8601";
    case CalendarKind::Buddhist: return "buddhist";
    case CalendarKind::Chinese: return "chinese";
    case CalendarKind::Coptic: return "coptic";
    case CalendarKind::Dangi: return "dangi";
    case CalendarKind::Ethiopic: return "ethiopic";
    case CalendarKind::EthiopicAmeteAlem: return "ethiopic-amete-alem";
    case CalendarKind::Hebrew: return "hebrew";
    case CalendarKind::Indian: return "indian";
    case CalendarKind::HijriSimulatedMecca: return "islamic";
    case CalendarKind::HijriTabularCivil: return "islamic-civil";
    case CalendarKind::HijriTabularAstronomical: return "islamic-tbla";
    case CalendarKind::HijriUmmAlQura: return "islamic-umalqura";
    case CalendarKind::Japanese: return "japanese";
    case CalendarKind::Persian: return "persian";
    case CalendarKind::Roc: return "roc";
  }
  return "gregorian";
}

// An ICU calendar of kind `c` on UTC, proleptic Gregorian where it is one.
std::unique_ptr<icu::Calendar> make_icu_calendar(CalendarKind c) {
  UErrorCode status = U_ZERO_ERROR;
  std::string loc = std::string("en@calendar=") + icu_calendar_name(c);
  // createInstance takes ownership of the zone it is given, while getGMT returns a shared one that
  // belongs to ICU, hence the clone.
  std::unique_ptr<icu::Calendar> cal(
      icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), icu::Locale(loc.c_str()), status));
  if (U_FAILURE(status) || !cal) return nullptr;
  // Moves the Julian cutover before every representable date. The cast also matches the ICU
  // calendars derived from GregorianCalendar.
  if (auto* g = dynamic_cast<icu::GregorianCalendar*>(cal.get())) {
    UErrorCode st = U_ZERO_ERROR;
    g->setGregorianChange(-DBL_MAX, st);
  }
  return cal;
}

constexpr double kMillisPerDay = 86400000.0;
// Sizes the per-thread slots, so Roc must stay the last enumerator: a kind added after it would
// index past the array.
constexpr size_t kCalendarKinds = static_cast<size_t>(CalendarKind::Roc) + 1;

// The ICU calendars of a thread, made once per kind: one that is only ever
// set to an instant and read (`Reading`), one for the strict field-to-date
// checks (`Checking`).  An ICU calendar is not shared between threads.
enum class CalendarUse : size_t { Reading, Checking };
// The thread's slot owns the calendar, so callers must neither delete it nor hand it to another
// thread. When creation fails the slot stays null, and the next call tries again.
icu::Calendar* thread_calendar(CalendarKind c, CalendarUse use) {
  thread_local std::unique_ptr<icu::Calendar> calendars[2][kCalendarKinds];
  auto& slot = calendars[static_cast<size_t>(use)][static_cast<size_t>(c)];
  if (!slot) slot = make_icu_calendar(c);
  return slot.get();
}

// Seven years in each cycle of 19 are leap. For 5784, 7 * 5784 + 1 = 40489 leaves remainder 0, a
// leap year; 5785 leaves 7, a common one. Adding 19 before the second remainder keeps negative
// years in 0..18.
bool hebrew_leap(int64_t year) { return ((7 * year + 1) % 19 + 19) % 19 < 7; }

// Days in a month (1..12) of the proleptic Gregorian calendar.
int gregorian_month_days(int64_t y, int64_t m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool gregorian_valid(int64_t y, int64_t m, int64_t d) {
  // The month must be checked first, because gregorian_month_days indexes its array with it.
  if (m < 1 || m > 12 || d < 1) return false;
  return d <= gregorian_month_days(y, m);
}

}  // namespace

std::string_view date_data_version() { return date_store().version; }

std::optional<std::string_view> date_global(std::string_view key) {
  const auto& g = date_store().globals;
  auto it = g.find(key);
  if (it == g.end()) return std::nullopt;
  return it->second;
}

// A "=" value sends the lookup to the same key with the part before the slash replaced by "g":
// "bu/x" becomes "g/x". The second lookup starts again at data_locale rather than where the "="
// was found, so a nearer locale's own Gregorian record wins. Its result is returned without
// resolving further.
std::optional<std::string_view> date_record(std::string_view data_locale, std::string_view key) {
  auto v = chain_lookup(data_locale, key);
  if (v && *v == "=") {
    size_t slash = key.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string g(1, 'g');
    g += key.substr(slash);
    return chain_lookup(data_locale, g);
  }
  return v;
}

// Two tables work together here: the parent links come from the main locale data, while the test
// for a match is made against the date table. The bound of 32 steps ends the walk even if the
// parents form a loop.
std::string date_data_locale(const LocaleId& id) {
  std::string loc = data_locale_for(id);
  const auto& l = date_store().locales;
  for (int guard = 0; guard < 32 && !loc.empty(); ++guard) {
    if (l.count(loc)) return loc;
    std::string_view p = data_parent(loc);
    if (p.empty()) break;
    loc = std::string(p);
  }
  return "und";
}

std::string locale_region(const LocaleId& id) {
  if (!id.region.empty()) return id.region;
  std::string key = id.language;
  if (!id.script.empty()) key += "-" + id.script;
  auto likely = likely_subtags(key);
  // The language alone is tried when the language and script together have no entry.
  if (!likely) likely = likely_subtags(id.language);
  if (likely) {
    // "en-Latn-US": the region is the last subtag of two letters or three digits.
    std::string_view t = *likely;
    size_t dash = t.rfind('-');
    if (dash != std::string_view::npos) {
      std::string_view r = t.substr(dash + 1);
      // The length test rejects a trailing script subtag: "en-Latn" has no region and ends in the
      // "001" default.
      if (r.size() == 2 || r.size() == 3) return std::string(r);
    }
  }
  return "001";
}

// An unknown "ca" keyword is ignored, not an error, and the region decides. The "cp/001" record is
// used only when the region has no record; a record with an unknown name goes straight to
// Gregorian.
CalendarKind resolve_calendar(const LocaleId& id) {
  if (auto ca = id.unicode_keyword("ca")) {
    if (auto k = calendar_by_name(*ca)) return *k;
  }
  std::string region = locale_region(id);
  auto pref = date_global("cp/" + region);
  if (!pref) pref = date_global("cp/001");
  if (pref) {
    if (auto k = calendar_by_name(*pref)) return *k;
  }
  return CalendarKind::Gregorian;
}

// Gregorian and ISO 8601 share the data code "g", the one date_record falls back to for "="
// values.
std::string_view calendar_data_code(CalendarKind c) {
  switch (c) {
    case CalendarKind::Gregorian:
    case CalendarKind::Iso8601: return "g";
    case CalendarKind::Buddhist: return "bu";
    case CalendarKind::Chinese: return "zh";
    case CalendarKind::Coptic: return "co";
    case CalendarKind::Dangi: return "da";
    case CalendarKind::Ethiopic: return "et";
    case CalendarKind::EthiopicAmeteAlem: return "ea";
    case CalendarKind::Hebrew: return "he";
    case CalendarKind::Indian: return "in";
    case CalendarKind::HijriSimulatedMecca: return "is";
    case CalendarKind::HijriTabularCivil: return "ic";
    case CalendarKind::HijriTabularAstronomical: return "it";
    case CalendarKind::HijriUmmAlQura: return "iu";
    case CalendarKind::Japanese: return "ja";
    case CalendarKind::Persian: return "pe";
    case CalendarKind::Roc: return "ro";
  }
  return "g";
}

// calendar_to_iso does not consult this function, so a caller that wants the refusal must ask for
// it before converting.
const char* calendar_input_refusal(CalendarKind c) {
  switch (c) {
    case CalendarKind::Chinese: return "Chinese";
    case CalendarKind::Dangi: return "Dangi";
    case CalendarKind::Hebrew: return "Hebrew";
    case CalendarKind::HijriSimulatedMecca: return "HijriSimulatedMecca";
    case CalendarKind::Japanese: return "Japanese";
    case CalendarKind::Roc: return "Roc";
    default: return nullptr;
  }
}

// Counts years from March, so that the leap day comes last and does not shift the other months.
// 400 such years always have 146097 days, and 719468 is the day count from 0000-03-01 to
// 1970-01-01. For 2000-03-01, era is 5 and doe is 0, giving 5 * 146097 - 719468 = 11017.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1 and yoe 399, keeping yoe in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month becomes 0 for March up to 11 for February; the unsigned wrap of -3 still yields m -
  // 3. The 153 / 5 formula gives the days before that month: April, month 1, gives 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil: 11017 becomes 730485 after the shift, so era is 5, doe is 0 and
// the result is 2000-03-01.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399; without the last term it would spill into year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began before them, so they get one
  // year more.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

namespace {

// `days`: the date's days since 1970-01-01.
CalendarDate convert_with(icu::Calendar* cal, CalendarKind c, int32_t year, uint8_t month, uint8_t day, int64_t days);

}  // namespace

namespace {

// The start of each Japanese era in days since 1970-01-01, by era index,
// from the compiled CLDR data: the eras are data, and the machine's ICU
// may carry older start dates than the compiled data.
const std::vector<int64_t>& japanese_era_starts() {
  static const std::vector<int64_t> starts = [] {
    std::vector<int64_t> out;
    if (auto rec = date_global("je")) {
      for (std::string_view item : split_items(*rec)) {
        int64_t f[3] = {0, 0, 0};
        size_t k = 0;
        bool neg = !item.empty() && item[0] == '-';
        if (neg) item.remove_prefix(1);
        for (char c : item) {
          if (c == '-') ++k;
          else if (k < 3 && c >= '0' && c <= '9') f[k] = f[k] * 10 + (c - '0');
        }
        // A malformed item ends the list instead of being skipped, since skipping it would shift
        // the index of every later era.
        if (k != 2 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31) break;
        out.push_back(days_from_civil(neg ? -f[0] : f[0], static_cast<unsigned>(f[1]), static_cast<unsigned>(f[2])));
      }
    }
    return out;
  }();
  return starts;
}

// A date of the Japanese calendar: the Gregorian date, with the year
// counted from the start of its era (dates before the first era count
// from that one, at zero and below).
void japanese_date(CalendarDate& out, int32_t year, int64_t days) {
  const std::vector<int64_t>& starts = japanese_era_starts();
  // The starts must be in ascending order for this search. It finds the first era starting after
  // the date, and the one before it is the date's era, so the start day itself already belongs to
  // the new era.
  size_t era = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), days) - starts.begin());
  era = era > 0 ? era - 1 : 0;
  int64_t start_year = 0;
  unsigned m, d;
  if (era < starts.size()) civil_from_days(starts[era], start_year, m, d);
  out.era = static_cast<int32_t>(era);
  // The year an era starts in is its year 1: with a start in 2019, 2020 is year 2.
  out.year = static_cast<int32_t>(year - start_year + 1);
  out.extended_year = year;
}

// The reading calendar of `c`, or null for the calendars done by arithmetic.
icu::Calendar* reading_calendar(CalendarKind c) {
  // The kinds listed here must be the ones convert_with handles before it looks at its calendar.
  switch (c) {
    case CalendarKind::Gregorian:
    case CalendarKind::Iso8601:
    case CalendarKind::Buddhist:
    case CalendarKind::Roc:
    case CalendarKind::Japanese:
      return nullptr;
    default:
      return thread_calendar(c, CalendarUse::Reading);
  }
}

}  // namespace

CalendarDate iso_to_calendar(CalendarKind c, int32_t year, uint8_t month, uint8_t day) {
  return convert_with(reading_calendar(c), c, year, month, day, days_from_civil(year, month, day));
}

std::vector<CalendarDate> iso_days_to_calendar(CalendarKind c, int32_t year, uint8_t month, uint8_t day,
                                               int count) {
  icu::Calendar* cal = reading_calendar(c);
  std::vector<CalendarDate> out;
  // A negative count must not reach the cast, where it would become a huge size; the loop then
  // does not run and the result is empty.
  out.reserve(static_cast<size_t>(count > 0 ? count : 0));
  int64_t first = days_from_civil(year, month, day);
  int64_t y;
  unsigned m, d;
  civil_from_days(first, y, m, d);
  auto convert = [&](int64_t days) {
    return convert_with(cal, c, static_cast<int32_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d), days);
  };
  // Without an ICU calendar every field but the month, the day and the
  // weekday follows from the ISO year, so within a year only those move;
  // a Japanese era may begin on any day.
  bool daily = cal || c == CalendarKind::Japanese;
  CalendarDate cur;
  for (int k = 0; k < count; ++k) {
    // The first day needs a full conversion for every kind, as the later steps only adjust it.
    if (daily || k == 0) cur = convert(first + k);
    out.push_back(cur);
    // The next ISO day.
    if (++d > static_cast<unsigned>(gregorian_month_days(y, m))) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
        // A new year changes the era and year fields, so January 1 is converted afresh. The
        // continue skips the step below, which would move the weekday a second time.
        if (!daily) cur = convert(first + k + 1);
        continue;
      }
    }
    if (!daily) {
      cur.month = static_cast<uint8_t>(m);
      cur.month_name = static_cast<uint8_t>(m - 1);
      cur.day = static_cast<uint8_t>(d);
      cur.weekday = static_cast<uint8_t>((cur.weekday + 1) % 7);
    }
  }
  return out;
}

namespace {

// Starts from the ISO month, day and weekday, which the Gregorian-based kinds keep. If an
// ICU-backed kind has no calendar, those are returned with the era and years at zero.
CalendarDate convert_with(icu::Calendar* cal, CalendarKind c, int32_t year, uint8_t month, uint8_t day, int64_t days) {
  CalendarDate out;
  // The remainder may be as low as -6, so 7 is added before the final one: day -1 gives 10 % 7 =
  // 3, a Wednesday.
  out.weekday = static_cast<uint8_t>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  out.related_iso = year;
  out.month = month;
  out.month_name = static_cast<uint8_t>(month - 1);
  out.day = day;
  switch (c) {
    case CalendarKind::Gregorian:
    case CalendarKind::Iso8601:
      out.era = year > 0 ? 1 : 0;
      // There is no year 0 within an era: ISO year 0 is year 1 of era 0, and -1 is year 2.
      out.year = year > 0 ? year : 1 - year;
      out.extended_year = year;
      return out;
    case CalendarKind::Buddhist:
      out.era = 0;
      out.year = out.extended_year = year + 543;
      return out;
    case CalendarKind::Roc:
      out.era = year > 1911 ? 1 : 0;
      // 1912 is year 1 of era 1 and 1911 is year 1 of era 0, while the extended year runs through
      // zero at 1911.
      out.year = year > 1911 ? year - 1911 : 1912 - year;
      out.extended_year = year - 1911;
      return out;
    case CalendarKind::Japanese:
      japanese_date(out, year, days);
      return out;
    default:
      break;
  }
  if (!cal) return out;
  UErrorCode st = U_ZERO_ERROR;
  cal->setTime(static_cast<double>(days) * kMillisPerDay, st);
  auto get = [&](UCalendarDateFields f) {
    UErrorCode s2 = U_ZERO_ERROR;
    int32_t v = cal->get(f, s2);
    return U_FAILURE(s2) ? 0 : v;
  };
  out.era = get(UCAL_ERA);
  out.year = get(UCAL_YEAR);
  out.extended_year = get(UCAL_EXTENDED_YEAR);
  int32_t m = get(UCAL_MONTH);
  out.leap_month = get(UCAL_IS_LEAP_MONTH) != 0;
  // Numeric months are written as the month field plus one, as ICU does;
  // for every calendar accepted for input that is the position in the year.
  out.month = static_cast<uint8_t>(m + 1);
  out.month_name = static_cast<uint8_t>(m);
  // Month field 6 is Adar, which a leap year calls Adar II, so the name gets its own index while
  // the month number stays 7. The extended year must have been read by now.
  if (c == CalendarKind::Hebrew && m == 6 && hebrew_leap(out.extended_year)) out.month_name = 13;
  out.day = static_cast<uint8_t>(get(UCAL_DATE));
  // Extended year 4661 gives ISO year 2024.
  if (c == CalendarKind::Chinese) out.related_iso = out.extended_year - 2637;
  if (c == CalendarKind::Dangi) out.related_iso = out.extended_year - 2333;
  return out;
}

}  // namespace

std::optional<IsoDate> calendar_to_iso(CalendarKind c, int64_t year, int64_t month, int64_t day) {
  // Checked first, so that the additions and 32-bit casts below cannot overflow.
  if (year < -9999 || year > 9999) return std::nullopt;
  int64_t iso_year = year;
  switch (c) {
    case CalendarKind::Gregorian:
    case CalendarKind::Iso8601:
    case CalendarKind::Buddhist:
    case CalendarKind::Roc:
      if (c == CalendarKind::Buddhist) iso_year = year - 543;
      if (c == CalendarKind::Roc) iso_year = year + 1911;
      // The leap day is judged by the ISO year: Buddhist 2567-02-29 is valid because 2567 - 543 =
      // 2024 is a leap year.
      if (!gregorian_valid(iso_year, month, day)) return std::nullopt;
      return IsoDate{static_cast<int32_t>(iso_year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
    default:
      break;
  }
  // A coarse limit that covers calendars with 13 months; the strict calendar below applies the
  // real month lengths.
  if (month < 1 || month > 13 || day < 1 || day > 31) return std::nullopt;
  icu::Calendar* cal = thread_calendar(c, CalendarUse::Checking);
  if (!cal) return std::nullopt;
  // The era of today's dates: the year is read in the era the formatter
  // writes for modern dates.
  UErrorCode st = U_ZERO_ERROR;
  cal->setTime(static_cast<double>(days_from_civil(2000, 1, 1)) * kMillisPerDay, st);
  int32_t era = cal->get(UCAL_ERA, st);
  if (U_FAILURE(st)) return std::nullopt;
  // Drops the fields of 2000-01-01, so that only the four set below decide the date. Non-lenient
  // mode makes getTime fail on an impossible field instead of rolling it over, and it stays on in
  // this thread's checking calendar.
  cal->clear();
  cal->setLenient(false);
  cal->set(UCAL_ERA, era);
  cal->set(UCAL_YEAR, static_cast<int32_t>(year));
  cal->set(UCAL_MONTH, static_cast<int32_t>(month - 1));
  cal->set(UCAL_DATE, static_cast<int32_t>(day));
  st = U_ZERO_ERROR;
  UDate t = cal->getTime(st);
  if (U_FAILURE(st)) return std::nullopt;
  st = U_ZERO_ERROR;
  // Reads the fields back, so a date that ICU resolved to another day or to a leap month is
  // refused.
  if (cal->get(UCAL_YEAR, st) != year || cal->get(UCAL_MONTH, st) != month - 1 ||
      cal->get(UCAL_DATE, st) != day || cal->get(UCAL_IS_LEAP_MONTH, st) != 0 || U_FAILURE(st))
    return std::nullopt;
  int64_t days = static_cast<int64_t>(std::floor(t / kMillisPerDay));
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  if (y < INT32_MIN || y > INT32_MAX) return std::nullopt;
  return IsoDate{static_cast<int32_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
}

}  // namespace nv::locale
