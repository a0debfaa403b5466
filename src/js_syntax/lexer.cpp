/*
 * Turns JavaScript source text into one current token at a time, held in tok_. next() skips white
 * space and comments, noting line breaks, and then lex() picks a scanner by the first byte. A
 * slash is first read as an operator and a closing brace as punctuation; a caller that expects a
 * regular expression or the rest of a template calls the matching rescan while that token is still
 * current. Token texts are views into the source where its bytes already are the value, and arena
 * copies where something was decoded. The first error is recorded and thrown as ParseAbort.
 */
#include "js_syntax/lexer.h"

#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"
#include "js_syntax/number.h"

namespace nv::js {
namespace {

// ASCII classes: 1 identifier start, 2 identifier part.
constexpr uint8_t kIdStart = 1, kIdPart = 2;
// Built at compile time, with a zero entry for characters that cannot occur in a name. It has only
// 128 entries, so a byte must be known to be ASCII before it is used as an index.
struct AsciiTable {
  uint8_t v[128] = {};
  constexpr AsciiTable() {
    for (int c = 'a'; c <= 'z'; ++c) v[c] = kIdStart | kIdPart;
    for (int c = 'A'; c <= 'Z'; ++c) v[c] = kIdStart | kIdPart;
    for (int c = '0'; c <= '9'; ++c) v[c] = kIdPart;
    v['$'] = v['_'] = kIdStart | kIdPart;
  }
};
constexpr AsciiTable kAscii;

inline bool ascii_id_part(unsigned char c) { return c < 128 && (kAscii.v[c] & kIdPart); }
// Returns -1 for anything but a hex digit. Digits are tested first, then setting bit 0x20 folds
// upper case to lower: 'F' (0x46) becomes 'f' (0x66) and gives 15.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool js_id_start(char32_t cp) {
  if (cp < 128) return kAscii.v[cp] & kIdStart;
  return is_id_start(cp);
}
// Beyond the Unicode property, JavaScript also lets the zero width non-joiner (U+200C) and joiner
// (U+200D) continue a name, though not start one.
bool js_id_continue(char32_t cp) {
  if (cp < 128) return kAscii.v[cp] & kIdPart;
  return cp == 0x200C || cp == 0x200D || is_id_continue(cp);
}
// Line terminators are deliberately not white space here, because skip_trivia must record them as
// line breaks.
bool js_whitespace(char32_t cp) {
  if (cp == '\t' || cp == '\v' || cp == '\f' || cp == ' ' || cp == 0xA0 || cp == 0xFEFF) return true;
  return cp >= 0x80 && general_category(cp) == GeneralCategory::Zs;
}

void append_wtf8(std::string& out, char32_t cp, bool& lone_surrogate) {
  if (cp >= 0xDC00 && cp <= 0xDFFF && out.size() >= 3) {
    auto b0 = static_cast<unsigned char>(out[out.size() - 3]);
    auto b1 = static_cast<unsigned char>(out[out.size() - 2]);
    auto b2 = static_cast<unsigned char>(out[out.size() - 1]);
    // A second byte of A0 to AF after ED means D800 to DBFF, a high surrogate. B0 to BF would be a
    // low one, which cannot start a pair.
    if (b0 == 0xED && b1 >= 0xA0 && b1 <= 0xAF) {
      char32_t hi = 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
      out.resize(out.size() - 3);
      append_utf8(out, 0x10000 + ((hi - 0xD800) << 10) + (cp - 0xDC00));
      return;
    }
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    // The flag is set even for a high surrogate that the next call joins, so a caller that needs
    // the final answer has to look at the finished text again.
    lone_surrogate = true;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    return;
  }
  append_utf8(out, cp);
}

namespace {
// After joining pairs, is any surrogate left in the generalized UTF-8 text?
bool has_surrogate(std::string_view s) {
  // In well-formed UTF-8 the byte ED is followed by 80 to 9F only, so A0 or more after it marks an
  // encoded surrogate.
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0)
      return true;
  return false;
}
}  // namespace

// Reads no token yet: the first call of next() does. The source is not copied, so it must outlive
// the lexer and the tokens that view it.
Lexer::Lexer(std::string_view src, Arena& arena, NameTable& names, SyntaxError& error)
    : src_(src),
      p_(src.data()),
      size_(static_cast<uint32_t>(src.size())),
      arena_(arena),
      names_(names),
      error_(error) {
  // A hashbang comment on the first line.
  if (size_ >= 2 && p_[0] == '#' && p_[1] == '!') {
    // The loop stops in front of the line terminator, so skip_trivia still sees it and the first
    // token is marked as following a line break. The bytes E2 80 A8 and E2 80 A9 are the
    // separators U+2028 and U+2029.
    pos_ = 2;
    while (pos_ < size_) {
      unsigned char c = p_[pos_];
      if (c == '\n' || c == '\r') break;
      if (c == 0xE2 && pos_ + 2 < size_ && (unsigned char)p_[pos_ + 1] == 0x80 &&
          ((unsigned char)p_[pos_ + 2] == 0xA8 || (unsigned char)p_[pos_ + 2] == 0xA9))
        break;
      ++pos_;
    }
  }
}

