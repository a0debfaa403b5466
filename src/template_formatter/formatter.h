// The template formatter: authored template text in, the same template laid
// out to a stable form out, or one `FormatError`.
//
// A formatting pass reads the parsed template and records its decisions in
// an `EditPlan` (line breaks, start-tag layouts, text edits for embedded
// Python, protected ranges, embedded and verbatim bodies, the comment
// inventory); `apply_edit_plan` turns the plan into concrete edits, applies
// them in one sweep and moves the foreign spans with them.  The driver runs
// passes until the text is stable and then proves the result sound (a second
// run reproduces it, the structural layout contract is unchanged, the output
// reparses, comments, protected and verbatim bytes are unchanged, and a third
// run changes nothing) before it returns it.
//
// All positions are UTF-8 byte offsets, half-open; widths and columns count
// Unicode scalar values.  Everything here is a pure function of its
// arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "template_parser/ast.h"
#include "template_parser/diagnostic.h"
#include "template_parser/parse_error.h"
#include "template_parser/parse_options.h"

namespace nv::tfmt {

// ---------------------------------------------------------------- failures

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

// A `Syntax` failure from a template parse failure: the diagnostic's message,
// its (start_index, end_index) when both are present, and the diagnostic.
FormatError from_parse_error(const tpl::ParseError& error);
FormatError verification_error(std::string message);
FormatError invariant_error(std::string message, std::optional<ByteRange> range);
FormatError suppression_error(std::string message, ByteRange range);
// "Parse error: " followed by the message of a message-only failure or the
// display text of a located one.
std::string parse_failure_text(const tpl::ParseError& error);

// ---------------------------------------------------------------- edit plan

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
  uint8_t language = 0;     // 0 JavaScript, 1 CSS, 2 alternate or dynamic
  uint8_t region_kind = 0;  // 0 script, 1 style
  uint8_t has_template_syntax = 0;  // bit 0: the body holds an interpolation
  bool operator==(const EmbeddedBody&) const = default;
};

