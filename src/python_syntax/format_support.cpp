// Formatter helpers over the Python expression parser.  The comparable form
// recurses over the tree, whose depth the parser bounds (kMaxTreeDepth).
#include "python_syntax/format_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "base/debug_quote.h"
#include "base/newlines.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "python_syntax/pyfmt_strings.h"

namespace nv::pysyn {

// Turns the parser's tokens and tree into text and ranges that a formatter can compare or act on.
// parse_authored_expression parses the wrapped text and marks which tokens belong to the author;
// extract_python_comments describes the comments in that stretch by their neighbours' signatures;
// project_authored_expression joins those records with the tree text written by Comparable. Beside
// this path, other helpers detect suppression comments and reindent text without touching lines
// that begin inside a value. Positions from a wrapped parse count from the wrapped source, so they
// must be read against `tree->source` or shifted by kWrapPrefix.
const char* token_signature_kind(const Token& t) {
  if (t.kind == TokenKind::Op && t.op != Op::None) return op_name(t.op);
  return token_kind_name(t.kind);
}

namespace {

// A string literal token as the formatter writes it: its prefix and body
// normalised (fmt::normalize_prefix, fmt::normalize_body), its quotes kept.
std::string written_string(std::string_view text) {
  size_t q = text.find_first_of("'\"");
  if (q == std::string_view::npos) return std::string(text);
  std::string_view prefix = text.substr(0, q);
  char quote = text[q];
  // The size test asks for three opening and three closing quotes, so the empty string `''` counts
  // as single-quoted, and it also keeps the two reads after `q` in range.
  bool triple = text.size() >= q + 6 && text[q + 1] == quote && text[q + 2] == quote;
  size_t ql = triple ? 3 : 1;
  // A text too short for both its opening and closing quotes, such as a lone `"`, is returned as
  // written; otherwise the body length below would wrap around.
  if (text.size() < q + 2 * ql) return std::string(text);
  bool raw = prefix.find_first_of("rR") != std::string_view::npos;
  bool bytes = prefix.find_first_of("bB") != std::string_view::npos;
  std::string out = fmt::normalize_prefix(prefix);
  out.append(ql, quote);
  out += fmt::normalize_body(text.substr(q + ql, text.size() - q - 2 * ql), quote, triple, raw, bytes, false, false);
  out.append(ql, quote);
  return out;
}

}  // namespace

// Builds the token's kind, a colon and its normalised text, with the operator's name as the kind
// of an operator: `(` gives `Lpar:(`. No position goes in, so a token has the same signature
// before and after it moves.
std::string token_signature(std::string_view source, const Token& t) {
  std::string out = token_signature_kind(t);
  out += ':';
  // A range that does not fit the source leaves the kind and the colon alone; substr would throw
  // for a start past the end.
  if (t.range.start > t.range.end || t.range.end > source.size()) return out;
  std::string_view text = source.substr(t.range.start, t.range.end - t.range.start);
  // Numbers and strings as the formatter writes them (it drops a `u`
  // prefix and an exponent's plus sign, sets the case of prefixes, hex
  // digits and exponents, drops needless escapes): a comment beside such
  // a literal has not moved.
  switch (t.kind) {
    case TokenKind::Number: out += fmt::normalize_number(text); break;
    case TokenKind::String: out += written_string(text); break;
    // Only the prefix is normalised here; everything from the first quote on is kept as written.
    case TokenKind::FStringStart: case TokenKind::TStringStart: {
      size_t q = text.find_first_of("'\"");
      if (q == std::string_view::npos) {
        out.append(text);
      } else {
        out += fmt::normalize_prefix(text.substr(0, q));
        out.append(text.substr(q));
      }
      break;
    }
    default: out.append(text); break;
  }
  return out;
}

// Parses `text` inside the wrapper of parse_wrapped_expression and returns the tree with the
// half-open token stretch [first, last) that leaves the wrapper out. Ranges in the tree and its
// tokens stay in wrapped positions; only the range of an error is moved back to the author's text.
Result<AuthoredExpression, ParseError> parse_authored_expression(std::string_view text,
                                                                 std::optional<Range> stretch) {
  // Start of the wrapper's closing parenthesis: kWrapPrefix bytes stand before the text, and the
  // parenthesis is the last of as many bytes after it.
  const uint32_t close = static_cast<uint32_t>(text.size() + 2 * kWrapPrefix - 1);
  auto parsed = parse_wrapped_expression(text, stretch);
  if (!parsed) {
    ParseError e = std::move(parsed.error());
    // Moves a wrapped position back and clamps it to the text, because an error may point at the
    // wrapper itself. For a text of 5 bytes, kWrapPrefix + 9 becomes 5, and anything below
    // kWrapPrefix becomes 0.
    auto back = [&](uint32_t v) -> uint32_t {
      uint64_t r = v > kWrapPrefix ? v - kWrapPrefix : 0;
      return static_cast<uint32_t>(r > text.size() ? text.size() : r);
    };
    e.range = Range{back(e.range.start), back(e.range.end)};
    return Err<ParseError>{std::move(e)};
  }
  AuthoredExpression out;
  out.tree = std::move(parsed.value());
  const std::vector<Token>& toks = out.tree->tokens;
  size_t first = 0;
  size_t last = toks.size();
  // The position tells the wrapper's parenthesis from one the author wrote: the author's text
  // starts at kWrapPrefix, not at 0.
  if (first < last && toks[first].kind == TokenKind::Op && toks[first].op == Op::Lpar &&
      toks[first].range.start == 0)
    ++first;
  // Searched from the back, since only trailing tokens such as the end of file can follow the
  // wrapper's parenthesis. The start position must match, so a `)` of the author is not cut off;
  // without a match the stretch runs to the end of the list.
  for (size_t i = last; i > first; --i) {
    const Token& t = toks[i - 1];
    if (t.kind == TokenKind::Op && t.op == Op::Rpar && t.range.start == close) {
      // Everything from the wrapper's ")" on is the wrapper's.
      last = i - 1;
      break;
    }
  }
  out.first = first;
  out.last = last;
  return out;
}

namespace {

// Tokens that cannot be a comment's neighbour. As comments count among them, several comments in a
// row share the same `before` and `after`.
bool is_trivia(TokenKind k) {
  return k == TokenKind::Comment || k == TokenKind::Newline || k == TokenKind::NonLogicalNewline ||
         k == TokenKind::Indent || k == TokenKind::Dedent || k == TokenKind::EndOfFile;
}

}  // namespace

// Describes the comments of [first, last) by their text and the signatures of the nearest
// non-trivia tokens on both sides, so a record does not depend on byte positions. In `f( # x` with
// `b)` on the next line, the body is `x`, `before` is `Lpar:(`, `after` is the signature of `b`,
// and `same_line` is true.
std::vector<PythonCommentRecord> extract_python_comments(std::string_view source,
                                                         const std::vector<Token>& tokens,
                                                         size_t first, size_t last) {
  std::vector<PythonCommentRecord> out;
  if (last > tokens.size()) last = tokens.size();
  for (size_t i = first; i < last; ++i) {
    const Token& c = tokens[i];
    if (c.kind != TokenKind::Comment) continue;
    PythonCommentRecord r;
    std::string_view text;
    if (c.range.start <= c.range.end && c.range.end <= source.size())
      text = source.substr(c.range.start, c.range.end - c.range.start);
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    r.body.assign(nv::trim_white_space(text));
    const Token* before = nullptr;
    // The search stops at `first`, so with the stretch from parse_authored_expression the
    // wrapper's parenthesis does not become a neighbour; `before` stays empty for a comment that
    // opens the text.
    for (size_t j = i; j > first; --j)
      if (!is_trivia(tokens[j - 1].kind)) {
        before = &tokens[j - 1];
        break;
      }
    const Token* after = nullptr;
    for (size_t j = i + 1; j < last; ++j)
      if (!is_trivia(tokens[j].kind)) {
        after = &tokens[j];
        break;
      }
    if (before) {
      r.before = token_signature(source, *before);
      r.same_line = true;
      // Only the gap between the two tokens is scanned. A line break inside `before` itself, say
      // in a triple-quoted string, does not count, so a comment right after the closing quotes is
      // still on the same line.
      for (size_t p = before->range.end; p < c.range.start && p < source.size(); ++p)
        if (source[p] == '\n' || source[p] == '\r') {
          r.same_line = false;
          break;
        }
    }
    if (after) r.after = token_signature(source, *after);
    out.push_back(std::move(r));
  }
  return out;
}

// Reads against the tree's own source, because the token ranges refer to the wrapped text and not
// to the text the author passed in.
std::vector<PythonCommentRecord> extract_python_comments(const AuthoredExpression& e) {
  return extract_python_comments(e.tree->source, e.tree->tokens, e.first, e.last);
}

// The lists must agree in length and order, record by record.
bool python_comments_equal(const std::vector<PythonCommentRecord>& a,
                           const std::vector<PythonCommentRecord>& b) {
  return a == b;
}

namespace {

bool is_sp(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::string_view trim_sp(std::string_view s) {
  while (!s.empty() && is_sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_sp(s.back())) s.remove_suffix(1);
  return s;
}

// "<word>:" then optional spaces, then exactly one of `values`.
bool directive_is(std::string_view s, std::string_view word,
                  std::initializer_list<std::string_view> values) {
  // The size test guarantees that a byte follows the word before it is read. The colon must come
  // directly after the word: `fmt:  off` passes, `fmt : off` does not.
  if (s.size() <= word.size() || s.substr(0, word.size()) != word || s[word.size()] != ':')
    return false;
  s.remove_prefix(word.size() + 1);
  while (!s.empty() && is_sp(s.front())) s.remove_prefix(1);
  // The whole rest must equal one of the values, so `fmt: off now` is no directive.
  for (std::string_view v : values)
    if (s == v) return true;
  return false;
}

}  // namespace

// Whether a comment switches formatting off or on. The `off`, `on` and yapf forms must make up the
// whole comment, while `fmt: skip` may be one part among others: `# noqa # fmt: skip` splits into
// `noqa` and `fmt: skip`, and the second part matches.
bool is_suppression_comment(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  std::string_view whole = trim_sp(s);
  if (directive_is(whole, "fmt", {"off", "on", "skip"})) return true;
  if (directive_is(whole, "yapf", {"disable", "enable"})) return true;
  // Any "#"-separated part, the last one included.
  size_t p = 0;
  // With `<=` the part after a trailing `#` is visited too, even when it is empty; `p` then
  // becomes `s.size() + 1`, which ends the loop.
  while (p <= s.size()) {
    size_t q = s.find('#', p);
    if (q == std::string_view::npos) q = s.size();
    if (directive_is(trim_sp(s.substr(p, q - p)), "fmt", {"skip"})) return true;
    p = q + 1;
  }
  return false;
}

// Tells whether [first, last) holds at least one suppression comment, not which one. A comment
// whose range does not fit the source is passed over.
bool python_suppression_kind(std::string_view source, const std::vector<Token>& tokens,
                             size_t first, size_t last) {
  if (last > tokens.size()) last = tokens.size();
  for (size_t i = first; i < last; ++i) {
    const Token& c = tokens[i];
    if (c.kind != TokenKind::Comment) continue;
    if (c.range.start > c.range.end || c.range.end > source.size()) continue;
    if (is_suppression_comment(source.substr(c.range.start, c.range.end - c.range.start)))
      return true;
  }
  return false;
}

namespace {

// A string literal, or the literal text of an f- or t-string.
bool is_value_token(const Token& t) {
  return t.kind == TokenKind::String || t.kind == TokenKind::FStringMiddle || t.kind == TokenKind::TStringMiddle;
}

}  // namespace

// Collects the stretches of source whose exact text is part of a value, where a changed blank or
// line break would change the result. Literal tokens come from the token list, t-strings and `=`
// fields from the tree. The ranges are in positions of the tree's source, are sorted by start, and
// may nest.
std::vector<Range> value_text_ranges(const ParsedExpression& p) {
  std::vector<Range> out;
  for (const Token& t : p.tokens)
    if (is_value_token(t)) out.push_back(t.range);
  // The tree, with an explicit stack: t-string parts whole, f-string fields
  // written with `=`, at any depth of fields and format specs.
  std::vector<Expr*> nodes;
  if (p.root) nodes.push_back(p.root);
  std::vector<const List<FStringElement>*> specs;
  while (!nodes.empty()) {
    Expr* e = nodes.back();
    nodes.pop_back();
    if (e->kind == ExprKind::JoinedStr || e->kind == ExprKind::TemplateStr) {
      for (const FStringPart& part : static_cast<JoinedStr*>(e)->parts) {
        if (!part.is_interpolated) continue;
        // A t-string exposes the source text of its expressions at run time, so blanks inside its
        // fields matter as well and the whole part becomes one range.
        if (part.literal.flags & kTemplate) {
          out.push_back(part.literal.range);
          continue;
        }
        // This inner loop covers the fields of one part and of its nested format specs.
        // Expressions inside the fields are reached through for_each_child below, which enters the
        // specs too.
        specs.push_back(&part.elements);
        while (!specs.empty()) {
          const List<FStringElement>* elements = specs.back();
          specs.pop_back();
          for (const FStringElement& el : *elements) {
            if (!el.is_field) continue;
            // `f'{x = }'` prints the text of the expression with its blanks, so the field is kept
            // from brace to brace.
            if (el.field->debug) out.push_back(el.field->range);
            if (el.field->has_format_spec) specs.push_back(&el.field->format_spec);
          }
        }
      }
    }
    for_each_child(e, [&](Expr*& child) {
      if (child) nodes.push_back(child);
    });
  }
  // Token ranges and tree ranges arrive as two groups, and the stack visits children last to
  // first. The sweep in line_feeds_inside_literals needs ascending starts.
  std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  return out;
}

namespace {

// Setting bit 0x20 lowers an ASCII letter: `R` (0x52) becomes `r` (0x72).
bool is_prefix_letter(char c) {
  const char l = static_cast<char>(c | 0x20);
  return l == 'r' || l == 'b' || l == 'f' || l == 't' || l == 'u';
}

// Whether a quote of `text` follows a prefix with `f` or `t`: an f- or
// t-string may be there.
bool may_hold_interpolated_string(std::string_view text) {
  // This looks at bytes, not tokens, so `f'` inside a comment also counts. Such a false hit costs
  // line_feeds_inside_literals a parse but does not decide its result.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'' && text[i] != '"') continue;
    size_t a = i;
    bool interpolated = false;
    // String prefixes have at most two letters, so the walk back stops after two: for `rf'` it
    // ends on `r` with `interpolated` set.
    while (a > 0 && i - a < 2 && is_prefix_letter(text[a - 1])) {
      --a;
      interpolated = interpolated || (text[a] | 0x20) == 'f' || (text[a] | 0x20) == 't';
    }
    // When the letters merely end a longer word they are no prefix: before the quote in `self'`,
    // the walk takes `f` and then finds `l`. Bytes from 0x80 on may belong to a non-ASCII
    // identifier. The casts matter because isalnum is undefined for negative values.
    const bool word_before = a > 0 && (std::isalnum(static_cast<unsigned char>(text[a - 1])) ||
                                       text[a - 1] == '_' || static_cast<unsigned char>(text[a - 1]) >= 0x80);
    if (interpolated && !word_before) return true;
  }
  return false;
}

}  // namespace

// Gives one flag per line feed of `text`, in order: true when the feed is part of a value, so the
// line after it must keep its indentation. Plain text searches rule out the simple cases first; a
// full parse is tried only when an f- or t-string may be present, as fields need the tree.
std::vector<bool> line_feeds_inside_literals(std::string_view text) {
  size_t feeds = 0;
  for (char c : text) feeds += c == '\n';
  std::vector<bool> out(feeds, false);
  if (feeds == 0) return out;
  // A literal spans a line break only when it is triple-quoted, or through
  // a backslash before the break; a field that is part of a value only in
  // an f- or t-string.
  const bool interpolated = text.find('{') != std::string_view::npos && may_hold_interpolated_string(text);
  if (!interpolated && text.find("'''") == std::string_view::npos &&
      text.find("\"\"\"") == std::string_view::npos && text.find("\\\n") == std::string_view::npos)
    return out;
  std::vector<Range> ranges;
  uint32_t shift = 0;  // where the text starts in the ranges' source
  if (interpolated) {
    if (auto read = parse_authored_expression(text)) {
      ranges = value_text_ranges(*read.value().tree);
      // Set even when the parse found no ranges, so `shift == 0` below means that no parse was
      // made or that it failed.
      shift = kWrapPrefix;
    }
  }
  // Fallback to tokens alone, which also serves text that does not parse. These ranges count from
  // the start of `text`, so the shift stays 0.
  if (ranges.empty() && shift == 0) {
    for (const Token& t : tokenize(text).tokens)
      if (is_value_token(t)) ranges.push_back(t.range);
  }
  // Ranges may nest: a line feed is inside when some range holds it.
  size_t k = 0, r = 0;
  uint32_t reach = 0;  // the furthest end of the ranges started so far
  // Feeds and range starts both ascend, so `r` only moves forward. With ranges 2..20 and 5..8 and
  // a feed at 10, both ranges have started and `reach` is 20; the feed is inside, though the range
  // that started last has already ended.
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1), ++k) {
    const uint64_t pos = at + shift;
    while (r < ranges.size() && ranges[r].start <= pos) reach = std::max(reach, ranges[r++].end);
    // Range ends are exclusive, so a feed exactly at `reach` lies outside.
    out[k] = pos < reach;
  }
  return out;
}

