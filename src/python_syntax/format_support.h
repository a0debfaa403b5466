// Helpers around the Python expression parser for the template formatter:
// token signatures, the comment inventory of an expression, the
// formatter-suppression classifier, re-indentation of formatted text, a
// range-free comparable form and the projection of an expression for the
// formatter's layout contract.
//
// Authored expression text is read the way the template parser reads it:
// inside "(\n" ... "\n)", so indented multi-line text parses.  Token lists
// handed out leave out the two wrapper parentheses.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "python_syntax/ast.h"
#include "python_syntax/parser.h"

namespace nv::pysyn {

// The name of a token's kind as signatures show it: the operator's name
// ("Lpar", "DoubleStar") for operators, else the kind's name ("Name").
const char* token_signature_kind(const Token& t);
// "<kind name>:<source text>", with numbers, strings and the prefixes of
// f- and t-strings as the formatter writes them (fmt::normalize_number,
// normalize_prefix, normalize_body): a comment next to a literal that the
// formatter respells keeps its neighbour.
std::string token_signature(std::string_view source, const Token& t);

// An authored expression parsed inside its wrapper (parse_wrapped_expression).
// `first` and `last` delimit the tokens of the text itself (the wrapper's
// "(" and ")" left out); ranges are those of the wrapped source,
// `kWrapPrefix` bytes after the text's own offsets.
struct AuthoredExpression {
  std::unique_ptr<ParsedExpression> tree;
  size_t first = 0;
  size_t last = 0;  // one past
};
// `stretch` as for parse_wrapped_expression; a failure's range is moved back
// into `text`.
Result<AuthoredExpression, ParseError> parse_authored_expression(
    std::string_view text, std::optional<Range> stretch = std::nullopt);

// One comment of an expression, with the tokens around it.
struct PythonCommentRecord {
  std::string body;                   // without one leading "#", white space trimmed
  std::optional<std::string> before;  // signature of the nearest significant token before
  std::optional<std::string> after;   // and after
  bool same_line = false;             // no line break between `before` and the comment
  bool operator==(const PythonCommentRecord&) const = default;
};

// Comment records of tokens [first, last) of `tokens` over `source`.
std::vector<PythonCommentRecord> extract_python_comments(std::string_view source,
                                                         const std::vector<Token>& tokens,
                                                         size_t first, size_t last);
std::vector<PythonCommentRecord> extract_python_comments(const AuthoredExpression& e);
bool python_comments_equal(const std::vector<PythonCommentRecord>& a,
                           const std::vector<PythonCommentRecord>& b);

// The suppression-comment classifier: "fmt: off|on|skip", "yapf: disable|
// enable" (optional white space after the colon), or any "#"-separated part
// (the last included) that reads "fmt: skip".
bool is_suppression_comment(std::string_view comment_text);
bool python_suppression_kind(std::string_view source, const std::vector<Token>& tokens,
                             size_t first, size_t last);

// Byte ranges of the source of `p` whose text is part of a value: the
// string literal tokens and the literal text of f- and t-strings; every
// t-string whole (the text of each replacement field is its
// interpolation's expression); the replacement fields of f-strings written
// with `=` (their text is written into the value).  Sorted by start; they
// may nest.
std::vector<Range> value_text_ranges(const ParsedExpression& p);

// For each line feed of `text` (an expression whose line breaks are line
// feeds), in order, whether it lies inside one of its value_text_ranges:
// the line after it then begins inside a value, and its leading blanks
// belong to that value.  A line break between the tokens of any other
// replacement field of an f-string is not inside one.  Text without a
// triple quote, a backslash before a line break or an f- or t-string
// prefix with a brace has no such line feed and is not read.
std::vector<bool> line_feeds_inside_literals(std::string_view text);

// Line breaks to LF, leading and trailing LFs dropped, the common indent of
// the non-blank lines removed.  Lines that begin inside a value
// (line_feeds_inside_literals) are left as they are and do not count
// towards the common indent: their blanks are the value's own.
std::string reindent_expression(std::string_view text);

// Position-free text of an expression, equal for two expressions exactly
// when CPython's ast.dump(..., include_attributes=False) of them is.
std::string python_comparable_form(const Expr* e, std::string_view source);
// The same, except that a string's `u` prefix does not count: it changes
// nothing in Python 3, and the formatter drops it.  The formatter's proofs
// and its layout projection compare this form.
std::string python_format_comparable_form(const Expr* e, std::string_view source);

// The layout-contract projection of one authored expression.
struct PythonProjection {
  std::string syntax;
  std::vector<std::string> comments;
  bool operator==(const PythonProjection&) const = default;
};
// A parse failure gives "<description> at byte range N..M" (offsets in the
// text).
Result<PythonProjection, std::string> project_python_expression(std::string_view text);
// The projection of an expression already read by parse_authored_expression,
// whose comment records (extract_python_comments of it) are `comments`: what
// project_python_expression gives for the text that was read.
PythonProjection project_authored_expression(const AuthoredExpression& e,
                                             const std::vector<PythonCommentRecord>& comments);

}  // namespace nv::pysyn
