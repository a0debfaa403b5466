#include "template_parser/parse_error.h"

#include <algorithm>

namespace nv::tpl {
namespace {

size_t clamp_to_boundary(std::string_view text, size_t offset) {
  return floor_char_boundary(text, std::min(offset, text.size()));
}

// Start of the line holding `pos`: just after the last line feed before it.
size_t line_start(std::string_view text, size_t pos) {
  size_t i = text.substr(0, pos).rfind('\n');
  return i == std::string_view::npos ? 0 : i + 1;
}

// End of the line holding `pos`, its line feed included; the end of the
// text on the last line (and always when `pos` is the text's last byte).
size_t line_end(std::string_view text, size_t pos) {
  if (text.empty()) return 0;
  if (pos == text.size() - 1) return text.size();
  size_t i = text.find('\n', pos);
  return i == std::string_view::npos ? text.size() : i + 1;
}

std::string visualize_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n')
      out += "\xE2\x90\x8A";  // U+240A SYMBOL FOR LINE FEED
    else if (c == '\r')
      out += "\xE2\x90\x8D";  // U+240D SYMBOL FOR CARRIAGE RETURN
    else
      out += c;
  }
  return out;
}

std::string remove_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\n' && c != '\r') out += c;
  return out;
}

bool is_break(char c) { return c == '\n' || c == '\r'; }

// The lines a span touches, each whole with its line break: from the line
// of the start on, while the line starts at or before the end; a line that
// would start at the end of the text is not one.
std::vector<std::string_view> span_lines(std::string_view text, size_t start, size_t end) {
  std::vector<std::string_view> lines;
  size_t cur = start;
  while (cur <= end && cur < text.size()) {
    size_t ls = line_start(text, cur);
    cur = line_end(text, cur);
    lines.push_back(text.substr(ls, cur - ls));
  }
  return lines;
}

std::string underline(const ParseError::Syntax& e) {
  uint64_t a = e.start_lc.column;
  uint64_t b = e.end_lc.column;
  if (e.is_span && a > b) {
    uint64_t old_a = a;
    a = b - 1;
    b = old_a + 1;
  }
  std::string out;
  const std::string_view line = e.line;
  size_t pos = 0;
  for (uint64_t k = 0; k + 1 < a && pos < line.size(); ++k) {
    size_t next = std::min(line.size(), pos + utf8_seq_len(static_cast<unsigned char>(line[pos])));
    out += line[pos] == '\t' ? '\t' : ' ';
    pos = next;
  }
  if (!e.is_span) {
    out += "^---";
    return out;
  }
  out += '^';
  if (b > a && b - a > 1) {
    out.append(static_cast<size_t>(b - a - 2), '-');
    out += '^';
  }
  return out;
}

std::string right_aligned(uint64_t n, size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

std::string cause_text(const ErrorCause& cause) {
  if (const auto* m = std::get_if<MessageCause>(&cause)) return m->message;
  const auto& r = std::get<RuleMismatch>(cause);
  return describe_rule_mismatch(r.expected, r.unexpected);
}

ParseError ParseError::value(std::string message) {
  return ParseError(Value{std::move(message)});
}

ParseError ParseError::syntax_at(std::string_view text, size_t position, ErrorCause cause) {
  Syntax e;
  position = clamp_to_boundary(text, position);
  e.is_span = false;
  e.start = e.end = position;
  e.start_lc = e.end_lc = line_col_at(text, position);
  std::string_view line = text.substr(line_start(text, position),
                                      line_end(text, position) - line_start(text, position));
  const bool show_breaks = position < text.size() && is_break(text[position]);
  e.line = show_breaks ? visualize_breaks(line) : remove_breaks(line);
  e.cause = std::move(cause);
  return ParseError(std::move(e));
}

ParseError ParseError::syntax_span(std::string_view text, size_t start, size_t end,
                                   ErrorCause cause) {
  Syntax e;
  start = clamp_to_boundary(text, start);
  end = std::max(start, clamp_to_boundary(text, end));
  e.is_span = true;
  e.start = start;
  e.end = end;
  e.start_lc = line_col_at(text, start);
  e.end_lc = line_col_at(text, end);
  if (e.end_lc.column == 1) {
    // The end lies at the start of a line: point just after the character
    // before it (the line break), or at column 2 of line 1 at offset 0.
    size_t before = end;
    if (before > 0) decode_utf8_before(text, before);
    LineCol lc = line_col_at(text, before);
    e.end_lc = LineCol{lc.line, lc.column + 1};
  }
  const std::string_view span = text.substr(start, end - start);
  const bool show_breaks = !span.empty() && (is_break(span.front()) || is_break(span.back()));
  const std::vector<std::string_view> lines = span_lines(text, start, end);
  const std::string_view first = lines.empty() ? std::string_view() : lines.front();
  e.line = show_breaks ? visualize_breaks(first) : remove_breaks(first);
  if (lines.size() > 1) {
    e.continued_line =
        show_breaks ? std::string(lines.back()) : visualize_breaks(lines.back());
  }
  e.cause = std::move(cause);
  return ParseError(std::move(e));
}

std::string ParseError::render() const {
  if (const auto* v = std::get_if<Value>(&v_)) return v->message;
  const Syntax& e = std::get<Syntax>(v_);
  const uint64_t L = e.start_lc.line;
  const uint64_t E = e.end_lc.line;
  const uint64_t widest = e.is_span ? std::max(L, E) : L;
  const size_t width = std::to_string(widest).size();
  const std::string s(width, ' ');
  const std::string under = underline(e);
  const std::string message = cause_text(e.cause);
  const std::string location = std::to_string(L) + ":" + std::to_string(e.start_lc.column);

  std::string out;
  out += s + "--> " + location + "\n";
  out += s + " |\n";
  if (e.is_span && e.continued_line) {
    out += right_aligned(L, width) + " | " + e.line + "\n";
    if (E > L && E - L > 1) out += s + " | ...\n";
    out += right_aligned(E, width) + " | " + *e.continued_line + "\n";
  } else {
    out += std::to_string(L) + " | " + e.line + "\n";
  }
  out += s + " | " + under + "\n";
  out += s + " |\n";
  out += s + " = " + message;
  return out;
}

ParseDiagnostic parse_error_to_diagnostic(const ParseError& error) {
  ParseDiagnostic d;
  if (error.is_value()) {
    d.code = kCodeValue;
    d.message = "Parse error: " + error.value_error().message;
    return d;
  }
  const ParseError::Syntax& e = error.syntax();
  d.code = kCodeSyntax;
  d.message = "Parse error: " + error.render();
  d.start_index = e.start;
  d.end_index = e.end;
  d.start_line = e.start_lc.line;
  d.start_column = e.start_lc.column;
  d.end_line = e.end_lc.line;
  d.end_column = e.end_lc.column;
  return d;
}

}  // namespace nv::tpl