// Never returns normally, so callers need no return after it, and switch cases that end in it do
// not fall through.
void Lexer::fail(uint32_t start, uint32_t end, std::string message) {
  error_.start = start;
  error_.end = end;
  error_.message = std::move(message);
  throw ParseAbort{};
}

// Only the fields reset here are fresh for each token. The value, name and number keep what an
// earlier token left unless the new token's scanner sets them, so check the type before reading
// them.
void Lexer::next() {
  // Must come first, while tok_ still describes the token being left.
  prev_end_ = tok_.end;
  nl_ = false;
  skip_trivia();
  tok_.nl_before = nl_;
  tok_.escaped = false;
  tok_.start = pos_;
  lex();
  tok_.end = pos_;
}

// Lexes one token ahead and then puts the current token and both positions back. The peeked token
// is read as next() would read it, so a slash comes back as an operator, and a lexical error in it
// is thrown from here.
Token Lexer::peek() {
  Token saved = tok_;
  uint32_t saved_pos = pos_, saved_prev = prev_end_;
  next();
  Token out = tok_;
  tok_ = saved;
  pos_ = saved_pos;
  prev_end_ = saved_prev;
  return out;
}

// Stops at the first byte of a token or at the end of the text. Line breaks seen on the way, also
// those inside block comments, are kept in nl_, which next() hands to the token as nl_before.
void Lexer::skip_trivia() {
  while (pos_ < size_) {
    unsigned char c = p_[pos_];
    switch (c) {
      case ' ':
      case '\t':
      case '\v':
      case '\f':
        ++pos_;
        continue;
      case '\n':
      case '\r':
        nl_ = true;
        ++pos_;
        continue;
      case '/': {
        if (pos_ + 1 >= size_) return;
        char n = p_[pos_ + 1];
        if (n == '/') {
          pos_ += 2;
          while (pos_ < size_) {
            unsigned char d = p_[pos_];
            // The terminator is left for the outer loop, which then sets nl_.
            if (d == '\n' || d == '\r') break;
            if (d == 0xE2 && pos_ + 2 < size_ && (unsigned char)p_[pos_ + 1] == 0x80 &&
                ((unsigned char)p_[pos_ + 2] & 0xFE) == 0xA8)
              break;
            ++pos_;
          }
          continue;
        }
        if (n == '*') {
          uint32_t start = pos_;
          pos_ += 2;
          for (;;) {
            // The error covers the text from the opening of the comment to the end of the source.
            if (pos_ >= size_) fail(start, pos_, "Unterminated comment");
            unsigned char d = p_[pos_];
            if (d == '*' && pos_ + 1 < size_ && p_[pos_ + 1] == '/') {
              pos_ += 2;
              break;
            }
            if (d == '\n' || d == '\r') nl_ = true;
            if (d == 0xE2 && pos_ + 2 < size_ && (unsigned char)p_[pos_ + 1] == 0x80 &&
                ((unsigned char)p_[pos_ + 2] & 0xFE) == 0xA8)
              nl_ = true;
            ++pos_;
          }
          continue;
        }
        return;
      }
      default:
        if (c < 0x80) return;
        {
          // Decoding works on a copy of the position, so pos_ stays at the start of the character
          // when it turns out to begin a token.
          size_t p = pos_;
          char32_t cp = decode_utf8(src_, p);
          if (cp == 0x2028 || cp == 0x2029) {
            nl_ = true;
          } else if (!js_whitespace(cp)) {
            return;
          }
          pos_ = static_cast<uint32_t>(p);
        }
    }
  }
}

