// The template parser: template text in, a `Template` syntax tree or the
// first `ParseError` out.
//
// The parser runs the grammar once over the text (with foreign spans masked),
// walks the resulting flat list of elements in source order and rebuilds the
// nesting with a stack of open elements.  Every finished node passes the
// structural, directive, tag-rule and component checks before it joins its
// parent; every embedded expression, `n-for` clause and `n-fill` identifier is
// checked by the expression-language provider.  There is no error recovery:
// the first failure ends the parse and no part of the tree survives it.
//
// Positions: every token of the tree is cut from the root source (the
// template itself, or `ParseOptions::root_source`), with root byte offsets and
// the line and column of its start there.
//
// Limits: elements nest at most kMaxElementNesting deep; a start tag that
// would open one more element fails with kElementNestingMessage at that tag.
// (Braces inside a template expression are bounded by the grammar.)  The
// source must be valid UTF-8 (every Python `str` is).
//
// Everything here is a pure function of its arguments: no state outlives a
// call, and parses may run on several threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "template_parser/ast.h"
#include "template_parser/lang.h"
#include "template_parser/parse_error.h"
#include "template_parser/parse_options.h"
#include "template_parser/tag_rules.h"

namespace nv::tpl {

inline constexpr size_t kMaxElementNesting = 256;
inline constexpr const char* kElementNestingMessage =
    "Elements are nested more than 256 levels deep";

// Parses `source` as a whole template with the given provider.  `user_rules`
// may be null (no rules).
Result<Template, ParseError> parse_template_source(std::string_view source,
                                                   const ExpressionLanguage& language,
                                                   const UserTagRules* user_rules = nullptr);

// Parses `source` as the stretch of `options.root_source` (or of itself) that
// starts at `options.source_offset`, with the foreign spans of the options.
// `language` absent means Python, whose provider checks expressions against
// `limits`.  Options with no spans, offset 0 and no root source give exactly
// `parse_template_source`.  After the parse every span must have been placed
// in the tree.
Result<Template, ParseError> parse_template_with_options(std::string_view source,
                                                         std::optional<TemplateLanguage> language,
                                                         const UserTagRules* user_rules,
                                                         const ParseOptions& options,
                                                         const safe_eval::HostLimits& limits = {});

// The checked form of parse options: the root text and the spans in
// ascending (start_byte, end_byte, provider bytes, ordinal) order.
struct ProjectedSource {
  std::string root_source;
  std::vector<ForeignSpan> foreign_spans;
};

// Checks the options against `source` (the range the template occupies in
// the root, every span's bounds, boundaries, placement, claim identity and
// overlaps) and orders the spans; every failure is a value error.
Result<ProjectedSource, ParseError> project_foreign_spans(const ParseOptions& options,
                                                          std::string_view source);

// The size type that the overflow message of the projection names.
inline constexpr const char* kOffsetTypeName = "uint64_t";

// While one is alive on a thread, the Python provider's answers for the
// embedded expressions are kept across every parse of that thread, not only
// within one parse: a caller that parses texts sharing most expressions (a
// formatter reading its input and then its output) asks each question once.
// The answers are pure functions of the expression text.  Scopes nest; the
// innermost one is used.
struct ExpressionCheckMemo;
class ExpressionCheckMemoScope {
 public:
  ExpressionCheckMemoScope();
  ~ExpressionCheckMemoScope();
  ExpressionCheckMemoScope(const ExpressionCheckMemoScope&) = delete;
  ExpressionCheckMemoScope& operator=(const ExpressionCheckMemoScope&) = delete;

 private:
  ExpressionCheckMemo* saved_;
  ExpressionCheckMemo* memo_;
};

// On `n-element` (the "n-" prefix, then "element" in any ASCII case) the key
// "is" in any ASCII case; on `n-component` (likewise) exactly "is".
bool is_dynamic_tag_is_attr(std::string_view tag_name, std::string_view key);
// The same for "n-is": on `n-element` the prefix exactly and "is" in any
// ASCII case, on `n-component` exactly "n-is".
bool is_dynamic_tag_n_is_attr(std::string_view tag_name, std::string_view key);

// "<>" ... "</>" around a text (after trimming Unicode white space): the text
// between the delimiters and its byte offsets in `text`.
struct FragmentDelimiters {
  std::string_view inner;
  size_t start = 0;
  size_t end = 0;
};
std::optional<FragmentDelimiters> find_fragment_delimiters(std::string_view text);

}  // namespace nv::tpl
