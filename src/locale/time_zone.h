// IANA time zones from the compiled tz data (tools/gen_tzdata.py): which
// identifiers exist and, for an instant, the UTC offset in force, the
// standard offset behind it and whether it is daylight time.  Standard and
// daylight time are meant in the positive sense of tzdata's rearguard form,
// as zone names use them: Dublin's standard time is GMT and Irish Standard
// Time its summer time.  The module never reads the machine's zoneinfo
// files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nv::locale {

struct ZoneState {
  int32_t utc_offset = 0;       // seconds east of UTC
  int32_t standard_offset = 0;  // the zone's standard offset at that instant
  bool daylight = false;
};

// The compiled zone of an identifier (links included, matched byte for
// byte, so case matters), or -1.
int find_time_zone(std::string_view id);

// The state of zone `zone` (from find_time_zone) at `epoch_seconds`.
ZoneState time_zone_state(int zone, int64_t epoch_seconds);

// The IANA release the data was compiled from, e.g. "2026f".
std::string_view time_zone_data_version();

// A rule in the POSIX TZ form ("EST5EDT,M3.2.0,M11.1.0"), as the footer of
// a TZif file gives it.  Exposed for tests.
struct PosixRule {
  int32_t std_offset = 0;  // seconds east of UTC
  bool has_dst = false;
  int32_t dst_offset = 0;
  struct Date {
    char kind = 'M';  // 'M' (month.week.weekday), 'J' (1..365, no Feb 29), 'D' (0..365)
    int month = 0, week = 0, weekday = 0, day = 0;
    int32_t time = 7200;  // seconds after local midnight, may be negative or past 24 h
  } start, end;
};
std::optional<PosixRule> parse_posix_rule(std::string_view text);
ZoneState posix_rule_state(const PosixRule& rule, int64_t epoch_seconds);

}  // namespace nv::locale
