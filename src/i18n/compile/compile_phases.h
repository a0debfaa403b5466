// The phases of a compile after intake: packages, owners and layers,
// owner-source warnings, owner outputs, per locale and output the
// interface, candidate graph, reference and slot checks and the lowering,
// then the bundles, ratification, source maps and revision.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "i18n/catalog/catalog_records.h"
#include "i18n/diagnostic.h"
#include "i18n/profiles.h"
#include "i18n/request.h"
#include "i18n/result.h"

namespace nv::i18n {

Result<CompileResult, I18nDiagnostic> run_compile_phases(CompileRequest request, std::vector<LoadedCatalog> loaded,
                                                         CompiledRegistry formats, CompileStats stats);

// True when `raw` could stand between the quotes of a parsed string
// literal: no line break, no bare quote, only the escapes \\ \" \{ \uXXXX
// and \UXXXXXX.  `allow_cr`: a carriage return is accepted too (the parser
// accepts one; written literals avoid it).
bool string_body_well_formed(std::string_view raw, bool allow_cr = false);

// True when a bundle text holds no carriage return, U+2028 or U+2029, and
// no line whose leading blanks are followed by another JavaScript
// white-space character than the line feed: the lines that the browser
// runtime reads as the module's parser does.
bool bundle_lines_sound(std::string_view text);

// One rewritten piece of compiled text.
struct SourceSegment {
  std::optional<std::string> detail;
  const char* kind = "";
  uint64_t authored_start = 0;
  uint64_t authored_end = 0;
  uint64_t generated_start = 0;
  uint64_t generated_end = 0;
};

struct LoweredText {
  std::string text;
  std::vector<SourceSegment> segments;
  // A pattern's own flag: written inline it would not read back (its first
  // line starts with a blank, or every continuation line does).
  bool needs_block = false;
};

}  // namespace nv::i18n