// Sets the token's type and moves pos_ past it; next() fills in start and end. Operators are
// matched longest first, so >>>= is tried before >>> and that before >>.
void Lexer::lex() {
  if (pos_ >= size_) {
    tok_.type = Tok::Eof;
    return;
  }
  unsigned char c = p_[pos_];
  // Reads as NUL past the end of the text, which matches no operator character, so the lookahead
  // below needs no bounds checks.
  auto at = [&](uint32_t off) -> char { return pos_ + off < size_ ? p_[pos_ + off] : '\0'; };
  switch (c) {
    case '(': return finish_op(Tok::LParen, 1);
    case ')': return finish_op(Tok::RParen, 1);
    case '{': return finish_op(Tok::LBrace, 1);
    case '}': return finish_op(Tok::RBrace, 1);
    case '[': return finish_op(Tok::LBracket, 1);
    case ']': return finish_op(Tok::RBracket, 1);
    case ';': return finish_op(Tok::Semi, 1);
    case ',': return finish_op(Tok::Comma, 1);
    case ':': return finish_op(Tok::Colon, 1);
    case '~': return finish_op(Tok::Tilde, 1);
    case '@': return finish_op(Tok::At, 1);
    case '.':
      if (at(1) >= '0' && at(1) <= '9') return lex_number();
      if (at(1) == '.' && at(2) == '.') return finish_op(Tok::Ellipsis, 3);
      return finish_op(Tok::Dot, 1);
    case '?':
      if (at(1) == '?') return at(2) == '=' ? finish_op(Tok::QuestionQuestionEq, 3)
                                            : finish_op(Tok::QuestionQuestion, 2);
      // A digit after "?." means a conditional with a fraction, so a?.5:1 gives '?' and then .5
      // instead of an optional chain.
      if (at(1) == '.' && !(at(2) >= '0' && at(2) <= '9')) return finish_op(Tok::QuestionDot, 2);
      return finish_op(Tok::Question, 1);
    case '=':
      if (at(1) == '>') return finish_op(Tok::Arrow, 2);
      if (at(1) == '=') return at(2) == '=' ? finish_op(Tok::EqEqEq, 3) : finish_op(Tok::EqEq, 2);
      return finish_op(Tok::Eq, 1);
    case '!':
      if (at(1) == '=') return at(2) == '=' ? finish_op(Tok::NotEqEq, 3) : finish_op(Tok::NotEq, 2);
      return finish_op(Tok::Bang, 1);
    case '+':
      if (at(1) == '+') return finish_op(Tok::PlusPlus, 2);
      if (at(1) == '=') return finish_op(Tok::PlusEq, 2);
      return finish_op(Tok::Plus, 1);
    case '-':
      if (at(1) == '-') return finish_op(Tok::MinusMinus, 2);
      if (at(1) == '=') return finish_op(Tok::MinusEq, 2);
      return finish_op(Tok::Minus, 1);
    case '*':
      if (at(1) == '*') return at(2) == '=' ? finish_op(Tok::StarStarEq, 3) : finish_op(Tok::StarStar, 2);
      if (at(1) == '=') return finish_op(Tok::StarEq, 2);
      return finish_op(Tok::Star, 1);
    // Whether a slash divides or opens a regular expression depends on the grammar, so it is an
    // operator here until rescan_regexp is called.
    case '/':
      if (at(1) == '=') return finish_op(Tok::SlashEq, 2);
      return finish_op(Tok::Slash, 1);
    case '%':
      if (at(1) == '=') return finish_op(Tok::PercentEq, 2);
      return finish_op(Tok::Percent, 1);
    case '<':
      if (at(1) == '<') return at(2) == '=' ? finish_op(Tok::ShlEq, 3) : finish_op(Tok::Shl, 2);
      if (at(1) == '=') return finish_op(Tok::Le, 2);
      return finish_op(Tok::Lt, 1);
    case '>':
      if (at(1) == '>') {
        if (at(2) == '>') return at(3) == '=' ? finish_op(Tok::UShrEq, 4) : finish_op(Tok::UShr, 3);
        return at(2) == '=' ? finish_op(Tok::ShrEq, 3) : finish_op(Tok::Shr, 2);
      }
      if (at(1) == '=') return finish_op(Tok::Ge, 2);
      return finish_op(Tok::Gt, 1);
    case '&':
      if (at(1) == '&') return at(2) == '=' ? finish_op(Tok::AmpAmpEq, 3) : finish_op(Tok::AmpAmp, 2);
      if (at(1) == '=') return finish_op(Tok::AmpEq, 2);
      return finish_op(Tok::Amp, 1);
    case '|':
      if (at(1) == '|') return at(2) == '=' ? finish_op(Tok::PipePipeEq, 3) : finish_op(Tok::PipePipe, 2);
      if (at(1) == '=') return finish_op(Tok::PipeEq, 2);
      return finish_op(Tok::Pipe, 1);
    case '^':
      if (at(1) == '=') return finish_op(Tok::CaretEq, 2);
      return finish_op(Tok::Caret, 1);
    case '"':
    case '\'':
      return lex_string(static_cast<char>(c));
    case '`':
      ++pos_;
      return lex_template_part(pos_ - 1);
    case '#':
      // The '#' is skipped before the name is scanned, so the name's text excludes it while the
      // token's start still points at it.
      ++pos_;
      return lex_name(true);
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return lex_number();
    default:
      break;
  }
  // All non-ASCII bytes enter this branch. The character is decoded first, so that an error covers
  // all its bytes and not just the first.
  if (c < 128 ? (kAscii.v[c] & kIdStart) || c == '\\' : true) {
    if (c >= 128) {
      size_t p = pos_;
      char32_t cp = decode_utf8(src_, p);
      if (!js_id_start(cp)) fail(pos_, static_cast<uint32_t>(p), "Invalid or unexpected token");
    }
    return lex_name(false);
  }
  fail(pos_, pos_ + 1, "Invalid or unexpected token");
}

