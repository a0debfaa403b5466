// The built-in Python formatter: lays out one-statement modules whose
// statement is an expression, in the stable style of ruff's formatter
// (with 2-space indents, quotes kept as written and magic trailing commas
// respected), which the tests use as their oracle.
//
// Formatting is parse -> comment placement -> document IR -> printer.  The
// IR build follows the tree, whose depth the parser bounds; the printer does
// not recurse at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "python_syntax/parser.h"

namespace nv::pysyn {

// A module of exactly one expression statement, parsed for Python 3.10's
// statement grammar (the expression grammar is the parser's).
struct ParsedModule {
  std::unique_ptr<ParsedExpression> expression;
};

// Parses `text` as a module of one expression statement: no indentation
// before it, and nothing after it but line breaks and comments.
Result<ParsedModule, ParseError> parse_expression_module(std::string_view text);

struct FormatOptions {
  uint32_t line_width = 88;
  std::string_view line_ending = "\n";  // "\n", "\r\n" or "\r"
};

// Formats and prints the module; every line ends with `line_ending`.
// Fails (with a text) only on a malformed document, which a sound formatter
// never builds.
//
// `embedded`, when given, is a node of the module's expression that the
// caller built the module around (a wrapper) and takes out of the printed
// text again: lines of text kept as written start at its first column, and
// the outermost of its grouping parentheses count as the wrapper's, so a
// comment beside them is laid out for the text without them.
Result<std::string, std::string> format_expression_module(const ParsedModule& module,
                                                          const FormatOptions& options,
                                                          const Expr* embedded = nullptr);

// parse_expression_module + format_expression_module; a parse failure is
// described with `describe`.
Result<std::string, std::string> format_module_text(std::string_view text, const FormatOptions& options);

// "nuvio-python-format@1.1.4+" and ten hex digits of the formatter's
// sources' SHA-256, fixed when the build is configured.
std::string_view python_format_identity();

}  // namespace nv::pysyn
