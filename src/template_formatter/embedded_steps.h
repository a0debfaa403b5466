// The steps of the embedded-format protocol behind prepare_embedded_plan and
// finish_embedded_plan (embedded_plan.h), each checked on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "template_formatter/edit_plan.h"
#include "template_formatter/embedded_plan.h"

namespace nv::tfmt {

EmbeddedNotice make_embedded_notice(std::string_view code, std::string_view message,
                                    std::string_view region_id, EmbeddedLanguage language);

// "sha256:" and the digest of "nuvio-embedded-format-plan-v1", a 0x00 byte
// and the text, streamed (no joined copy).
std::string embedded_plan_id(std::string_view formatted_source);

// ---------------------------------------------------------------- preparation

// The body checks, in order, over the bodies of one pass over
// `formatted_source`: every body yields at most one request or one notice.
// Fails (Invariant) only for a body range off the text's characters.
FormatStatus collect_embedded_regions(std::string_view formatted_source,
                                      const std::vector<EmbeddedBody>& bodies,
                                      const std::vector<ProtectedRange>& protected_ranges,
                                      EmbeddedFormatPlan& plan);

// ---------------------------------------------------------------- finishing

struct EmbeddedReplacement {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string text;
};

// The body text put back at `indent` columns with `newline` line endings,
// from a reply already moved to column zero: empty for an empty body, else
// a line break, the indented lines, a line break and the closing
// indentation (indent - 2 columns, none below 3).
std::string embedded_replacement_text(std::string_view dedented, uint64_t indent,
                                      std::string_view newline);

// The replies of a plan keyed by region id (each an index into the reply
// list).
using EmbeddedReplyIndex = std::unordered_map<std::string_view, size_t>;

// Region processing, per request in plan order: the reply's status decides;
// formatted replies are checked and give one replacement each.
FormatStatus process_embedded_regions(const EmbeddedFormatPlan& plan,
                                      const std::vector<EmbeddedResult>& replies,
                                      const EmbeddedReplyIndex& index, EmbeddedComposition& out,
                                      std::vector<EmbeddedReplacement>& replacements);

// Sorts the replacements by start (stable), refuses overlapping ones, and
// applies them to `source`.  A range outside the text or off a character
// boundary is a fault of the program (std::logic_error), not a reply error.
FormatResult<std::string> compose_embedded_replacements(
    std::string_view source, std::vector<EmbeddedReplacement>& replacements);

// The provider-invalid failures of a composed text: the revalidation's own
// failure (message inserted, its range kept, no diagnostic), and a message
// alone.
FormatError composed_validation_error(const FormatError& inner);
FormatError composed_layout_error(std::string message);

// The composed text must format to itself with empty options.
FormatStatus revalidate_composed_output(std::string_view composed);

// Every step after the replies' shape up to the composed text: count,
// identities, regions and composition.
FormatResult<EmbeddedComposition> compose_embedded_plan(const EmbeddedFormatPlan& plan,
                                                        const std::vector<EmbeddedResult>& replies);

}  // namespace nv::tfmt
