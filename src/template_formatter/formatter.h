// The template formatter: authored template text in, the same template laid
// out to a stable form out, or one `FormatError`.
//
// The result is returned only once it is proven sound: a second run from
// the same text reproduces it, the structural layout contract (items, texts,
// Python structure and comments, tags with their attributes, significant
// white space, the comment inventory) is unchanged, it reparses, its
// comments, protected and verbatim bytes are those of the input, and
// formatting it again changes nothing.  (How: edit_plan.h, walk.h and
// driver.cpp.)
//
// All positions are UTF-8 byte offsets, half-open; widths and columns count
// Unicode scalar values.  Everything here is a pure function of its
// arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "template_parser/diagnostic.h"
#include "template_parser/parse_options.h"

namespace nv::tfmt {

enum class FormatErrorKind : uint8_t {
  Syntax = 0,           // "nuvio.format.syntax"
  Suppression = 1,      // "nuvio.format.suppression"
  Invariant = 2,        // "nuvio.format.invariant"
  ProviderInvalid = 3,  // "nuvio.format.provider-invalid"
  Verification = 4,     // "nuvio.format.invariant"
};

// The stable code of a kind.
const char* format_error_code(FormatErrorKind kind);

using ByteRange = std::pair<uint64_t, uint64_t>;

struct FormatError {
  std::optional<ByteRange> range;
  std::string message;
  std::optional<tpl::ParseDiagnostic> diagnostic;
  FormatErrorKind kind = FormatErrorKind::Verification;

  const char* code() const { return format_error_code(kind); }
  bool operator==(const FormatError&) const = default;
};

template <class T>
using FormatResult = Result<T, FormatError>;
using FormatStatus = Result<Unit, FormatError>;

// Formats `text` (with the caller's options) and verifies the result.
FormatResult<std::string> format_template_source(std::string_view text,
                                                 const tpl::ParseOptions& options);
// The same with empty options.
FormatResult<std::string> format_template_source_default(std::string_view text);

}  // namespace nv::tfmt
