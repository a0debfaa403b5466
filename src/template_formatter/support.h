// Helpers shared by the formatter's source files: the failures, newlines,
// text measures and columns, the text checks the walk makes of nearly every
// token and gap, and the reading of nested templates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "template_formatter/formatter.h"
#include "template_parser/ast.h"
#include "template_parser/parse_error.h"
#include "template_parser/parse_options.h"

namespace nv::tfmt {

// ---------------------------------------------------------------- failures

// A `Syntax` failure from a template parse failure: the diagnostic's message,
// its (start_index, end_index) when both are present, and the diagnostic.
FormatError from_parse_error(const tpl::ParseError& error);
FormatError verification_error(std::string message);
FormatError invariant_error(std::string message, std::optional<ByteRange> range);
FormatError suppression_error(std::string message, ByteRange range);
// "Parse error: " followed by the message of a message-only failure or the
// display text of a located one.
std::string parse_failure_text(const tpl::ParseError& error);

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

// Columns (characters since the last CR or LF) and line suffixes
// (characters up to the next CR or LF, or the end) of one text, in constant
// time per query (line starts and sampled counts of UTF-8 continuation
// bytes), so a document on one long line costs no rescans.
class ColumnIndex {
 public:
  explicit ColumnIndex(std::string_view text);
  // The column of a byte offset; fails off the text's characters.
  FormatResult<uint64_t> column(uint64_t offset) const;
  // The characters from `offset` to the next CR or LF (or the end); fails
  // off the text's characters.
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

// ---------------------------------------------------------------- Python lines

// The replacement text of an interpolation.
std::string interpolation_text(std::string_view formatted, uint64_t column,
                               std::string_view newline, bool source_was_multiline);

std::vector<std::string_view> split_lines(std::string_view normalized);
// Appends the lines of formatted Python `text` (line breaks as line feeds;
// a final line feed starts no line) to `out`, joined with `newline`, each
// line after the first (and the first too when `indent_first`) indented by
// `indent` spaces, except a line that begins inside a value (a string
// literal, the literal text of an f- or t-string, a t-string's field, an
// f-string field written with `=`: pysyn::line_feeds_inside_literals): its
// blanks belong to the value, so it stays as it is.
void append_python_lines(std::string& out, std::string_view text, uint64_t indent,
                         std::string_view newline, bool indent_first);
// The same, with the lines that begin inside a value given: `in_literal`
// holds, for each line feed of `text`, whether it lies inside one (for a
// text that is read inside a context of its own, such as a loop clause).
void append_python_lines(std::string& out, std::string_view text, uint64_t indent,
                         std::string_view newline, bool indent_first,
                         const std::vector<bool>& in_literal);

// ---------------------------------------------------------------- text checks

// Whether two texts of `n` bytes, sizeof(Word) <= n <= 2 * sizeof(Word),
// are equal: a load from each end covers every byte.
template <class Word>
inline bool ends_equal(const char* p, const char* q, size_t n) {
  Word x0, y0, x1, y1;
  std::memcpy(&x0, p, sizeof(Word));
  std::memcpy(&y0, q, sizeof(Word));
  std::memcpy(&x1, p + n - sizeof(Word), sizeof(Word));
  std::memcpy(&y1, q + n - sizeof(Word), sizeof(Word));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// (Inline: the walk asks these for nearly every token and gap.)
inline bool is_ascii_ws(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
inline bool all_ascii_ws(std::string_view s) {
  for (char c : s)
    if (!is_ascii_ws(c)) return false;
  return true;
}
// a == b, byte for byte.  Token checks compare many short texts; for those
// eight-byte words (the last one overlapping the one before) beat the
// library call.
inline bool same_text(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 64) return a == b;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, q + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, p + n - 8, 8);
    std::memcpy(&y, q + n - 8, 8);
    return x == y;
  }
  // Shorter: two overlapping loads of four or two bytes cover the text.
  if (n >= 4) return ends_equal<uint32_t>(p, q, n);
  if (n >= 2) return ends_equal<uint16_t>(p, q, n);
  return n == 0 || p[0] == q[0];
}
std::string_view trim_ascii_ws(std::string_view s);
// start <= end <= size, both on character boundaries.
inline bool valid_slice(std::string_view text, uint64_t start, uint64_t end) {
  return start <= end && end <= text.size() && is_char_boundary(text, start) &&
         is_char_boundary(text, end);
}

// The bytes of `tree.text_owner` when they equal `text` (checked once per
// pass), else null.  Against such an owner, `borrowed_at` proves a token's
// text equal to its span without reading it.
inline const char* owner_matching(const tpl::Template& tree, std::string_view text) {
  const std::string* o = tree.text_owner.get();
  if (!o || o->size() != text.size()) return nullptr;
  if (o->data() != text.data() && std::memcmp(o->data(), text.data(), text.size()) != 0) return nullptr;
  return o->data();
}
// Whether `t`'s text refers to `owner`'s bytes at exactly the token's span
// (null `owner`: never).  It says nothing of the span's bounds: the caller
// checks them too.  (Addresses as integers: no pointer is formed past the
// owner for a span that lies outside it.)
inline bool borrowed_at(const char* owner, const tpl::Token& t) {
  return owner && t.content.is_borrowed() &&
         reinterpret_cast<uintptr_t>(t.content.data()) - reinterpret_cast<uintptr_t>(owner) ==
             t.start_index &&
         t.content.size() == t.end_index - t.start_index;
}

// std::stable_sort, skipped when the range is in order already (most lists
// the walk and the projection sort arrive in order, and the sort would still
// allocate its buffer).  The result is the same either way.
template <class It, class Less>
void stable_sort_in_place(It first, It last, Less less) {
  if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

// Whether start..end lies inside one of `spans` (ordered by start): the
// last span starting at or before `start`, and any earlier one still
// reaching over it.
inline bool inside_any_span(const std::vector<ByteRange>& spans, uint64_t start, uint64_t end) {
  auto k = std::upper_bound(spans.begin(), spans.end(), start,
                            [](uint64_t v, const ByteRange& s) { return v < s.first; });
  while (k != spans.begin()) {
    --k;
    if (k->first <= start && end <= k->second) return true;
    if (k->second <= start) return false;
  }
  return false;
}

// ---------------------------------------------------------------- nested templates

// The inner text of a template-valued attribute: ASCII white space trimmed
// and a "<>" ... "</>" wrapper removed.
struct TemplateValueInner {
  std::string_view text;
  uint64_t offset = 0;
  bool wrapped = false;
};
TemplateValueInner template_value_inner(std::string_view value);

// The foreign spans that lie in [region_start, region_start + region_length),
// moved to the region's own offsets; a span that crosses the region's edge
// fails.
FormatResult<tpl::ParseOptions> nested_foreign_spans(const std::vector<tpl::ForeignSpan>& spans,
                                                     uint64_t region_start,
                                                     uint64_t region_length);

// Parses with the Python language and no user rules; through the options
// when they hold spans, a root source or an offset.
Result<tpl::Template, tpl::ParseError> reparse_template(std::string_view text,
                                                        const tpl::ParseOptions& options);

}  // namespace nv::tfmt
