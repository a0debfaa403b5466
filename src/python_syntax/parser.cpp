// Recursive-descent parser of the Python expression grammar over the token
// list of tokenizer.cpp.  Recursion is bounded: brackets by the tokenizer's
// nesting limit, unary and conditional chains by a depth counter, and the
// tree by kMaxTreeDepth, checked as each node is made.
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/nfkc.h"
#include "base/utf8.h"
#include "python_syntax/parser.h"
#include "python_syntax/tokens_internal.h"

namespace nv::pysyn {
namespace {

constexpr int kMaxRecursion = 1000;
// Readings of the rest of a refused text after a name (see Parser).
constexpr int kMaxRestReadings = 200;

struct Failure {
  std::string message;
  Range range;
};

bool is_keyword(std::string_view w) {
  // By length, then by text: most names are not keywords and leave at the
  // length test or after one or two comparisons.
  static constexpr std::string_view k2[] = {"as", "if", "in", "is", "or"};
  static constexpr std::string_view k3[] = {"and", "def", "del", "for", "not", "try"};
  static constexpr std::string_view k4[] = {"None", "True", "elif", "else", "from", "pass", "with"};
  static constexpr std::string_view k5[] = {"False", "async", "await", "break", "class", "raise",
                                            "while", "yield"};
  static constexpr std::string_view k6[] = {"assert", "except", "global", "import", "lambda",
                                            "return"};
  static constexpr std::string_view k7[] = {"finally"};
  static constexpr std::string_view k8[] = {"continue", "nonlocal"};
  auto any = [&](const auto& list) {
    for (std::string_view k : list)
      if (w == k) return true;
    return false;
  };
  switch (w.size()) {
    case 2: return any(k2);
    case 3: return any(k3);
    case 4: return any(k4);
    case 5: return any(k5);
    case 6: return any(k6);
    case 7: return any(k7);
    case 8: return any(k8);
    default: return false;
  }
}

// Appends code point `cp` in generalised UTF-8 (surrogates allowed, as
// Python strings may hold them).
void append_wtf8(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    return;
  }
  append_utf8(out, cp);
}

int hexval(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Looks up a character name as `\N{...}` does (names and aliases, any
// letter case).  Returns -1 when unknown.
int32_t lookup_char_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return -1;
  std::string up(name);
  for (char& c : up) {
    if (static_cast<unsigned char>(c) >= 0x80) return -1;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (up.front() == ' ' || up.back() == ' ') return -1;
  struct Alias { const char* name; int32_t cp; };
  static const Alias kAliases[] = {
#include "python_syntax/name_aliases.inc"
  };
  auto it = std::lower_bound(std::begin(kAliases), std::end(kAliases), up,
                             [](const Alias& a, const std::string& k) { return a.name < std::string_view(k); });
  if (it != std::end(kAliases) && up == it->name) return it->cp;
  UErrorCode err = U_ZERO_ERROR;
  UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, up.c_str(), &err);
  if (U_SUCCESS(err) && cp >= 0) return cp;
  return -1;
}

double parse_double(std::string_view digits) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  std::string buf(digits);
  return strtod_l(buf.c_str(), nullptr, c_locale);
}

class Parser {
 public:
  Parser(ParsedExpression& out, std::optional<Stretch> stretch)
      : out_(out), src_(out.source), arena_(out.arena), stretch_(stretch) {}

  void run() {
    TokenizeResult tr = tokenize(src_, stretch_);
    out_.tokens = std::move(tr.tokens);
    tok_failed_ = tr.failed;
    tok_error_ = std::move(tr.error);
    tok_unclosed_ = std::move(tr.unclosed);
    toks_ = out_.tokens.data();
    n_toks_ = out_.tokens.size();
    if (!tr.early_close) {
      out_.root = parse_all();
      return;
    }
    try {
      out_.root = parse_all();
    } catch (Failure&) {
      // The text closed the wrapping's bracket and is refused: it is refused
      // as it reads on its own, where that closer is the tokenizer's failure
      // (unmatched, with nothing of the text open), whatever came after it.
      const uint32_t at = *tr.early_close;
      size_t k = 0;
      while (k + 1 < n_toks_ && toks_[k].range.start < at) ++k;
      const Range r{at, at + 1};
      out_.tokens.resize(k + 1);
      out_.tokens[k] = Token{TokenKind::Error, Op::None, 0, r};
      toks_ = out_.tokens.data();
      n_toks_ = out_.tokens.size();
      tok_failed_ = true;
      tok_error_ = ParseError{std::string("unmatched '") + src_[at] + "'", r};
      tok_unclosed_.clear();
      i_ = 0;
      fstring_depth_ = 0;
      parse_all();
      token_failure();  // (the reading ends at that closer at the latest)
    }
  }

 private:
  ParsedExpression& out_;
  std::string_view src_;
  Arena& arena_;
  // The stretch of the source that holds a caller's text (see Stretch):
  // tokens after it are the wrapping's, and what the parser expects of the
  // wrapping is the text's end.
  std::optional<Stretch> stretch_;
  bool tok_failed_ = false;
  ParseError tok_error_;
  std::vector<uint32_t> tok_unclosed_;
  // The token list, read in place: the parser sees only its significant
  // tokens (comments and non-logical newlines are stepped over).  The last
  // token, an end of input or an error, is significant.  The list is not
  // changed while the parser reads.
  const Token* toks_ = nullptr;
  size_t n_toks_ = 0;
  size_t i_ = 0;
  int recursion_ = 0;
  int fstring_depth_ = 0;
  bool speculating_ = false;  // inside one of CPython's second readings

  struct Guard {
    Parser& p;
    Guard(Parser& p, Range at) : p(p) {
      if (++p.recursion_ > kMaxRecursion) p.fail("expression is too deeply nested", at);
    }
    ~Guard() { --p.recursion_; }
  };

  [[noreturn]] void fail(std::string msg, Range r) {
    // Nothing after the stretch is the text's: a failure there is at its end.
    if (stretch_) {
      r.start = std::min(r.start, stretch_->range.end);
      r.end = std::min(r.end, stretch_->range.end);
    }
    throw Failure{std::move(msg), r};
  }
  // A token of the wrapping after the text.
  bool past_text(const Token& t) const { return stretch_ && t.range.start >= stretch_->range.end; }
  // A line break in the source between offsets `a` and `b`.
  bool line_break_between(uint32_t a, uint32_t b) const {
    return a < b && src_.substr(a, b - a).find_first_of("\r\n") != std::string_view::npos;
  }
  // A bracket that the wrapping opened before the text.
  bool wrapping_bracket(Range open) const { return stretch_ && open.start < stretch_->range.start; }
  // The text: expressions, then its end.
  Expr* parse_all() {
    while (i_ + 1 < n_toks_ && trivia(toks_[i_])) ++i_;
    Expr* e = parse_expressions(false);
    while (cur().kind == TokenKind::Newline) advance();
    if (cur().kind != TokenKind::EndOfFile) {
      if (next_item_reaches_failure() || second_reading_reaches_failure()) token_failure();
      unexpected();
    }
    return e;
  }

  // CPython's second reading of a text it refused.  Where an expression may
  // begin, it reads the operand there and then, when a token that starts an
  // expression follows, that expression too (a missing comma); after a name
  // not followed by `(` it reads the rest as expressions of their own.  A
  // reading that runs into its tokenizer's failure (a bracket never closed,
  // a string left open) reports that failure instead of the parser's.
  // These readings only look: the position is restored afterwards.

  // The parser's place, restored when a second reading ends.
  struct Lookahead {
    Parser& p;
    size_t at;
    int fstrings;
    explicit Lookahead(Parser& p) : p(p), at(p.i_), fstrings(p.fstring_depth_) { p.speculating_ = true; }
    ~Lookahead() {
      p.speculating_ = false;
      p.i_ = at;
      p.fstring_depth_ = fstrings;
    }
  };
  bool at_error() const { return toks_[i_].kind == TokenKind::Error; }

  // Reads with `read` from token `at`: true when it runs into the failure.
  template <class F>
  bool reading_reaches_failure(size_t at, F read) {
    i_ = at;
    try {
      read();
    } catch (Failure&) {
      return toks_[i_].kind == TokenKind::Error;
    }
    return false;
  }

  // An expression read from the current token, as the one after a
  // missing comma.
  bool next_item_reaches_failure() {
    if (!tok_failed_ || speculating_ || at_error() || !starts_expression()) return false;
    Lookahead keep(*this);
    return reading_reaches_failure(i_, [this] { parse_expression(); });
  }