// Removes the indentation shared by the lines that do not begin inside a literal and keeps what
// each has beyond it. Line breaks at both ends are dropped first. Lines indented by 2 and 4 blanks
// come out with 0 and 2.
std::string reindent_expression(std::string_view text) {
  // Line breaks to LF (a copy only when there is a CR to change).
  std::string norm;
  std::string_view s = newlines_to_lf(text, norm);
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  // Must be computed after the line breaks are converted and trimmed, because the flags are
  // indexed by the line feeds of the final `s`.
  const std::vector<bool> in_literal = line_feeds_inside_literals(s);
  // f(line, whether it begins inside a literal), for each line in order.
  const auto for_each_line = [&](auto&& f) {
    size_t p = 0, k = 0;
    for (;;) {
      // Line `k` begins after feed `k - 1`, so that feed's flag decides. The first line has no
      // feed before it and is never kept.
      const bool kept = k > 0 && in_literal[k - 1];
      size_t q = s.find('\n', p);
      if (q == std::string_view::npos) {
        f(s.substr(p), kept);
        return;
      }
      f(s.substr(p, q - p), kept);
      p = q + 1;
      ++k;
    }
  };
  size_t common = SIZE_MAX;
  for_each_line([&](std::string_view l, bool kept) {
    // Blank lines have no say, or a single empty line would bring the common indentation down to
    // 0. Lines inside literals have none either, as their blanks are content.
    if (kept || nv::trim_white_space(l).empty()) return;
    size_t n = 0;
    while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
    if (n < common) common = n;
  });
  // No line was measured, for instance because the text is empty, so nothing is to be removed.
  if (common == SIZE_MAX) common = 0;
  std::string out;
  out.reserve(s.size());
  bool first = true;
  for_each_line([&](std::string_view l, bool kept) {
    if (!first) out.push_back('\n');
    first = false;
    // The size test matters for blank lines, which were not measured and may be shorter than
    // `common`; those keep their blanks.
    if (!kept && l.size() >= common) l.remove_prefix(common);
    out.append(l);
  });
  return out;
}

