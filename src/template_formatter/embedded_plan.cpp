// The embedded-format plan's steps: the body checks of the preparation, the
// reply shapes, the region processing and the composition.
#include "template_formatter/embedded_plan.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "template_formatter/embedded_body.h"
#include "template_formatter/embedded_steps.h"
#include "template_formatter/protected_index.h"
#include "template_formatter/support.h"

namespace nv::tfmt {

namespace {

using Range = ByteRange;

FormatError failure(FormatErrorKind kind, std::string message, std::optional<Range> range) {
  FormatError e;
  e.range = range;
  e.message = std::move(message);
  e.kind = kind;
  return e;
}

FormatError provider_invalid(std::string message, std::optional<Range> range = std::nullopt) {
  return failure(FormatErrorKind::ProviderInvalid, std::move(message), range);
}

// `needle` (lower case) inside `hay`, comparing A-Z as a-z.
bool contains_ascii_folded(std::string_view hay, std::string_view needle) {
  // The needle must not be empty, because needle[0] is read below. This test also spares the loop
  // a hay that is too short.
  if (needle.size() > hay.size()) return false;
  // The bound keeps hay[i + k] inside the text for every k below needle.size().
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (ascii_to_lower(hay[i]) != needle[0]) continue;
    size_t k = 1;
    while (k < needle.size() && ascii_to_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

std::string with_value(std::string_view head, std::string_view value) {
  std::string out(head);
  out.append(value);
  return out;
}

std::string provider_output_message(std::string_view id, std::string_view tail) {
  std::string out = "provider output for ";
  out.append(id);
  out.append(tail);
  return out;
}

}  // namespace

EmbeddedNotice make_embedded_notice(std::string_view code, std::string_view message,
                                    std::string_view region_id, EmbeddedLanguage language) {
  EmbeddedNotice n;
  n.message = std::string(message);
  n.region_id = std::string(region_id);
  n.code = code;
  n.language = language;
  return n;
}

// The id depends on the formatted text alone, so equal texts give equal ids. compose_embedded_plan
// compares it with the id in each reply, which ties replies to the text whose offsets they will be
// applied to.
std::string embedded_plan_id(std::string_view formatted_source) {
  static constexpr std::string_view kMarker = "nuvio-embedded-format-plan-v1";
  Sha256 h;
  h.update(kMarker);
  // The length is given because a view made from the bare literal would stop at the NUL and be
  // empty. The byte separates the marker from the text.
  h.update(std::string_view("\0", 1));
  h.update(formatted_source);
  std::string id = "sha256:";
  id.append(h.finish_hex());
  return id;
}

std::string_view region_kind_name(EmbeddedRegionKind region_kind) {
  return region_kind == EmbeddedRegionKind::Script ? "script-body" : "style-body";
}

// ---------------------------------------------------------------- preparation

FormatStatus collect_embedded_regions(std::string_view source,
                                      const std::vector<EmbeddedBody>& bodies,
                                      const std::vector<ProtectedRange>& protected_ranges,
                                      EmbeddedFormatPlan& plan) {
  // Detected once over the whole source, so all regions of a plan share one line ending, whatever
  // their own bodies use.
  const std::string_view newline = detect_newline(source);
  ProtectedIndex protected_index(protected_ranges);
  for (size_t i = 0; i < bodies.size(); ++i) {
    const EmbeddedBody& b = bodies[i];
    // The number is the body's position among all bodies, skipped ones included. If body 0 is
    // suppressed and body 1 is a style, the only request is "style-body-1". This keeps ids unique
    // and lets notices name bodies that never become requests.
    std::string id(region_kind_name(b.region_kind));
    id.push_back('-');
    id.append(std::to_string(i));

    // Comes first, so a protected body gets this notice and no other, even when its language is
    // unsupported too.
    if (protected_index.overlaps(b.start, b.end)) {
      plan.notices.push_back(make_embedded_notice(
          kNoticeSuppressed, "embedded body is protected by a formatter directive", id, b.language));
      continue;
    }
    if (b.language == EmbeddedLanguage::Unsupported) {
      plan.notices.push_back(make_embedded_notice(kNoticeLanguageUnsupported,
                                                  "embedded body has an alternate or dynamic language",
                                                  id, EmbeddedLanguage::Unsupported));
      continue;
    }
    // Must precede the substr below. Unlike the other outcomes, which skip one body, a bad range
    // fails the whole preparation.
    if (b.start > b.end || b.end > source.size() || !is_char_boundary(source, b.start) ||
        !is_char_boundary(source, b.end))
      return Err{failure(FormatErrorKind::Invariant, "embedded body is not valid UTF-8 source",
                         Range{b.start, b.end})};
    std::string_view text = source.substr(b.start, b.end - b.start);
    const bool css = b.language == EmbeddedLanguage::Css;
    // The raw bytes are searched as well as the flag, so an opener inside a script string or
    // comment also rules the body out.
    if (b.has_template_syntax || text.find("{{") != std::string_view::npos ||
        text.find("{#") != std::string_view::npos) {
      plan.notices.push_back(make_embedded_notice(
          kNoticeInterpolationUnsupported,
          "embedded body contains Nuvio interpolation or comment syntax without a context-safe "
          "placeholder adapter",
          id, b.language));
      continue;
    }
    if (all_ascii_ws(text)) continue;  // nothing to format; the index still counts
    // Scans the body as it stands in the source, before dedenting has changed any line.
    if (has_multiline_sensitive_token(text, css)) {
      plan.notices.push_back(make_embedded_notice(
          kNoticeLanguageUnsupported,
          "embedded body contains a multiline whitespace-sensitive token that cannot be "
          "reindented safely",
          id, b.language));
      continue;
    }
    std::string normalized = dedent_embedded_body(text);
    // Looks at the dedented text, because dropping blank lines and indentation can bring a
    // sentinel to the front: a body of a line break, two spaces and "#!x" begins with "#!" only
    // afterwards.
    if (has_position_sensitive_sentinel(normalized, css)) {
      plan.notices.push_back(make_embedded_notice(
          kNoticeLanguageUnsupported,
          "embedded body starts with a position-sensitive language sentinel that cannot be "
          "reframed safely",
          id, b.language));
      continue;
    }
    EmbeddedRegion r;
    r.id = std::move(id);
    // The raw body is kept beside the dedented one. Both are owned strings, so a region does not
    // refer back to source.
    r.text = std::string(text);
    r.normalized_text = std::move(normalized);
    r.newline = std::string(newline);
    r.start = b.start;
    r.end = b.end;
    // Content sits two columns deeper than the body's own indent: with b.indent 4 it is 6, and
    // embedded_replacement_text takes the 2 off again for the line before the closing tag.
    r.indent = b.indent + 2;
    r.language = b.language;
    r.region_kind = b.region_kind;
    plan.requests.push_back(std::move(r));
  }
  return Unit{};
}

// ---------------------------------------------------------------- replies

Result<EmbeddedResult, std::string> make_embedded_result(std::string_view status,
                                                         std::string plan_id,
                                                         std::string region_id,
                                                         std::optional<std::string> text,
                                                         std::optional<std::string> provider_identity,
                                                         std::optional<std::string> message) {
  // Builds a reply only when its fields fit its status, so later steps can read text or message by
  // status alone. The status is matched exactly, case included, and the first misfit is returned
  // as a plain message.
  EmbeddedResult r;
  r.plan_id = std::move(plan_id);
  r.region_id = std::move(region_id);
  if (status == "formatted") {
    if (message) return Err{std::string("a formatted embedded result cannot carry an error message")};
    if (!text) return Err{std::string("a formatted embedded result requires text")};
    r.status = EmbeddedResultStatus::Formatted;
    r.text = std::move(*text);
    // The identity is optional here; process_embedded_regions records it only when it is present.
    r.provider_identity = std::move(provider_identity);
  } else if (status == "unchanged") {
    if (text || provider_identity || message)
      return Err{std::string("an unchanged embedded result cannot carry output fields")};
    r.status = EmbeddedResultStatus::Unchanged;
  } else if (status == "unavailable") {
    if (text || provider_identity)
      return Err{std::string("an unavailable embedded result cannot carry formatted output")};
    if (!message) return Err{std::string("an unavailable embedded result requires a message")};
    r.status = EmbeddedResultStatus::Unavailable;
    r.message = std::move(*message);
  } else if (status == "error") {
    if (text || provider_identity)
      return Err{std::string("an error embedded result cannot carry formatted output")};
    if (!message) return Err{std::string("an error embedded result requires a message")};
    r.status = EmbeddedResultStatus::Error;
    r.message = std::move(*message);
  } else {
    return Err{with_value("unknown embedded result status ", status)};
  }
  return r;
}

// ---------------------------------------------------------------- finishing

FormatError composed_validation_error(const FormatError& inner) {
  // The inner error's range is passed on, but its kind becomes ProviderInvalid, because at this
  // stage the replies are what changed the text.
  return provider_invalid("composed embedded output failed Nuvio validation: " + inner.message,
                          inner.range);
}

FormatError composed_layout_error(std::string message) { return provider_invalid(std::move(message)); }

// Frames a dedented body for its place between the tags: a newline, each line behind indent
// spaces, a newline, then the closing tag's indentation. With indent 4 and LF, the lines "a" and
// "b" become LF, 4 spaces and "a", LF, 4 spaces and "b", LF, 2 spaces.
std::string embedded_replacement_text(std::string_view dedented, uint64_t indent,
                                      std::string_view newline) {
  // An empty body gets no frame either, so the tags end up next to each other.
  if (dedented.empty()) return {};
  const size_t content = static_cast<size_t>(indent);
  // The subtraction is unsigned, so an indent of 0 or 1 would wrap to a huge count without the
  // test.
  const size_t closing = indent < 3 ? 0 : static_cast<size_t>(indent - 2);
  size_t lines = 1 + static_cast<size_t>(std::count(dedented.begin(), dedented.end(), '\n'));
  std::string out;
  // An upper bound, since the LFs inside dedented are counted along with the newlines that replace
  // them. The example above reserves 16 bytes and uses 15.
  out.reserve(dedented.size() + lines * (content + newline.size()) + newline.size() + closing);
  out.append(newline);
  for (size_t pos = 0;;) {
    size_t lf = dedented.find('\n', pos);
    out.append(content, ' ');
    if (lf == std::string_view::npos) {
      out.append(dedented.substr(pos));
      break;
    }
    // Lines are split at LF only and rejoined with the region's newline, so dedented must already
    // have LF endings, as dedent_embedded_body leaves them.
    out.append(dedented.substr(pos, lf - pos));
    out.append(newline);
    pos = lf + 1;
  }
  out.append(newline);
  out.append(closing, ' ');
  return out;
}

FormatStatus process_embedded_regions(const EmbeddedFormatPlan& plan,
                                      const std::vector<EmbeddedResult>& replies,
                                      const EmbeddedReplyIndex& index, EmbeddedComposition& out,
                                      std::vector<EmbeddedReplacement>& replacements) {
  // A set, so an identity shared by several replies is reported once, and the list comes out
  // sorted instead of in reply order.
  std::set<std::string> identities;
  // Follows the plan's order, not that of the replies, so notices and the first error do not
  // depend on how the replies were arranged.
  for (const EmbeddedRegion& req : plan.requests) {
    auto found = index.find(req.id);
    // compose_embedded_plan has already matched counts, ids and duplicates, which leaves each
    // request with one reply. The test keeps the dereference below valid for an index built in
    // another way.
    if (found == index.end()) return Err{provider_invalid(with_value("missing result for ", req.id))};
    const EmbeddedResult& reply = replies[found->second];
    const Range range{req.start, req.end};
    switch (reply.status) {
      case EmbeddedResultStatus::Unchanged:
        // Continues the loop over the requests, not just the switch: without a replacement the
        // body stays as it is in the formatted source.
        continue;
      case EmbeddedResultStatus::Unavailable: {
        EmbeddedNotice n = make_embedded_notice(kNoticeProviderUnavailable, reply.message, req.id,
                                                req.language);
        // An unavailable provider costs only its own region, which keeps its text, whereas an
        // error reply ends the whole composition.
        out.notices.push_back(std::move(n));
        continue;
      }
      case EmbeddedResultStatus::Error: {
        std::string m = "provider failed for ";
        m.append(req.id);
        m.append(": ");
        m.append(reply.message);
        return Err{provider_invalid(std::move(m), range)};
      }
      case EmbeddedResultStatus::Formatted:
        break;
    }
    const std::string& t = reply.text;
    // Chosen by the element and not by the language, and without the closing ">", so "</SCRIPT >"
    // is caught as well. Such text would end the element early once put back.
    const std::string_view delimiter =
        req.region_kind == EmbeddedRegionKind::Script ? "</script" : "</style";
    if (contains_ascii_folded(t, delimiter))
      return Err{provider_invalid(
          provider_output_message(req.id, with_value(" contains forbidden delimiter ", delimiter)),
          range)};
    for (std::string_view d : {std::string_view("{{"), std::string_view("{#")})
      if (t.find(d) != std::string::npos)
        return Err{provider_invalid(
            provider_output_message(req.id, with_value(" contains forbidden Nuvio delimiter ", d)),
            range)};
    // The reply passes the same tests as a body in the preparation, because it is about to be
    // re-indented too: tokens are checked in the raw reply, the sentinel in the dedented one.
    std::string dedented = dedent_embedded_body(t);
    const bool css = req.language == EmbeddedLanguage::Css;
    if (has_multiline_sensitive_token(t, css) || has_position_sensitive_sentinel(dedented, css))
      return Err{provider_invalid(
          provider_output_message(req.id, " contains language bytes that cannot be reframed safely"),
          range)};
    // Reached only after the reply has passed the checks, so unchanged and unavailable replies add
    // no identity.
    if (reply.provider_identity) identities.insert(*reply.provider_identity);
    replacements.push_back(
        EmbeddedReplacement{req.start, req.end, embedded_replacement_text(dedented, req.indent, req.newline)});
  }
  out.provider_identities.insert(out.provider_identities.end(),
                                 std::make_move_iterator(identities.begin()),
                                 std::make_move_iterator(identities.end()));
  return Unit{};
}

FormatResult<std::string> compose_embedded_replacements(
    std::string_view source, std::vector<EmbeddedReplacement>& replacements) {
  // Sorts the caller's vector in place. The neighbour check and the forward sweep below both rely
  // on this order.
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const EmbeddedReplacement& a, const EmbeddedReplacement& b) {
                     return a.start < b.start;
                   });
  // After sorting, comparing neighbours is enough. Ranges may touch: 3..5 and 5..9 pass, 3..6 and
  // 5..9 do not.
  for (size_t k = 1; k < replacements.size(); ++k)
    if (replacements[k - 1].end > replacements[k].start)
      return Err{provider_invalid("embedded replacement ranges overlap")};
  // Plans come only from the preparation and never change, so their ranges
  // lie on the characters of their own text.
  size_t grown = source.size();
  // A range outside the source or inside a character means a broken plan, not a bad reply, so it
  // throws instead of returning an error. Nothing has been written by then.
  for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
    if (it->start > it->end || it->end > source.size() || !is_char_boundary(source, it->start) ||
        !is_char_boundary(source, it->end))
      throw std::logic_error("embedded replacement range " + std::to_string(it->start) + ".." +
                             std::to_string(it->end) + " is not on the characters of a " +
                             std::to_string(source.size()) + "-byte plan source");
    // The replaced bytes are not subtracted, so the reservation is at least as large as the
    // result.
    grown += it->text.size();
  }
  // One forward sweep gives the same text as replacing from the last range
  // back, without moving the tail once per replacement.
  std::string out;
  out.reserve(grown);
  size_t pos = 0;
  for (const EmbeddedReplacement& r : replacements) {
    // pos is the end of the previous range, and the overlap check keeps it at or below r.start, so
    // the difference cannot wrap. Replacing 2..4 of "ab--cd" with "X" appends "ab", "X" and, after
    // the loop, "cd".
    out.append(source.substr(pos, r.start - pos));
    out.append(r.text);
    pos = r.end;
  }
  out.append(source.substr(pos));
  return out;
}