  // After a conditional's test, where its `else` is due, CPython reads a
  // `{` as a set display: its items (each with what follows it as the item
  // after a missing comma, or as the value of a stray `=`) and the token
  // after them, but not a dictionary's `:`.
  bool set_reaches_failure() {
    if (!tok_failed_ || speculating_ || at_error() || !at_op(Op::Lbrace)) return false;
    Lookahead keep(*this);
    return reading_reaches_failure(i_, [this] {
      advance();
      for (;;) {
        parse_star_named();
        if (at_op(Op::Equal)) {
          advance();
          parse_bitwise_or();
        } else if (starts_expression()) {
          parse_expression();
        }
        if (!at_op(Op::Comma)) break;
        advance();
        if (at_op(Op::Rbrace)) break;
      }
      cur();
    });
  }

  // The whole text read again from its start, as CPython reads it.
  bool second_reading_reaches_failure() {
    if (!tok_failed_ || speculating_) return false;
    Lookahead keep(*this);
    // (Inside a wrapping, the text's own start.)
    const uint32_t from = stretch_ ? stretch_->range.start : 0;
    size_t first = 0;
    while (first + 1 < n_toks_ && (trivia(toks_[first]) || toks_[first].range.start < from)) ++first;
    std::vector<bool> seen(n_toks_, false);
    int chain = 0;
    return items_reach_failure(first, seen, chain);
  }

  static bool soft_keyword(std::string_view w) {
    return w == "_" || w == "match" || w == "case" || w == "type";
  }

  // Expressions separated by commas from token `from`.  An item already
  // read from the same token is not read again: what follows it was read
  // then too.
  bool items_reach_failure(size_t from, std::vector<bool>& seen, int& chain) {
    for (size_t e = from;;) {
      if (seen[e]) return false;
      seen[e] = true;
      i_ = e;
      if (at_error() || !starts_expression()) return false;
      if (item_reaches_failure(e, seen, chain)) return true;
      i_ = e;
      try {
        parse_star_expression();
      } catch (Failure&) {
        return at_error();
      }
      if (at_error() || !at_op(Op::Comma)) return false;
      e = next_significant(i_);
    }
  }

  bool item_reaches_failure(size_t e, std::vector<bool>& seen, int& chain) {
    const Token& t = toks_[e];
    const size_t after = e + 1 < n_toks_ ? next_significant(e) : e;
    const bool name = t.kind == TokenKind::Name && !is_keyword(text(t));
    const bool string_follows = toks_[after].kind == TokenKind::String ||
                                toks_[after].kind == TokenKind::FStringStart ||
                                toks_[after].kind == TokenKind::TStringStart;
    if (!(name && (string_follows || soft_keyword(text(t))))) {
      bool ended = false;
      if (reading_reaches_failure(e, [&] {
            parse_disjunction();
            ended = true;
          }))
        return true;
      if (ended && !at_error() && starts_expression() &&
          reading_reaches_failure(i_, [this] { parse_expression(); }))
        return true;
    }
    // A name not followed by `(`: the rest is read as expressions.  (These
    // readings nest, one in the other: a budget bounds them, and so the
    // depth of the stack.)
    const Token& n = toks_[after];
    if (name && after != e && !(n.kind == TokenKind::Op && n.op == Op::Lpar) &&
        ++chain < kMaxRestReadings)
      return items_reach_failure(after, seen, chain);
    return false;
  }

  static bool trivia(const Token& t) {
    return t.kind == TokenKind::Comment || t.kind == TokenKind::NonLogicalNewline;
  }
  // The significant token after the one at `j` (j below the last).
  size_t next_significant(size_t j) const {
    do ++j;
    while (j + 1 < n_toks_ && trivia(toks_[j]));
    return j;
  }
  // (i_ is at a significant token: advance stops at the last one.)
  [[gnu::always_inline]] const Token& cur() {
    const Token& t = toks_[i_];
    if (t.kind == TokenKind::Error) [[unlikely]]
      token_failure();
    return t;
  }
  [[noreturn, gnu::noinline, gnu::cold]] void token_failure() {
    throw Failure{tok_error_.description, tok_error_.range};
  }
  // The k-th significant token after the current one, or the last.
  const Token& peek(size_t k = 1) {
    size_t j = i_;
    for (; k > 0 && j + 1 < n_toks_; --k) j = next_significant(j);
    return toks_[j];
  }
  Range advance() {
    Range r = cur().range;
    if (i_ + 1 < n_toks_) i_ = next_significant(i_);
    return r;
  }
  std::string_view text(const Token& t) const {
    return src_.substr(t.range.start, t.range.end - t.range.start);
  }
  bool at_op(Op op) { return cur().kind == TokenKind::Op && cur().op == op; }
  bool peek_op(size_t k, Op op) {
    const Token& t = peek(k);
    return t.kind == TokenKind::Op && t.op == op;
  }
  // A name token that reads `kw` (the parser asks this of nearly every
  // token, so the length is compared first and the bytes in place).
  [[gnu::always_inline]] bool is_kw(const Token& t, std::string_view kw) const {
    return t.kind == TokenKind::Name && t.range.end - t.range.start == kw.size() &&
           std::memcmp(src_.data() + t.range.start, kw.data(), kw.size()) == 0;
  }
  [[gnu::always_inline]] bool at_kw(std::string_view kw) { return is_kw(cur(), kw); }
  bool peek_kw(size_t k, std::string_view kw) { return is_kw(peek(k), kw); }
  bool at_comp_for() { return at_kw("for") || (at_kw("async") && peek_kw(1, "for")); }

  std::string describe_token(const Token& t) {
    if (past_text(t)) return "end of expression";
    switch (t.kind) {
      case TokenKind::EndOfFile: return "end of input";
      case TokenKind::Newline: return "newline";
      case TokenKind::FStringMiddle: case TokenKind::TStringMiddle: return "string text";
      case TokenKind::FStringEnd: case TokenKind::TStringEnd: return "end of string";
      default: return "'" + std::string(text(t)) + "'";
    }
  }
  [[noreturn]] void unexpected() {
    const Token& t = cur();
    if (t.kind == TokenKind::EndOfFile || t.kind == TokenKind::Newline || past_text(t))
      fail("unexpected end of expression", t.range);
    fail("invalid syntax: unexpected " + describe_token(t), t.range);
  }
  Range expect(Op op, const char* what) {
    if (!at_op(op)) {
      const Token& t = cur();
      fail(std::string("expected ") + what + ", found " + describe_token(t), t.range);
    }
    return advance();
  }
  // The closer `op` of the bracket opened at `open`.  When the tokenizer
  // failed with that bracket open (at the text's end, at a closer of another
  // kind, at a string left open...), the text lacks the closer: the
  // tokenizer's failure is the one to report, as CPython reports it.
  Range expect_closer(Op op, const char* what, Range open) {
    if (!at_op(op) &&
        std::find(tok_unclosed_.begin(), tok_unclosed_.end(), open.start) != tok_unclosed_.end())
      token_failure();
    return expect(op, what);
  }
  // The `)` of the parenthesis opened at `open`, after `last`, the item
  // read last inside it (null when there is none to speak of).  Where the
  // wrapping's own parenthesis is due, the text read on its own has ended
  // too early: CPython's words for that.
  Range expect_close(Range open, const Expr* last) {
    if (at_op(Op::Rpar) || !wrapping_bracket(open)) return expect_closer(Op::Rpar, "')'", open);
    const Token& t = cur();
    // CPython reports a failure of its tokenizer later in the text instead,
    // except a bracket never closed that was opened on the same line.
    if (tok_failed_ && (!tok_error_.description.ends_with("' was never closed") ||
                        line_break_between(tok_error_.range.start, t.range.start) ||
                        next_item_reaches_failure() || second_reading_reaches_failure()))
      token_failure();
    if (t.kind == TokenKind::Op && t.op == Op::Equal) fail(stray_assignment(last), t.range);
    fail("invalid syntax", t.range);
  }
  // A `=` after `target` where an expression may end: CPython's hints that
  // `==` (or `:=`) was meant, where its grammar gives them (the target an
  // operand, the value after `=` one operand not followed by another `=`).
  std::string stray_assignment(const Expr* target) {
    if (!target || !operand_follows()) return "invalid syntax";
    if (target->kind == ExprKind::Name && !target->parens)
      return "invalid syntax. Maybe you meant '==' or ':=' instead of '='?";
    if (!assignment_hint_target(target)) return "invalid syntax";
    return std::string("cannot assign to ") + target_description(target) +
           " here. Maybe you meant '==' instead of '='?";
  }
  // Reads ahead, without moving: the `=` at the current token is followed
  // by one operand (a bitwise_or) and then by neither `=` nor `:=`.
  bool operand_follows() {
    const size_t at = i_;
    const int fstrings = fstring_depth_;
    bool ok = false;
    try {
      advance();
      parse_bitwise_or();
      ok = !at_op(Op::Equal) && !at_op(Op::ColonEqual);
    } catch (Failure&) {
    }
    i_ = at;
    fstring_depth_ = fstrings;
    return ok;
  }
  // An operand before `=` that CPython names in "cannot assign to ...
  // here": an operand level expression whose text does not start with a
  // list, a tuple, a generator expression or True, None or False.
  static bool assignment_hint_target(const Expr* e) {
    if (e->parens) return true;
    switch (e->kind) {
      case ExprKind::Compare: case ExprKind::BoolOp: case ExprKind::IfExp: case ExprKind::Lambda:
      case ExprKind::NamedExpr: case ExprKind::Starred: case ExprKind::Yield: case ExprKind::YieldFrom:
        return false;
      case ExprKind::UnaryOp:
        return static_cast<const UnaryOp*>(e)->op != UnaryOpKind::Not;
      default:
        break;
    }
    for (;;) {
      if (e->parens) return true;
      switch (e->kind) {
        case ExprKind::Attribute: e = static_cast<const Attribute*>(e)->value; continue;
        case ExprKind::Subscript: e = static_cast<const Subscript*>(e)->value; continue;
        case ExprKind::Call: e = static_cast<const Call*>(e)->func; continue;
        case ExprKind::BinOp: e = static_cast<const BinOp*>(e)->left; continue;
        case ExprKind::List: case ExprKind::Tuple: case ExprKind::GeneratorExp:
          return false;
        case ExprKind::Constant: {
          const ConstKind k = static_cast<const Constant*>(e)->ckind;
          return k != ConstKind::True && k != ConstKind::False && k != ConstKind::None;
        }
        default:
          return true;
      }
    }
  }

