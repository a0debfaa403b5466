// The edit plan of one formatting pass: what the walk decided (line breaks,
// start-tag layouts, text edits for embedded Python, protected ranges,
// embedded and verbatim bodies, the comment inventory), and its
// application: the plan turned into concrete edits, validated, applied in
// one sweep, and the foreign spans moved with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "template_formatter/embedded_plan.h"
#include "template_formatter/formatter.h"
#include "template_parser/parse_options.h"

namespace nv::tfmt {

// One replacement of [start, end) by `text`; an insertion has start == end.
struct TextEdit {
  std::string text;
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const TextEdit&) const = default;
};

enum class ProtectedKind : uint8_t {
  Disabled = 0,  // nothing may change, not even an insertion at its end
  Skipped = 1,   // the target of "fmt: skip": an insertion at its end is allowed
};

struct ProtectedRange {
  uint64_t start = 0;
  uint64_t end = 0;
  ProtectedKind kind = ProtectedKind::Disabled;
  bool operator==(const ProtectedRange&) const = default;
};

// One script or style body found by the walk.
struct EmbeddedBody {
  uint64_t start = 0;  // the start tag's end
  uint64_t end = 0;    // the end tag's start
  uint64_t indent = 0; // the column of the element
  EmbeddedLanguage language = EmbeddedLanguage::JavaScript;
  EmbeddedRegionKind region_kind = EmbeddedRegionKind::Script;
  bool has_template_syntax = false;  // the body holds an interpolation
  bool operator==(const EmbeddedBody&) const = default;
};

enum class StartTagItemKind : uint8_t {
  BareAttribute,    // an attribute without a value: its token and key
  ValuedAttribute,  // an attribute with a value: its value, token and key
  Comment,          // a comment: `value` is the comment's span
};

// One attribute or comment of a start tag.
struct StartTagItem {
  StartTagItemKind kind = StartTagItemKind::BareAttribute;
  uint64_t value_start = 0, value_end = 0;
  uint64_t token_start = 0, token_end = 0;
  uint64_t key_start = 0, key_end = 0;
  uint64_t item_start() const { return kind == StartTagItemKind::Comment ? value_start : token_start; }
  uint64_t item_end() const { return kind == StartTagItemKind::Comment ? value_end : token_end; }
  bool operator==(const StartTagItem&) const = default;
};

struct StartTagRecord {
  std::optional<ByteRange> end_tag;  // an end tag that directly follows
  std::vector<StartTagItem> items;
  uint64_t token_start = 0, token_end = 0;
  uint64_t name_start = 0, name_end = 0;
  uint64_t delimiter_start = 0, delimiter_end = 0;
  // Where the items (column + 2) and the delimiter (column) go when the tag
  // takes several lines.
  uint64_t column = 0;
  // What counts against the tag's one-line width before it; absent: its
  // column.  The walk sets where the tag stands in the output, or for a tag
  // that follows another breakable item on its line only the text since
  // that item's end; after text on its line the tag stands right of its
  // column, the line's indentation (see LineChain in walk.cpp).
  std::optional<uint64_t> lead;
  bool operator==(const StartTagRecord&) const = default;
};

// [start, end) becomes the newline followed by `indent` spaces.
struct LineBreak {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t indent = 0;
  bool operator==(const LineBreak&) const = default;
};

// The kinds of the parser's comments, in the order the inventory sorts them.
enum class CommentKind : uint8_t {
  Template = 0,  // "{#" ... "#}"
  Html = 1,      // "<!--" ... "-->"
  Python = 2,    // any other text: a comment of an embedded Python expression
};
CommentKind comment_kind_of(std::string_view token_text);