// Fast path for names made of ASCII characters only, whose value is a view into the source. A
// backslash or a non-ASCII byte hands the name over to lex_name_slow, which keeps the prefix read
// so far.
void Lexer::lex_name(bool is_private) {
  uint32_t start = pos_;
  while (pos_ < size_ && ascii_id_part(p_[pos_])) ++pos_;
  if (pos_ < size_ && (static_cast<unsigned char>(p_[pos_]) >= 0x80 || p_[pos_] == '\\'))
    return lex_name_slow(start, is_private);
  // The loop accepts digits from the first character on, so the start of a private name is checked
  // afterwards: #1a fails here. Subtracting is_private moves the error start back by one to
  // include the '#'.
  if (pos_ == start || (is_private && !(kAscii.v[(unsigned char)p_[start]] & kIdStart)))
    fail(start - is_private, pos_, "Invalid or unexpected token");
  if (!is_private && !(kAscii.v[(unsigned char)p_[start]] & kIdStart))
    fail(start, pos_, "Invalid or unexpected token");
  tok_.type = is_private ? Tok::PrivateName : Tok::Name;
  tok_.value = std::string_view(p_ + start, pos_ - start);
  tok_.name = names_.intern(tok_.value);
}

// Reads exactly count digits. UINT32_MAX can serve as the failure value because callers ask for at
// most four digits, which reach no higher than 0xFFFF; on failure pos_ stays at the character that
// did not fit.
uint32_t Lexer::read_hex(size_t count) {
  uint32_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pos_ >= size_) return UINT32_MAX;
    int h = hex_value(p_[pos_]);
    if (h < 0) return UINT32_MAX;
    v = v * 16 + h;
    ++pos_;
  }
  return v;
}

// Reads the part after "\u" of a unicode escape.  Returns false when it is
// malformed (pos_ is then somewhere inside it).
bool Lexer::read_escape_code_point(char32_t& cp) {
  if (pos_ < size_ && p_[pos_] == '{') {
    ++pos_;
    uint32_t v = 0;
    bool any = false;
    while (pos_ < size_ && p_[pos_] != '}') {
      int h = hex_value(p_[pos_]);
      if (h < 0) return false;
      v = v * 16 + h;
      // Checking after each digit also rules out overflow: the value is at most 0x10FFFF before
      // the next multiplication by 16, which fits in 32 bits. Leading zeros may therefore be of
      // any number.
      if (v > 0x10FFFF) return false;
      any = true;
      ++pos_;
    }
    if (pos_ >= size_ || !any) return false;
    ++pos_;
    cp = v;
    return true;
  }
  // The four digits may give half of a surrogate pair, which is returned as it is; append_wtf8
  // does the joining.
  uint32_t v = read_hex(4);
  if (v == UINT32_MAX) return false;
  cp = v;
  return true;
}