  template <class T>
  T* make(ExprKind k, Range r) {
    T* n = arena_.make<T>();
    n->kind = k;
    n->range = r;
    n->outer = r;
    return n;
  }
  template <class T>
  T* finish(T* n) {
    uint16_t d = 0;
    for_each_child(n, [&](Expr*& c) { d = std::max(d, c->depth); });
    if (d + 1u > kMaxTreeDepth) fail("expression is too deeply nested", n->range);
    size_t levels = 1;
    if constexpr (std::is_same_v<T, Comp>) {
      // Each `for` clause is a loop inside the one before it, and compilers
      // (CPython's among them) recurse once per clause: the clauses are
      // levels of nesting like any other.  The first clause past the bound
      // is named, not the whole comprehension.
      levels = n->generators.size;
      if (d + levels > kMaxTreeDepth)
        fail(std::string(kTooManyClauses), n->generators[kMaxTreeDepth - d].range);
    }
    n->depth = static_cast<uint16_t>(d + levels);
    return n;
  }
  static Range span(Range a, Range b) { return Range{a.start, b.end}; }

  Identifier identifier(const Token& t) {
    std::string_view w = text(t);
    bool ascii = std::all_of(w.begin(), w.end(), [](char c) { return (c & 0x80) == 0; });
    Identifier id;
    id.written = w;
    id.name = ascii ? w : arena_.copy(nfkc(w));
    id.range = t.range;
    return id;
  }

  // NAME that is not a keyword.
  Identifier expect_name(const char* what) {
    const Token& t = cur();
    if (t.kind != TokenKind::Name || is_keyword(text(t)))
      fail(std::string("expected ") + what + ", found " + describe_token(t), t.range);
    advance();
    return identifier(t);
  }

  // ---- expression levels -------------------------------------------------

  // expressions / star_expressions: a bare tuple at this level.
  Expr* parse_expressions(bool allow_star) {
    Expr* first = allow_star ? parse_star_expression() : parse_expression();
    if (!at_op(Op::Comma)) return first;
    std::vector<Expr*> elts{first};
    Range end = first->outer;
    while (at_op(Op::Comma)) {
      end = advance();
      if (!starts_expression()) break;
      Expr* e = allow_star ? parse_star_expression() : parse_expression();
      elts.push_back(e);
      end = e->outer;
    }
    auto* t = make<Tuple>(ExprKind::Tuple, span(first->outer, end));
    t->elts = arena_.list(elts);
    t->parenthesized = false;
    return finish(t);
  }

  bool starts_expression() {
    const Token& t = cur();
    switch (t.kind) {
      case TokenKind::Name: {
        std::string_view w = text(t);
        if (!is_keyword(w)) return true;
        return w == "None" || w == "True" || w == "False" || w == "not" || w == "lambda" ||
               w == "await" || w == "yield";
      }
      case TokenKind::Number: case TokenKind::String: case TokenKind::FStringStart:
      case TokenKind::TStringStart:
        return true;
      case TokenKind::Op:
        switch (t.op) {
          case Op::Lpar: case Op::Lsqb: case Op::Lbrace: case Op::Minus: case Op::Plus:
          case Op::Tilde: case Op::Ellipsis: case Op::Star:
            return true;
          default:
            return false;
        }
      default:
        return false;
    }
  }

  Expr* parse_star_expression() {
    if (at_op(Op::Star)) {
      Range s = advance();
      Expr* v = parse_bitwise_or();
      auto* n = make<Starred>(ExprKind::Starred, span(s, v->outer));
      n->value = v;
      return finish(n);
    }
    return parse_expression();
  }

  // star_named_expression: '*' bitwise_or | named_expression
  Expr* parse_star_named() {
    if (at_op(Op::Star)) return parse_star_expression();
    return parse_named();
  }

  // named_expression: NAME ':=' expression | expression
  Expr* parse_named() {
    Expr* e = parse_expression();
    if (!at_op(Op::ColonEqual)) return e;
    if (e->kind != ExprKind::Name || e->parens) {
      fail(std::string("cannot use assignment expressions with ") + target_description(e),
           e->range);
    }
    advance();
    Expr* v = parse_expression();
    auto* n = make<NamedExpr>(ExprKind::NamedExpr, span(e->outer, v->outer));
    n->target = e;
    n->value = v;
    return finish(n);
  }

  Expr* parse_expression() {
    Guard g(*this, cur().range);
    if (at_kw("lambda")) return parse_lambda();
    Expr* body = parse_disjunction();
    if (!at_kw("if")) return body;
    advance();
    Expr* test = parse_disjunction();
    if (!at_kw("else")) {
      if (set_reaches_failure()) token_failure();
      fail("expected 'else' after 'if' expression", span(body->outer, test->outer));
    }
    advance();
    Expr* orelse = parse_expression();
    auto* n = make<IfExp>(ExprKind::IfExp, span(body->outer, orelse->outer));
    n->test = test;
    n->body = body;
    n->orelse = orelse;
    return finish(n);
  }

  Expr* parse_boolop(BoolOpKind op) {
    const char* kw = op == BoolOpKind::Or ? "or" : "and";
    Expr* first = op == BoolOpKind::Or ? parse_boolop(BoolOpKind::And) : parse_inversion();
    if (!at_kw(kw)) return first;
    std::vector<Expr*> values{first};
    while (at_kw(kw)) {
      advance();
      values.push_back(op == BoolOpKind::Or ? parse_boolop(BoolOpKind::And) : parse_inversion());
    }
    auto* n = make<BoolOp>(ExprKind::BoolOp, span(first->outer, values.back()->outer));
    n->op = op;
    n->values = arena_.list(values);
    return finish(n);
  }
  Expr* parse_disjunction() { return parse_boolop(BoolOpKind::Or); }

  Expr* parse_inversion() {
    if (at_kw("not")) {
      Guard g(*this, cur().range);
      Range s = advance();
      Expr* v = parse_inversion();
      auto* n = make<UnaryOp>(ExprKind::UnaryOp, span(s, v->outer));
      n->op = UnaryOpKind::Not;
      n->operand = v;
      return finish(n);
    }
    return parse_comparison();
  }

  bool comparison_op(CmpOpKind& op, int& ntok) {
    const Token& t = cur();
    ntok = 1;
    if (t.kind == TokenKind::Op) {
      switch (t.op) {
        case Op::EqEqual: op = CmpOpKind::Eq; return true;
        case Op::NotEqual: op = CmpOpKind::NotEq; return true;
        case Op::Less: op = CmpOpKind::Lt; return true;
        case Op::LessEqual: op = CmpOpKind::LtE; return true;
        case Op::Greater: op = CmpOpKind::Gt; return true;
        case Op::GreaterEqual: op = CmpOpKind::GtE; return true;
        default: return false;
      }
    }
    if (t.kind != TokenKind::Name) return false;
    std::string_view w = text(t);
    if (w == "in") { op = CmpOpKind::In; return true; }
    if (w == "not" && peek_kw(1, "in")) { op = CmpOpKind::NotIn; ntok = 2; return true; }
    if (w == "is") {
      if (peek_kw(1, "not")) { op = CmpOpKind::IsNot; ntok = 2; return true; }
      op = CmpOpKind::Is;
      return true;
    }
    return false;
  }