// Where the walk placed a comment of the inventory.
enum class CommentPlacement : uint8_t {
  Pending,          // a template comment the walk has not met yet
  NotPlaced,        // an HTML or Python comment: the walk need not place it
  BodyLeading,      // in a body, before the item it leads
  BodyTrailing,     // in a body, after an item on that item's line
  BodyStandalone,   // in a body, on lines of its own
  TagLeading,       // in a start tag, before the attribute it leads
  TagTrailing,      // in a start tag, after an attribute on its line
  TagStandalone,    // in a start tag, on lines of its own
  EndTag,           // in an end tag
  Attribute,        // inside an attribute
};

struct CommentKey {
  uint64_t start = 0;
  uint64_t end = 0;
  CommentKind kind = CommentKind::Template;
  bool operator==(const CommentKey&) const = default;
};
struct CommentKeyHash {
  size_t operator()(const CommentKey& k) const noexcept {
    uint64_t h = k.start * 0x9E3779B97F4A7C15ull;
    h ^= (k.end + 0x7F4A7C15ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<uint64_t>(k.kind);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct CommentEntry {
  bool associated = false;
  uint64_t body_start = 0;
  uint64_t body_end = 0;
  std::optional<ByteRange> anchor;
  std::string text;
  CommentKind kind = CommentKind::Template;
  CommentPlacement placement = CommentPlacement::Pending;
  bool operator==(const CommentEntry&) const = default;
};

using CommentInventory = std::unordered_map<CommentKey, CommentEntry, CommentKeyHash>;

struct EditPlan {
  std::vector<StartTagRecord> start_tags;
  std::vector<LineBreak> line_breaks;
  std::vector<TextEdit> text_edits;
  std::vector<ProtectedRange> protected_ranges;
  std::vector<EmbeddedBody> embedded_bodies;
  std::vector<std::string> verbatim_bodies;
  CommentInventory comment_inventory;
  // The deepest level of bodies and attribute templates the walk entered
  // (the top level is 1): how far a sound layout indents by depth.
  uint32_t depth = 0;
};

// ---------------------------------------------------------------- application

struct AppliedPlan {
  std::string text;
  std::vector<tpl::ForeignSpan> foreign_spans;
};

// The plan's edits over `text` (with `newline` in every line break),
// validated, applied in one sweep, and the spans shifted through them.
FormatResult<AppliedPlan> apply_edit_plan(std::string_view text, const EditPlan& plan,
                                          std::string_view newline,
                                          const std::vector<tpl::ForeignSpan>& foreign_spans);

// Appends the edit unless it changes nothing or touches a protected range;
// fails when the span is reversed or off character boundaries.
FormatStatus push_source_edit(std::string_view text, const std::vector<ProtectedRange>& ranges,
                              std::vector<TextEdit>& edits, uint64_t start, uint64_t end,
                              std::string_view replacement);
// True when an edit of [start, end) would touch a protected range.
bool edit_touches_protected(const std::vector<ProtectedRange>& ranges, uint64_t start,
                            uint64_t end);
void sort_source_edits(std::vector<TextEdit>& edits);
// Folds ranges sorted by (start, end): overlapping or touching ranges merge.
std::vector<ProtectedRange> merge_protected_ranges(const std::vector<ProtectedRange>& sorted);
FormatStatus validate_source_edits(std::string_view text, const std::vector<TextEdit>& sorted,
                                   const std::vector<ProtectedRange>& ranges);
// Moves one span by the edits (sorted) that end at or before its start.  An
// edit that overlaps the span (start < span end, end > span start) fails with
// `Invariant` "formatter edit overlaps a foreign span" and the edit's range.
FormatResult<tpl::ForeignSpan> shift_foreign_spans(const tpl::ForeignSpan& span,
                                                   const std::vector<TextEdit>& sorted);
// Whether the tag is laid out on several lines, over `text` with no
// protected range (the decision of apply_edit_plan).
FormatResult<bool> start_tag_breaks(std::string_view text, const StartTagRecord& record);
// The one-line texts of a start tag's items.
FormatResult<std::vector<std::string>> render_start_tag_items(
    std::string_view text, const std::vector<ProtectedRange>& ranges,
    const StartTagRecord& record);

}  // namespace nv::tfmt
