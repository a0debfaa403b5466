#include "locale/time_zone.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace nv::locale {
namespace {

struct TzState {
  int32_t utc_offset;
  int32_t standard_offset;
  uint8_t daylight;
};
struct TzStep {
  int64_t at;
  uint16_t state;
};
struct TzZone {
  uint16_t initial;
  uint32_t first;
  uint32_t count;
  const char* rule;
};
struct TzName {
  const char* id;
  uint16_t zone;
};

#include "locale/tz_data.inc"

constexpr int kZoneCount = static_cast<int>(sizeof(kTzZones) / sizeof(kTzZones[0]));

ZoneState state_of(uint16_t index) {
  const TzState& s = kTzStates[index];
  return {s.utc_offset, s.standard_offset, s.daylight != 0};
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t year_of_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Local seconds since the epoch (in the offset the rule date is written in)
// at which `date` falls in year `y`.
int64_t rule_local_seconds(const PosixRule::Date& date, int64_t y) {
  int64_t day;
  if (date.kind == 'J') {
    // 1..365, February 29 never counted.
    int64_t n = date.day;
    day = days_from_civil(y, 1, 1) + n - 1;
    if (is_leap(y) && n >= 60) ++day;
  } else if (date.kind == 'D') {
    day = days_from_civil(y, 1, 1) + date.day;
  } else {
    const int64_t first = days_from_civil(y, static_cast<unsigned>(date.month), 1);
    // 1970-01-01 was a Thursday (weekday 4).
    const int64_t wd_first = ((first % 7) + 7 + 4) % 7;
    int64_t d = first + ((date.weekday - wd_first) % 7 + 7) % 7;
    const int64_t next_month = date.month == 12 ? days_from_civil(y + 1, 1, 1)
                                                : days_from_civil(y, static_cast<unsigned>(date.month) + 1, 1);
    d += 7 * (date.week - 1);
    while (d >= next_month) d -= 7;
    day = d;
  }
  return day * 86400 + date.time;
}

struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i >= s.size(); }
  char peek() const { return done() ? '\0' : s[i]; }
};

bool read_name(Cursor& c) {
  if (c.peek() == '<') {
    size_t close = c.s.find('>', c.i);
    if (close == std::string_view::npos) return false;
    c.i = close + 1;
    return true;
  }
  size_t start = c.i;
  while (!c.done() && ((c.peek() >= 'A' && c.peek() <= 'Z') || (c.peek() >= 'a' && c.peek() <= 'z'))) ++c.i;
  return c.i - start >= 3;
}

bool read_number(Cursor& c, int& out) {
  if (c.done() || c.peek() < '0' || c.peek() > '9') return false;
  int v = 0;
  while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
    v = v * 10 + (c.peek() - '0');
    if (v > 100000) return false;
    ++c.i;
  }
  out = v;
  return true;
}

// [+-]hh[:mm[:ss]] in seconds.
bool read_hms(Cursor& c, int32_t& out) {
  int sign = 1;
  if (c.peek() == '+' || c.peek() == '-') {
    if (c.peek() == '-') sign = -1;
    ++c.i;
  }
  int h = 0, m = 0, s = 0;
  if (!read_number(c, h) || h > 167) return false;
  if (c.peek() == ':') {
    ++c.i;
    if (!read_number(c, m) || m > 59) return false;
    if (c.peek() == ':') {
      ++c.i;
      if (!read_number(c, s) || s > 59) return false;
    }
  }
  out = sign * (h * 3600 + m * 60 + s);
  return true;
}

bool read_date(Cursor& c, PosixRule::Date& d) {
  if (c.peek() == 'M') {
    ++c.i;
    d.kind = 'M';
    if (!read_number(c, d.month) || d.month < 1 || d.month > 12 || c.peek() != '.') return false;
    ++c.i;
    if (!read_number(c, d.week) || d.week < 1 || d.week > 5 || c.peek() != '.') return false;
    ++c.i;
    if (!read_number(c, d.weekday) || d.weekday > 6) return false;
  } else if (c.peek() == 'J') {
    ++c.i;
    d.kind = 'J';
    if (!read_number(c, d.day) || d.day < 1 || d.day > 365) return false;
  } else {
    d.kind = 'D';
    if (!read_number(c, d.day) || d.day > 365) return false;
  }
  d.time = 7200;
  if (c.peek() == '/') {
    ++c.i;
    if (!read_hms(c, d.time)) return false;
  }
  return true;
}

}  // namespace

