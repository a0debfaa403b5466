// What the interpreter that runs a rewritten text refuses beyond its
// grammar: the sandbox checks texts against it, and the template parser's
// Python provider passes it on.
#pragma once

#include <cstdint>

namespace nv::safe_eval {

// As the caller reads it at the time of the call.
struct HostLimits {
  // The most digits a decimal integer literal may have
  // (sys.get_int_max_str_digits(); 0: no limit).  CPython counts the digits
  // without underscores, and lets a literal of zeros alone and every
  // hexadecimal, octal and binary literal through.
  uint64_t int_max_str_digits = 4300;
  bool operator==(const HostLimits&) const = default;
};

}  // namespace nv::safe_eval