// Continues a name from pos_, where the fast path stopped, with the characters from start already
// accepted. The decoded text is gathered in buf_, and the rules for a first character apply while
// nothing has been read.
void Lexer::lex_name_slow(uint32_t start, bool is_private) {
  buf_.assign(p_ + start, pos_ - start);
  bool escaped = false;
  bool first = pos_ == start;
  if (!first && !(kAscii.v[(unsigned char)p_[start]] & kIdStart))
    fail(start, pos_, "Invalid or unexpected token");
  while (pos_ < size_) {
    unsigned char c = p_[pos_];
    char32_t cp;
    uint32_t cstart = pos_;
    if (c == '\\') {
      ++pos_;
      if (pos_ >= size_ || p_[pos_] != 'u') fail(cstart, pos_, "Invalid Unicode escape sequence");
      ++pos_;
      if (!read_escape_code_point(cp)) fail(cstart, pos_, "Invalid Unicode escape sequence");
      if (first ? !js_id_start(cp) : !js_id_continue(cp))
        fail(cstart, pos_, "Invalid Unicode escape sequence");
      escaped = true;
    } else if (c < 0x80) {
      if (!(kAscii.v[c] & (first ? kIdStart : kIdPart))) break;
      cp = c;
      ++pos_;
    } else {
      size_t p = pos_;
      cp = decode_utf8(src_, p);
      // An unescaped character that cannot continue the name just ends it and is left for the next
      // token, unlike an escape, which is an error.
      if (first ? !js_id_start(cp) : !js_id_continue(cp)) break;
      pos_ = static_cast<uint32_t>(p);
    }
    append_utf8(buf_, cp);
    first = false;
  }
  if (first) fail(start - is_private, pos_ + 1, "Invalid or unexpected token");
  tok_.type = is_private ? Tok::PrivateName : Tok::Name;
  tok_.escaped = escaped;
  tok_.value = escaped ? arena_.copy(buf_) : std::string_view(p_ + start, pos_ - start);
  tok_.name = names_.intern(tok_.value);
}

void Lexer::lex_number() {
  uint32_t start = pos_;
  auto digit_ok = [](char c, int radix) {
    if (radix == 16) return hex_value(c) >= 0;
    if (radix == 10) return c >= '0' && c <= '9';
    if (radix == 8) return c >= '0' && c <= '7';
    return c == '0' || c == '1';
  };
  // Reads digits with separators; returns false when none were read.
  auto digits = [&](int radix, std::string* out) {
    uint32_t s = pos_;
    while (pos_ < size_) {
      char c = p_[pos_];
      // A separator needs a digit on both sides, so 1__0, 1_ and 0x_1 all fail. It is not passed
      // on to the digits that are converted.
      if (c == '_') {
        if (pos_ == s || pos_ + 1 >= size_ || !digit_ok(p_[pos_ + 1], radix) ||
            p_[pos_ - 1] == '_')
          fail(pos_, pos_ + 1, "Numeric separators are not allowed here");
        ++pos_;
        continue;
      }
      if (!digit_ok(c, radix)) break;
      if (out) out->push_back(c);
      ++pos_;
    }
    return pos_ > s;
  };
  bool bigint = false;
  char c0 = p_[pos_];
  // Setting bit 0x20 folds the prefix letter to lower case, so 0X, 0O and 0B are recognized too.
  char c1 = pos_ + 1 < size_ ? static_cast<char>(p_[pos_ + 1] | 0x20) : '\0';
  if (c0 == '0' && (c1 == 'x' || c1 == 'o' || c1 == 'b')) {
    int radix = c1 == 'x' ? 16 : c1 == 'o' ? 8 : 2;
    pos_ += 2;
    num_buf_.clear();
    if (!digits(radix, &num_buf_)) fail(start, pos_, "Invalid or unexpected token");
    if (pos_ < size_ && p_[pos_] == 'n') {
      ++pos_;
      bigint = true;
    } else {
      // The buffer holds only the digits, without prefix or separators: 0x1_F is converted from
      // "1F" with radix 16. A BigInt leaves tok_.num unset.
      tok_.num = radix_literal_value(num_buf_, radix);
    }
  } else if (c0 == '0' && pos_ + 1 < size_ && ((p_[pos_ + 1] >= '0' && p_[pos_ + 1] <= '9') || p_[pos_ + 1] == '_')) {
    // A zero directly followed by a digit or a separator is rejected, so 017 and 08 both fail,
    // while 0, 0.5 and 0n take the branch below.
    if (p_[pos_ + 1] == '_') fail(pos_ + 1, pos_ + 2, "Numeric separators are not allowed here");
    fail(start, start + 2, "Octal literals are not allowed in strict mode.");
  } else {
    num_buf_.clear();
    bool plain = true;
    if (c0 != '.') digits(10, &num_buf_);
    if (pos_ < size_ && p_[pos_] == '.') {
      plain = false;
      num_buf_.push_back('.');
      ++pos_;
      if (pos_ < size_ && p_[pos_] == '_') fail(pos_, pos_ + 1, "Numeric separators are not allowed here");
      // The result is ignored because digits after the point are optional: 1. is a valid number. A
      // lone point never gets here, since lex() sends one only when a digit follows.
      digits(10, &num_buf_);
    }
    if (pos_ < size_ && (p_[pos_] | 0x20) == 'e') {
      plain = false;
      num_buf_.push_back('e');
      ++pos_;
      if (pos_ < size_ && (p_[pos_] == '+' || p_[pos_] == '-')) num_buf_.push_back(p_[pos_++]);
      if (pos_ < size_ && p_[pos_] == '_') fail(pos_, pos_ + 1, "Numeric separators are not allowed here");
      if (!digits(10, &num_buf_)) fail(start, pos_, "Invalid or unexpected token");
    }
    // Only plain integers can take the suffix. In 1.5n the 'n' stays unread and is then rejected
    // by the check on the following character.
    if (plain && pos_ < size_ && p_[pos_] == 'n') {
      ++pos_;
      bigint = true;
    } else {
      tok_.num = decimal_literal_value(num_buf_);
    }
  }
  // The source character right after a numeric literal must not be an
  // identifier start or a digit.
  if (pos_ < size_) {
    unsigned char c = p_[pos_];
    bool bad;
    if (c < 0x80) {
      // Rejects 3in and also 0b12, where the binary digits end before the '2'.
      bad = (kAscii.v[c] & kIdPart) || c == '\\';
    } else {
      size_t p = pos_;
      bad = js_id_start(decode_utf8(src_, p));
    }
    if (bad) fail(pos_, pos_ + 1, "Invalid or unexpected token");
  }
  if (bigint) {
    tok_.type = Tok::BigInt;
    // The text keeps prefix and separators and drops only the final 'n': 0x1_Fn gives "0x1_F".
    tok_.value = std::string_view(p_ + start, pos_ - 1 - start);
  } else {
    tok_.type = Tok::Number;
  }
}

