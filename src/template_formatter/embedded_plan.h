// The embedded-format plan: the two-call protocol through which outside
// providers format the bodies of script and style elements.
//
// `prepare_embedded_plan` formats a template structurally and offers every
// body that can move to column zero and back as a request; the others become
// notices.  `finish_embedded_plan` checks the providers' replies, puts them
// back at each body's indentation and proves that the composed text is still
// a fixed point of the formatter.  A plan is never changed after it is built:
// finishing only reads it, so one plan can be finished any number of times.
// (The steps of both calls: embedded_steps.h.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The language of a body: one a provider formats, or an alternate or
// dynamic one (a notice only).
enum class EmbeddedLanguage : uint8_t {
  JavaScript = 0,
  Css = 1,
  Unsupported = 2,
};
enum class EmbeddedRegionKind : uint8_t {
  Script = 0,  // a script body
  Style = 1,   // a style body
};

// A body that is not offered to a provider, or a provider that was not
// available for one; never a failure.
struct EmbeddedNotice {
  std::string message;
  std::optional<std::string> region_id;
  std::string_view code;  // one of the static notice codes above
  EmbeddedLanguage language = EmbeddedLanguage::JavaScript;
};

// One body offered to a provider.
struct EmbeddedRegion {
  std::string id;               // "script-body-3", "style-body-4"
  std::string text;             // formatted_source[start, end)
  std::string normalized_text;  // text moved to column zero
  std::string newline;          // the template's line ending
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t indent = 0;  // columns of the body's lines when composed
  EmbeddedLanguage language = EmbeddedLanguage::JavaScript;
  EmbeddedRegionKind region_kind = EmbeddedRegionKind::Script;
};

struct EmbeddedFormatPlan {
  std::string id;  // "sha256:" and 64 lower-case hexadecimal digits
  std::string formatted_source;
  std::vector<EmbeddedRegion> requests;
  std::vector<EmbeddedNotice> notices;
};

// "script-body" or "style-body".
std::string_view region_kind_name(EmbeddedRegionKind region_kind);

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

struct EmbeddedComposition {
  std::string text;
  std::vector<EmbeddedNotice> notices;
  std::vector<std::string> provider_identities;  // ascending byte order, each once
};

// The replies composed into the plan's text, then the composed text's
// revalidation: the whole finish after the replies' shape was checked.
FormatResult<EmbeddedComposition> finish_embedded_plan(
    const EmbeddedFormatPlan& plan, const std::vector<EmbeddedResult>& replies);

}  // namespace nv::tfmt
