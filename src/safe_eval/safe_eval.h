// The expression sandbox: rewrites one Python expression so that every read
// of an outside variable, attribute access, subscript, slice, call,
// assignment expression and string interpolation becomes a call of a named
// hook (`variable`, `attribute`, `subscript`, `slice`, `call`, `assign`,
// `format`, `template`, `interpolation`), each taking `context`, `source`
// and the (start, end) byte range of the replaced node first.  Constructs
// that cannot be routed through hooks are refused.
//
// Failures are message texts ("Parse error: ...", "Validation Error: ...",
// "SyntaxError: ..."); positions in results and messages are relative to the
// expression text the caller passed, not to any internal wrapping.  What
// CPython's compiler would refuse (a repeated keyword, a duplicate parameter,
// a binding of __debug__, an assignment expression in a comprehension
// iterable, a starred expression standing as a whole f-string or t-string
// field), a rewritten text nested deeper than the 200 brackets CPython
// reads, and list, set and dict comprehensions nested in one another deeper
// than CPython 3.12 and later can compile without crashing are refused too
// ("SyntaxError: ..."), by the validation that every entry runs before
// anything is written.  (A comprehension's `for` clauses are levels of the
// parser's depth bound, so that their count is bounded as well.)
//
// An f-string becomes format(context, source, (start, end), template,
// (value, conversion, spec)...): the template's literal braces are doubled
// and each field is "{}", so template.format(*formatted values) is the
// f-string's text; a spec with nested fields is a tuple (spec template,
// values...) built the same way.  A debug field (`{x=}`) puts its text
// before its "{}" (a t-string: at the end of the string before it) and is
// shown with repr() unless it has a conversion or a spec, as in CPython.  A
// nested field reaches the spec as its value alone, so one with its own
// conversion, spec or `=` is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "python_syntax/parser.h"
#include "python_syntax/writer.h"
#include "safe_eval/host_limits.h"

namespace nv::safe_eval {

// A stretch of the expression text.  Offsets are UTF-8 bytes, half-open;
// line and column are 1-based, the column counted in characters, lines
// separated by LF, CR or CR LF.
struct Token {
  std::string content;
  uint64_t start_index = 0;
  uint64_t end_index = 0;
  uint64_t line = 1;
  uint64_t column = 1;
  bool operator==(const Token&) const = default;
};

// A `#` comment: `token` from the `#` to the end of its line, `value` the
// text after the `#`.
struct Comment {
  Token token;
  Token value;
  bool operator==(const Comment&) const = default;
};

// Where the byte ranges of a message point: into `text`, in which the
// checked text's byte 0 stands at `offset` (a part of a larger text lies at
// a positive one; a wrapping that a host writes around a text of the
// caller's begins before it, at a negative one).  Ranges that come out
// below 0 stand at 0; an excerpt is quoted only when the range lies in
// `text` on character boundaries.
struct MessageFrame {
  std::string_view text;
  int64_t offset = 0;
};

// Where a host places the checked text.  A template host evaluates a loop
// clause as the list comprehension `[(names,) for CLAUSE\n]`, rewritten
// whole: the parser checks that text whole, and each part of the clause in
// the place the comprehension gives it, for the names that part reads.
struct Surroundings {
  uint32_t comprehensions = 0;  // list, set or dict comprehension bodies around the text
  // The text is an iterable of a comprehension, where CPython refuses an
  // assignment expression anywhere (in lambdas and comprehensions within
  // it too).
  bool comprehension_iterable = false;
  // Names that the host's comprehension binds around the text: its rewrite
  // leaves them as they stand, and an assignment expression may not rebind
  // them.  Their reads are still reported, for the caller to judge which
  // of them the text sees.  Looked up, never copied (a clause's parts share
  // one set); the views must outlive the check.
  const std::unordered_set<std::string_view>* bound_names = nullptr;
  // The whole text is the host's comprehension around a loop clause, whose
  // targets the host binds as CPython does, starred items included: its
  // root comprehension's targets may hold them, and what CPython's code
  // generation refuses in a target is refused (a starred item standing
  // alone, two in one tuple, one after 256 items).  Starred targets of any
  // other comprehension stay refused.
  bool host_comprehension = false;
  // The rewritten text is not what the host runs (a loop clause read as an
  // expression, or one part of a clause): the nesting bounds of the host's
  // own text are checked on that text, and not measured here.
  bool measure_nesting = true;
  // The text that messages give byte ranges of, when it is not the checked
  // text itself.
  std::optional<MessageFrame> quoted;
};

struct TransformedExpression {
  // Every name read from outside the expression, sorted by start (stable).
  std::vector<Token> used_variables;
  std::vector<Comment> comments;
  // The rewritten tree; its ranges are those of the wrapped text "(\n" +
  // text + "\n)" for parsed nodes, and expression-text ranges for nodes the
  // rewrite created.
  std::unique_ptr<pysyn::ParsedExpression> expression;
};

// Parses `text`, validates it and rewrites it.
Result<TransformedExpression, std::string> transform_expression(std::string_view text,
                                                                const HostLimits& limits = {});

// Validates and rewrites an already parsed wrapped text ("(\n" + text +
// "\n)", as parse_expression_text reads it); takes the tree over.
Result<TransformedExpression, std::string> transform_parsed(
    std::unique_ptr<pysyn::ParsedExpression> tree, const HostLimits& limits = {});

// Parses `to_parse` (a wrapping of `plain` whose first `prefix_len` bytes are
// the wrapper's prefix).  A failure reads "Parse error: <description> at
// byte range N..M" with every "byte range N..M" of the message moved back by
// `prefix_len` and, when the range lies inside `plain` on character
// boundaries, followed by ": '<excerpt>'".
Result<std::unique_ptr<pysyn::ParsedExpression>, std::string> parse_python_expression(
    std::string_view to_parse, std::string_view plain, uint64_t prefix_len);
// The failure message of a parse of `to_parse` as parse_python_expression
// gives it.
std::string parse_error_message(const pysyn::ParseError& e, std::string_view plain, uint64_t prefix_len);
// An expression text read as the sandbox reads it: inside "(\n" ... "\n)"
// (pysyn::parse_wrapped_expression), so that it may span lines, start with
// blanks and end with a comment, but sealed in it: a closing bracket that
// would close the wrapper's parenthesis fails as "unmatched ')'" at that
// bracket, as CPython reads the bare text.  A failure reads as
// parse_python_expression's, relative to `text` (or where `around.quoted`
// says).
Result<std::unique_ptr<pysyn::ParsedExpression>, std::string> parse_expression_text(
    std::string_view text, const Surroundings& around = {});

// `text` less the plain spaces around it, when reading the two gives the
// same answer up to moving every offset by the leading spaces: inside the
// reading parentheses spaces before the first token and after the last are
// not read, so the tokens, the tree and every check agree.  Only a text that
// starts and ends with a visible ASCII byte between the spaces counts; one
// with a "#" anywhere may hold comments, whose records read the source and
// are not moved, and one ending in a backslash would join the next line only
// when bare.  Empty when `text` has no spaces around it or does not qualify.
inline std::optional<std::string_view> space_padded_core(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] == ' ') ++a;
  while (b > a && text[b - 1] == ' ') --b;
  if (a == b || (a == 0 && b == text.size())) return std::nullopt;
  const auto visible = [](char c) { return c > ' ' && c < 0x7f; };
  if (!visible(text[a]) || !visible(text[b - 1]) || text[b - 1] == '\\') return std::nullopt;
  const std::string_view core = text.substr(a, b - a);
  if (core.find('#') != std::string_view::npos) return std::nullopt;
  return core;
}