// A string without escapes becomes a view into the source. At the first backslash the text so far
// moves to buf_ and the second loop decodes the rest. Only LF and CR end the line here; U+2028 and
// U+2029 may stand in a string.
void Lexer::lex_string(char quote) {
  uint32_t start = pos_;
  ++pos_;
  uint32_t seg = pos_;
  while (pos_ < size_) {
    char c = p_[pos_];
    if (c == quote || c == '\\' || c == '\n' || c == '\r') break;
    ++pos_;
  }
  tok_.type = Tok::String;
  tok_.lone_surrogate = false;
  if (pos_ < size_ && p_[pos_] == quote) {
    tok_.value = std::string_view(p_ + seg, pos_ - seg);
    ++pos_;
    return;
  }
  buf_.assign(p_ + seg, pos_ - seg);
  bool surrogate = false;
  for (;;) {
    if (pos_ >= size_) fail(start, pos_, "Invalid or unexpected token");
    char c = p_[pos_];
    if (c == quote) {
      ++pos_;
      break;
    }
    if (c == '\n' || c == '\r') fail(start, pos_, "Invalid or unexpected token");
    if (c != '\\') {
      // Copying byte by byte keeps multibyte characters intact, because their bytes are all 0x80
      // or more and cannot be mistaken for a quote, a backslash or a line end.
      buf_.push_back(c);
      ++pos_;
      continue;
    }
    uint32_t esc = pos_;
    ++pos_;
    if (pos_ >= size_) fail(start, pos_, "Invalid or unexpected token");
    unsigned char e = p_[pos_++];
    switch (e) {
      case 'n': buf_.push_back('\n'); break;
      case 't': buf_.push_back('\t'); break;
      case 'r': buf_.push_back('\r'); break;
      case 'b': buf_.push_back('\b'); break;
      case 'f': buf_.push_back('\f'); break;
      case 'v': buf_.push_back('\v'); break;
      case '\r':
        // A backslash before CR LF continues the line over both characters and adds nothing to the
        // value.
        if (pos_ < size_ && p_[pos_] == '\n') ++pos_;
        break;
      case '\n':
        break;
      case '0':
        // \0 means NUL only when no digit follows; otherwise it would be an octal escape.
        if (pos_ < size_ && p_[pos_] >= '0' && p_[pos_] <= '9')
          fail(esc, pos_ + 1, "Octal escape sequences are not allowed in strict mode.");
        buf_.push_back('\0');
        break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        fail(esc, pos_, "Octal escape sequences are not allowed in strict mode.");
      case '8': case '9':
        fail(esc, pos_, "\\8 and \\9 are not allowed in strict mode.");
      case 'x': {
        uint32_t v = read_hex(2);
        if (v == UINT32_MAX) fail(esc, pos_, "Invalid hexadecimal escape sequence");
        // The two digits name a code point, not a raw byte, so \xE9 adds the two bytes C3 A9.
        append_utf8(buf_, v);
        break;
      }
      case 'u': {
        char32_t cp;
        if (!read_escape_code_point(cp)) fail(esc, pos_, "Invalid Unicode escape sequence");
        append_wtf8(buf_, cp, surrogate);
        break;
      }
      default:
        if (e >= 0x80) {
          // An escaped non-ASCII character stands for itself, except the
          // line separators, which continue the line.
          size_t p = pos_ - 1;
          char32_t cp = decode_utf8(src_, p);
          // Decoding starts at the lead byte, which has already been read, and pos_ then moves
          // past the whole character.
          pos_ = static_cast<uint32_t>(p);
          if (cp != 0x2028 && cp != 0x2029) append_utf8(buf_, cp);
        } else {
          buf_.push_back(static_cast<char>(e));
        }
    }
  }
  tok_.lone_surrogate = surrogate && has_surrogate(buf_);
  tok_.value = arena_.copy(buf_);
}

