// Test-only command: reads lines "ZONE EPOCH_SECONDS" on standard input and
// writes "UTC_OFFSET STANDARD_OFFSET DAYLIGHT" for each (or "unknown"), so
// the tests can compare the compiled tz data with Python's zoneinfo.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "locale/time_zone.h"

int main() {
  std::string line;
  std::ios::sync_with_stdio(false);
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string zone;
    long long t = 0;
    if (!(in >> zone >> t)) {
      std::cout << "bad\n";
      continue;
    }
    int z = nv::locale::find_time_zone(zone);
    if (z < 0) {
      std::cout << "unknown\n";
      continue;
    }
    auto s = nv::locale::time_zone_state(z, t);
    std::cout << s.utc_offset << ' ' << s.standard_offset << ' ' << (s.daylight ? 1 : 0) << '\n';
  }
  return 0;
}
