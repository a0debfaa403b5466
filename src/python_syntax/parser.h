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

Result<std::unique_ptr<ParsedExpression>, ParseError> parse_expression(std::string_view text);
// The same, taking `text` over as the tree's source copy.
Result<std::unique_ptr<ParsedExpression>, ParseError> parse_expression_owning(std::string&& text);

// Tokenizes without parsing.  On a tokenizer error the last token has kind
// Error and `error` describes it.
struct TokenizeResult {
  std::vector<Token> tokens;
  bool failed = false;
  ParseError error;
};
TokenizeResult tokenize(std::string_view text);

// "Parse error"-free text of an error: "<description> at byte range N..M".
std::string describe(const ParseError& e);

}  // namespace nv::pysyn