// Reads template text up to the closing backtick or the next "${" and takes that delimiter into
// the token. tok_start is where the token begins and is used only for error spans.
void Lexer::lex_template_part(uint32_t tok_start) {
  // pos_ is right after '`' or '}'.
  uint32_t seg = pos_;
  while (pos_ < size_) {
    char c = p_[pos_];
    // A carriage return ends the fast path too, because line ends are normalized in the value and
    // the source bytes can then no longer serve as it.
    if (c == '`' || c == '\\' || c == '\r' || (c == '$' && pos_ + 1 < size_ && p_[pos_ + 1] == '{')) break;
    ++pos_;
  }
  tok_.type = Tok::Template;
  tok_.bad_escape = kNoPos;
  bool simple = pos_ < size_ && p_[pos_] != '\\' && p_[pos_] != '\r';
  if (simple) {
    tok_.value = std::string_view(p_ + seg, pos_ - seg);
  } else {
    buf_.assign(p_ + seg, pos_ - seg);
    bool surrogate = false;
    for (;;) {
      if (pos_ >= size_) fail(tok_start, pos_, "Unterminated template literal");
      char c = p_[pos_];
      if (c == '`' || (c == '$' && pos_ + 1 < size_ && p_[pos_ + 1] == '{')) break;
      if (c == '\r') {
        ++pos_;
        if (pos_ < size_ && p_[pos_] == '\n') ++pos_;
        // CR LF and a lone CR both become one LF, as the language requires for template text.
        buf_.push_back('\n');
        continue;
      }
      if (c != '\\') {
        buf_.push_back(c);
        ++pos_;
        continue;
      }
      uint32_t esc = pos_;
      ++pos_;
      if (pos_ >= size_) fail(tok_start, pos_, "Unterminated template literal");
      unsigned char e = p_[pos_++];
      auto bad = [&] {
        // Malformed escapes are noted rather than thrown, since the language allows them in tagged
        // templates. Only the first one's position is kept.
        if (tok_.bad_escape == kNoPos) tok_.bad_escape = esc;
      };
      switch (e) {
        case 'n': buf_.push_back('\n'); break;
        case 't': buf_.push_back('\t'); break;
        case 'r': buf_.push_back('\r'); break;
        case 'b': buf_.push_back('\b'); break;
        case 'f': buf_.push_back('\f'); break;
        case 'v': buf_.push_back('\v'); break;
        case '\r':
          if (pos_ < size_ && p_[pos_] == '\n') ++pos_;
          break;
        case '\n':
          break;
        case '0':
          if (pos_ < size_ && p_[pos_] >= '0' && p_[pos_] <= '9') bad();
          else buf_.push_back('\0');
          break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
          bad();
          break;
        case 'x': {
          uint32_t save = pos_;
          uint32_t v = read_hex(2);
          if (v == UINT32_MAX) {
            bad();
            // Reading resumes right after the 'x', so the characters that were tried as digits are
            // scanned again as ordinary text.
            pos_ = save;
          } else {
            append_utf8(buf_, v);
          }
          break;
        }
        case 'u': {
          uint32_t save = pos_;
          char32_t cp;
          if (!read_escape_code_point(cp)) {
            bad();
            pos_ = save;
          } else {
            append_wtf8(buf_, cp, surrogate);
          }
          break;
        }
        default:
          if (e >= 0x80) {
            size_t p = pos_ - 1;
            char32_t cp = decode_utf8(src_, p);
            pos_ = static_cast<uint32_t>(p);
            if (cp != 0x2028 && cp != 0x2029) append_utf8(buf_, cp);
          } else {
            buf_.push_back(static_cast<char>(e));
          }
      }
    }
    // After a bad escape there is no cooked value. An empty template text also gives an empty
    // view, so only bad_escape tells the two apart.
    tok_.value = tok_.bad_escape == kNoPos ? arena_.copy(buf_) : std::string_view();
  }
  if (pos_ >= size_) fail(tok_start, pos_, "Unterminated template literal");
  if (p_[pos_] == '`') {
    tok_.tail = true;
    ++pos_;
  } else {
    tok_.tail = false;
    // Skips "${", so the next token is the first one of the embedded expression.
    pos_ += 2;
  }
}

