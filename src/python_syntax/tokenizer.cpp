// Tokenizer of Python expression source, including the f-string and t-string
// token modes: a string with a replacement field becomes a start token,
// middle tokens for its literal text, the field's own tokens between `{` and
// `}`, and an end token.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/nfkc.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "python_syntax/parser.h"
#include "python_syntax/tokens_internal.h"

namespace nv::pysyn {
namespace {

// The closing bracket of an opening one.
constexpr char closer_of(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

bool is_ascii_ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ascii_ident_char(unsigned char c) {
  return is_ascii_ident_start(c) || (c >= '0' && c <= '9');
}
bool is_potential_ident_char(unsigned char c) { return is_ascii_ident_char(c) || c >= 0x80; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string hex_code(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// One open f-string or t-string.
struct Field {
  size_t bracket_base;  // bracket-stack size right after the field's `{`
  bool in_spec;
};
struct FCtx {
  char quote;
  bool triple;
  bool raw;
  bool is_t;
  uint32_t start;
  std::vector<Field> fields;
};

struct Failure {
  std::string message;
  Range range;
};

// The open brackets, innermost last: at most kMaxBracketNesting (a push
// beyond is refused first), so they live in place.
class BracketStack {
 public:
  struct Entry {
    char first;       // the open bracket
    uint32_t second;  // its offset
  };
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Entry& back() const { return items_[n_ - 1]; }
  const Entry& operator[](size_t i) const { return items_[i]; }
  void pop_back() { --n_; }
  void emplace_back(char c, uint32_t at) { items_[n_++] = Entry{c, at}; }

 private:
  Entry items_[kMaxBracketNesting];  // [0, n_) set
  size_t n_ = 0;
};

class Tokenizer {
 public:
  Tokenizer(std::string_view src, std::optional<Stretch> stretch)
      : s_(src), n_(src.size()), stretch_(stretch) {}

  TokenizeResult run() {
    TokenizeResult out;
    try {
      if (n_ >= 0xFFFFFFF0u) fail("source is too long", 0, 0);
      for (size_t i = 0; i < n_; ++i)
        if (s_[i] == '\0') fail("source code cannot contain null bytes", i, i + 1);
      if (!utf8_valid(s_)) {
        size_t p = 0;
        while (p < n_) {
          size_t start = p;
          char32_t cp = decode_utf8(s_, p);
          if (cp == kReplacementChar && s_.substr(start, p - start) != "\xEF\xBF\xBD")
            fail("source is not valid UTF-8", start, start);
        }
        fail("source is not valid UTF-8", 0, 0);
      }
      // About one token per two bytes of an expression, so the list is
      // allocated once for most.
      tokens_.reserve(n_ / 2 + 4);
      for (;;) {
        if (!next()) break;
      }
    } catch (Failure& f) {
      // Nothing after the stretch is the text's: a failure there is at its end.
      if (stretch_) {
        f.range.start = std::min(f.range.start, stretch_->range.end);
        f.range.end = std::min(f.range.end, stretch_->range.end);
      }
      out.failed = true;
      out.error = ParseError{std::move(f.message), f.range};
      const uint32_t from = stretch_ ? stretch_->range.start : 0;
      for (size_t i = 0; i < brackets_.size(); ++i)
        if (brackets_[i].second >= from) out.unclosed.push_back(brackets_[i].second);
      tokens_.push_back(Token{TokenKind::Error, Op::None, 0, f.range});
    }
    if (early_close_) out.early_close = early_close_->second;
    out.tokens = std::move(tokens_);
    return out;
  }

 private:
  std::string_view s_;
  size_t n_;
  size_t pos_ = 0;
  std::vector<Token> tokens_;
  // The stretch that holds the text a caller wrapped (see Stretch); sealed,
  // its closers may close only its own brackets.
  std::optional<Stretch> stretch_;
  bool end_checked_ = false;  // the brackets open at its end were looked at
  // Not sealed: the first closer in the stretch that closed a bracket
  // opened before it, with its offset.
  std::optional<BracketStack::Entry> early_close_;
  BracketStack brackets_;
  std::vector<FCtx> fstrings_;
  bool line_has_tokens_ = false;

  [[noreturn]] void fail(std::string msg, size_t a, size_t b) {
    throw Failure{std::move(msg), Range{static_cast<uint32_t>(a), static_cast<uint32_t>(b)}};
  }
  int at(size_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : -1; }

  void emit(TokenKind k, size_t a, size_t b, Op op = Op::None, uint8_t flags = 0) {
    tokens_.push_back(Token{k, op, flags, Range{static_cast<uint32_t>(a), static_cast<uint32_t>(b)}});
    if (k != TokenKind::Comment && k != TokenKind::NonLogicalNewline && k != TokenKind::Newline)
      line_has_tokens_ = true;
  }

  // Mode of the innermost f-string: 0 literal text, 1 expression, 2 spec.
  int fmode() const {
    const FCtx& c = fstrings_.back();
    if (c.fields.empty()) return 0;
    return c.fields.back().in_spec ? 2 : 1;
  }

  void push_bracket(char c, size_t at_pos) {
    if (brackets_.size() >= kMaxBracketNesting)
      fail("too many nested parentheses", at_pos, at_pos + 1);
    brackets_.emplace_back(c, static_cast<uint32_t>(at_pos));
  }

  bool in_stretch(uint32_t at) const {
    return stretch_ && at >= stretch_->range.start && at < stretch_->range.end;
  }
  bool past_stretch(size_t at) const { return stretch_ && at >= stretch_->range.end; }

  // The text ends with brackets of its own open: the innermost is reported.
  [[noreturn]] void never_closed() {
    const BracketStack::Entry& b = brackets_.back();
    fail(std::string("'") + b.first + "' was never closed", b.second, b.second + 1);
  }

  // At the first token at or after the stretch's end: the text ends there,
  // so a bracket it opened and left open was never closed (the innermost
  // one, as CPython reports it).  After the text closed the wrapping itself
  // (not sealed), what it opens later may still be closed by the wrapping.
  void check_stretch_end() {
    if (end_checked_ || !past_stretch(pos_)) return;
    end_checked_ = true;
    if (!early_close_ && !brackets_.empty() && in_stretch(brackets_.back().second)) never_closed();
  }

  bool next() {
    if (!fstrings_.empty() && fmode() != 1) {
      lex_fstring_text();
      return true;
    }
    return lex_regular();
  }

  static const char* fkind(const FCtx& c) { return c.is_t ? "t-string" : "f-string"; }

  // Literal text or format-spec text of the innermost f-string.
  void lex_fstring_text() {
    FCtx& c = fstrings_.back();
    const bool spec = fmode() == 2;
    const uint8_t mflag = spec ? kMiddleSpec : 0;
    const TokenKind middle = c.is_t ? TokenKind::TStringMiddle : TokenKind::FStringMiddle;
    size_t start = pos_;
    bool unicode_escape = false;
    auto flush = [&](size_t end) {
      if (end > start) emit(middle, start, end, Op::None, mflag | (c.raw ? kMiddleRaw : 0));
    };
    for (;;) {
      int ch = at(pos_);
      // The text ends with its stretch: a string of its own still open
      // there is unterminated (the wrapping holds no quote).
      if (past_stretch(pos_) && in_stretch(c.start))
        fail(std::string("unterminated ") + (c.triple ? "triple-quoted " : "") + fkind(c) + " literal",
             c.start, pos_);
      if (ch < 0) {
        if (spec) fail(std::string(fkind(c)) + ": expecting '}'", pos_, pos_);
        fail(std::string("unterminated ") + (c.triple ? "triple-quoted " : "") + fkind(c) +
                 " literal",
             c.start, n_);
      }
      if (ch == c.quote && (!c.triple || (at(pos_ + 1) == c.quote && at(pos_ + 2) == c.quote))) {
        if (spec) fail(std::string(fkind(c)) + ": expecting '}', or format specs", pos_, pos_ + 1);
        flush(pos_);
        size_t len = c.triple ? 3 : 1;
        emit(c.is_t ? TokenKind::TStringEnd : TokenKind::FStringEnd, pos_, pos_ + len);
        pos_ += len;
        fstrings_.pop_back();
        return;
      }
      if ((ch == '\n' || ch == '\r') && !c.triple) {
        if (spec) fail(std::string(fkind(c)) + ": newlines are not allowed in format specifiers",
                       pos_, pos_);
        fail(std::string("unterminated ") + fkind(c) + " literal", c.start, pos_);
      }
      if (ch == '\\') {
        int nx = at(pos_ + 1);
        if (nx == '{' || nx == '}') {
          pos_ += 1;
          continue;
        }
        if (!c.raw && nx == 'N' && at(pos_ + 2) == '{') {
          unicode_escape = true;
          pos_ += 3;
          continue;
        }
        if (nx < 0) {
          pos_ += 1;
          continue;
        }
        pos_ += 2;
        if (nx == '\r' && at(pos_) == '\n') pos_ += 1;
        continue;
      }
      if (ch == '{') {
        if (!spec && at(pos_ + 1) == '{') {
          pos_ += 2;
          continue;
        }
        flush(pos_);
        if (c.fields.size() >= 3)
          fail(std::string(fkind(c)) + ": expressions nested too deeply", pos_, pos_ + 1);
        push_bracket('{', pos_);
        emit(TokenKind::Op, pos_, pos_ + 1, Op::Lbrace);
        c.fields.push_back(Field{brackets_.size(), false});
        pos_ += 1;
        return;
      }
      if (ch == '}') {
        if (unicode_escape) {
          unicode_escape = false;
          pos_ += 1;
          continue;
        }
        if (!spec) {
          if (at(pos_ + 1) == '}') {
            pos_ += 2;
            continue;
          }
          fail(std::string(fkind(c)) + ": single '}' is not allowed", pos_, pos_ + 1);
        }
        flush(pos_);
        emit(TokenKind::Op, pos_, pos_ + 1, Op::Rbrace);
        brackets_.pop_back();
        c.fields.pop_back();
        pos_ += 1;
        return;
      }
      pos_ += 1;
    }
  }

  void newline_token(size_t a, size_t b) {
    if (brackets_.empty() && line_has_tokens_) {
      emit(TokenKind::Newline, a, b);
      line_has_tokens_ = false;
    } else {
      emit(TokenKind::NonLogicalNewline, a, b);
    }
  }

  bool lex_regular() {
    // White space and line continuations.
    for (;;) {
      int ch = at(pos_);
      if (ch == ' ' || ch == '\t' || ch == '\f') {
        ++pos_;
        continue;
      }
      if (ch == '\\') {
        int nx = at(pos_ + 1);
        if (nx == '\n') {
          pos_ += 2;
          continue;
        }
        if (nx == '\r') {
          pos_ += at(pos_ + 2) == '\n' ? 3 : 2;
          continue;
        }
        if (nx < 0) fail("unexpected EOF while parsing", pos_, pos_ + 1);
        fail("unexpected character after line continuation character", pos_, pos_ + 1);
      }
      break;
    }
    check_stretch_end();
    size_t start = pos_;
    int ch = at(pos_);
    if (ch < 0) {
      if (!fstrings_.empty()) {
        const FCtx& c = fstrings_.back();
        fail(std::string(fkind(c)) + ": expecting '}'", pos_, pos_);
      }
      if (!brackets_.empty()) never_closed();
      if (line_has_tokens_) emit(TokenKind::Newline, pos_, pos_);
      emit(TokenKind::EndOfFile, pos_, pos_);
      return false;
    }
    if (ch == '#') {
      size_t e = pos_;
      while (e < n_ && s_[e] != '\n' && s_[e] != '\r') ++e;
      emit(TokenKind::Comment, pos_, e);
      pos_ = e;
      return true;
    }
    if (ch == '\n' || ch == '\r') {
      size_t e = pos_ + 1;
      if (ch == '\r' && at(e) == '\n') ++e;
      newline_token(pos_, e);
      pos_ = e;
      return true;
    }
    if (is_ascii_ident_start(ch) || ch >= 0x80) {
      size_t e = pos_;
      while (e < n_ && is_potential_ident_char(static_cast<unsigned char>(s_[e]))) ++e;
      int q = at(e);
      if ((q == '\'' || q == '"') && string_prefix(s_.substr(pos_, e - pos_))) {
        lex_string(pos_, e);
        return true;
      }
      verify_identifier(pos_, e);
      emit(TokenKind::Name, pos_, e);
      pos_ = e;
      return true;
    }
    if (is_digit(ch) || (ch == '.' && is_digit(at(pos_ + 1)))) {
      lex_number();
      return true;
    }
    if (ch == '\'' || ch == '"') {
      lex_string(pos_, pos_);
      return true;
    }
    lex_operator(start);
    return true;
  }

  // Valid string prefixes, any letter case.
  static bool string_prefix(std::string_view p) {
    if (p.empty() || p.size() > 2) return false;
    auto low = [](char c) { return static_cast<char>(c | 0x20); };
    char a = low(p[0]);
    if (p.size() == 1) return a == 'r' || a == 'u' || a == 'b' || a == 'f' || a == 't';
    char b = low(p[1]);
    if (a > b) std::swap(a, b);
    return (a == 'b' && b == 'r') || (a == 'f' && b == 'r') || (a == 'r' && b == 't');
  }

  void verify_identifier(size_t a, size_t b) {
    bool ascii = true;
    for (size_t i = a; i < b; ++i)
      if (static_cast<unsigned char>(s_[i]) >= 0x80) ascii = false;
    if (ascii) return;
    size_t p = a;
    bool first = true;
    while (p < b) {
      size_t cp_start = p;
      char32_t cp = decode_utf8(s_, p);
      if (p > b) p = b;
      bool ok = first ? (cp == '_' || is_xid_start(cp)) : is_xid_continue(cp);
      if (!ok) {
        std::string text(s_.substr(cp_start, p - cp_start));
        if (cp == kReplacementChar && text != "\xEF\xBF\xBD")
          fail("invalid UTF-8 in source", cp_start, p);
        if (is_python_printable(cp))
          fail("invalid character '" + text + "' (" + hex_code(cp) + ")", cp_start, p);
        fail("invalid non-printable character " + hex_code(cp), cp_start, p);
      }
      first = false;
    }
  }

  // CPython's rule for what may directly follow a number: a keyword that can
  // follow a number in valid code is tolerated, any other ASCII identifier
  // character is an error.
  void verify_end_of_number(const char* kind) {
    int c = at(pos_);
    auto ahead = [&](const char* w) {
      for (size_t i = 0; w[i]; ++i)
        if (at(pos_ + 1 + i) != static_cast<unsigned char>(w[i])) return false;
      return true;
    };
    bool r = false;
    if (c == 'a') r = ahead("nd");
    else if (c == 'e') r = ahead("lse");
    else if (c == 'f') r = ahead("or");
    else if (c == 'i') { int c2 = at(pos_ + 1); r = c2 == 'f' || c2 == 'n' || c2 == 's'; }
    else if (c == 'o') r = ahead("r");
    else if (c == 'n') r = ahead("ot");
    if (r) return;
    if (c >= 0 && c < 128 && is_ascii_ident_char(static_cast<unsigned char>(c)))
      fail(std::string("invalid ") + kind + " literal", pos_, pos_ + 1);
  }

  // Digits with single underscores between them; pos_ is on the first digit.
  void decimal_tail() {
    for (;;) {
      while (is_digit(at(pos_))) ++pos_;
      if (at(pos_) != '_') break;
      ++pos_;
      if (!is_digit(at(pos_))) fail("invalid decimal literal", pos_ - 1, pos_);
    }
  }

  void lex_number() {
    size_t start = pos_;
    int c = at(pos_);
    auto finish = [&] { emit(TokenKind::Number, start, pos_); };
    if (c == '0' && (at(pos_ + 1) | 0x20) == 'x') {
      pos_ += 2;
      do {
        if (at(pos_) == '_') ++pos_;
        if (!is_hex(at(pos_))) fail("invalid hexadecimal literal", pos_, pos_ + 1);
        while (is_hex(at(pos_))) ++pos_;
      } while (at(pos_) == '_');
      verify_end_of_number("hexadecimal");
      return finish();
    }
    if (c == '0' && ((at(pos_ + 1) | 0x20) == 'o' || (at(pos_ + 1) | 0x20) == 'b')) {
      bool octal = (at(pos_ + 1) | 0x20) == 'o';
      const char* kind = octal ? "octal" : "binary";
      auto ok = [&](int d) { return octal ? (d >= '0' && d <= '7') : (d == '0' || d == '1'); };
      pos_ += 2;
      do {
        if (at(pos_) == '_') ++pos_;
        if (!ok(at(pos_))) {
          if (is_digit(at(pos_)))
            fail(std::string("invalid digit '") + static_cast<char>(at(pos_)) + "' in " + kind +
                     " literal",
                 pos_, pos_ + 1);
          fail(std::string("invalid ") + kind + " literal", pos_, pos_ + 1);
        }
        while (ok(at(pos_))) ++pos_;
      } while (at(pos_) == '_');
      if (is_digit(at(pos_)))
        fail(std::string("invalid digit '") + static_cast<char>(at(pos_)) + "' in " + kind +
                 " literal",
             pos_, pos_ + 1);
      verify_end_of_number(kind);
      return finish();
    }
    bool fraction = false;
    if (c == '0') {
      ++pos_;
      for (;;) {
        if (at(pos_) == '_') {
          ++pos_;
          if (!is_digit(at(pos_))) fail("invalid decimal literal", pos_ - 1, pos_);
        }
        if (at(pos_) != '0') break;
        ++pos_;
      }
      size_t zeros_end = pos_;
      bool nonzero = false;
      if (is_digit(at(pos_))) {
        nonzero = true;
        decimal_tail();
      }
      int d = at(pos_);
      if (d == '.') {
        ++pos_;
        fraction = true;
      } else if (d == 'e' || d == 'E' || d == 'j' || d == 'J') {
      } else if (nonzero) {
        fail("leading zeros in decimal integer literals are not permitted; use an 0o prefix "
             "for octal integers",
             start, zeros_end);
      } else {
        verify_end_of_number("decimal");
        return finish();
      }
    } else if (c == '.') {
      ++pos_;
      fraction = true;
    } else {
      decimal_tail();
      if (at(pos_) == '.') {
        ++pos_;
        fraction = true;
      }
    }
    if (fraction && is_digit(at(pos_))) decimal_tail();
    int d = at(pos_);
    if (d == 'e' || d == 'E') {
      size_t e_pos = pos_;
      ++pos_;
      int sgn = at(pos_);
      if (sgn == '+' || sgn == '-') {
        ++pos_;
        if (!is_digit(at(pos_))) fail("invalid decimal literal", pos_, pos_ + 1);
      } else if (!is_digit(sgn)) {
        pos_ = e_pos;
        verify_end_of_number("decimal");
        return finish();
      }
      decimal_tail();
    }
    d = at(pos_);
    if (d == 'j' || d == 'J') {
      ++pos_;
      verify_end_of_number("imaginary");
    } else {
      verify_end_of_number("decimal");
    }
    finish();
  }

  // A string starting at `a` whose quote is at `q` (prefix between).
  void lex_string(size_t a, size_t q) {
    bool fmt = false, tmpl = false, raw = false;
    for (size_t i = a; i < q; ++i) {
      char c = static_cast<char>(s_[i] | 0x20);
      if (c == 'f') fmt = true;
      if (c == 't') tmpl = true;
      if (c == 'r') raw = true;
    }
    char quote = s_[q];
    bool triple = at(q + 1) == quote && at(q + 2) == quote;
    size_t body = q + (triple ? 3 : 1);
    if (fmt || tmpl) {
      FCtx c{quote, triple, raw, tmpl, static_cast<uint32_t>(a), {}};
      fstrings_.push_back(std::move(c));
      emit(tmpl ? TokenKind::TStringStart : TokenKind::FStringStart, a, body);
      pos_ = body;
      return;
    }
    size_t p = body;
    for (;;) {
      int ch = at(p);
      if (ch < 0) unterminated_string(a, n_, quote, triple);
      if (ch == '\\') {
        p += at(p + 1) >= 0 ? 2 : 1;
        if (at(p - 1) == '\r' && at(p) == '\n') ++p;
        continue;
      }
      if (ch == quote) {
        if (!triple) {
          ++p;
          break;
        }
        if (at(p + 1) == quote && at(p + 2) == quote) {
          p += 3;
          break;
        }
      }
      if ((ch == '\n' || ch == '\r') && !triple) unterminated_string(a, p, quote, triple);
      ++p;
    }
    emit(TokenKind::String, a, p);
    pos_ = p;
  }

  // A string from `a` that runs to `p` without its closing quote.  Inside a
  // replacement field, a string opened with the quotes of the f-string (or
  // t-string) around it is where that string's end was meant: the field
  // before it was left open, so the failure is the missing `}` there.
  [[noreturn]] void unterminated_string(size_t a, size_t p, char quote, bool triple) {
    if (!fstrings_.empty() && fstrings_.back().quote == quote && fstrings_.back().triple == triple)
      fail(std::string(fkind(fstrings_.back())) + ": expecting '}'", a, a + 1);
    fail(triple ? "unterminated triple-quoted string literal" : "unterminated string literal", a, p);
  }

  // A closer of the wrapping, after the stretch, that cannot close what is
  // open: the failure is the text's.  A bracket the text opened is the one
  // never closed; with nothing open, the wrapping's bracket was closed by
  // the text's own closer, which is the unmatched one.
  void closer_after_stretch(char c) {
    const bool field_end = !fstrings_.empty() && fmode() == 1 &&
                           brackets_.size() == fstrings_.back().fields.back().bracket_base;
    if (brackets_.empty()) {
      if (early_close_) fail(std::string("unmatched '") + early_close_->first + "'", early_close_->second,
                             early_close_->second + 1);
      return;
    }
    if ((field_end || c != closer_of(brackets_.back().first)) && in_stretch(brackets_.back().second))
      never_closed();
  }

  void lex_operator(size_t start) {
    int c = at(pos_);
    int c2 = at(pos_ + 1);
    int c3 = at(pos_ + 2);
    bool in_field = !fstrings_.empty() && fmode() == 1;
    // In a replacement field, `:` at the field's own level starts the format
    // spec (before `:=` is considered) and `}` closes the field.
    if (in_field) {
      FCtx& fc = fstrings_.back();
      Field& f = fc.fields.back();
      if (c == ':' && brackets_.size() == f.bracket_base) {
        emit(TokenKind::Op, pos_, pos_ + 1, Op::Colon);
        ++pos_;
        f.in_spec = true;
        return;
      }
      if (c == '}' && brackets_.size() == f.bracket_base) {
        emit(TokenKind::Op, pos_, pos_ + 1, Op::Rbrace);
        ++pos_;
        brackets_.pop_back();
        fc.fields.pop_back();
        return;
      }
    }
    struct OpText { const char* text; Op op; };
    static const OpText three[] = {{"**=", Op::DoubleStarEqual}, {"...", Op::Ellipsis},
                                   {"//=", Op::DoubleSlashEqual}, {"<<=", Op::LeftShiftEqual},
                                   {">>=", Op::RightShiftEqual}};
    static const OpText two[] = {
        {"!=", Op::NotEqual}, {"%=", Op::PercentEqual}, {"&=", Op::AmperEqual},
        {"**", Op::DoubleStar}, {"*=", Op::StarEqual}, {"+=", Op::PlusEqual},
        {"-=", Op::MinEqual}, {"->", Op::Rarrow}, {"//", Op::DoubleSlash},
        {"/=", Op::SlashEqual}, {":=", Op::ColonEqual}, {"<<", Op::LeftShift},
        {"<=", Op::LessEqual}, {"==", Op::EqEqual}, {">=", Op::GreaterEqual},
        {">>", Op::RightShift}, {"@=", Op::AtEqual}, {"^=", Op::CircumflexEqual},
        {"|=", Op::VbarEqual}};
    // Every operator of two or three characters has one of these second
    // characters; most operators are single brackets, dots and commas.
    const bool longer = c2 == '=' || c2 == '*' || c2 == '/' || c2 == '<' || c2 == '>' || c2 == '.';
    for (const auto& o : three) {
      if (!longer) break;
      if (c == o.text[0] && c2 == o.text[1] && c3 == o.text[2]) {
        emit(TokenKind::Op, pos_, pos_ + 3, o.op);
        pos_ += 3;
        return;
      }
    }
    for (const auto& o : two) {
      if (!longer) break;
      if (c == o.text[0] && c2 == o.text[1]) {
        emit(TokenKind::Op, pos_, pos_ + 2, o.op);
        pos_ += 2;
        return;
      }
    }
    Op op = Op::None;
    switch (c) {
      case '(': op = Op::Lpar; break;
      case ')': op = Op::Rpar; break;
      case '[': op = Op::Lsqb; break;
      case ']': op = Op::Rsqb; break;
      case '{': op = Op::Lbrace; break;
      case '}': op = Op::Rbrace; break;
      case ':': op = Op::Colon; break;
      case ',': op = Op::Comma; break;
      case ';': op = Op::Semi; break;
      case '+': op = Op::Plus; break;
      case '-': op = Op::Minus; break;
      case '*': op = Op::Star; break;
      case '/': op = Op::Slash; break;
      case '|': op = Op::Vbar; break;
      case '&': op = Op::Amper; break;
      case '<': op = Op::Less; break;
      case '>': op = Op::Greater; break;
      case '=': op = Op::Equal; break;
      case '.': op = Op::Dot; break;
      case '%': op = Op::Percent; break;
      case '~': op = Op::Tilde; break;
      case '^': op = Op::CircumFlex; break;
      case '@': op = Op::At; break;
      case '!': op = Op::Exclamation; break;
      default: break;
    }
    if (op == Op::None) {
      size_t p = pos_;
      char32_t cp = decode_utf8(s_, p);
      std::string text(s_.substr(pos_, p - pos_));
      if (cp < 0x80 && is_python_printable(cp))
        fail("invalid character '" + text + "' (" + hex_code(cp) + ")", pos_, p);
      fail("invalid non-printable character " + hex_code(cp), pos_, p);
    }
    if (op == Op::Lpar || op == Op::Lsqb || op == Op::Lbrace) {
      push_bracket(static_cast<char>(c), pos_);
    } else if (op == Op::Rpar || op == Op::Rsqb || op == Op::Rbrace) {
      if (past_stretch(pos_)) closer_after_stretch(static_cast<char>(c));
      if (brackets_.empty() ||
          (!fstrings_.empty() && fmode() == 1 &&
           brackets_.size() == fstrings_.back().fields.back().bracket_base)) {
        if (!brackets_.empty()) {
          fail(std::string(fkind(fstrings_.back())) + ": unmatched '" + static_cast<char>(c) +
                   "'",
               pos_, pos_ + 1);
        }
        fail(std::string("unmatched '") + static_cast<char>(c) + "'", pos_, pos_ + 1);
      }
      auto [open, open_at] = brackets_.back();
      if (in_stretch(static_cast<uint32_t>(pos_)) && open_at < stretch_->range.start) {
        // Read on its own, the text has no bracket open before it, so a
        // closer there is unmatched: always when sealed, and when it is not
        // the closer of the wrapping's bracket (which it may then close).
        if (stretch_->sealed || c != closer_of(open))
          fail(std::string("unmatched '") + static_cast<char>(c) + "'", pos_, pos_ + 1);
        if (!early_close_) early_close_ = BracketStack::Entry{static_cast<char>(c), static_cast<uint32_t>(pos_)};
      }
      if (c != closer_of(open))
        fail(std::string("closing parenthesis '") + static_cast<char>(c) +
                 "' does not match opening parenthesis '" + open + "'",
             pos_, pos_ + 1);
      brackets_.pop_back();
    }
    emit(TokenKind::Op, start, pos_ + 1, op);
    pos_ += 1;
  }
};

}  // namespace

TokenizeResult tokenize(std::string_view text, std::optional<Stretch> stretch) {
  return Tokenizer(text, stretch).run();
}

}  // namespace nv::pysyn