  Expr* parse_comparison() {
    Expr* left = parse_bitwise_or();
    CmpOpKind op;
    int ntok;
    if (!comparison_op(op, ntok)) return left;
    std::vector<CmpOpKind> ops;
    std::vector<Expr*> comps;
    while (comparison_op(op, ntok)) {
      for (int k = 0; k < ntok; ++k) advance();
      ops.push_back(op);
      comps.push_back(parse_bitwise_or());
    }
    auto* n = make<Compare>(ExprKind::Compare, span(left->outer, comps.back()->outer));
    n->left = left;
    n->ops = arena_.list(ops);
    n->comparators = arena_.list(comps);
    return finish(n);
  }

  // Binary levels, loosest first: | ^ & shifts arith term.  The level of
  // the operator at the current token, or -1.
  int binop_level(BinOpKind& op) {
    const Token& t = cur();
    if (t.kind != TokenKind::Op) return -1;
    switch (t.op) {
      case Op::Vbar: op = BinOpKind::BitOr; return 0;
      case Op::CircumFlex: op = BinOpKind::BitXor; return 1;
      case Op::Amper: op = BinOpKind::BitAnd; return 2;
      case Op::LeftShift: op = BinOpKind::LShift; return 3;
      case Op::RightShift: op = BinOpKind::RShift; return 3;
      case Op::Plus: op = BinOpKind::Add; return 4;
      case Op::Minus: op = BinOpKind::Sub; return 4;
      case Op::Star: op = BinOpKind::Mult; return 5;
      case Op::Slash: op = BinOpKind::Div; return 5;
      case Op::DoubleSlash: op = BinOpKind::FloorDiv; return 5;
      case Op::Percent: op = BinOpKind::Mod; return 5;
      case Op::At: op = BinOpKind::MatMult; return 5;
      default: return -1;
    }
  }
  // All six levels at once by precedence climbing: every level is left
  // associative, so the tree, and the order in which its nodes are made
  // (each as soon as its right operand is complete), are those of one
  // function per level, without descending through the levels for every
  // operand.
  Expr* parse_binary(int min_level) { return parse_binary_rest(parse_factor(), min_level); }
  Expr* parse_binary_rest(Expr* left, int min_level) {
    BinOpKind op{};
    for (int level = binop_level(op); level >= min_level; level = binop_level(op)) {
      advance();
      Expr* right = parse_factor();
      BinOpKind tighter;
      if (binop_level(tighter) > level) right = parse_binary_rest(right, level + 1);
      auto* n = make<BinOp>(ExprKind::BinOp, span(left->outer, right->outer));
      n->left = left;
      n->op = op;
      n->right = right;
      left = finish(n);
    }
    return left;
  }
  Expr* parse_bitwise_or() { return parse_binary(0); }

  Expr* parse_factor() {
    const Token& t = cur();
    if (t.kind == TokenKind::Op && (t.op == Op::Plus || t.op == Op::Minus || t.op == Op::Tilde)) {
      Guard g(*this, t.range);
      UnaryOpKind op = t.op == Op::Plus    ? UnaryOpKind::UAdd
                       : t.op == Op::Minus ? UnaryOpKind::USub
                                           : UnaryOpKind::Invert;
      Range s = advance();
      Expr* v = parse_factor();
      auto* n = make<UnaryOp>(ExprKind::UnaryOp, span(s, v->outer));
      n->op = op;
      n->operand = v;
      return finish(n);
    }
    return parse_power();
  }

  Expr* parse_power() {
    Expr* left = parse_await_primary();
    if (!at_op(Op::DoubleStar)) return left;
    Guard g(*this, cur().range);
    advance();
    Expr* right = parse_factor();
    auto* n = make<BinOp>(ExprKind::BinOp, span(left->outer, right->outer));
    n->left = left;
    n->op = BinOpKind::Pow;
    n->right = right;
    return finish(n);
  }

  Expr* parse_await_primary() {
    if (at_kw("await")) {
      Range s = advance();
      Expr* v = parse_primary();
      auto* n = make<Await>(ExprKind::Await, span(s, v->outer));
      n->value = v;
      return finish(n);
    }
    return parse_primary();
  }

  Expr* parse_primary() {
    Expr* e = parse_atom();
    for (;;) {
      if (at_op(Op::Dot)) {
        advance();
        Identifier attr = expect_name("an attribute name");
        auto* n = make<Attribute>(ExprKind::Attribute, span(e->outer, attr.range));
        n->value = e;
        n->attr = attr;
        e = finish(n);
      } else if (at_op(Op::Lpar)) {
        e = parse_call(e);
      } else if (at_op(Op::Lsqb)) {
        Range open = advance();
        Expr* index = parse_slices();
        Range close = expect_closer(Op::Rsqb, "']'", open);
        auto* n = make<Subscript>(ExprKind::Subscript, span(e->outer, close));
        n->value = e;
        n->slice = index;
        e = finish(n);
      } else {
        return e;
      }
    }
  }

  Expr* parse_slice() {
    Range start = cur().range;
    Expr* lower = nullptr;
    if (!at_op(Op::Colon)) {
      lower = parse_named();
      if (!at_op(Op::Colon)) return lower;
      if (lower->kind == ExprKind::NamedExpr && !lower->parens) unexpected();
      start = lower->outer;
    }
    Range end = advance();  // ':'
    Expr* upper = nullptr;
    Expr* step = nullptr;
    if (!at_op(Op::Colon) && !at_op(Op::Comma) && !at_op(Op::Rsqb)) {
      upper = parse_expression();
      end = upper->outer;
    }
    if (at_op(Op::Colon)) {
      end = advance();
      if (!at_op(Op::Comma) && !at_op(Op::Rsqb)) {
        step = parse_expression();
        end = step->outer;
      }
    }
    auto* n = make<Slice>(ExprKind::Slice, span(start, end));
    n->lower = lower;
    n->upper = upper;
    n->step = step;
    return finish(n);
  }

  Expr* parse_slice_item() {
    if (at_op(Op::Star)) {
      Range s = advance();
      Expr* v = parse_expression();
      auto* n = make<Starred>(ExprKind::Starred, span(s, v->outer));
      n->value = v;
      return finish(n);
    }
    return parse_slice();
  }

  Expr* parse_slices() {
    if (at_op(Op::Rsqb)) unexpected();
    Expr* first = parse_slice_item();
    if (!at_op(Op::Comma) && first->kind != ExprKind::Starred) return first;
    std::vector<Expr*> elts{first};
    Range end = first->outer;
    while (at_op(Op::Comma)) {
      end = advance();
      if (at_op(Op::Rsqb)) break;
      Expr* e = parse_slice_item();
      elts.push_back(e);
      end = e->outer;
    }
    auto* t = make<Tuple>(ExprKind::Tuple, span(first->outer, end));
    t->elts = arena_.list(elts);
    t->parenthesized = false;
    return finish(t);
  }

  Expr* parse_call(Expr* func) {
    Range open = advance();
    std::vector<Arg> args;
    bool seen_kw = false, seen_dstar = false;
    while (!at_op(Op::Rpar)) {
      Arg a{};
      if (at_op(Op::Star)) {
        Range s = advance();
        if (at_op(Op::Rpar) || at_op(Op::Comma)) fail("invalid star expression", s);
        Expr* v = parse_expression();
        auto* st = make<Starred>(ExprKind::Starred, span(s, v->outer));
        st->value = v;
        finish(st);
        if (seen_dstar)
          fail("iterable argument unpacking follows keyword argument unpacking", st->range);
        a = Arg{ArgKind::Starred, {}, st, st->range};
      } else if (at_op(Op::DoubleStar)) {
        Range s = advance();
        Expr* v = parse_expression();
        seen_dstar = true;
        a = Arg{ArgKind::DoubleStarred, {}, v, span(s, v->outer)};
      } else if (cur().kind == TokenKind::Name && peek_op(1, Op::Equal)) {
        const Token& nt = cur();
        std::string_view w = text(nt);
        if (is_keyword(w)) {
          if (w == "True" || w == "False" || w == "None")
            fail("cannot assign to " + std::string(w), nt.range);
          unexpected();
        }
        advance();
        advance();
        Expr* v = parse_expression();
        seen_kw = true;
        a = Arg{ArgKind::Keyword, identifier(nt), v, span(nt.range, v->outer)};
      } else {
        Expr* v = parse_named();
        if (at_op(Op::Equal)) {
          fail("expression cannot contain assignment, perhaps you meant \"==\"?",
               span(v->outer, cur().range));
        }
        if (at_comp_for()) {
          Comp* g = parse_genexp_tail(v, open);
          if (!args.empty() || !at_op(Op::Rpar)) {
            const Comprehension& last = g->generators[g->generators.size - 1];
            fail("Generator expression must be parenthesized", span(v->outer, last.range));
          }
          Range close = advance();
          g->range = span(open, close);
          g->outer = g->range;
          g->parenthesized = false;
          args.push_back(Arg{ArgKind::Positional, {}, g, g->range});
          auto* n = make<Call>(ExprKind::Call, span(func->outer, close));
          n->func = func;
          n->args = arena_.list(args);
          return finish(n);
        }
        if (seen_dstar) fail("positional argument follows keyword argument unpacking", v->range);
        if (seen_kw) fail("positional argument follows keyword argument", v->range);
        a = Arg{ArgKind::Positional, {}, v, v->outer};
      }
      args.push_back(a);
      if (!at_op(Op::Comma)) break;
      advance();
    }
    Range close = expect_closer(Op::Rpar, "')'", open);
    auto* n = make<Call>(ExprKind::Call, span(func->outer, close));
    n->func = func;
    n->args = arena_.list(args);
    return finish(n);
  }