// Call this while the current token is the '}' that closes a substitution. Scanning restarts right
// behind the brace, and the token keeps its start and nl_before; its end is set here because
// next() is not involved.
void Lexer::rescan_template_continuation() {
  pos_ = tok_.start + 1;
  lex_template_part(tok_.start);
  tok_.end = pos_;
}

// Call this while the current token is '/' or '/='. Scanning restarts after the first slash, so
// the '=' of /=a/ becomes part of the pattern. The pattern itself is not checked, only its end and
// the flags.
void Lexer::rescan_regexp() {
  uint32_t start = tok_.start;
  pos_ = start + 1;
  bool in_class = false;
  for (;;) {
    if (pos_ >= size_) fail(start, pos_, "Invalid regular expression: missing /");
    unsigned char c = p_[pos_];
    if (c == '\n' || c == '\r') fail(start, pos_, "Invalid regular expression: missing /");
    if (c == 0xE2 && pos_ + 2 < size_ && (unsigned char)p_[pos_ + 1] == 0x80 &&
        ((unsigned char)p_[pos_ + 2] & 0xFE) == 0xA8)
      fail(start, pos_, "Invalid regular expression: missing /");
    if (c == '\\') {
      ++pos_;
      if (pos_ >= size_) fail(start, pos_, "Invalid regular expression: missing /");
      unsigned char d = p_[pos_];
      if (d == '\n' || d == '\r') fail(start, pos_, "Invalid regular expression: missing /");
      if (d == 0xE2 && pos_ + 2 < size_ && (unsigned char)p_[pos_ + 1] == 0x80 &&
          ((unsigned char)p_[pos_ + 2] & 0xFE) == 0xA8)
        fail(start, pos_, "Invalid regular expression: missing /");
      // Skips the escaped character as a whole, so \/ does not end the pattern and \[ does not
      // open a class.
      pos_ += static_cast<uint32_t>(utf8_seq_len(d));
      continue;
    }
    // Inside a class a slash is an ordinary character: the pattern of /[/]/ is "[/]".
    if (c == '[') in_class = true;
    else if (c == ']') in_class = false;
    else if (c == '/' && !in_class) break;
    pos_ += static_cast<uint32_t>(utf8_seq_len(c));
  }
  uint32_t body_end = pos_;
  ++pos_;
  uint32_t flags_start = pos_;
  // Takes in all characters that could continue a name, so /a/gx is one literal with a wrong flag
  // and not a literal followed by the name x.
  while (pos_ < size_) {
    unsigned char c = p_[pos_];
    if (c == '\\') fail(pos_, pos_ + 1, "Invalid regular expression flags");
    if (c < 0x80) {
      if (!(kAscii.v[c] & kIdPart)) break;
      ++pos_;
    } else {
      size_t p = pos_;
      char32_t cp = decode_utf8(src_, p);
      if (!js_id_continue(cp)) break;
      pos_ = static_cast<uint32_t>(p);
    }
  }
  unsigned seen = 0;
  for (uint32_t i = flags_start; i < pos_; ++i) {
    const char* known = "dgimsuyv";
    const char* f = std::strchr(known, p_[i]);
    // strchr also finds the terminating NUL of its string, hence the separate test for a zero
    // byte.
    if (!f || p_[i] == '\0') fail(start, pos_, "Invalid regular expression flags");
    // The bit number is the flag's position in known, so 'g' is bit 1. A bit that is already set
    // means a repeated flag.
    unsigned bit = 1u << (f - known);
    if (seen & bit) fail(start, pos_, "Invalid regular expression flags");
    seen |= bit;
  }
  // Bits 5 and 7 are 'u' and 'v', which exclude each other. They depend on the order of the
  // letters in known.
  if ((seen & (1u << 5)) && (seen & (1u << 7))) fail(start, pos_, "Invalid regular expression flags");
  tok_.type = Tok::RegExp;
  // The value is the pattern without slashes, while the token's end lies behind the flags.
  // regexp_flags() relies on both: /ab/gi spans 6 bytes, and 6 - 2 - 2 leaves 2 for the flags.
  tok_.value = std::string_view(p_ + start + 1, body_end - start - 1);
  tok_.end = pos_;
}

}  // namespace nv::js
