// Optional inputs of a parse: foreign spans claimed by outside providers and
// the position of the parsed text inside a larger root source.
//
// Built from caller values and checked by nobody here: spans may be empty,
// reversed, out of bounds or overlapping, and `source_offset` may not fit the
// root source.  The parser validates them before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nv::tpl {

// One half-open byte range of the root source owned by a provider.
struct ForeignSpan {
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  std::string provider;
  uint64_t ordinal = 0;
  bool may_control_body = false;
  bool operator==(const ForeignSpan&) const = default;
};

struct ParseOptions {
  std::vector<ForeignSpan> foreign_spans;  // in the caller's order
  uint64_t source_offset = 0;              // where the parsed text starts in the root
  std::optional<std::string> root_source;  // absent: the parsed text is the root
  bool operator==(const ParseOptions&) const = default;
};

}  // namespace nv::tpl