  // ---- comprehensions ----------------------------------------------------

  Comp* parse_genexp_tail(Expr* elt, Range open) {
    check_comp_element(elt);
    auto* g = make<Comp>(ExprKind::GeneratorExp, open);
    g->elt = elt;
    g->value = nullptr;
    g->generators = parse_comp_for();
    return finish(g);
  }

  void check_comp_element(Expr* e) {
    if (e->kind == ExprKind::Starred && !e->parens)
      fail("iterable unpacking cannot be used in comprehension", e->range);
  }

  List<Comprehension> parse_comp_for() {
    std::vector<Comprehension> gens;
    while (at_comp_for()) {
      Comprehension c{};
      Range start = cur().range;
      if (at_kw("async")) {
        c.is_async = true;
        advance();
      }
      advance();  // for
      c.target = parse_star_targets();
      if (!at_kw("in")) {
        const Token& t = cur();
        fail("expected 'in', found " + describe_token(t), t.range);
      }
      advance();
      c.iter = parse_disjunction();
      Range end = c.iter->outer;
      std::vector<Expr*> ifs;
      while (at_kw("if")) {
        advance();
        Expr* cond = parse_disjunction();
        ifs.push_back(cond);
        end = cond->outer;
      }
      c.ifs = arena_.list(ifs);
      c.range = span(start, end);
      gens.push_back(c);
    }
    return arena_.list(gens);
  }

  Expr* parse_star_target() {
    Expr* e;
    if (at_op(Op::Star)) {
      Range s = advance();
      if (at_op(Op::Star)) unexpected();
      Expr* v = parse_bitwise_or();
      auto* st = make<Starred>(ExprKind::Starred, span(s, v->outer));
      st->value = v;
      e = finish(st);
    } else {
      e = parse_bitwise_or();
    }
    return e;
  }

  Expr* parse_star_targets() {
    Expr* first = parse_star_target();
    Expr* result = first;
    if (at_op(Op::Comma)) {
      std::vector<Expr*> elts{first};
      Range end = first->outer;
      while (at_op(Op::Comma)) {
        end = advance();
        if (at_kw("in")) break;
        Expr* e = parse_star_target();
        elts.push_back(e);
        end = e->outer;
      }
      auto* t = make<Tuple>(ExprKind::Tuple, span(first->outer, end));
      t->elts = arena_.list(elts);
      t->parenthesized = false;
      result = finish(t);
    }
    check_target(result, true);
    return result;
  }

  static const char* target_description(const Expr* e) {
    switch (e->kind) {
      case ExprKind::Name: return "name";
      case ExprKind::Attribute: return "attribute";
      case ExprKind::Subscript: return "subscript";
      case ExprKind::Call: return "function call";
      case ExprKind::Constant: {
        auto* c = static_cast<const Constant*>(e);
        if (c->ckind == ConstKind::True) return "True";
        if (c->ckind == ConstKind::False) return "False";
        if (c->ckind == ConstKind::None) return "None";
        if (c->ckind == ConstKind::Ellipsis) return "ellipsis";
        return "literal";
      }
      case ExprKind::JoinedStr: return "f-string expression";
      case ExprKind::TemplateStr: return "t-string expression";
      case ExprKind::Lambda: return "lambda";
      case ExprKind::IfExp: return "conditional expression";
      case ExprKind::Compare: return "comparison";
      case ExprKind::Dict: return "dict literal";
      case ExprKind::Set: return "set display";
      case ExprKind::List: return "list";
      case ExprKind::Tuple: return "tuple";
      case ExprKind::ListComp: return "list comprehension";
      case ExprKind::SetComp: return "set comprehension";
      case ExprKind::DictComp: return "dict comprehension";
      case ExprKind::GeneratorExp: return "generator expression";
      case ExprKind::Await: return "await expression";
      case ExprKind::Yield: case ExprKind::YieldFrom: return "yield expression";
      case ExprKind::NamedExpr: return "named expression";
      case ExprKind::Starred: return "starred";
      default: return "expression";
    }
  }

  // A comprehension target: names, attributes, subscripts, and tuples or
  // lists of targets, with at most one level of `*` inside a sequence.
  void check_target(Expr* e, bool top) {
    switch (e->kind) {
      case ExprKind::Name: case ExprKind::Attribute: case ExprKind::Subscript:
        return;
      case ExprKind::Starred: {
        if (e->parens) fail("cannot use starred expression here", e->range);
        Expr* v = static_cast<Starred*>(e)->value;
        if (v->kind == ExprKind::Starred) fail("cannot use starred expression here", v->range);
        check_target(v, false);
        return;
      }
      case ExprKind::Tuple: case ExprKind::List:
        for (Expr* c : static_cast<Sequence*>(e)->elts) check_target(c, false);
        return;
      default:
        fail(std::string("cannot assign to ") + target_description(e), e->range);
    }
    (void)top;
  }

  // ---- atoms -------------------------------------------------------------

  Expr* parse_atom() {
    const Token& t = cur();
    switch (t.kind) {
      case TokenKind::Name: {
        std::string_view w = text(t);
        if (is_keyword(w)) {
          ConstKind ck;
          if (w == "None") ck = ConstKind::None;
          else if (w == "True") ck = ConstKind::True;
          else if (w == "False") ck = ConstKind::False;
          else if (w == "lambda" || w == "not" || w == "await" || w == "yield")
            fail("invalid syntax: '" + std::string(w) + "' is not allowed here", t.range);
          else unexpected();
          Range r = advance();
          auto* c = make<Constant>(ExprKind::Constant, r);
          c->ckind = ck;
          c->text = w;
          return finish(c);
        }
        advance();
        auto* n = make<Name>(ExprKind::Name, t.range);
        n->id = identifier(t);
        return finish(n);
      }
      case TokenKind::Number:
        return parse_number();
      case TokenKind::String: case TokenKind::FStringStart: case TokenKind::TStringStart:
        return parse_strings();
      case TokenKind::Op:
        switch (t.op) {
          case Op::Lpar: return parse_paren();
          case Op::Lsqb: return parse_list();
          case Op::Lbrace: return parse_brace();
          case Op::Ellipsis: {
            Range r = advance();
            auto* c = make<Constant>(ExprKind::Constant, r);
            c->ckind = ConstKind::Ellipsis;
            c->text = "...";
            return finish(c);
          }
          default: break;
        }
        [[fallthrough]];
      default:
        if (t.kind == TokenKind::EndOfFile || t.kind == TokenKind::Newline)
          fail("expected an expression, found end of expression", t.range);
        fail("expected an expression, found " + describe_token(t), t.range);
    }
  }

  Expr* parse_number() {
    const Token& t = cur();
    Range r = advance();
    std::string_view w = text(t);
    std::string clean;
    clean.reserve(w.size());
    for (char c : w)
      if (c != '_') clean.push_back(c);
    auto* c = make<Constant>(ExprKind::Constant, r);
    c->text = w;
    char last = static_cast<char>(clean.back() | 0x20);
    bool is_prefixed = clean.size() > 1 && clean[0] == '0' &&
                       ((clean[1] | 0x20) == 'x' || (clean[1] | 0x20) == 'o' ||
                        (clean[1] | 0x20) == 'b');
    if (!is_prefixed && last == 'j') {
      c->ckind = ConstKind::Complex;
      c->number = parse_double(std::string_view(clean).substr(0, clean.size() - 1));
    } else if (!is_prefixed && clean.find_first_of(".eE") != std::string::npos) {
      c->ckind = ConstKind::Float;
      c->number = parse_double(clean);
    } else {
      c->ckind = ConstKind::Int;
      std::string digits;
      if (is_prefixed) {
        char b = static_cast<char>(clean[1] | 0x20);
        c->int_base = b == 'x' ? 16 : b == 'o' ? 8 : 2;
        digits = clean.substr(2);
      } else {
        c->int_base = 10;
        digits = clean;
      }
      for (char& d : digits) d = static_cast<char>(d >= 'A' && d <= 'F' ? d | 0x20 : d);
      size_t nz = digits.find_first_not_of('0');
      digits = nz == std::string::npos ? "0" : digits.substr(nz);
      c->int_digits = arena_.copy(digits);
    }
    return finish(c);
  }

