// Embedded Python through the built-in Python formatter: expressions in
// their wrapper module and loop clauses as the `for` part of a generator,
// each proven to keep its syntax tree and comments, and the Python-valued
// attributes of a start tag.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "python_syntax/pyfmt.h"
#include "template_formatter/edit_plan.h"
#include "template_formatter/formatter.h"
#include "template_formatter/projection.h"
#include "template_parser/ast.h"

namespace nv::tfmt {

struct PassState;
struct PythonFormatHooks;

// The embedded-Python steps of one format call.  Their answers are pure
// functions of the text, the width and the newline, and one call asks the
// same questions in every pass over the same text (the repeated run, the
// fresh pass and the idempotence run read the input and the output again),
// so the steps keep them.  Only successes are kept; a failure ends the
// call.  Each expression the steps read is also projected into
// `projections` from that same read (the contract projections of the call
// then find it instead of reading the text again).  Under a test hook the
// steps keep and project nothing.
class PythonSteps {
 public:
  // `hooks` and `projections` outlive the steps.
  PythonSteps(const PythonFormatHooks& hooks, PythonProjectionMemo& projections);
  PythonSteps(const PythonSteps&) = delete;
  PythonSteps& operator=(const PythonSteps&) = delete;

  // Formats one expression text for `width` characters; the text unchanged
  // when it carries a suppression comment.  The answer is a view of the
  // kept answer, or (when nothing is kept) of `storage`: valid while both
  // live.
  FormatResult<std::string_view> expression(std::string_view expression, uint64_t width,
                                            std::string_view newline, std::string& storage);
  // The clause of an `n-for`, formatted as the `for` part of a generator;
  // none when it carries a suppression comment.
  FormatResult<std::optional<std::string>> loop_clause(std::string_view clause, uint64_t width,
                                                       std::string_view newline);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const std::string* kept_answer(std::string_view expression, uint64_t width, std::string_view newline);
  const std::string& keep_answer(std::string_view expression, uint64_t width, std::string_view newline,
                                 std::string answer);
  FormatResult<std::optional<std::string>> format_loop_clause(std::string_view clause, uint64_t width,
                                                              std::string_view newline);

  const PythonFormatHooks& hooks_;
  PythonProjectionMemo& projections_;
  const bool keep_;  // no test hook is set
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> expressions_;
  std::unordered_map<std::string, std::optional<std::string>, Hash, std::equal_to<>> clauses_;
  std::string key_;  // the key being looked up, built in place
};

// The Python formatter's printing of a parsed wrapper module as the
// embedded-Python steps print it (without the hooks), for the tests that
// compare it with the reference formatter's.
Result<std::string, std::string> print_python_wrapper(const pysyn::ParsedModule& wrapper,
                                                      const pysyn::FormatOptions& options);

// One expression formatted as PythonSteps::expression does, with nothing
// kept and no hook.
FormatResult<std::string> format_python_expression(std::string_view expression, uint64_t width,
                                                   std::string_view newline);

// Appends to `edits` the edits of the Python-valued attributes of one start
// tag (of a template at `offset` in the pass's text) that no protected
// range touches: continuation lines at `column` + 2, widths from
// `width_lead`.
FormatStatus format_python_attributes(PassState& pass, uint64_t offset, const tpl::HtmlStartTag& tag,
                                      uint64_t column, uint64_t width_lead,
                                      std::vector<TextEdit>& edits);

// True when the text parses and one of its comments is a suppression comment.
bool expression_has_suppression_comment(std::string_view expression);

// Whether a new attribute value can be written back under its quoting: a
// quoted value may not hold its quote at all (the template grammar ends it
// at the first one and knows no escapes); an unquoted one no white space,
// "/", "=" or ">".
bool value_fits_quoting(std::string_view text, const std::optional<char32_t>& quote);

}  // namespace nv::tfmt
