// Tokenizer and parser of one Python expression, in CPython's expression
// ("eval") mode, for the expression grammar of CPython 3.14.
//
// Limits: brackets (including f-string replacement fields) nest at most
// kMaxBracketNesting deep ("too many nested parentheses"), and the syntax
// tree at most kMaxTreeDepth deep ("expression is too deeply nested"), so
// every later walk over the tree has bounded recursion.  Sources must be
// shorter than 4 GiB (ranges are 32-bit).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "python_syntax/arena.h"
#include "python_syntax/ast.h"

namespace nv::pysyn {

inline constexpr size_t kMaxBracketNesting = 200;
inline constexpr size_t kMaxTreeDepth = 1000;

// A failed parse: what went wrong, and the byte range of the offending
// token(s) in the parsed text.
struct ParseError {
  std::string description;
  Range range;
};

// The tree of one parse, owning its source copy, its nodes and its tokens.
// Not movable: nodes refer into `source` and the arena.
struct ParsedExpression {
  std::string source;
  Arena arena;
  Expr* root = nullptr;
  std::vector<Token> tokens;  // every token, comments and newlines included

  ParsedExpression() = default;
  ParsedExpression(const ParsedExpression&) = delete;
  ParsedExpression& operator=(const ParsedExpression&) = delete;

  std::string_view text(Range r) const {
    return std::string_view(source).substr(r.start, r.end - r.start);
  }
};

// `sealed`, when not empty, is the stretch of `text` that holds a text of
// its own inside brackets that a caller wrapped around it: a closing bracket
// in the stretch that would close a bracket opened before the stretch fails
// as "unmatched ')'" at that bracket, as the text read on its own does, so
// a text such as `a)(b` is not read as `(a)(b)`.  The stretch begins outside
// any string (the wrappings' prefixes hold none).
Result<std::unique_ptr<ParsedExpression>, ParseError> parse_expression(std::string_view text,
                                                                       Range sealed = {});
// The same, taking `text` over as the tree's source copy.
Result<std::unique_ptr<ParsedExpression>, ParseError> parse_expression_owning(std::string&& text,
                                                                              Range sealed = {});

// The wrapping in which an expression text is read: an opening parenthesis
// and a line feed before it, a line feed and a closing parenthesis after
// it, so that the text may span lines, start with blanks and end with a
// comment.  The text is sealed in it (see parse_expression): it cannot close
// the wrapping's parenthesis.  `stretch`, relative to `text`, narrows the
// sealed part to a text that `text` itself wraps (the whole text when
// absent).  Ranges of the tree and of a failure are those of the wrapped
// source, kWrapPrefix bytes after the text's own offsets.
inline constexpr uint32_t kWrapPrefix = 2;
Result<std::unique_ptr<ParsedExpression>, ParseError> parse_wrapped_expression(
    std::string_view text, std::optional<Range> stretch = std::nullopt);

// Tokenizes without parsing.  On a tokenizer error the last token has kind
// Error and `error` describes it.
struct TokenizeResult {
  std::vector<Token> tokens;
  bool failed = false;
  ParseError error;
};
TokenizeResult tokenize(std::string_view text, Range sealed = {});

// "Parse error"-free text of an error: "<description> at byte range N..M".
std::string describe(const ParseError& e);

}  // namespace nv::pysyn
