// The parser's record of one template parse failure, handed to Python as a
// ParseDiagnostic object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nv::tpl {

inline constexpr const char* kCodeSyntax = "nuvio.parse.syntax";
inline constexpr const char* kCodeValue = "nuvio.parse.value";

struct ParseDiagnostic {
  std::string code;     // kCodeSyntax (with a position) or kCodeValue (without)
  std::string message;  // the text the raised exception carries
  std::optional<uint64_t> start_index;  // half-open UTF-8 byte range in the full source
  std::optional<uint64_t> end_index;
  std::optional<uint64_t> start_line;   // 1-based
  std::optional<uint64_t> start_column; // 1-based, in characters
  std::optional<uint64_t> end_line;
  std::optional<uint64_t> end_column;

  bool operator==(const ParseDiagnostic&) const = default;
};

}  // namespace nv::tpl