// ---------------------------------------------------------------- comparable form

namespace {

// Decimal digits of a number written in `base` (digits lower case, no
// prefix or underscores).
std::string to_decimal(std::string_view digits, unsigned base) {
  // Decimal digits need no arithmetic, only their leading zeros removed. The loop leaves the last
  // digit in place, so `000` becomes `0`.
  if (base == 10) {
    size_t z = 0;
    while (z + 1 < digits.size() && digits[z] == '0') ++z;
    return std::string(digits.substr(z));
  }
  std::vector<uint32_t> limbs{0};  // base 1e9, little end first
  // Each digit multiplies the number so far by `base` and adds itself: `ff` in base 16 gives 15,
  // then 15 * 16 + 15 = 255. Limbs stay below 1e9, so the 64-bit product cannot overflow, and
  // Python integers of any length fit.
  for (char ch : digits) {
    unsigned d = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : 0;
    uint64_t carry = d;
    for (uint32_t& l : limbs) {
      uint64_t v = static_cast<uint64_t>(l) * base + carry;
      l = static_cast<uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    while (carry) {
      limbs.push_back(static_cast<uint32_t>(carry % 1000000000u));
      carry /= 1000000000u;
    }
  }
  // The top limb is printed bare and the lower ones padded to nine digits, or inner zeros would be
  // lost: limbs {5, 1} stand for 1000000005, not 15.
  std::string out = std::to_string(limbs.back());
  char buf[16];
  for (size_t i = limbs.size() - 1; i > 0; --i) {
    std::snprintf(buf, sizeof buf, "%09u", limbs[i - 1]);
    out += buf;
  }
  return out;
}

// Writes a tree as position-free text, appending to `out` while expr() recurses. A node becomes
// its name with its fields in parentheses, separated by commas. An instance serves one tree: the
// two functions below create it, call expr() once and move `out` away. `pending_` and
// `values_first_` belong to the innermost open values list of an f- or t-string, so elements()
// saves and restores them around a field.
class Comparable {
 public:
  Comparable(std::string_view source, bool string_kind) : src_(source), string_kind_(string_kind) {}
  std::string out;

  void expr(const Expr* e) {
    // Null stands for an absent part, such as a slice bound, the value of a bare `yield` or the
    // key of a `**m` item. A written `None` gives `Constant(None,None)`, so the two stay distinct.
    if (!e) {
      out += "None";
      return;
    }
    switch (e->kind) {
      case ExprKind::BoolOp: {
        auto* n = static_cast<const BoolOp*>(e);
        open("BoolOp");
        out += bool_op_name(n->op);
        sep();
        list(n->values);
        close();
        break;
      }
      case ExprKind::NamedExpr: {
        auto* n = static_cast<const NamedExpr*>(e);
        open("NamedExpr");
        expr(n->target);
        sep();
        expr(n->value);
        close();
        break;
      }
      case ExprKind::BinOp: {
        auto* n = static_cast<const BinOp*>(e);
        open("BinOp");
        expr(n->left);
        sep();
        out += bin_op_name(n->op);
        sep();
        expr(n->right);
        close();
        break;
      }
      case ExprKind::UnaryOp: {
        auto* n = static_cast<const UnaryOp*>(e);
        open("UnaryOp");
        out += unary_op_name(n->op);
        sep();
        expr(n->operand);
        close();
        break;
      }
      case ExprKind::Lambda: {
        auto* n = static_cast<const Lambda*>(e);
        open("Lambda");
        // Empty groups still leave their brackets and commas, so `lambda a, /: a` and `lambda a:
        // a` differ in which list holds `a`. `bare_star` needs no text: keyword-only parameters
        // without a vararg already imply it.
        params(n->posonly);
        sep();
        params(n->args);
        sep();
        opt_param(n->vararg);
        sep();
        params(n->kwonly);
        sep();
        opt_param(n->kwarg);
        sep();
        expr(n->body);
        close();
        break;
      }
      case ExprKind::IfExp: {
        auto* n = static_cast<const IfExp*>(e);
        open("IfExp");
        // Follows the field order, not the source order: `a if b else c` writes b, a, c.
        expr(n->test);
        sep();
        expr(n->body);
        sep();
        expr(n->orelse);
        close();
        break;
      }
      case ExprKind::Dict: {
        auto* n = static_cast<const Dict*>(e);
        open("Dict");
        out += '[';
        for (uint32_t i = 0; i < n->items.size; ++i) {
          if (i) out += ',';
          out += '(';
          expr(n->items[i].key);
          out += ',';
          expr(n->items[i].value);
          out += ')';
        }
        out += ']';
        close();
        break;
      }
      case ExprKind::Set: case ExprKind::List: case ExprKind::Tuple:
        // The `parenthesized` flag of a tuple is not written, so `a, b` and `(a, b)` compare
        // equal.
        open(expr_kind_name(e->kind));
        list(static_cast<const Sequence*>(e)->elts);
        close();
        break;
      case ExprKind::ListComp: case ExprKind::SetComp: case ExprKind::DictComp:
      case ExprKind::GeneratorExp: {
        auto* n = static_cast<const Comp*>(e);
        open(expr_kind_name(e->kind));
        expr(n->elt);
        if (e->kind == ExprKind::DictComp) {
          sep();
          expr(n->value);
        }
        sep();
        out += '[';
        for (uint32_t i = 0; i < n->generators.size; ++i) {
          const Comprehension& g = n->generators[i];
          if (i) out += ',';
          open("comprehension");
          expr(g.target);
          sep();
          expr(g.iter);
          sep();
          list(g.ifs);
          sep();
          out += g.is_async ? '1' : '0';
          close();
        }
        out += ']';
        close();
        break;
      }
      case ExprKind::Await: case ExprKind::YieldFrom: case ExprKind::Yield:
        open(expr_kind_name(e->kind));
        expr(static_cast<const ValueExpr*>(e)->value);
        close();
        break;
      case ExprKind::Compare: {
        auto* n = static_cast<const Compare*>(e);
        open("Compare");
        expr(n->left);
        sep();
        out += '[';
        for (uint32_t i = 0; i < n->ops.size; ++i) {
          if (i) out += ',';
          out += cmp_op_name(n->ops[i]);
        }
        out += ']';
        sep();
        list(n->comparators);
        close();
        break;
      }
      case ExprKind::Call: {
        // Positional and starred arguments first, then keywords, each in
        // source order: `f(k=1, *a)` and `f(*a, k=1)` are the same call.
        auto* n = static_cast<const Call*>(e);
        open("Call");
        expr(n->func);
        sep();
        out += '[';
        bool first = true;
        for (uint32_t i = 0; i < n->args.size; ++i) {
          const Arg& a = n->args[i];
          if (a.kind != ArgKind::Positional && a.kind != ArgKind::Starred) continue;
          if (!first) out += ',';
          first = false;
          expr(a.value);
        }
        out += "],[";
        first = true;
        for (uint32_t i = 0; i < n->args.size; ++i) {
          const Arg& a = n->args[i];
          if (a.kind != ArgKind::Keyword && a.kind != ArgKind::DoubleStarred) continue;
          if (!first) out += ',';
          first = false;
          open("keyword");
          // The name is quoted and a `**m` argument has the bare word None in its place, so the
          // two forms cannot be mistaken for each other.
          if (a.kind == ArgKind::Keyword) append_debug_quoted(out, a.keyword.name);
          else out += "None";
          sep();
          expr(a.value);
          close();
        }
        out += ']';
        close();
        break;
      }
      case ExprKind::JoinedStr: case ExprKind::TemplateStr: {
        auto* n = static_cast<const JoinedStr*>(e);
        open(expr_kind_name(e->kind));
        values_open();
        for (uint32_t i = 0; i < n->parts.size; ++i) {
          const FStringPart& p = n->parts[i];
          // A plain literal joins the pending text instead of becoming an entry of its own, so
          // `'a' f'b{x}'` and `f'ab{x}'` both write one Constant for `ab`.
          if (!p.is_interpolated) {
            pending_.append(p.literal.value);
            continue;
          }
          elements(p.elements, e->kind == ExprKind::TemplateStr);
        }
        values_close();
        close();
        break;
      }
      case ExprKind::Constant:
        constant(static_cast<const Constant*>(e));
        break;
      case ExprKind::Attribute: {
        auto* n = static_cast<const Attribute*>(e);
        open("Attribute");
        expr(n->value);
        sep();
        // Uses the NFKC name, so spellings that Python treats as one identifier compare equal.
        append_debug_quoted(out, n->attr.name);
        close();
        break;
      }
      case ExprKind::Subscript: {
        auto* n = static_cast<const Subscript*>(e);
        open("Subscript");
        expr(n->value);
        sep();
        expr(n->slice);
        close();
        break;
      }
      case ExprKind::Starred:
        open("Starred");
        expr(static_cast<const Starred*>(e)->value);
        close();
        break;
      case ExprKind::Name:
        open("Name");
        append_debug_quoted(out, static_cast<const Name*>(e)->id.name);
        close();
        break;
      case ExprKind::Slice: {
        auto* n = static_cast<const Slice*>(e);
        open("Slice");
        expr(n->lower);
        sep();
        expr(n->upper);
        sep();
        expr(n->step);
        close();
        break;
      }
      // Fields are FStringField structs written by elements(), so a node of these kinds
      // contributes its name alone.
      case ExprKind::FormattedValue: case ExprKind::Interpolation:
        open(expr_kind_name(e->kind));
        close();
        break;
    }
  }

 private:
  // The text that the node ranges index, which is the wrapped source for a tree from
  // parse_authored_expression. It is a view, so the caller must keep the text alive.
  std::string_view src_;
  bool string_kind_;  // whether a `u` prefix counts (CPython's `kind`)
  std::string pending_;  // literal text not yet written as a Constant
  bool values_first_ = true;

  void open(const char* name) {
    out += name;
    out += '(';
  }
  void close() { out += ')'; }
  void sep() { out += ','; }
  void list(List<Expr*> items) {
    out += '[';
    for (uint32_t i = 0; i < items.size; ++i) {
      if (i) out += ',';
      expr(items[i]);
    }
    out += ']';
  }
  void param(const Param& p) {
    open("arg");
    append_debug_quoted(out, p.name.name);
    sep();
    expr(p.default_value);
    close();
  }
  void params(List<Param> ps) {
    out += '[';
    for (uint32_t i = 0; i < ps.size; ++i) {
      if (i) out += ',';
      param(ps[i]);
    }
    out += ']';
  }
  void opt_param(const Param* p) {
    if (p) param(*p);
    else out += "None";
  }
  // An inverted range or one past the end gives an empty view instead of an exception from substr.
  std::string_view slice(uint32_t a, uint32_t b) const {
    if (a > b || b > src_.size()) return {};
    return src_.substr(a, b - a);
  }

  // A values list with adjacent literal text merged, as CPython builds it.
  void values_open() {
    // Opening a list discards any pending text, so the enclosing list must have flushed or saved
    // its own before this.
    out += '[';
    values_first_ = true;
    pending_.clear();
  }
  // Writes the collected literal text as one entry, and nothing when there is none: `f'{x}'` has a
  // single entry. It must run before a field is written and when the list closes, or the text
  // would land after the field or be lost.
  void flush() {
    if (pending_.empty()) return;
    if (!values_first_) out += ',';
    values_first_ = false;
    out += "Constant(Str(";
    append_debug_quoted(out, pending_);
    out += "),None)";
    pending_.clear();
  }
  void values_close() {
    flush();
    out += ']';
  }
  void elements(List<FStringElement> els, bool template_str) {
    for (uint32_t i = 0; i < els.size; ++i) {
      const FStringElement& el = els[i];
      if (!el.is_field) {
        pending_.append(el.literal);
        continue;
      }
      const FStringField* f = el.field;
      // `=` makes the expression's own text part of the literal: `f'{x = }'` adds `x = ` to the
      // pending text, then writes the field with its conversion.
      if (f->debug) {
        // The literal text of a debug field runs from after "{" to the
        // conversion, the format spec or the closing brace.
        uint32_t a = f->range.start + 1;
        uint32_t b = f->debug_text.end;
        while (b < src_.size() && (src_[b] == ' ' || src_[b] == '\t' || src_[b] == '\n' ||
                                   src_[b] == '\r' || src_[b] == '\f'))
          ++b;
        // (CPython reads every line break of the source as a line feed.)
        std::string lf;
        pending_.append(newlines_to_lf(slice(a, b), lf));
      }
      flush();
      if (!values_first_) out += ',';
      values_first_ = false;
      open(template_str ? "Interpolation" : "FormattedValue");
      // Values of a field are written in their own scope.
      std::string saved_pending = std::move(pending_);
      // A nested f-string resets this flag in values_open() and may leave it true, as an empty one
      // does. Without the restore below, the next entry of this list would then lack its comma.
      bool saved_first = values_first_;
      pending_.clear();
      expr(f->value);
      sep();
      if (template_str) {
        out += "str=";
        std::string lf;
        // `outer` includes the grouping parentheses, so `t'{(x)}'` records `(x)` and differs from
        // `t'{x}'`, just as the two differ at run time.
        append_debug_quoted(out, newlines_to_lf(slice(f->value->outer.start, f->value->outer.end), lf));
        sep();
      }
      // Written as a number: -1 for no conversion, 114 for `!r`. A debug field without conversion
      // or format spec shows the repr, so `f'{x=}'` gives 114 too, while `f'{x=:>4}'` gives -1.
      int conv = f->conversion ? f->conversion : (f->debug && !f->has_format_spec ? 'r' : -1);
      out += std::to_string(conv);
      sep();
      if (f->has_format_spec) {
        open("JoinedStr");
        values_open();
        elements(f->format_spec, template_str);
        values_close();
        close();
      } else {
        out += "None";
      }
      close();
      pending_ = std::move(saved_pending);
      values_first_ = saved_first;
    }
  }
  void constant(const Constant* c) {
    out += "Constant(";
    switch (c->ckind) {
      case ConstKind::None: out += "None"; break;
      case ConstKind::True: out += "True"; break;
      case ConstKind::False: out += "False"; break;
      case ConstKind::Ellipsis: out += "Ellipsis"; break;
      case ConstKind::Int:
        out += "Int(";
        // Integers compare by value: `0xFF`, `0b11111111` and `255` all write `Int(255)`.
        out += to_decimal(c->int_digits, c->int_base);
        out += ')';
        break;
      case ConstKind::Float: case ConstKind::Complex: {
        char buf[40];
        // Seventeen significant digits tell any two different doubles apart, while spellings of
        // one value agree: `1.0` and `1.` both print as `1`. The name in front keeps that from
        // matching the integer.
        std::snprintf(buf, sizeof buf, "%.17g", c->number);
        out += c->ckind == ConstKind::Float ? "Float(" : "Complex(";
        out += buf;
        out += ')';
        break;
      }
      case ConstKind::Str:
        out += "Str(";
        append_debug_quoted(out, c->value);
        out += ')';
        break;
      // Two hex digits per byte keep the text printable whatever the bytes are; a line feed is
      // written as `0a`.
      case ConstKind::Bytes: {
        out += "Bytes(";
        char buf[8];
        for (unsigned char b : c->value) {
          std::snprintf(buf, sizeof buf, "%02x", b);
          out += buf;
        }
        out += ')';
        break;
      }
    }
    out += ',';
    // `kind` is "u" when the first literal is written with a u prefix.
    bool u = false;
    if (string_kind_ && c->ckind == ConstKind::Str && c->parts.size > 0) {
      for (char ch : c->parts[0].prefix)
        if (ch == 'u' || ch == 'U') u = true;
    }
    out += u ? "'u'" : "None";
    out += ')';
  }
};

}  // namespace

// The strict form, in which a `u` prefix counts: `u'a'` and `'a'` give different texts. `source`
// must be the text that the tree's ranges refer to.
std::string python_comparable_form(const Expr* e, std::string_view source) {
  Comparable r(source, true);
  r.expr(e);
  return std::move(r.out);
}

// The form for checking formatter output: it ignores the `u` prefix, which the formatter drops, so
// `u'a'` and `'a'` agree.
std::string python_format_comparable_form(const Expr* e, std::string_view source) {
  Comparable r(source, false);
  r.expr(e);
  return std::move(r.out);
}

// Pairs the tree's formatter form with one string per comment, laid out as body, token before,
// same-line flag and token after, joined by `|`. An absent neighbour is written `None` and a
// present one `Some(...)` with its signature quoted. The order of `comments` is kept.
PythonProjection project_authored_expression(const AuthoredExpression& a,
                                             const std::vector<PythonCommentRecord>& comments) {
  PythonProjection out;
  out.syntax = python_format_comparable_form(a.tree->root, a.tree->source);
  out.comments.reserve(comments.size());
  for (const PythonCommentRecord& r : comments) {
    std::string s = r.body;
    s += '|';
    if (r.before) {
      s += "Some(";
      append_debug_quoted(s, *r.before);
      s += ')';
    } else {
      s += "None";
    }
    s += '|';
    s += r.same_line ? "true" : "false";
    s += '|';
    if (r.after) {
      s += "Some(";
      append_debug_quoted(s, *r.after);
      s += ')';
    } else {
      s += "None";
    }
    out.comments.push_back(std::move(s));
  }
  return out;
}

// Parses and projects in one step. On failure, the byte range in the message counts from the start
// of `text`, since parse_authored_expression has already taken the wrapper out.
Result<PythonProjection, std::string> project_python_expression(std::string_view text) {
  auto parsed = parse_authored_expression(text);
  if (!parsed) {
    const ParseError& e = parsed.error();
    return Err<std::string>{e.description + " at byte range " + std::to_string(e.range.start) +
                            ".." + std::to_string(e.range.end)};
  }
  return project_authored_expression(parsed.value(), extract_python_comments(parsed.value()));
}

}  // namespace nv::pysyn
