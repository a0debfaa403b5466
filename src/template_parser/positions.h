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
#include <map>
#include <utility>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "template_parser/ast.h"
#include "template_parser/grammar.h"
#include "template_parser/parse_error.h"
#include "template_parser/parse_options.h"

namespace nv::tpl {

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
inline bool is_valid_root_range(std::string_view root, uint64_t start, uint64_t end) {
  return start <= end && end <= root.size() && is_char_boundary(root, start) &&
         is_char_boundary(root, end);
}

// The token of root[start, end), or the value error "Invalid UTF-8 token
// range in root template: {}..{}".
Result<Token, ParseError> root_token_text(std::string_view root, uint64_t start,
                                                uint64_t end);

// The token of a pair in root coordinates: its range moved by
// `source_offset` (sums that overflow become the largest value), its content
// cut from the root (never from the masked grammar input).  A range that is
// not valid in the root breaks the parser's invariant and throws
// InvariantViolation.
Token pair_root_range(std::string_view root_source, uint64_t source_offset,
                            const GrammarPair& pair);

// The token of a pair in grammar-input coordinates.
Token line_col_at(const GrammarPair& pair);

// Cuts `head` bytes from the start and moves the end by `tail` (relative to
// the content's length), advancing line and column over the dropped head.
// An impossible cut returns the token unchanged.
Token sub_token(const Token& token, int64_t head, int64_t tail);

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

// The text (lying at root offset `start`) with every byte of each span
// inside it, except line feeds and carriage returns, replaced by a space;
// or the value error "Foreign span for provider {} crosses a nested template
// boundary: {}..{} versus {}..{}" (provider in quoted form) for a span that
// crosses the text's start or end.  `spans` are ordered by start and do not
// overlap (as the projection of foreign spans leaves them).
Result<std::string, ParseError> mask_foreign_spans(std::span<const ForeignSpan> spans,
                                                   uint64_t start, std::string_view text);

// The variables that attribute values parsed as nested templates define,
// keyed by the root range (start_index, end_index) of the attribute's token.
using NestedVariables = std::map<std::pair<uint64_t, uint64_t>, std::vector<Token>>;

// Stores `tokens` under (start, end), replacing any list stored there.
void record_nested_variables(NestedVariables& nested, uint64_t start, uint64_t end,
                             std::vector<Token> tokens);

// Over the elements in order (nodes only, into bodies at any depth): a
// node's introduced variables, then for each attribute of its start tag the
// list recorded for that attribute, then the same for the elements of its
// body.  Duplicates stay.  The walk keeps its own stack, so a tree of any
// depth is safe.
std::vector<Token> collect_introduced_variables(const std::vector<TemplateElement>& elements,
                                                const NestedVariables& nested);

// The used variables of the attributes, in attribute order, duplicates kept.
std::vector<Token> collect_attribute_used_variables(const std::vector<HtmlAttr>& attrs);

}  // namespace nv::tpl