  Expr* parse_paren() {
    Range open = advance();
    if (at_op(Op::Rpar)) {
      Range close = advance();
      auto* t = make<Tuple>(ExprKind::Tuple, span(open, close));
      t->parenthesized = true;
      return finish(t);
    }
    if (at_kw("yield")) {
      Expr* y = parse_yield();
      Range close = expect_close(open, nullptr);
      return group(y, open, close);
    }
    Expr* first = parse_star_named();
    if (at_comp_for()) {
      Comp* g = parse_genexp_tail(first, open);
      Range close = expect_close(open, nullptr);
      g->range = span(open, close);
      g->outer = g->range;
      g->parenthesized = true;
      return g;
    }
    if (at_op(Op::Comma)) {
      std::vector<Expr*> elts{first};
      while (at_op(Op::Comma)) {
        advance();
        if (at_op(Op::Rpar)) break;
        elts.push_back(parse_star_named());
      }
      Range close = expect_close(open, elts.back());
      auto* t = make<Tuple>(ExprKind::Tuple, span(open, close));
      t->elts = arena_.list(elts);
      t->parenthesized = true;
      return finish(t);
    }
    if (first->kind == ExprKind::Starred && !first->parens)
      fail("cannot use starred expression here", first->range);
    Range close = expect_close(open, first);
    return group(first, open, close);
  }

  Expr* group(Expr* e, Range open, Range close) {
    if (e->parens == 255) fail("too many nested parentheses", open);
    e->parens++;
    e->outer = span(open, close);
    return e;
  }

  Expr* parse_yield() {
    Range s = advance();
    if (at_kw("from")) {
      advance();
      Expr* v = parse_expression();
      auto* n = make<YieldFrom>(ExprKind::YieldFrom, span(s, v->outer));
      n->value = v;
      return finish(n);
    }
    auto* n = make<Yield>(ExprKind::Yield, s);
    n->value = nullptr;
    if (starts_expression()) {
      n->value = parse_expressions(true);
      n->range = span(s, n->value->outer);
      n->outer = n->range;
    }
    return finish(n);
  }

  Expr* parse_list() {
    Range open = advance();
    std::vector<Expr*> elts;
    if (!at_op(Op::Rsqb)) {
      Expr* first = parse_star_named();
      if (at_comp_for()) {
        check_comp_element(first);
        auto* c = make<Comp>(ExprKind::ListComp, open);
        c->elt = first;
        c->value = nullptr;
        c->generators = parse_comp_for();
        Range close = expect_closer(Op::Rsqb, "']'", open);
        c->range = c->outer = span(open, close);
        return finish(c);
      }
      elts.push_back(first);
      while (at_op(Op::Comma)) {
        advance();
        if (at_op(Op::Rsqb)) break;
        elts.push_back(parse_star_named());
      }
    }
    Range close = expect_closer(Op::Rsqb, "']'", open);
    auto* l = make<Sequence>(ExprKind::List, span(open, close));
    l->elts = arena_.list(elts);
    return finish(l);
  }

  Expr* parse_brace() {
    Range open = advance();
    if (at_op(Op::Rbrace)) {
      Range close = advance();
      return finish(make<Dict>(ExprKind::Dict, span(open, close)));
    }
    if (at_op(Op::DoubleStar)) return parse_dict_rest(open, nullptr, nullptr);
    Expr* first = parse_star_named();
    if (at_op(Op::Colon) && first->kind != ExprKind::Starred) {
      if (first->kind == ExprKind::NamedExpr && !first->parens) unexpected();
      advance();
      Expr* value = parse_expression();
      if (at_comp_for()) {
        auto* c = make<Comp>(ExprKind::DictComp, open);
        c->elt = first;
        c->value = value;
        c->generators = parse_comp_for();
        Range close = expect_closer(Op::Rbrace, "'}'", open);
        c->range = c->outer = span(open, close);
        return finish(c);
      }
      return parse_dict_rest(open, first, value);
    }
    if (at_comp_for()) {
      check_comp_element(first);
      auto* c = make<Comp>(ExprKind::SetComp, open);
      c->elt = first;
      c->value = nullptr;
      c->generators = parse_comp_for();
      Range close = expect_closer(Op::Rbrace, "'}'", open);
      c->range = c->outer = span(open, close);
      return finish(c);
    }
    std::vector<Expr*> elts{first};
    while (at_op(Op::Comma)) {
      advance();
      if (at_op(Op::Rbrace)) break;
      elts.push_back(parse_star_named());
    }
    Range close = expect_closer(Op::Rbrace, "'}'", open);
    auto* s = make<Sequence>(ExprKind::Set, span(open, close));
    s->elts = arena_.list(elts);
    return finish(s);
  }

  // The rest of a dict display; `key`/`value` is the first item when one
  // was read already (key null: read the first item here).
  Expr* parse_dict_rest(Range open, Expr* key, Expr* value) {
    std::vector<DictItem> items;
    auto read_item = [&]() {
      if (at_op(Op::DoubleStar)) {
        Range s = advance();
        Expr* v = parse_bitwise_or();
        if (at_comp_for()) fail("dict unpacking cannot be used in dict comprehension", span(s, v->outer));
        items.push_back(DictItem{nullptr, v});
        return;
      }
      Expr* k = parse_expression();
      if (!at_op(Op::Colon)) fail("':' expected after dictionary key", cur().range);
      advance();
      Expr* v = parse_expression();
      items.push_back(DictItem{k, v});
    };
    if (key) items.push_back(DictItem{key, value});
    else read_item();
    while (at_op(Op::Comma)) {
      advance();
      if (at_op(Op::Rbrace)) break;
      read_item();
    }
    Range close = expect_closer(Op::Rbrace, "'}'", open);
    auto* d = make<Dict>(ExprKind::Dict, span(open, close));
    d->items = arena_.list(items);
    return finish(d);
  }

  // ---- lambda ------------------------------------------------------------

  Expr* parse_lambda() {
    Range s = advance();
    auto* l = make<Lambda>(ExprKind::Lambda, s);
    std::vector<Param> before_slash, plain, kwonly;
    bool seen_slash = false, seen_star = false, seen_default = false;
    Param* vararg = nullptr;
    Param* kwarg = nullptr;
    bool bare_star = false;
    Range bare_star_at{};
    while (!at_op(Op::Colon)) {
      if (kwarg) fail("arguments cannot follow var-keyword argument", cur().range);
      if (at_op(Op::Slash)) {
        Range r = advance();
        if (seen_slash) fail("/ may appear only once", r);
        if (seen_star) fail("/ must be ahead of *", r);
        if (plain.empty()) fail("at least one argument must precede /", r);
        seen_slash = true;
        before_slash = std::move(plain);
        plain.clear();
      } else if (at_op(Op::Star)) {
        Range r = advance();
        if (seen_star) fail("* argument may appear only once", r);
        seen_star = true;
        if (at_op(Op::Comma) || at_op(Op::Colon)) {
          bare_star = true;
          bare_star_at = r;
        } else {
          Identifier id = expect_name("a parameter name");
          vararg = arena_.make<Param>(Param{id, id.range, nullptr});
        }
      } else if (at_op(Op::DoubleStar)) {
        advance();
        Identifier id = expect_name("a parameter name");
        if (bare_star && kwonly.empty()) fail("named arguments must follow bare *", bare_star_at);
        kwarg = arena_.make<Param>(Param{id, id.range, nullptr});
      } else {
        Identifier id = expect_name("a parameter name");
        Param p{id, id.range, nullptr};
        if (at_op(Op::Equal)) {
          advance();
          p.default_value = parse_expression();
        }
        if (seen_star) {
          kwonly.push_back(p);
        } else {
          if (p.default_value) seen_default = true;
          else if (seen_default)
            fail("parameter without a default follows parameter with a default", id.range);
          plain.push_back(p);
        }
      }
      if (!at_op(Op::Comma)) break;
      advance();
    }
    if (bare_star && kwonly.empty()) fail("named arguments must follow bare *", bare_star_at);
    expect(Op::Colon, "':'");
    Expr* body = parse_expression();
    l->posonly = arena_.list(before_slash);
    l->args = arena_.list(plain);
    l->vararg = vararg;
    l->bare_star = bare_star;
    l->kwonly = arena_.list(kwonly);
    l->kwarg = kwarg;
    l->body = body;
    l->range = l->outer = span(s, body->outer);
    return finish(l);
  }

  // ---- strings -----------------------------------------------------------

  [[noreturn]] void string_error(const std::string& what, Range r) {
    fail("(unicode error) " + what, r);
  }

