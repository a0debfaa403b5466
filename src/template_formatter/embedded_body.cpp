/*
 * Decides whether an embedded script or style body may have its lines re-indented, and moves such
 * a body to column zero. A character scanner with separate CSS and JavaScript grammars walks the
 * decoded text once and stops at the first token that re-indenting could change. Its routines
 * share one cursor: each starts where its caller left it and leaves it past what it consumed, so
 * JavaScript code and template literals can call each other. The sentinel test reads bytes from
 * the very start, so callers pass it text that is already dedented.
 */
#include "template_formatter/embedded_body.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "base/newlines.h"
#include "base/utf8.h"

namespace nv::tfmt {

namespace {

bool is_ascii_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// An empty line counts as blank, since all_of over no characters is true.
bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), is_ascii_blank_byte);
}

// Form feed is blank to is_blank_line but is not indentation here, so a line that begins with one
// has indent 0.
size_t leading_indent(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// ---------------------------------------------------------------- scanner

bool is_css_line_terminator(char32_t c) { return c == '\n' || c == '\r'; }
// U+2028 and U+2029 end a line in JavaScript but not in CSS, which is why the scanner decodes
// characters instead of reading bytes.
bool is_js_line_terminator(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_quote(char32_t c) { return c == '"' || c == '\'' || c == '`'; }

// Words after which a slash opens a regular expression.
bool is_pattern_keyword(const std::u32string& w) {
  static const char* const kWords[] = {"in",   "new",    "case",   "else",   "void",
                                       "throw", "delete", "return", "typeof", "instanceof"};
  for (const char* k : kWords) {
    size_t n = 0;
    while (k[n]) ++n;
    if (w.size() != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) same = w[i] == static_cast<char32_t>(k[i]);
    if (same) return true;
  }
  return false;
}

// One scan over the decoded characters of a body; every routine returns
// true at the first finding.
class Scanner {
 public:
  Scanner(std::string_view text, bool is_css) : css_(is_css) {
    chars_.reserve(text.size());
    // The loop has no step of its own; it ends because decode_utf8 moves pos forward.
    for (size_t pos = 0; pos < text.size();) chars_.push_back(decode_utf8(text, pos));
  }

  // The cursor is not rewound, so a Scanner serves for one run.
  bool run() { return css_ ? css() : js_code(false); }

 private:
  size_t n() const { return chars_.size(); }
  // Gives 0 past the end, which a NUL in the text would give too, so callers pair it with has().
  char32_t at(size_t k) const { return k < chars_.size() ? chars_[k] : 0; }
  bool has(size_t k) const { return k < chars_.size(); }
  bool line_terminator(char32_t c) const {
    return css_ ? is_css_line_terminator(c) : is_js_line_terminator(c);
  }

  // From the character after the opening quote.
  bool quoted(char32_t quote) {
    while (has(i_)) {
      char32_t c = chars_[i_];
      if (line_terminator(c)) return true;
      if (c == '\\') {
        if (has(i_ + 1) && line_terminator(chars_[i_ + 1])) return true;
        // Skips the escaped character so that an escaped quote does not close the string. After a
        // final backslash the cursor lands one past the end, which has() tolerates.
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == quote) return false;
    }
    return false;
  }

  // From the slash of "/*".  `sub`: inside a substitution, where the end of
  // the text is itself a finding (reported by the caller's loop).
  bool block_comment() {
    i_ += 2;
    if (n() - std::min(n(), i_) < 2) {
      i_ = n();
      return false;
    }
    while (has(i_)) {
      char32_t c = chars_[i_];
      if (line_terminator(c)) return true;
      if (c == '*' && at(i_ + 1) == '/' && has(i_ + 1)) {
        i_ += 2;
        return false;
      }
      ++i_;
    }
    return false;
  }

  bool css() {
    while (has(i_)) {
      char32_t c = chars_[i_];
      if (c == '"' || c == '\'') {
        ++i_;
        if (quoted(c)) return true;
      } else if (c == '\\') {
        // Outside strings too, a backslash before a line break is a finding; any other escaped
        // character is skipped, so an escaped quote opens no string.
        if (has(i_ + 1) && is_css_line_terminator(chars_[i_ + 1])) return true;
        i_ += 2;
      } else if (c == '/' && at(i_ + 1) == '*' && has(i_ + 1)) {
        if (block_comment()) return true;
      } else {
        ++i_;
      }
    }
    return false;
  }

  // From the character after the backtick.
  bool template_literal() {
    while (has(i_)) {
      char32_t c = chars_[i_];
      if (is_js_line_terminator(c)) return true;
      if (c == '\\') {
        if (has(i_ + 1) && is_js_line_terminator(chars_[i_ + 1])) return true;
        i_ += 2;
        continue;
      }
      if (c == '`') {
        ++i_;
        return false;
      }
      if (c == '$' && has(i_ + 1) && chars_[i_ + 1] == '{') {
        i_ += 2;
        // On false the cursor stands just after the substitution's closing brace, and the
        // literal's own text goes on from there.
        if (js_code(true)) return true;
        continue;
      }
      ++i_;
    }
    return false;
  }

  // From the character after the slash that opens a regular expression.
  bool regex(bool sub) {
    // A slash inside a character class does not close the literal: in /[/]/ only the last slash
    // does.
    bool in_class = false;
    while (has(i_)) {
      char32_t c = chars_[i_];
      // The line break is not consumed, so js_code sees it next. In a substitution it is a finding
      // at once.
      if (is_js_line_terminator(c)) return sub;  // ends the literal where it stands
      if (c == '\\') {
        if (sub && has(i_ + 1) && is_js_line_terminator(chars_[i_ + 1])) return true;
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        while (has(i_) && is_ascii_letter(chars_[i_])) ++i_;
        // The flag letters are consumed by now, so js_code does not read them as a name.
        return false;
      }
    }
    return false;
  }

  // JavaScript code: the whole text (`sub` false), or one substitution of a
  // template literal from the character after "${" up to its closing brace.
  bool js_code(bool sub) {
    bool pattern_allowed = true;
    // Set by a dot so that the next name is read as a member: in "a.return / b" the slash divides,
    // though "return /b/" holds a regular expression.
    bool after_dot = false;
    // Counts open braces in a substitution, beginning with that of "${". For "${ {a:1}.a }" it
    // goes 1, 2, 1, 0, and the 0 ends the substitution.
    size_t depth = 1;
    for (;;) {
      // A substitution that never closes is a finding; at the top level the end of the text is the
      // normal finish.
      if (!has(i_)) return sub;
      char32_t c = chars_[i_];
      if (is_js_line_terminator(c)) {
        if (sub) return true;
        ++i_;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\f') {
        ++i_;
        continue;
      }
      if (c == '"' || c == '\'') {
        ++i_;
        if (quoted(c)) return true;
        pattern_allowed = after_dot = false;
        continue;
      }
      if (c == '`') {
        if (sub) return true;  // template literals may not nest here
        ++i_;
        if (template_literal()) return true;
        pattern_allowed = after_dot = false;
        continue;
      }
      if (c == '/') {
        char32_t next = at(i_ + 1);
        bool has_next = has(i_ + 1);
        if (has_next && next == '/') {
          if (sub) return true;
          while (has(i_) && !is_js_line_terminator(chars_[i_])) ++i_;
          continue;
        }
        if (has_next && next == '*') {
          if (block_comment()) return true;
          continue;
        }
        if (pattern_allowed) {
          ++i_;
          if (regex(sub)) return true;
          pattern_allowed = after_dot = false;
          continue;
        }
        // Division: a quote later on the same line could as well belong to
        // a regular expression that this reading does not see.
        for (size_t k = i_ + 1; has(k) && !is_js_line_terminator(chars_[k]); ++k)
          if (is_quote(chars_[k])) return true;
        ++i_;
        pattern_allowed = true;
        after_dot = false;
        continue;
      }
      if (is_ascii_letter(c) || c == '_' || c == '$') {
        size_t start = i_;
        while (has(i_) && (is_ascii_letter(chars_[i_]) || is_ascii_digit(chars_[i_]) ||
                           chars_[i_] == '_' || chars_[i_] == '$'))
          ++i_;
        if (after_dot) {
          pattern_allowed = false;
        } else {
          word_.assign(chars_.begin() + static_cast<ptrdiff_t>(start),
                       chars_.begin() + static_cast<ptrdiff_t>(i_));
          pattern_allowed = is_pattern_keyword(word_);
        }
        after_dot = false;
        continue;
      }
      if (is_ascii_digit(c)) {
        while (has(i_) && (is_ascii_letter(chars_[i_]) || is_ascii_digit(chars_[i_]) ||
                           chars_[i_] == '.' || chars_[i_] == '_'))
          ++i_;
        pattern_allowed = after_dot = false;
        continue;
      }
      if (c == '+' || c == '-') {
        // A doubled sign keeps pattern_allowed as it was: in "a++ / b" the slash still divides,
        // while a single sign expects an operand and so allows a regular expression.
        if (at(i_ + 1) == c && has(i_ + 1)) {
          i_ += 2;
        } else {
          ++i_;
          pattern_allowed = true;
        }
        after_dot = false;
        continue;
      }
      ++i_;
      if (sub && c == '{') {
        ++depth;
        pattern_allowed = true;
        after_dot = false;
        continue;
      }
      if (sub && c == '}') {
        if (--depth == 0) return false;
        pattern_allowed = after_dot = false;
        continue;
      }
      switch (c) {
        case '!': case '%': case '&': case '(': case '*': case ',': case ':': case ';':
        case '=': case '?': case '[': case '^': case '{': case '|': case '~':
          pattern_allowed = true;
          after_dot = false;
          break;
        case '.':
          pattern_allowed = false;
          after_dot = true;
          break;
        case '#':
          // after_dot is kept, so in "this.#in / x" the name after the hash is a member and not
          // the keyword.
          pattern_allowed = false;
          break;
        // Closing brackets land here, and so does "}" outside a substitution: they end a value, so
        // a following slash is a division.
        default:
          pattern_allowed = after_dot = false;
          break;
      }
    }
  }

  bool css_;
  std::vector<char32_t> chars_;
  size_t i_ = 0;
  std::u32string word_;
};

}  // namespace

std::string dedent_embedded_body(std::string_view text) {
  // Line endings to LF, in one pass.
  std::string normalized;
  // The lines below are views into src, so normalized has to stay alive until they have been
  // joined.
  std::string_view src = newlines_to_lf(text, normalized);

  std::vector<std::string_view> lines;
  for (size_t pos = 0;;) {
    size_t lf = src.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.push_back(src.substr(pos));
      break;
    }
    lines.push_back(src.substr(pos, lf - pos));
    pos = lf + 1;
  }
  size_t first = 0;
  size_t last = lines.size();
  while (first < last && is_blank_line(lines[first])) ++first;
  while (last > first && is_blank_line(lines[last - 1])) --last;
  if (first == last) return {};

  // The first kept line is not blank, so this start value is always replaced. Lines of indent 4, 0
  // (blank) and 6 give 4, and the last keeps 2 spaces.
  size_t indent = SIZE_MAX;
  for (size_t k = first; k < last; ++k)
    if (!is_blank_line(lines[k])) indent = std::min(indent, leading_indent(lines[k]));

  std::string out;
  out.reserve(src.size());
  for (size_t k = first; k < last; ++k) {
    if (k > first) out.push_back('\n');
    std::string_view line = lines[k];
    // Only inner blank lines can be cut short of spaces and tabs; a cut that
    // would split a character leaves the line as it is.
    if (line.size() >= indent && is_char_boundary(line, indent)) line.remove_prefix(indent);
    out.append(line);
  }
  return out;
}

bool has_multiline_sensitive_token(std::string_view text, bool is_css) {
  return Scanner(text, is_css).run();
}

bool has_position_sensitive_sentinel(std::string_view text, bool is_css) {
  // Plain char may be signed, and then 0xEF would never compare equal without the cast.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return true;
  if (is_css) {
    static constexpr std::string_view kCharset = "@charset";
    if (text.size() < kCharset.size() || !is_char_boundary(text, kCharset.size())) return false;
    // A prefix test: what follows the eight characters is not looked at.
    for (size_t i = 0; i < kCharset.size(); ++i) {
      if (ascii_to_lower(text[i]) != kCharset[i]) return false;
    }
    return true;
  }
  return text.size() >= 2 && text[0] == '#' && text[1] == '!';
}

}  // namespace nv::tfmt
