// Source positions and grammar-pair helpers.
//
// The grammar positions its pairs in the text it ran over (the grammar
// input: the template with its foreign spans masked, an attribute value, a
// fill-data binding).  The syntax tree only ever shows the root source: the
// complete text in whose UTF-8 byte offsets every token and error of a parse
// is given, with the grammar input lying at `source_offset` inside it.  These
// helpers cut tokens from the root, move pair ranges into it and place
// messages at ranges.
//
// Line and column: the line is 1 plus the line feeds before the offset, the
// column 1 plus the characters (scalar values) since the last line feed; a
// carriage return is an ordinary character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "template_parser/grammar.h"
#include "template_parser/parse_error.h"

namespace nv::tpl {

// A piece of source text with its position: the fields of a syntax-tree
// token (content, start and end byte offsets, line and column of the start),
// kept free of the tree's own types so that every builder can use it.
struct SourceToken {
  std::string content;
  uint64_t start_index = 0;
  uint64_t end_index = 0;
  LineCol line_col;
  bool operator==(const SourceToken&) const = default;
};

// A broken invariant of the parser (a pair whose root range is not valid):
// a fault of the program, never a parse error.  The binding layer turns it
// into its internal-failure exception.
class InvariantViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// a + b, or the largest value when the sum would not fit.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A valid root range: start not after end, both character boundaries
// (0, the length, or the offset of a byte that begins a UTF-8 sequence).
bool is_valid_root_range(std::string_view root, uint64_t start, uint64_t end);

// The token of root[start, end), or the value error "Invalid UTF-8 token
// range in root template: {}..{}".
Result<SourceToken, ParseError> root_token_text(std::string_view root, uint64_t start,
                                                uint64_t end);

// The token of a pair in root coordinates: its range moved by
// `source_offset` (sums that overflow become the largest value), its content
// cut from the root (never from the masked grammar input).  A range that is
// not valid in the root breaks the parser's invariant and throws
// InvariantViolation.
SourceToken pair_root_range(std::string_view root_source, uint64_t source_offset,
                            const GrammarPair& pair);

// The token of a pair in grammar-input coordinates.
SourceToken line_col_at(const GrammarPair& pair);

// Cuts `head` bytes from the start and moves the end by `tail` (relative to
// the content's length), advancing line and column over the dropped head.
// An impossible cut returns the token unchanged.
SourceToken sub_token(const SourceToken& token, int64_t head, int64_t tail);

// Success when the pair's rule is `rule`; otherwise the syntax error
// "Expected {}, got {}" over the pair's span in the grammar input.
Result<Unit, ParseError> expect_rule(const GrammarPair& pair, Rule rule);
// Success when the pair's rule is one of `rules`; otherwise "Expected one of
// [a, b, ...], got {}" over the pair's span in the grammar input.
Result<Unit, ParseError> expect_one_of_rules(const GrammarPair& pair, std::span<const Rule> rules);
inline Result<Unit, ParseError> expect_one_of_rules(const GrammarPair& pair,
                                                    std::initializer_list<Rule> rules) {
  return expect_one_of_rules(pair, std::span<const Rule>(rules.begin(), rules.size()));
}

// The first pair of rule `html_tag_name`, or none.
std::optional<GrammarPair> find_tag_name_pair(PairRange pairs);
std::optional<GrammarPair> find_tag_name_pair(std::span<const GrammarPair> pairs);

// A syntax error with the message over root[start, end) when that range is
// valid, otherwise a value error with the same message.
ParseError error_at_root_range(std::string_view root, uint64_t start, uint64_t end,
                               std::string message);
// The same at a range of the grammar input moved by `source_offset`.
ParseError error_at_source_range(std::string_view root, uint64_t source_offset, uint64_t start,
                                 uint64_t end, std::string message);

// One foreign span as the masking reads it (root byte offsets, the provider
// for messages).  Spans are ordered by start and do not overlap.
struct MaskSpan {
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  std::string_view provider;
};

// The text (lying at root offset `start`) with every byte of each span
// inside it, except line feeds and carriage returns, replaced by a space;
// or the value error "Foreign span for provider {} crosses a nested template
// boundary: {}..{} versus {}..{}" for a span that crosses the text's start
// or end.
Result<std::string, ParseError> mask_foreign_spans(std::span<const MaskSpan> spans, uint64_t start,
                                                   std::string_view text);

// A text in quoted form: in double quotes; a double quote, backslash, NUL,
// tab, line feed and carriage return escaped as \" \\ \0 \t \n \r; every
// other control, format, private-use, unassigned, separator (other than the
// space) or Grapheme_Extend character as \u{hex}.
std::string quoted_form(std::string_view text);

}  // namespace nv::tpl