  // Decodes string body text [a, b) into `out`.  `bytes`/`raw` as for the
  // literal; `braces` reduces doubled braces (f-string literal text).
  void decode(size_t a, size_t b, bool bytes, bool raw, bool braces, Range tokr, std::string& out) {
    size_t p = a;
    while (p < b) {
      unsigned char c = static_cast<unsigned char>(src_[p]);
      if (c == '\r') {
        out.push_back('\n');
        p += (p + 1 < b && src_[p + 1] == '\n') ? 2 : 1;
        continue;
      }
      if (braces && (c == '{' || c == '}') && p + 1 < b && src_[p + 1] == static_cast<char>(c)) {
        out.push_back(static_cast<char>(c));
        p += 2;
        continue;
      }
      if (c != '\\' || raw) {
        if (bytes && c >= 0x80)
          fail("bytes can only contain ASCII literal characters", tokr);
        out.push_back(static_cast<char>(c));
        ++p;
        continue;
      }
      if (p + 1 >= b) {  // a lone backslash before a replacement field
        out.push_back('\\');
        ++p;
        continue;
      }
      unsigned char e = static_cast<unsigned char>(src_[p + 1]);
      p += 2;
      switch (e) {
        case '\n': break;
        case '\r': if (p < b && src_[p] == '\n') ++p; break;
        case '\\': out.push_back('\\'); break;
        case '\'': out.push_back('\''); break;
        case '"': out.push_back('"'); break;
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          unsigned v = e - '0';
          for (int k = 0; k < 2 && p < b && src_[p] >= '0' && src_[p] <= '7'; ++k, ++p)
            v = v * 8 + static_cast<unsigned>(src_[p] - '0');
          if (bytes) out.push_back(static_cast<char>(v & 0xFF));
          else append_wtf8(out, v);
          break;
        }
        case 'x': case 'u': case 'U': {
          if (bytes && e != 'x') {
            out.push_back('\\');
            out.push_back(static_cast<char>(e));
            break;
          }
          int len = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          uint32_t v = 0;
          for (int k = 0; k < len; ++k) {
            int h = p < b ? hexval(static_cast<unsigned char>(src_[p])) : -1;
            if (h < 0) {
              string_error(e == 'x' ? "truncated \\xXX escape"
                           : e == 'u' ? "truncated \\uXXXX escape"
                                      : "truncated \\UXXXXXXXX escape",
                           tokr);
            }
            v = v * 16 + static_cast<uint32_t>(h);
            ++p;
          }
          if (bytes) {
            out.push_back(static_cast<char>(v));
          } else {
            if (v > 0x10FFFF) string_error("illegal Unicode character", tokr);
            append_wtf8(out, v);
          }
          break;
        }
        case 'N': {
          if (bytes) {
            out.push_back('\\');
            out.push_back('N');
            break;
          }
          if (p >= b || src_[p] != '{') string_error("malformed \\N character escape", tokr);
          size_t close = src_.find('}', p + 1);
          if (close == std::string_view::npos || close >= b || close == p + 1)
            string_error("malformed \\N character escape", tokr);
          int32_t cp = lookup_char_name(src_.substr(p + 1, close - p - 1));
          if (cp < 0) string_error("unknown Unicode character name", tokr);
          append_wtf8(out, static_cast<char32_t>(cp));
          p = close + 1;
          break;
        }
        default:
          // Unknown escapes keep their backslash.
          out.push_back('\\');
          p -= 1;
          break;
      }
    }
  }

  // The text that a debug field shows before its value, as CPython builds
  // it: the field's text up to the token after its "=" with the comments
  // left out (their line ends stay), read as literal text of the f-string
  // (so escapes are decoded unless the f-string is raw, and a backslash
  // before a line end joins the lines); a text that does not decode is
  // refused, as CPython refuses it.
  std::string_view debug_value(Range r, bool raw) {
    std::string out;
    auto k = std::lower_bound(out_.tokens.begin(), out_.tokens.end(), r.start,
                              [](const Token& t, uint32_t pos) { return t.range.end <= pos; });
    uint32_t p = r.start;
    for (; k != out_.tokens.end() && k->range.start < r.end; ++k) {
      if (k->kind != TokenKind::Comment) continue;
      if (k->range.start > p) decode(p, k->range.start, false, raw, false, r, out);
      p = std::max(p, std::min(k->range.end, r.end));
    }
    if (p < r.end) decode(p, r.end, false, raw, false, r, out);
    return arena_.copy(out);
  }

  StringPart string_part_header(const Token& t) {
    StringPart sp{};
    sp.range = t.range;
    size_t p = t.range.start;
    while (src_[p] != '\'' && src_[p] != '"') {
      char c = static_cast<char>(src_[p] | 0x20);
      if (c == 'r') sp.flags |= kRaw;
      if (c == 'b') sp.flags |= kBytes;
      if (c == 'u') sp.flags |= kUnicode;
      if (c == 'f') sp.flags |= kFormat;
      if (c == 't') sp.flags |= kTemplate;
      ++p;
    }
    sp.prefix = src_.substr(t.range.start, p - t.range.start);
    sp.quote = src_[p];
    bool triple = t.kind == TokenKind::String
                      ? (t.range.end - p >= 6 && src_[p + 1] == sp.quote && src_[p + 2] == sp.quote)
                      : t.range.end - p == 3;
    if (triple) sp.flags |= kTriple;
    return sp;
  }

  Expr* parse_strings() {
    std::vector<FStringPart> parts;
    bool any_f = false, any_t = false, any_plain_str = false, any_bytes = false;
    Range first = cur().range, last = first;
    for (;;) {
      const Token& t = cur();
      if (t.kind == TokenKind::String) {
        FStringPart part{};
        part.literal = string_part_header(t);
        size_t q = part.literal.flags & kTriple ? 3 : 1;
        size_t a = t.range.start + part.literal.prefix.size() + q;
        size_t b = t.range.end - q;
        std::string value;
        bool bytes = part.literal.flags & kBytes;
        decode(a, b, bytes, part.literal.flags & kRaw, false, t.range, value);
        part.literal.value = arena_.copy(value);
        if (bytes) any_bytes = true;
        else any_plain_str = true;
        last = advance();
        parts.push_back(part);
      } else if (t.kind == TokenKind::FStringStart || t.kind == TokenKind::TStringStart) {
        if (t.kind == TokenKind::FStringStart) any_f = true;
        else any_t = true;
        FStringPart part = parse_fstring();
        last = part.literal.range;
        parts.push_back(part);
      } else {
        break;
      }
    }
    Range r = span(first, last);
    if (any_bytes && (any_plain_str || any_f || any_t))
      fail("cannot mix bytes and nonbytes literals", r);
    if (any_t && (any_plain_str || any_f || any_bytes))
      fail("cannot mix t-string literals with string or bytes literals", r);
    if (any_f || any_t) {
      auto* j = make<JoinedStr>(any_t ? ExprKind::TemplateStr : ExprKind::JoinedStr, r);
      j->parts = arena_.list(parts);
      return finish(j);
    }
    auto* c = make<Constant>(ExprKind::Constant, r);
    c->ckind = any_bytes ? ConstKind::Bytes : ConstKind::Str;
    std::vector<StringPart> sps;
    std::string all;
    for (auto& p : parts) {
      sps.push_back(p.literal);
      all.append(p.literal.value);
    }
    c->parts = arena_.list(sps);
    c->value = parts.size() == 1 ? parts[0].literal.value : arena_.copy(all);
    c->text = src_.substr(r.start, r.end - r.start);
    return finish(c);
  }

  // FSTRING_START (middle | field)* FSTRING_END
  FStringPart parse_fstring() {
    const Token& st = cur();
    bool is_t = st.kind == TokenKind::TStringStart;
    FStringPart part{};
    part.is_interpolated = true;
    part.literal = string_part_header(st);
    if (++fstring_depth_ > 150) fail("too many nested f-strings", st.range);
    advance();
    LiteralTextFailure own(*this);
    std::vector<FStringElement> elems =
        parse_fstring_elements(is_t, part.literal.flags & kRaw, false, 0);
    const Token& end = cur();
    if (end.kind != (is_t ? TokenKind::TStringEnd : TokenKind::FStringEnd)) unexpected();
    // Text of the string that does not decode is refused only once the
    // string has ended, as CPython refuses it: a failure met before its end
    // (a field left open, a bad conversion) is the one reported.
    if (own.failure) throw *own.failure;
    advance();
    --fstring_depth_;
    part.literal.range = span(st.range, end.range);
    part.elements = arena_.list(elems);
    return part;
  }

  // The first failure to decode the literal text of the f-string (or
  // t-string) being read: its plain text and the text of its debug fields.
  // It is kept until the string's end token (see parse_fstring); a string
  // nested in a field keeps its own.
  std::optional<Failure>* literal_failure_ = nullptr;
  struct LiteralTextFailure {
    Parser& p;
    std::optional<Failure>* outer;
    std::optional<Failure> failure;
    explicit LiteralTextFailure(Parser& p) : p(p), outer(p.literal_failure_) { p.literal_failure_ = &failure; }
    ~LiteralTextFailure() { p.literal_failure_ = outer; }
  };
  // Decodes literal text of the current f-string with `decode`, keeping a
  // failure for the string's end instead of failing at once.
  template <class F>
  void decode_literal_text(F decode_it) {
    try {
      decode_it();
    } catch (Failure& f) {
      if (!literal_failure_) throw;
      if (!*literal_failure_) *literal_failure_ = std::move(f);
    }
  }