std::optional<PosixRule> parse_posix_rule(std::string_view text) {
  Cursor c{text};
  PosixRule r;
  if (!read_name(c)) return std::nullopt;
  int32_t std_west = 0;
  if (!read_hms(c, std_west)) return std::nullopt;
  r.std_offset = -std_west;  // POSIX offsets count west of UTC
  if (c.done()) return r;
  if (!read_name(c)) return std::nullopt;
  r.has_dst = true;
  r.dst_offset = r.std_offset + 3600;
  if (!c.done() && c.peek() != ',') {
    int32_t dst_west = 0;
    if (!read_hms(c, dst_west)) return std::nullopt;
    r.dst_offset = -dst_west;
  }
  if (c.peek() != ',') {
    // No rule dates: the conventional US rule.
    if (!c.done()) return std::nullopt;
    r.start = {'M', 3, 2, 0, 0, 7200};
    r.end = {'M', 11, 1, 0, 0, 7200};
    return r;
  }
  ++c.i;
  if (!read_date(c, r.start) || c.peek() != ',') return std::nullopt;
  ++c.i;
  if (!read_date(c, r.end) || !c.done()) return std::nullopt;
  return r;
}

ZoneState posix_rule_state(const PosixRule& rule, int64_t t) {
  ZoneState standard{rule.std_offset, rule.std_offset, false};
  if (!rule.has_dst) return standard;
  ZoneState daylight{rule.dst_offset, rule.std_offset, true};
  // The Gregorian calendar, weekdays included, repeats every 400 years, and
  // so does a rule: the instant is read at its place in the cycle that
  // begins in 1970, so that an instant near either end of the 64-bit range
  // takes no offset arithmetic past it.
  constexpr int64_t kCycleSeconds = int64_t{146097} * 86400;
  t %= kCycleSeconds;
  if (t < 0) t += kCycleSeconds;
  const int64_t year = year_of_days(floor_div(t + rule.std_offset, 86400));
  // Daylight time starts at a local time written in standard time and ends
  // at one written in daylight time.
  const int64_t start = rule_local_seconds(rule.start, year) - rule.std_offset;
  const int64_t end = rule_local_seconds(rule.end, year) - rule.dst_offset;
  bool in_dst;
  if (start < end)
    in_dst = t >= start && t < end;
  else
    in_dst = !(t >= end && t < start);
  return in_dst ? daylight : standard;
}

int find_time_zone(std::string_view id) {
  // The sorted names with their lengths, measured once.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    out.reserve(std::size(kTzNames));
    for (const TzName& n : kTzNames) out.emplace_back(n.id);
    return out;
  }();
  auto it = std::lower_bound(names.begin(), names.end(), id);
  if (it == names.end() || *it != id) return -1;
  return kTzNames[it - names.begin()].zone;
}

ZoneState time_zone_state(int zone, int64_t t) {
  if (zone < 0 || zone >= kZoneCount) return {};
  const TzZone& z = kTzZones[zone];
  const TzStep* first = kTzSteps + z.first;
  const TzStep* last = first + z.count;
  const TzStep* it = std::upper_bound(first, last, t, [](int64_t v, const TzStep& s) { return v < s.at; });
  if (it == first) return state_of(z.initial);
  if (it == last && z.rule[0] != '\0') {
    // After the last transition the footer's rule decides; a rule that does
    // not parse (none in the compiled data) keeps the last state.  Every
    // zone's rule is read once.
    static const std::vector<std::optional<PosixRule>> rules = [] {
      std::vector<std::optional<PosixRule>> out(kZoneCount);
      for (int k = 0; k < kZoneCount; ++k)
        if (kTzZones[k].rule[0] != '\0') out[static_cast<size_t>(k)] = parse_posix_rule(kTzZones[k].rule);
      return out;
    }();
    if (const auto& rule = rules[static_cast<size_t>(zone)]) return posix_rule_state(*rule, t);
  }
  return state_of((it - 1)->state);
}

std::string_view time_zone_data_version() { return NUVIO_TZDATA_VERSION; }

}  // namespace nv::locale
