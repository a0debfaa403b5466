// Tokenizer and parser of one Python expression, in CPython's expression
// ("eval") mode, for the expression grammar of CPython 3.14.
//
// Limits: brackets (including f-string replacement fields) nest at most
// kMaxBracketNesting deep ("too many nested parentheses"), and the syntax
// tree at most kMaxTreeDepth deep ("expression is too deeply nested"), so
// every later walk over the tree has bounded recursion.  A comprehension
// counts one level per `for` clause (kTooManyClauses when its clauses pass
// the bound): a compiler nests each clause's loop in the one before, and
// CPython's overflows its C stack on tens of thousands of them.  Sources
// must be shorter than 4 GiB (ranges are 32-bit).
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
inline constexpr std::string_view kTooManyClauses =
    "comprehension is too deeply nested: each 'for' clause is one level deeper, and an "
    "expression nests at most 1000 levels deep";
static_assert(kMaxTreeDepth == 1000);

// How deep the brackets of a token list nest at their deepest, and the
// first opening bracket that reaches `level` (1 is the outermost; null
// where none does): one pass.  A closing bracket with none open is passed
// over.
struct BracketNesting {
  size_t deepest = 0;
  const Token* first_at_level = nullptr;
};
BracketNesting bracket_nesting(const std::vector<Token>& tokens, size_t level);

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

// The stretch of a source that holds a text of its own inside brackets
// that a caller wrapped around it.  Its end is read as the end of the
// expression: a bracket of the stretch still open there fails as "'X' was
// never closed" at that bracket, a token of the wrapping after it is named
// "end of expression", where the wrapping's closing bracket is due inside
// the stretch the failure is CPython's "invalid syntax" (with its hints),
// and no failure's range reaches past the stretch, all as the text read on
// its own is refused.  Sealed, a closing bracket in the stretch that would
// close a bracket opened before it fails as "unmatched ')'" at that bracket,
// so a text such as `a)(b` is not read as `(a)(b)`; not sealed, it closes
// it, but a text that does so and is refused is refused as it reads on its
// own, where that closer is unmatched (a closer of another kind than the
// wrapping's bracket is unmatched at once).  Only messages and their
// ranges depend on the stretch, and on sealing only the refusal of texts
// that close the wrapping: the stretch begins outside any string and the wrapping after
// it holds no quote, and its closers are no more than the brackets that
// the wrapping opens before the stretch.
struct Stretch {
  Range range;
  bool sealed = true;
};
Result<std::unique_ptr<ParsedExpression>, ParseError> parse_expression(
    std::string_view text, std::optional<Stretch> stretch = std::nullopt);
// The same, taking `text` over as the tree's source copy.
Result<std::unique_ptr<ParsedExpression>, ParseError> parse_expression_owning(
    std::string&& text, std::optional<Stretch> stretch = std::nullopt);

// The wrapping in which an expression text is read: an opening parenthesis
// and a line feed before it, a line feed and a closing parenthesis after
// it, so that the text may span lines, start with blanks and end with a
// comment.  The text is a sealed stretch of it (see Stretch): it cannot
// close the wrapping's parenthesis.  `stretch`, relative to `text`, narrows the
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
  // The offsets of the text's brackets still open at the failure (those of
  // the stretch, with one): the text never closes them, so the parser
  // reports the failure rather than a closer of theirs that it expects.
  std::vector<uint32_t> unclosed;
  // Not sealed: the offset of the text's first closer that closed a bracket
  // of the wrapping (read on its own, the text fails there as unmatched).
  std::optional<uint32_t> early_close;
};
TokenizeResult tokenize(std::string_view text, std::optional<Stretch> stretch = std::nullopt);

// "Parse error"-free text of an error: "<description> at byte range N..M".
std::string describe(const ParseError& e);

}  // namespace nv::pysyn