// The comments of a wrapped text (prefix 2), found by a light scan that
// skips string literals.
std::vector<Comment> extract_comments(std::string_view wrapped);

// transform_expression, then the rewritten expression rendered on one line.
Result<std::string, std::string> safe_eval(std::string_view text, const HostLimits& limits = {});

// The names a lambda parameter or comprehension target may not bind: the
// hooks and the two names every hook call passes.
bool is_reserved_name(std::string_view name);

// ---- analysis without the rewrite ----

// What an expression reads, without the rewritten text: for callers that
// need only the names and comments (the template parser's provider).
struct ExpressionAnalysis {
  std::vector<Token> used_variables;  // as TransformedExpression's
  std::vector<Comment> comments;
};

// Parses and validates `text` exactly as transform_expression does (the same
// walk, the same refusals with the same messages, the same names), but
// keeps no tree, and for trees of ordinary depth builds no hook calls.
Result<ExpressionAnalysis, std::string> analyze_expression(std::string_view text,
                                                          const HostLimits& limits = {},
                                                          const Surroundings& around = {});

// Whether a parsed tree `depth` levels deep (Expr::depth of its root) is
// sure to render inside the nesting bounds that the rewritten text must keep
// (CPython's 200 brackets and 6000 parser levels), so that the rewritten
// tree need not be built or measured for them.  Each level of the parsed
// tree adds at most a few brackets to the rewritten text (a hook call, the
// tuple of a replacement field, its format spec, a grouping parenthesis),
// each about 30 parser levels: 32 levels stay below 130 brackets and 4400
// parser levels.
inline bool far_within_nesting_bounds(uint32_t depth) { return depth <= 32; }

// The refusal of a rewritten tree whose text would nest deeper than CPython
// reads (the 200 brackets of its tokenizer, the parser stack), or nothing.
std::optional<std::string> nesting_refusal(const pysyn::Expr* rendered);

// transform_parsed with the rewrite on (`rewrite`) or off.  Off, the walk and
// its refusals are the same, and the result holds no expression.
Result<TransformedExpression, std::string> transform_parsed_as(
    std::unique_ptr<pysyn::ParsedExpression> tree, bool rewrite, const HostLimits& limits = {},
    const Surroundings& around = {});

}  // namespace nv::safe_eval
