// The one failure value of the template parser, its rendered text and its
// diagnostic record.
//
// A `Syntax` error is located in a text, at a position (one byte offset) or
// over a half-open span, and carries what rendering needs: the 1-based line
// and column of its start (and of its end, for a span), the line text and,
// for a span that reaches beyond its first line, the text of its last line.
// Its cause is a message or a grammar mismatch (the rules expected and not
// allowed).  A `Value` error is a message without a position.
//
// The rendered text of a syntax error (six or more lines, no final line
// feed) is:
//
//    --> L:C
//     |
//   L | line text
//     | ^---                (a span: ^ ... ^ under its columns)
//     |
//     = cause
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "template_parser/diagnostic.h"
#include "template_parser/grammar.h"

namespace nv::tpl {

struct MessageCause {
  std::string message;
  bool operator==(const MessageCause&) const = default;
};

struct RuleMismatch {
  std::vector<Rule> expected;    // sorted by rule number, no repeats
  std::vector<Rule> unexpected;  // sorted by rule number, no repeats
  bool operator==(const RuleMismatch&) const = default;
};

using ErrorCause = std::variant<MessageCause, RuleMismatch>;

// "message", or "unexpected {}; expected {}" / "unexpected {}" /
// "expected {}" / "unknown parsing error" for a mismatch.
std::string cause_text(const ErrorCause& cause);

class ParseError {
 public:
  struct Syntax {
    bool is_span = false;
    size_t start = 0;       // the position, or the span's start
    size_t end = 0;         // the span's end; equal to start for a position
    LineCol start_lc;       // line and column of the start
    LineCol end_lc;         // of the span's end (see the rendering rules); start_lc for a position
    std::string line;       // the rendered text of the first line
    std::optional<std::string> continued_line;  // the last line, for a span over several lines
    ErrorCause cause;
    bool operator==(const Syntax&) const = default;
  };
  struct Value {
    std::string message;
    bool operator==(const Value&) const = default;
  };

  // A `Value` error.
  static ParseError value(std::string message);
  // A `Syntax` error at `position` of `text`.
  static ParseError syntax_at(std::string_view text, size_t position, ErrorCause cause);
  // A `Syntax` error over [start, end) of `text`.
  static ParseError syntax_span(std::string_view text, size_t start, size_t end, ErrorCause cause);
  // Offsets are expected on character boundaries of `text`, start not after
  // end; the constructors clamp any other offsets into the text (beyond the
  // end to the end, inside a character to its start, an end before the start
  // to the start) instead of reading outside it.

  bool is_syntax() const { return std::holds_alternative<Syntax>(v_); }
  bool is_value() const { return std::holds_alternative<Value>(v_); }
  const Syntax& syntax() const { return std::get<Syntax>(v_); }
  const Value& value_error() const { return std::get<Value>(v_); }

  // The display text: the multi-line rendering of a syntax error, or the
  // message of a value error.
  std::string render() const;

  bool operator==(const ParseError&) const = default;

 private:
  explicit ParseError(std::variant<Syntax, Value> v) : v_(std::move(v)) {}
  std::variant<Syntax, Value> v_;
};

// The record of a parse failure: code "nuvio.parse.syntax" with the six
// positions for a syntax error, "nuvio.parse.value" without them for a value
// error; the message is "Parse error: " followed by the rendered text.
ParseDiagnostic parse_error_to_diagnostic(const ParseError& error);

}  // namespace nv::tpl