// One attribute or comment of a start tag: kind 0 attribute without value
// (token and key), 1 attribute with value (value, token and key), 2 comment
// (value is the comment's span).
struct StartTagItem {
  uint8_t kind = 0;
  uint64_t value_start = 0, value_end = 0;
  uint64_t token_start = 0, token_end = 0;
  uint64_t key_start = 0, key_end = 0;
  uint64_t item_start() const { return kind == 2 ? value_start : token_start; }
  uint64_t item_end() const { return kind == 2 ? value_end : token_end; }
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
  // column, the line's indentation (see walk.cpp).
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

// 0 template comment ("{#"), 1 HTML comment ("<!--"), 2 any other text.
using CommentKind = uint8_t;
CommentKind comment_kind_of(std::string_view token_text);

struct CommentKey {
  uint64_t start = 0;
  uint64_t end = 0;
  CommentKind kind = 0;
  bool operator==(const CommentKey&) const = default;
};
struct CommentKeyHash {
  size_t operator()(const CommentKey& k) const noexcept {
    uint64_t h = k.start * 0x9E3779B97F4A7C15ull;
    h ^= (k.end + 0x7F4A7C15ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= k.kind;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct CommentEntry {
  bool associated = false;
  uint64_t body_start = 0;
  uint64_t body_end = 0;
  std::optional<ByteRange> anchor;
  std::string text;
  CommentKind kind = 0;
  // Starts equal to the kind: 0 means a template comment not placed yet.
  // 3 leading, 4 trailing, 5 standalone (body); 6, 7, 8 leading, trailing,
  // standalone inside a start tag; 9 inside an end tag; 10 inside an attribute.
  uint8_t placement = 0;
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

// One pass over `text` and its tree: the sorted, merged plan.
// `start_tags_hint`: the start tags a caller expects (a pass over the same
// markup, another layout of it), so the plan's list grows in one step.
FormatResult<EditPlan> format_pass(std::string_view text, const tpl::Template& tree,
                                   const std::vector<tpl::ForeignSpan>& foreign_spans,
                                   size_t start_tags_hint = 0);

struct AppliedPlan {
  std::string text;
  std::vector<tpl::ForeignSpan> foreign_spans;
};

// The plan's edits over `text` (with `newline` in every line break),
// validated, applied in one sweep, and the spans shifted through them.
FormatResult<AppliedPlan> apply_edit_plan(std::string_view text, const EditPlan& plan,
                                          std::string_view newline,
                                          const std::vector<tpl::ForeignSpan>& foreign_spans);

// ---------------------------------------------------------------- source edits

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

// ---------------------------------------------------------------- driver

// The result of `run_format_passes`.
struct FormatRun {
  std::string text;
  EditPlan plan;               // the plan of the first pass
  tpl::ParseOptions options;   // the spans of `text`, no root source, offset 0
};

// Formats `text` (with the caller's options) and verifies the result.
FormatResult<std::string> format_template_source(std::string_view text,
                                                 const tpl::ParseOptions& options);
// The same with empty options.
FormatResult<std::string> format_template_source_default(std::string_view text);
// `format_template_source` that also hands out the plan of the
// verification's pass over the output (made with the output's spans, which
// are none when `options` holds none): the bodies and protected ranges of
// the output, in its own coordinates.
FormatResult<std::string> format_template_source(std::string_view text,
                                                 const tpl::ParseOptions& options,
                                                 EditPlan& output_plan);
// Passes until the text is stable, within the pass limit.
FormatResult<FormatRun> run_format_passes(std::string_view text,
                                          const tpl::ParseOptions& local_options);

// Parses with the Python language and no user rules; through the options
// when they hold spans, a root source or an offset.
Result<tpl::Template, tpl::ParseError> reparse_template(std::string_view text,
                                                        const tpl::ParseOptions& options);

bool parse_options_equal(const tpl::ParseOptions& a, const tpl::ParseOptions& b);
bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The (kind, text) pairs of the plan's template and HTML comments, sorted.
std::vector<std::pair<CommentKind, std::string>> canonical_comment_inventory(const EditPlan& plan);
FormatResult<std::vector<std::string>> protected_range_texts(
    const std::vector<ProtectedRange>& ranges, std::string_view text);

// ---------------------------------------------------------------- newlines

// "\n", "\r\n" or "\r": the first line break decides; none gives "\n".
std::string_view detect_newline(std::string_view text);
// Every "\r\n" and lone "\r" replaced by "\n".
std::string normalize_newlines(std::string_view text);
bool contains_line_break(std::string_view text);
// The characters of `text` (count_chars) and whether it holds a CR or LF,
// in one scan.
struct TextMeasure {
  uint64_t chars = 0;
  bool line_break = false;
};
TextMeasure measure_text(std::string_view text);

// ---------------------------------------------------------------- walk support

// 3 verbatim container, 1 block container, 2 any other name.
uint8_t tag_layout_class(std::string_view name);
// 0 n-if, 1 n-elif, 2 n-else, 3 n-for, 4 n-empty, 5 anything else.
uint8_t control_kind_of(std::string_view name);
bool is_block_element_name(std::string_view name);

struct EmbeddedClass {
  uint8_t region_kind = 2;  // 0 script, 1 style, 2 neither
  uint8_t language = 0;     // 0 JavaScript, 1 CSS, 2 alternate or dynamic
  bool operator==(const EmbeddedClass&) const = default;
};
EmbeddedClass classify_embedded_body(const std::vector<tpl::HtmlAttr>& attrs,
                                     std::string_view tag_name);

struct LayoutRecord {
  uint8_t is_control_tag = 0;
  uint8_t before = 0;  // 0 block, 1 inline, 3 neutral
  uint8_t after = 0;   // 0 block, 1 inline, 2 closed, 3 neutral
  uint8_t control_kind = 5;
  bool operator==(const LayoutRecord&) const = default;
};
// The sides (before, after) of the control tags with a body that one tree's
// layout has met, by node.  Nodes of one tree only: a memo must not outlive
// its tree, nor serve another one (a nested template has its own).
struct ControlLayoutMemo {
  std::unordered_map<const tpl::NodeWithBody*, std::pair<uint8_t, uint8_t>> sides;
};
// One record per element of one body, control groups applied.
std::vector<LayoutRecord> layout_control_tag(const std::vector<tpl::TemplateElement>& elements,
                                             const tpl::TokenText* parent_name);
// The same into `out` (its storage reused); with a memo, a control tag whose
// sides the memo holds is not laid out again.
void layout_control_tag(const std::vector<tpl::TemplateElement>& elements,
                        const tpl::TokenText* parent_name, std::vector<LayoutRecord>& out,
                        ControlLayoutMemo* memo = nullptr);

// The inner text of a template-valued attribute: ASCII white space trimmed
// and a "<>" ... "</>" wrapper removed.
struct TemplateValueInner {
  std::string_view text;
  uint64_t offset = 0;
  bool wrapped = false;
};
TemplateValueInner template_value_inner(std::string_view value);

FormatResult<tpl::ParseOptions> nested_foreign_spans(const std::vector<tpl::ForeignSpan>& spans,
                                                     uint64_t region_start,
                                                     uint64_t region_length);

// Column (characters since the last CR or LF) of a byte offset.
FormatResult<uint64_t> layout_column(std::string_view source, uint64_t offset);
// Characters from `offset` to the next CR or LF (or the end).
FormatResult<uint64_t> line_suffix_chars(std::string_view source, uint64_t offset);
// Columns and line suffixes of one text in constant time per query (line
// starts and sampled counts of UTF-8 continuation bytes), so a document on
// one long line costs no rescans.  Answers as layout_column and
// line_suffix_chars do.
class ColumnIndex {
 public:
  explicit ColumnIndex(std::string_view text);
  FormatResult<uint64_t> column(uint64_t offset) const;
  FormatResult<uint64_t> suffix(uint64_t offset) const;
  // Whether a CR or LF lies in [start, end) (start <= end <= size).
  bool breaks_between(uint64_t start, uint64_t end) const;
  // The characters in [start, end), both on character boundaries.
  uint64_t chars(uint64_t start, uint64_t end) const { return chars_between(start, end); }
  // The spaces and tabs that begin the line holding `offset`, up to it.
  uint64_t line_indent(uint64_t offset) const;

 private:
  uint64_t continuation_before(uint64_t offset) const;
  uint64_t chars_between(uint64_t start, uint64_t offset) const;
  std::string_view text_;
  // The last position asked and the start of its line: the walk asks in
  // source order, mostly a few bytes apart, so the next answer's line start
  // is looked for only in the bytes between.  (One index serves one pass,
  // on one thread.)
  mutable uint64_t last_offset_ = 0;
  mutable uint64_t last_start_ = 0;
  std::vector<uint64_t> breaks_;   // offsets of every CR and LF
  std::vector<uint64_t> samples_;  // continuation bytes before offset k * 64
  bool ascii_ = true;              // no byte above 0x7F: no samples kept
};

// The replacement text of an interpolation.
std::string interpolation_text(std::string_view formatted, uint64_t column,
                               std::string_view newline, bool source_was_multiline);

// ---------------------------------------------------------------- the walk

class ProtectedIndex;
struct WalkScratch;  // working lists a pass reuses across its bodies
struct LineChain;
struct WalkScratchDeleter {
  void operator()(WalkScratch* s) const;
};
std::unique_ptr<WalkScratch, WalkScratchDeleter> make_walk_scratch();

// What a body walk reads; see format_elements.
struct BodyContext {
  std::optional<uint64_t> base_column;
  std::optional<uint64_t> closing_indent;
  std::string_view root_source;
  std::string_view template_source;
  const tpl::CommentList* comments = nullptr;
  // `comments` ordered by token start (stable); built by the walk when null.
  const std::vector<const tpl::Comment*>* sorted_comments = nullptr;
  const std::vector<tpl::ForeignSpan>* foreign_spans = nullptr;
  uint64_t offset = 0;
  bool layout_allowed = true;
  bool format_expressions = true;
  uint32_t depth = 0;  // nesting of bodies and attribute templates walked so far
  const ColumnIndex* columns = nullptr;  // of root_source; null: scan the text
  std::string_view newline;              // detect_newline(root_source); empty: detect
  ProtectedIndex* protected_index = nullptr;  // over the plan's ranges; null: scan them
  WalkScratch* scratch = nullptr;             // null: each body allocates its own lists
  // Of the tree being walked (a nested template has its own); null: none.
  ControlLayoutMemo* layout_memo = nullptr;
  // The breakable items met so far in this walk and the output line they
  // leave (set by the outermost format_elements; see walk.cpp).
  LineChain* line_chain = nullptr;
  // The bytes of the tree's `text_owner` when they equal `template_source`
  // and this is the root walk (offset 0, `template_source` is
  // `root_source`); else null.  A borrowed token text that starts at
  // owner + start_index with the span's length is that span's source.
  const char* owner_text = nullptr;
};

struct ParentInfo {
  const tpl::TokenText* name = nullptr;  // absent at top level
  // Where the element is laid out: the indentation of its output line.
  uint64_t parent_column = 0;
  // tag_layout_class(*name), when the caller has it (255: not given).
  uint8_t layout_class = 255;
  // The column at which the element stands in the output (after the text
  // before it on its line): what counts against an interpolation that opens
  // its body.
  uint64_t parent_stand = 0;
};

// Walks one body and records into `plan`; the formatting state at its end.
FormatResult<bool> format_elements(const BodyContext& ctx, const tpl::Template& body,
                                   uint64_t body_start, uint64_t body_end,
                                   const ParentInfo& parent, bool enabled, EditPlan& plan);

// ---------------------------------------------------------------- embedded Python
//
// The seam to the Python expression formatter.  Both live in their own file
// (python_interim.cpp) so the real formatter can replace them.

// Formats one expression text for `width` characters; the text unchanged
// when it carries a suppression comment.
FormatResult<std::string> format_python_expression(std::string_view expression, uint64_t width,
                                                   std::string_view newline);
// The same answer as a view: of the call's kept answer when the embedded
// Python steps keep theirs (see PythonFormatMemoScope), else of `storage`.
// Valid while both live.
FormatResult<std::string_view> format_python_expression_view(std::string_view expression,
                                                             uint64_t width, std::string_view newline,
                                                             std::string& storage);
// Appends text edits for the Python-valued attributes of one start tag:
// continuation lines at `column` + 2; widths from `width_lead` (absent: the
// column).
FormatStatus format_python_attributes(const BodyContext& ctx, const tpl::HtmlStartTag& tag,
                                      uint64_t column,
                                      const std::vector<ProtectedRange>& protected_ranges,
                                      std::vector<TextEdit>& text_edits,
                                      std::optional<uint64_t> width_lead = std::nullopt);
// True when the text parses and one of its comments is a suppression comment.
bool expression_has_suppression_comment(std::string_view expression);

// ---------------------------------------------------------------- test seam

// Test-only fault injection, per thread.  `after_apply` sees every text that
// `apply_edit_plan` produces (with the number of applications since the
// hooks were set) and may change it; `after_pass` sees every plan that
// `format_pass` returns, with the text it was made for, and may change it.
struct FaultHooks {
  std::function<void(std::string& text, uint64_t apply_count)> after_apply;
  std::function<void(std::string_view text, EditPlan& plan)> after_pass;
};
void set_fault_hooks(FaultHooks hooks);
void clear_fault_hooks();

}  // namespace nv::tfmt
