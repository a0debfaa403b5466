// Syntax errors of the JavaScript front end.
#pragma once

#include <cstdint>
#include <string>

namespace nv::js {

struct SyntaxError {
  uint32_t start = 0;
  uint32_t end = 0;
  std::string message;
};

// Thrown inside the parser to unwind to `parse_module` once the first error
// is recorded.  It never leaves the parser: `parse_module` catches it.
struct ParseAbort {};

}  // namespace nv::js
