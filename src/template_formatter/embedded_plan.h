// The embedded-format plan: the two-call protocol through which outside
// providers format the bodies of script and style elements.
//
// `prepare_embedded_plan` formats a template structurally and offers every
// body that can move to column zero and back as a request; the others become
// notices.  `finish_embedded_plan` checks the providers' replies, puts them
// back at each body's indentation and proves that the composed text is still
// a fixed point of the formatter.  A plan is never changed after it is built:
// finishing only reads it, so one plan can be finished any number of times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "template_formatter/formatter.h"

namespace nv::tfmt {

inline constexpr std::string_view kNoticeSuppressed = "nuvio.format.embedded-suppressed";
inline constexpr std::string_view kNoticeLanguageUnsupported =
    "nuvio.format.embedded-language-unsupported";
inline constexpr std::string_view kNoticeInterpolationUnsupported =
    "nuvio.format.embedded-interpolation-unsupported";
inline constexpr std::string_view kNoticeProviderUnavailable = "nuvio.format.provider-unavailable";

// Languages of a body: 0 JavaScript, 1 CSS, 2 alternate or dynamic (a
// notice only).  Region kinds: 0 script body, 1 style body.
inline constexpr uint8_t kLanguageJavaScript = 0;
inline constexpr uint8_t kLanguageCss = 1;
inline constexpr uint8_t kLanguageNone = 2;

// A body that is not offered to a provider, or a provider that was not
// available for one; never a failure.
struct EmbeddedNotice {
  std::string message;
  std::optional<std::string> region_id;
  std::string_view code;  // one of the static notice codes above
  uint8_t language = kLanguageJavaScript;
};

EmbeddedNotice make_embedded_notice(std::string_view code, std::string_view message,
                                    std::string_view region_id, uint8_t language);

// One body offered to a provider.
struct EmbeddedRegion {
  std::string id;               // "script-body-3", "style-body-4"
  std::string text;             // formatted_source[start, end)
  std::string normalized_text;  // text moved to column zero
  std::string newline;          // the template's line ending
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t indent = 0;  // columns of the body's lines when composed
  uint8_t language = kLanguageJavaScript;
  uint8_t region_kind = 0;
};

struct EmbeddedFormatPlan {
  std::string id;  // "sha256:" and 64 lower-case hexadecimal digits
  std::string formatted_source;
  std::vector<EmbeddedRegion> requests;
  std::vector<EmbeddedNotice> notices;
};

// "sha256:" and the digest of "nuvio-embedded-format-plan-v1", a 0x00 byte
// and the text, streamed (no joined copy).
std::string embedded_plan_id(std::string_view formatted_source);

// "script-body" or "style-body" by bit 0 of the region kind.
std::string_view region_kind_name(uint8_t region_kind);

// ---------------------------------------------------------------- preparation

// The body checks, in order, over the bodies of one pass over
// `formatted_source`: every body yields at most one request or one notice.
// Fails (Invariant) only for a body range off the text's characters.
FormatStatus collect_embedded_regions(std::string_view formatted_source,
                                      const std::vector<EmbeddedBody>& bodies,
                                      const std::vector<ProtectedRange>& protected_ranges,
                                      EmbeddedFormatPlan& plan);

// Formats `source` structurally, reparses and runs one more pass, and builds
// the plan of its bodies.
FormatResult<EmbeddedFormatPlan> prepare_embedded_plan(std::string_view source);

// ---------------------------------------------------------------- replies

enum class EmbeddedResultStatus : uint8_t { Formatted, Unchanged, Unavailable, Error };

// One provider reply after its shape was checked.  A field that the status
// forbids is never stored: `text` and `provider_identity` only for a
// formatted reply, `message` only for an unavailable or error reply.
struct EmbeddedResult {
  EmbeddedResultStatus status = EmbeddedResultStatus::Unchanged;
  std::string plan_id;
  std::string region_id;
  std::string text;
  std::optional<std::string> provider_identity;
  std::string message;
};

// Checks one reply's fields against its status; on refusal the message (to
// be raised as a provider-invalid error without range).
Result<EmbeddedResult, std::string> make_embedded_result(std::string_view status,
                                                         std::string plan_id,
                                                         std::string region_id,
                                                         std::optional<std::string> text,
                                                         std::optional<std::string> provider_identity,
                                                         std::optional<std::string> message);

// ---------------------------------------------------------------- finishing

struct EmbeddedReplacement {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string text;
};

struct EmbeddedComposition {
  std::string text;
  std::vector<EmbeddedNotice> notices;
  std::vector<std::string> provider_identities;  // ascending byte order, each once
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

// The composition, then its revalidation: the whole finish after the
// replies' shape was checked.
FormatResult<EmbeddedComposition> finish_embedded_plan(
    const EmbeddedFormatPlan& plan, const std::vector<EmbeddedResult>& replies);

}  // namespace nv::tfmt