  std::vector<FStringElement> parse_fstring_elements(bool is_t, bool raw, bool spec, int level) {
    std::vector<FStringElement> elems;
    TokenKind middle = is_t ? TokenKind::TStringMiddle : TokenKind::FStringMiddle;
    for (;;) {
      const Token& t = cur();
      if (t.kind == middle) {
        FStringElement el{};
        el.range = t.range;
        std::string v;
        auto decode_it = [&] {
          decode(t.range.start, t.range.end, false, t.flags & kMiddleRaw, !(t.flags & kMiddleSpec),
                 t.range, v);
        };
        // (The text of a format spec is decoded where it stands.)
        if (t.flags & kMiddleSpec) decode_it();
        else decode_literal_text(decode_it);
        el.literal = arena_.copy(v);
        elems.push_back(el);
        advance();
      } else if (t.kind == TokenKind::Op && t.op == Op::Lbrace) {
        FStringElement el{};
        el.is_field = true;
        el.field = parse_field(is_t, raw, level);
        el.range = el.field->range;
        elems.push_back(el);
      } else {
        break;
      }
    }
    (void)spec;
    return elems;
  }

  // An expression reads from the current token without failing.
  bool next_item_reads() {
    if (speculating_ || !starts_expression()) return false;
    Lookahead keep(*this);
    try {
      parse_expression();
    } catch (Failure&) {
      return false;
    }
    return true;
  }

  // The item of a field's expression that a following item would come
  // after starts with a name followed by a string, or with a soft keyword.
  bool comma_hint_excluded(const Expr* e) const {
    e = last_item(e);
    while (e->kind == ExprKind::IfExp && !e->parens) e = static_cast<const IfExp*>(e)->orelse;
    auto k = std::lower_bound(out_.tokens.begin(), out_.tokens.end(), e->outer.start,
                              [](const Token& t, uint32_t pos) { return t.range.start < pos; });
    if (k == out_.tokens.end() || k->kind != TokenKind::Name) return false;
    const std::string_view w = text(*k);
    if (soft_keyword(w)) return true;
    if (is_keyword(w)) return false;
    const size_t j = static_cast<size_t>(k - out_.tokens.begin());
    if (j + 1 >= n_toks_) return false;
    const TokenKind after = toks_[next_significant(j)].kind;
    return after == TokenKind::String || after == TokenKind::FStringStart || after == TokenKind::TStringStart;
  }

  // The last item of a field's expression: of a tuple written without
  // brackets, its last element; else the expression.
  static const Expr* last_item(const Expr* e) {
    if (e->kind == ExprKind::Tuple && !static_cast<const Tuple*>(e)->parenthesized && !e->parens) {
      const auto& elts = static_cast<const Tuple*>(e)->elts;
      if (!elts.empty()) return elts[elts.size - 1];
    }
    return e;
  }

  // The expression of a field ends with a starred item (`*a`, `a, *b`).
  static bool ends_with_starred(const Expr* e) {
    e = last_item(e);
    return e->kind == ExprKind::Starred && !e->parens;
  }

  FStringField* parse_field(bool is_t, bool raw, int level) {
    const char* kind = is_t ? "t-string" : "f-string";
    Range open = advance();
    auto* f = arena_.make<FStringField>();
    if (at_op(Op::Rbrace) || at_op(Op::Exclamation) || at_op(Op::Colon) || at_op(Op::Equal))
      fail(std::string(kind) + ": valid expression required before '" +
               std::string(text(cur())) + "'",
           cur().range);
    if (at_kw("lambda"))
      fail(std::string(kind) + ": lambda expressions are not allowed without parentheses",
           cur().range);
    f->value = at_kw("yield") ? parse_yield() : parse_expressions(true);
    if (at_op(Op::Equal)) {
      advance();
      f->debug = true;
      f->debug_text = Range{open.end, cur().range.start};
      decode_literal_text([&] { f->debug_value = debug_value(f->debug_text, raw); });
    }
    // A conversion that names no known one is refused once the field has
    // ended with its `}`: a field left open is the failure met first.
    std::optional<Failure> bad_conversion;
    if (at_op(Op::Exclamation)) {
      Range bang = advance();
      const Token& n = cur();
      if (n.kind != TokenKind::Name) {
        if (at_op(Op::Colon) || at_op(Op::Rbrace))
          fail(std::string(kind) + ": missing conversion character", n.range);
        fail(std::string(kind) + ": invalid conversion character", n.range);
      }
      if (n.range.start != bang.end)
        fail(std::string(kind) + ": conversion type must come right after the exclamation mark",
             span(bang, n.range));
      std::string_view c = text(n);
      if (c == "s" || c == "r" || c == "a")
        f->conversion = c[0];
      else
        bad_conversion = Failure{std::string(kind) + ": invalid conversion character '" + std::string(c) +
                                     "': expected 's', 'r', or 'a'",
                                 n.range};
      advance();
    }
    if (at_op(Op::Colon)) {
      advance();
      f->has_format_spec = true;
      f->format_spec = arena_.list(parse_fstring_elements(is_t, raw, true, level + 1));
    }
    if (!at_op(Op::Rbrace)) {
      const Token& t = cur();
      if (f->conversion || bad_conversion) fail(std::string(kind) + ": expecting ':' or '}'", t.range);
      if (f->debug) fail(std::string(kind) + ": expecting '!', or ':', or '}'", t.range);
      // Where the `}` is due after the expression, CPython reads on into
      // what follows, as the item after a missing comma (a lambda not): a
      // string or bracket left open there is its tokenizer's failure.
      // After a starred item it reads no further item, only a `{` as a set
      // display.
      const bool starred = ends_with_starred(f->value);
      if (starred ? set_reaches_failure() : !at_kw("lambda") && next_item_reaches_failure())
        token_failure();
      // An item there that reads whole is one after a missing comma, which
      // this module words as a bracket's closer due (CPython does not take
      // it for one after a name followed by a string, or after a soft
      // keyword); otherwise CPython's words.
      if (!starred && !comma_hint_excluded(f->value) && next_item_reads())
        fail(std::string(kind) + ": expecting '}', found " + describe_token(t), t.range);
      fail(std::string(kind) + ": expecting '=', or '!', or ':', or '}'", t.range);
    }
    if (bad_conversion) throw *bad_conversion;
    Range close = advance();
    f->range = span(open, close);
    return f;
  }
};

}  // namespace

namespace {

Result<std::unique_ptr<ParsedExpression>, ParseError> parse_source(std::unique_ptr<ParsedExpression> out,
                                                                   std::optional<Stretch> stretch) {
  try {
    Parser(*out, stretch).run();
  } catch (Failure& f) {
    return Err<ParseError>{ParseError{std::move(f.message), f.range}};
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<ParsedExpression>, ParseError> parse_expression(std::string_view text,
                                                                       std::optional<Stretch> stretch) {
  auto out = std::make_unique<ParsedExpression>();
  out->source.assign(text);
  return parse_source(std::move(out), stretch);
}

Result<std::unique_ptr<ParsedExpression>, ParseError> parse_expression_owning(std::string&& text,
                                                                              std::optional<Stretch> stretch) {
  auto out = std::make_unique<ParsedExpression>();
  out->source = std::move(text);
  return parse_source(std::move(out), stretch);
}

Result<std::unique_ptr<ParsedExpression>, ParseError> parse_wrapped_expression(
    std::string_view text, std::optional<Range> stretch) {
  std::string wrapped;
  wrapped.reserve(text.size() + 2 * kWrapPrefix);
  wrapped += "(\n";
  wrapped.append(text);
  wrapped += "\n)";
  // (A source beyond 32-bit offsets is refused as too long before any
  // bracket is read.)
  const Range s = stretch.value_or(Range{0, static_cast<uint32_t>(text.size())});
  return parse_expression_owning(std::move(wrapped),
                                 Stretch{Range{s.start + kWrapPrefix, s.end + kWrapPrefix}, true});
}

BracketNesting bracket_nesting(const std::vector<Token>& tokens, size_t level) {
  BracketNesting out;
  size_t depth = 0;
  for (const Token& tok : tokens) {
    if (tok.kind != TokenKind::Op) continue;
    switch (tok.op) {
      case Op::Lpar: case Op::Lsqb: case Op::Lbrace:
        ++depth;
        if (depth > out.deepest) out.deepest = depth;
        if (depth == level && !out.first_at_level) out.first_at_level = &tok;
        break;
      case Op::Rpar: case Op::Rsqb: case Op::Rbrace:
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return out;
}

std::string describe(const ParseError& e) {
  return e.description + " at byte range " + std::to_string(e.range.start) + ".." +
         std::to_string(e.range.end);
}

}  // namespace nv::pysyn
