// The JavaScript lexer.  It reads one token at a time on the parser's
// request; the parser tells it where a slash starts a regular expression
// (`rescan_regexp`) and where a closing brace resumes a template
// (`rescan_template_continuation`), since only the grammar knows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "js_syntax/arena.h"
#include "js_syntax/diag.h"
#include "js_syntax/names.h"

namespace nv::js {

enum class Tok : uint8_t {
  Eof,
  Name,         // identifier or keyword: name, value, escaped
  PrivateName,  // #name: name, value (without '#')
  Number,       // num
  BigInt,       // value: digits as written without 'n'
  String,       // value (decoded), lone_surrogate
  Template,     // value: cooked (absent when bad_escape != kNoPos), tail
  RegExp,       // value: pattern
  LBrace, RBrace, LParen, RParen, LBracket, RBracket,
  Semi, Comma, Colon, Dot, Ellipsis, Question, QuestionDot, Arrow, At,
  // assignment operators
  Eq, PlusEq, MinusEq, StarEq, SlashEq, PercentEq, StarStarEq, ShlEq, ShrEq, UShrEq,
  AmpEq, PipeEq, CaretEq, AmpAmpEq, PipePipeEq, QuestionQuestionEq,
  // binary operators
  EqEq, NotEq, EqEqEq, NotEqEq, Lt, Le, Gt, Ge, Shl, Shr, UShr,
  Plus, Minus, Star, Slash, Percent, StarStar, Amp, Pipe, Caret,
  AmpAmp, PipePipe, QuestionQuestion,
  // unary and update
  Bang, Tilde, PlusPlus, MinusMinus,
};

inline constexpr uint32_t kNoPos = UINT32_MAX;

struct Token {
  Tok type = Tok::Eof;
  bool nl_before = false;       // a line terminator precedes the token
  bool escaped = false;         // Name: written with escape sequences
  bool tail = false;            // Template: ends with a backquote
  bool lone_surrogate = false;  // String: value is not well-formed
  uint32_t start = 0;
  uint32_t end = 0;
  NameId name = kNoName;
  uint32_t bad_escape = kNoPos;  // Template: first invalid escape
  std::string_view value;
  double num = 0;
};

class Lexer {
 public:
  Lexer(std::string_view src, Arena& arena, NameTable& names, SyntaxError& error);

  const Token& cur() const { return tok_; }
  uint32_t prev_end() const { return prev_end_; }
  std::string_view source() const { return src_; }

  void next();
  // The token after the current one.
  Token peek();
  // The current token is '/' or '/=': read it as a regular expression.
  void rescan_regexp();
  // The current token is '}': read it as the continuation of a template.
  void rescan_template_continuation();

  [[noreturn]] void fail(uint32_t start, uint32_t end, std::string message);
  [[noreturn]] void fail_at(uint32_t pos, std::string message) { fail(pos, pos, std::move(message)); }

 private:
  void skip_trivia();
  void lex();
  void lex_name(bool is_private);
  void lex_name_slow(uint32_t start, bool is_private);
  void lex_number();
  void lex_string(char quote);
  void lex_template_part(uint32_t tok_start);
  bool read_escape_code_point(char32_t& cp);
  uint32_t read_hex(size_t count);
  void finish_op(Tok t, uint32_t len) {
    tok_.type = t;
    pos_ += len;
  }

  std::string_view src_;
  const char* p_;
  uint32_t pos_ = 0;
  uint32_t size_ = 0;
  Arena& arena_;
  NameTable& names_;
  SyntaxError& error_;
  Token tok_;
  uint32_t prev_end_ = 0;
  bool nl_ = false;
  std::string buf_;
  std::string num_buf_;
};

// Unicode classes of the lexical grammar.
bool js_id_start(char32_t cp);
bool js_id_continue(char32_t cp);
bool js_whitespace(char32_t cp);
inline bool js_line_terminator(char32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029;
}

// Appends a UTF-16 code unit or code point to `out` in generalized UTF-8,
// joining a low surrogate with a high surrogate written just before it.
void append_wtf8(std::string& out, char32_t cp, bool& lone_surrogate);

}  // namespace nv::js