FormatResult<EmbeddedComposition> compose_embedded_plan(
    const EmbeddedFormatPlan& plan, const std::vector<EmbeddedResult>& replies) {
  // Used for its size and to recognise known ids; the stored positions are not read.
  EmbeddedReplyIndex requests;
  requests.reserve(plan.requests.size());
  for (size_t k = 0; k < plan.requests.size(); ++k) requests.emplace(plan.requests[k].id, k);
  // With equal counts, known ids and no duplicates, a missing reply is impossible. Unchanged
  // regions therefore need a reply too.
  if (replies.size() != requests.size())
    return Err{provider_invalid("embedded result count " + std::to_string(replies.size()) +
                                " does not match request count " + std::to_string(requests.size()))};

  EmbeddedReplyIndex index;
  index.reserve(replies.size());
  for (size_t k = 0; k < replies.size(); ++k) {
    const EmbeddedResult& r = replies[k];
    // Tested before the region id, because ids such as "script-body-0" recur from plan to plan and
    // would match by chance.
    if (r.plan_id != plan.id) return Err{provider_invalid("embedded result belongs to a different plan")};
    if (requests.find(r.region_id) == requests.end())
      return Err{provider_invalid(with_value("unknown embedded region ID ", r.region_id))};
    // emplace leaves the first entry in place and reports false when the id is already there, so a
    // repeated reply is refused and does not overwrite.
    if (!index.emplace(r.region_id, k).second)
      return Err{provider_invalid(with_value("duplicate embedded result for ", r.region_id))};
  }

  EmbeddedComposition out;
  // Notices from the preparation come first; those about unavailable providers are appended after
  // them.
  out.notices = plan.notices;
  std::vector<EmbeddedReplacement> replacements;
  replacements.reserve(plan.requests.size());
  if (auto r = process_embedded_regions(plan, replies, index, out, replacements); !r)
    return pass_error(std::move(r));
  // With no replacements this returns the formatted source unchanged. The text is not formatted
  // again here; finish_embedded_plan does that through revalidate_composed_output.
  auto composed = compose_embedded_replacements(plan.formatted_source, replacements);
  NV_RETURN_IF_ERROR(composed);
  out.text = std::move(composed.value());
  return out;
}

}  // namespace nv::tfmt
