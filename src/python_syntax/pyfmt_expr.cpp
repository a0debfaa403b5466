// Expression style of the built-in Python formatter: builds the document
// of a one-statement module from its syntax tree and placed comments.
#include <algorithm>
#include <cstring>

#include "base/newlines.h"
#include "base/utf8.h"
#include "python_syntax/format_support.h"
#include "python_syntax/pyfmt.h"
#include "python_syntax/pyfmt_comments.h"
#include "python_syntax/pyfmt_doc.h"
#include "python_syntax/pyfmt_strings.h"

namespace nv::pysyn {

using namespace fmt;

namespace {

enum class Parens { Preserve, Always, Never };
enum class Chain { Default, Fluent, NonFluent };

bool binary_like(const Expr* e) {
  return e->kind == ExprKind::BinOp || e->kind == ExprKind::BoolOp || e->kind == ExprKind::Compare;
}

// Operator precedence as the layout splits chains: lowest first.
enum Prec : uint8_t { kBool = 1, kCmp, kBitOr, kBitXor, kBitAnd, kShift, kAdd, kMul, kPow };

uint8_t bin_prec(BinOpKind k) {
  switch (k) {
    case BinOpKind::BitOr: return kBitOr;
    case BinOpKind::BitXor: return kBitXor;
    case BinOpKind::BitAnd: return kBitAnd;
    case BinOpKind::LShift: case BinOpKind::RShift: return kShift;
    case BinOpKind::Add: case BinOpKind::Sub: return kAdd;
    case BinOpKind::Pow: return kPow;
    default: return kMul;
  }
}

bool is_simple_power_operand(const Expr* e) {
  if (e->parens) return false;
  switch (e->kind) {
    case ExprKind::UnaryOp: {
      auto* u = static_cast<const UnaryOp*>(e);
      return u->op != UnaryOpKind::Not && is_simple_power_operand(u->operand);
    }
    case ExprKind::Constant: {
      auto k = static_cast<const Constant*>(e)->ckind;
      return k == ConstKind::Int || k == ConstKind::Float || k == ConstKind::Complex ||
             k == ConstKind::None || k == ConstKind::True || k == ConstKind::False;
    }
    case ExprKind::Name: return true;
    case ExprKind::Attribute: {
      const Expr* v = static_cast<const Attribute*>(e)->value;
      return v->parens == 0 && (v->kind == ExprKind::Name || v->kind == ExprKind::Attribute) &&
             is_simple_power_operand(v);
    }
    default: return false;
  }
}

bool is_simple_slice_part(const Expr* e) {
  if (!e) return true;
  if (e->kind == ExprKind::UnaryOp) {
    auto* u = static_cast<const UnaryOp*>(e);
    return u->op != UnaryOpKind::Not && is_simple_slice_part(u->operand);
  }
  return e->kind == ExprKind::Name || e->kind == ExprKind::Constant;
}

class Builder {
 public:
  Builder(const ParsedExpression& p, Document& d, const CommentMap& cm, const TokenIndex& toks)
      : p_(p), src_(p.source), d_(d), cm_(cm), toks_(toks) {}

  void module(Expr* root) {
    // The statement: the whole expression, then the line break.
    // (The template formatter's wrapper is a call of one argument: that
    // argument is the expression it formats.)
    if (root->kind == ExprKind::Call && static_cast<Call*>(root)->args.size == 1)
      root_ = static_cast<Call*>(root)->args[0].value;
    expr(root, Parens::Preserve);
    d_.hard_line();
  }

 private:
  // ---- helpers -------------------------------------------------------
  std::string_view text(Range r) const { return p_.text(r); }

  const NodeComments* comments(const void* key) const { return cm_.find(key); }

  void comment_text(uint32_t i) {
    std::string_view t = cm_.text(i);
    // `#comment` gets a space after the hash; `#!`, `#:` and friends stay.
    if (t.size() > 1 && t[0] == '#' && !std::strchr(" !:#'", t[1])) {
      d_.text("# ");
      d_.text(t.substr(1));
    } else {
      d_.text(t);
    }
  }

  // Tool pragmas (`# noqa` in any case, `# nosec`, `# type: ...` and the
  // like) reserve no width: they cannot move anyway.
  static bool is_pragma(std::string_view t) {
    t.remove_prefix(1);
    while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\f')) t.remove_prefix(1);
    if (t.size() >= 4) {
      bool noqa = true;
      for (size_t i = 0; i < 4; ++i) noqa = noqa && (t[i] | 0x20) == "noqa"[i];
      if (noqa) return true;
    }
    if (t.substr(0, 5) == "nosec") return true;
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view head = t.substr(0, colon);
    for (const char* p : {"isort", "type", "pyright", "pylint", "flake8", "ruff"})
      if (head == p) return true;
    return false;
  }

  // Comments on lines of their own, the first starting a new line.
  void leading_comments(const std::vector<uint32_t>& cs) {
    if (!cs.empty()) d_.hard_line();
    for (uint32_t i : cs) {
      comment_text(i);
      d_.hard_line();
    }
  }

  // ---- comments beside a node's own tokens ---------------------------
  // Before the source token at `pos`: a comment that ends the line of the
  // token before it ends that line here (the token starts the next one),
  // and comments on lines of their own before it keep them.
  // True when the line breaks before the token.
  bool before_token(uint32_t pos) {
    if (!any_comments_) return false;
    bool broke = false;
    const TokenComments* tc = cm_.at_token(pos);
    if (tc && !tc->before.empty()) {
      leading_comments(tc->before);  // (its line break ends that comment's line too)
      return true;
    }
    if (cm_.eol_before(pos)) {
      // (Nothing when the comment's line has ended already.)
      d_.line_suffix_boundary_ending_line();
      broke = true;
    }
    return broke;
  }

  // After the source token at `pos`: the comment that ends its line, after
  // which the line breaks.  True when there is one.
  bool after_token(uint32_t pos) {
    if (!any_comments_) return false;
    const TokenComments* tc = cm_.at_token(pos);
    if (!tc || tc->after.empty()) return false;
    trailing_comments(tc->after);
    d_.hard_line();
    return true;
  }

  // The node's own token(s) from `first` to `last` written as `text`, with
  // the comments beside them.  True when the line breaks after them.
  bool token(uint32_t first, uint32_t last, std::string_view text) {
    before_token(first);
    d_.text(text);
    return after_token(last);
  }
  bool token(const Token* t, std::string_view text) {
    if (!t) {
      d_.text(text);
      return false;
    }
    return token(t->range.start, t->range.start, text);
  }

  // The first significant token at or after `pos`.
  const Token* next_token(uint32_t pos) const { return toks_.next(pos); }

  // Whether `e` starts with comments on lines of their own (so the line
  // breaks before it and no space goes there).
  bool leads_with_comments(Expr* e) const {
    if (!any_comments_ || skip_leading_ == e) return false;
    const NodeComments* nc = comments(e);
    if (!nc) return false;
    for (uint32_t i : nc->leading)
      if (e->parens == 0 || cm_.comments[i].range.start < e->outer.start) return true;
    return false;
  }

  // Whether the line breaks before the token at `pos` for a comment.
  bool line_breaks_before(const Token* t) const {
    if (!any_comments_ || !t) return false;
    if (cm_.eol_before(t->range.start)) return true;
    const TokenComments* tc = cm_.at_token(t->range.start);
    return tc && !tc->before.empty();
  }

  // Whether a comment ends the line of token `t`.
  bool comments_after_token(const Token* t) const {
    const TokenComments* tc = t ? cm_.at_token(t->range.start) : nullptr;
    return tc && !tc->after.empty();
  }

  // Whether a comment sits next to `e` or between it and its parentheses.
  bool commented_around(const Expr* e) const { return any_comments_ && cm_.around(e->outer, e->range); }

  // A space before `next`, unless the line broke or `next` starts on a
  // line of its own.
  void space_before(bool broke, Expr* next) {
    if (!broke && !leads_with_comments(next)) d_.space();
  }

  // A keyword or operator of the node, the first token at or after `from`,
  // written as `spaced` (the word and one space) before `next`.
  void spaced(uint32_t from, std::string_view spaced_text, Expr* next) {
    if (!any_comments_) {
      d_.text(spaced_text);
      return;
    }
    space_before(token(next_token(from), spaced_text.substr(0, spaced_text.size() - 1)), next);
  }

  void trailing_comments(const std::vector<uint32_t>& cs) {
    bool own = false;
    for (uint32_t i : cs) {
      own = own || cm_.comments[i].own_line;
      if (own) {
        d_.start_line_suffix(0);
        d_.hard_line();
        comment_text(i);
        d_.end_line_suffix();
      } else {
        std::string_view t = cm_.text(i);
        uint32_t w = is_pragma(t) ? 0 : static_cast<uint32_t>(2 + count_chars(t) +
                                                               (t.size() > 1 && !std::strchr(" !:#'", t[1]) ? 1 : 0));
        d_.start_line_suffix(w);
        d_.text("  ");
        comment_text(i);
        d_.end_line_suffix();
      }
      d_.expand_parent();
    }
  }

  void open_comments(const std::vector<uint32_t>& cs) {
    for (uint32_t i : cs) {
      d_.start_line_suffix(0);
      d_.text("  ");
      comment_text(i);
      d_.end_line_suffix();
      d_.expand_parent();
    }
  }

  // Comments inside brackets after the last child (or with none), each on
  // a line of its own.
  void dangling_block(const std::vector<uint32_t>& cs) {
    if (!cs.empty()) d_.hard_line();
    for (uint32_t i : cs) {
      comment_text(i);
      d_.hard_line();
    }
  }

  // Nothing at all when the content is empty.
  template <class F>
  void soft_block_indent(F&& content) {
    size_t before = d_.size();
    d_.start_indent();
    d_.soft_line();
    size_t mid = d_.size();
    content();
    if (d_.size() == mid) {
      d_.rollback(before, 1);
      return;
    }
    d_.end_indent();
    d_.soft_line();
  }

  // "(" group(soft_block_indent(content)) ")", with comments after the
  // opening bracket.
  template <class F>
  void parenthesized(std::string_view left, F&& content, std::string_view right,
                     const std::vector<uint32_t>* open = nullptr, uint32_t left_pos = UINT32_MAX) {
    if (left_pos != UINT32_MAX) before_token(left_pos);
    d_.text(left);
    uint32_t optional = optional_id_;
    optional_id_ = 0;
    if (optional) d_.start_fits_expanded(optional);
    d_.start_group();
    if (open) open_comments(*open);
    soft_block_indent(content);
    d_.end_group();
    if (optional) d_.end_fits_expanded(optional);
    optional_id_ = optional;
    d_.text(right);
  }

  void empty_parenthesized(std::string_view left, std::string_view right, const NodeComments* nc,
                           uint32_t left_pos = UINT32_MAX) {
    if (left_pos != UINT32_MAX) before_token(left_pos);
    std::vector<uint32_t> eol, own;
    if (nc) {
      for (auto* list : {&nc->open, &nc->dangling})
        for (uint32_t i : *list) (cm_.comments[i].own_line ? own : eol).push_back(i);
      std::sort(eol.begin(), eol.end());
      std::sort(own.begin(), own.end());
    }
    d_.start_group(0, !eol.empty() || !own.empty());
    d_.text(left);
    trailing_comments(eol);
    if (!eol.empty()) d_.hard_line();
    soft_block_indent([&] { dangling_block(own); });
    d_.text(right);
    d_.end_group();
  }

  // Whether a comment follows `pos` before the next token.
  bool comment_after(uint32_t pos) const {
    const Token* t = toks_.next(pos);
    return cm_.any_in(pos, t ? t->range.start : UINT32_MAX);
  }

  bool magic_comma(uint32_t last_end, uint32_t seq_end) const {
    const Token* t = toks_.next(last_end);
    return t && t->op == Op::Comma && t->range.start < seq_end;
  }

  // Elements joined by "," and soft line breaks, with the trailing comma
  // when the group breaks (and always kept when written).  `end_of(i)` is
  // the source end of element i, where the comma after it is looked for.
  // No comma is added after a last element that a comment follows: the
  // comment keeps the element and the closing bracket as its neighbours.
  template <class F, class E>
  void join_comma_separated(size_t n, F&& item, E&& end_of, uint32_t seq_end) {
    for (size_t i = 0; i < n; ++i) {
      if (i) {
        const Token* comma = any_comments_ ? next_token(end_of(i - 1)) : nullptr;
        token(comma && comma->op == Op::Comma ? comma : nullptr, ",");
        d_.soft_line_or_space();
      }
      item(i);
    }
    if (n == 0) return;
    uint32_t last_end = end_of(n - 1);
    bool magic = !no_magic_ && magic_comma(last_end, seq_end);
    if (magic || n > 1) {
      if (magic) {
        d_.start_if_breaks();
        token(next_token(last_end), ",");
        d_.end_conditional();
      } else if (!any_comments_ || !comment_after(last_end)) {
        d_.start_if_breaks();
        d_.text(",");
        d_.end_conditional();
      }
    }
    if (magic) d_.expand_parent();
  }

  // ---- expressions ---------------------------------------------------
  void expr(Expr* e, Parens mode = Parens::Preserve, Chain chain = Chain::Default) {
    // Lines of text kept as written start where the expression itself does.
    if (e == root_) d_.mark_base();
    const NodeComments* nc = comments(e);
    bool paren = mode == Parens::Always || (mode == Parens::Preserve && e->parens > 0);
    bool skip = skip_leading_ == e;
    skip_leading_ = nullptr;
    if (!paren) {
      if (nc && !skip) leading_comments(nc->leading);
      inner(e, chain);
      if (nc) trailing_comments(nc->trailing);
      if (nc && !prints_dangling(e)) trailing_comments(nc->dangling);
      return;
    }
    parenthesized_expr(e, chain, nc, skip);
  }

  // The node inside its grouping parentheses: comments outside them lead
  // or trail them, those inside stay inside.  (Kept out of line, like the
  // other layouts, so that the frames of deep trees stay small.)
  [[gnu::noinline]] void parenthesized_expr(Expr* e, Chain chain, const NodeComments* nc, bool skip) {
    std::vector<uint32_t> lead_out, lead_in, trail_in, trail_out;
    if (nc) {
      for (uint32_t i : nc->leading)
        (cm_.comments[i].range.start < e->outer.start ? lead_out : lead_in).push_back(i);
      for (uint32_t i : nc->trailing)
        (cm_.comments[i].range.start >= e->outer.end ? trail_out : trail_in).push_back(i);
    }
    if (!skip) leading_comments(lead_out);
    if (nc && any_comments_ && e->parens >= 2 && nested_parentheses(e, chain, *nc, lead_in, trail_in)) {
      trailing_comments(trail_out);
      return;
    }
    d_.text("(");
    uint32_t optional = optional_id_;
    optional_id_ = 0;
    if (optional) d_.start_fits_expanded(optional);
    d_.start_group();
    if (nc) open_comments(nc->paren_open);
    soft_block_indent([&] {
      leading_comments(lead_in);
      inner(e, chain);
      trailing_comments(trail_in);
      if (nc && !prints_dangling(e)) trailing_comments(nc->dangling);
    });
    d_.end_group();
    if (optional) d_.end_fits_expanded(optional);
    optional_id_ = optional;
    d_.text(")");
    trailing_comments(trail_out);
  }

  // Grouping parentheses with comments between them: each pair is written,
  // one inside the other, with the comments of its own level (one pair for
  // all of them would change their neighbours).  False, with nothing
  // written, when no comment lies between two pairs.
  bool nested_parentheses(Expr* e, Chain chain, const NodeComments& nc, const std::vector<uint32_t>& lead_in,
                          const std::vector<uint32_t>& trail_in) {
    const size_t n = e->parens;
    std::vector<const Token*> opens, closes;  // outermost first
    opens.reserve(n);
    closes.assign(n, nullptr);
    uint32_t at = e->outer.start;
    for (size_t k = 0; k < n; ++k) {
      const Token* t = toks_.next(at);
      if (!t || t->op != Op::Lpar || t->range.start >= e->range.start) return false;
      opens.push_back(t);
      at = t->range.end;
    }
    at = e->range.end;
    for (size_t k = n; k-- > 0;) {
      const Token* t = toks_.next(at);
      if (!t || t->op != Op::Rpar || t->range.end > e->outer.end) return false;
      closes[k] = t;
      at = t->range.end;
    }
    // One pair keeps a comment's neighbours when the node itself starts
    // (ends) with a parenthesis where the comment had one.  Not so for the
    // wrapped expression: its outermost pair is the wrapper's, which the
    // template formatter takes off again.
    const Token* first = toks_.next(e->range.start);
    const Token* last = toks_.prev(e->range.end);
    const bool root = e == root_;
    if (!(cm_.any_in(opens[0]->range.end, opens[n - 1]->range.start) && (root || (first && first->op != Op::Lpar))) &&
        !(cm_.any_in(closes[n - 1]->range.end, closes[0]->range.start) && (root || (last && last->op != Op::Rpar))))
      return false;
    // The level of a comment: the innermost pair that opens before it (or,
    // after the node, the innermost that has not closed yet).
    auto head_level = [&](uint32_t pos) {
      size_t k = 0;
      while (k + 1 < n && opens[k + 1]->range.start < pos) ++k;
      return k;
    };
    auto tail_level = [&](uint32_t pos) {
      size_t k = n - 1;
      while (k > 0 && closes[k]->range.end <= pos) --k;
      return k;
    };
    std::vector<std::vector<uint32_t>> open(n), lead(n), trail(n);
    for (uint32_t i : nc.paren_open) open[head_level(cm_.comments[i].range.start)].push_back(i);
    for (uint32_t i : lead_in) lead[head_level(cm_.comments[i].range.start)].push_back(i);
    for (uint32_t i : trail_in) trail[tail_level(cm_.comments[i].range.start)].push_back(i);
    uint32_t optional = optional_id_;
    optional_id_ = 0;
    for (size_t k = 0; k < n; ++k) {
      d_.text("(");
      if (k == 0 && optional) d_.start_fits_expanded(optional);
      d_.start_group();
      open_comments(open[k]);
      d_.start_indent();
      d_.soft_line();
      leading_comments(lead[k]);
    }
    inner(e, chain);
    if (!prints_dangling(e)) trailing_comments(nc.dangling);
    for (size_t k = n; k-- > 0;) {
      trailing_comments(trail[k]);
      d_.end_indent();
      d_.soft_line();
      d_.end_group();
      if (k == 0 && optional) d_.end_fits_expanded(optional);
      d_.text(")");
    }
    optional_id_ = optional;
    return true;
  }

  // Whether the node's own layout prints its dangling comments (inside
  // its brackets).
  static bool prints_dangling(const Expr* e) {
    switch (e->kind) {
      case ExprKind::List: case ExprKind::Set: case ExprKind::Dict: case ExprKind::ListComp:
      case ExprKind::SetComp: case ExprKind::DictComp: case ExprKind::Call: case ExprKind::Subscript:
        return true;
      case ExprKind::Tuple: return static_cast<const Tuple*>(e)->parenthesized;
      case ExprKind::GeneratorExp: return true;
      default: return false;
    }
  }

  void inner(Expr* e, Chain chain) {
    switch (e->kind) {
      case ExprKind::BoolOp: case ExprKind::BinOp: case ExprKind::Compare: binary(e); break;
      case ExprKind::NamedExpr: {
        auto* n = static_cast<NamedExpr*>(e);
        // Only the target and the line break after it are a group: the
        // target stays on the line of `:=` and the value's first operand (or
        // its opening bracket, or a comment after `:=`) when that fits, and
        // the value then breaks as it would anywhere else.
        d_.start_group();
        expr(n->target);
        // (A comment before `:=` breaks the line there itself.)
        const Token* walrus = any_comments_ ? toks_.next(n->target->outer.end) : nullptr;
        if (walrus && line_breaks_before(walrus))
          d_.soft_line();
        else
          d_.soft_line_or_space();
        d_.end_group();
        spaced(n->target->outer.end, ":= ", n->value);
        expr(n->value);
        break;
      }
      case ExprKind::UnaryOp: {
        auto* u = static_cast<UnaryOp*>(e);
        if (u->op == UnaryOpKind::Not) {
          spaced(u->range.start, "not ", u->operand);
        } else if (any_comments_) {
          token(next_token(u->range.start), unary_op_text(u->op));
        } else {
          d_.text(unary_op_text(u->op));
        }
        if (u->operand->kind == ExprKind::BinOp && static_cast<BinOp*>(u->operand)->op == BinOpKind::Pow &&
            u->operand->parens == 0 && !comments(u->operand) &&
            !(any_comments_ && cm_.around(u->operand->outer, u->operand->range))) {
          // A power under a unary operator gets parentheses.
          expr(u->operand, Parens::Always);
        } else {
          expr(u->operand);
        }
        break;
      }
      case ExprKind::Lambda: lambda(static_cast<Lambda*>(e)); break;
      case ExprKind::IfExp:
        d_.start_group();
        if_exp(static_cast<IfExp*>(e));
        d_.end_group();
        break;
      case ExprKind::Dict: dict(static_cast<Dict*>(e)); break;
      case ExprKind::Set: sequence(static_cast<Sequence*>(e), "{", "}"); break;
      case ExprKind::List: sequence(static_cast<Sequence*>(e), "[", "]"); break;
      case ExprKind::Tuple: tuple(static_cast<Tuple*>(e), false); break;
      case ExprKind::ListComp: case ExprKind::SetComp: case ExprKind::DictComp:
      case ExprKind::GeneratorExp:
        comprehension(static_cast<Comp*>(e));
        break;
      case ExprKind::Await: {
        Expr* v = static_cast<ValueExpr*>(e)->value;
        spaced(e->range.start, "await ", v);
        expr(v);
        break;
      }
      case ExprKind::Yield: {
        Expr* v = static_cast<ValueExpr*>(e)->value;
        if (v) {
          spaced(e->range.start, "yield ", v);
          // (A one-element tuple is written `(a,)`: its comma is not a
          // magic trailing comma.)
          if (v->kind == ExprKind::Tuple && !static_cast<Tuple*>(v)->parenthesized && v->parens == 0 &&
              static_cast<Tuple*>(v)->elts.size > 1 && !comments(v) && !commented_around(v)) {
            parenthesize_if_expands([&] { tuple_items(static_cast<Tuple*>(v)); });
          } else {
            expr(v);
          }
        } else {
          token(any_comments_ ? next_token(e->range.start) : nullptr, "yield");
        }
        break;
      }
      case ExprKind::YieldFrom: {
        Expr* v = static_cast<ValueExpr*>(e)->value;
        if (!any_comments_) {
          d_.text("yield from ");
        } else {
          const Token* y = next_token(e->range.start);
          const Token* from = y ? next_token(y->range.end) : nullptr;
          bool broke = token(y, "yield");
          if (!broke && !(from && breaks_before(from->range.start))) d_.space();
          space_before(token(from, "from"), v);
        }
        expr(v);
        break;
      }
      case ExprKind::Call: call(static_cast<Call*>(e), chain); break;
      case ExprKind::Attribute: attribute(static_cast<Attribute*>(e), chain); break;
      case ExprKind::Subscript: subscript(static_cast<Subscript*>(e), chain); break;
      case ExprKind::Starred:
        token(any_comments_ ? next_token(e->range.start) : nullptr, "*");
        expr(static_cast<Starred*>(e)->value);
        break;
      case ExprKind::Name: d_.text(static_cast<Name*>(e)->id.written); break;
      case ExprKind::Slice: slice(static_cast<Slice*>(e)); break;
      case ExprKind::Constant: constant(static_cast<Constant*>(e)); break;
      case ExprKind::JoinedStr: case ExprKind::TemplateStr:
        strings(e);
        break;
      case ExprKind::FormattedValue: case ExprKind::Interpolation:
        d_.text(text(e->range));
        break;
    }
  }

  template <class F>
  void parenthesize_if_expands(F&& content) {
    d_.start_group();
    d_.start_if_breaks();
    d_.text("(");
    d_.end_conditional();
    d_.start_indent();
    d_.soft_line();
    content();
    d_.end_indent();
    d_.soft_line();
    d_.start_if_breaks();
    d_.text(")");
    d_.end_conditional();
    d_.end_group();
  }

  // ---- operators -----------------------------------------------------
  struct Flat {
    std::vector<Expr*> operands;
    std::vector<uint8_t> prec;
    std::vector<const char*> ops;
    // End-of-line comments that trailed an inner operation of the chain's
    // own precedence, printed after that operation's last operand (the
    // operand index and the comment indices, in source order).
    std::vector<std::pair<size_t, uint32_t>> after;
  };

  static uint8_t own_prec(const Expr* e) {
    if (e->kind == ExprKind::BinOp) return bin_prec(static_cast<const BinOp*>(e)->op);
    return e->kind == ExprKind::BoolOp ? kBool : kCmp;
  }

  // An inner operation of the chain's precedence whose only comments end
  // the line after it: it joins the chain, so that the comment breaks the
  // chain's every operator as it breaks the chain.
  bool joins_chain(const Expr* e, uint8_t prec) const {
    if (e->parens > 0 || !binary_like(e) || own_prec(e) != prec) return false;
    const NodeComments* nc = comments(e);
    if (!nc) return true;
    if (!nc->leading.empty() || !nc->open.empty() || !nc->paren_open.empty() || !nc->dangling.empty())
      return false;
    for (uint32_t i : nc->trailing)
      if (cm_.comments[i].own_line) return false;
    return true;
  }

  void flatten(Expr* e, Flat& f, bool top, uint8_t prec = 0) {
    if (!top && (e->parens > 0 || !binary_like(e) || comments(e))) {
      if (!comments(e) || !joins_chain(e, prec)) {
        f.operands.push_back(e);
        return;
      }
      flatten(e, f, true, prec);
      for (uint32_t i : comments(e)->trailing) f.after.push_back({f.operands.size() - 1, i});
      return;
    }
    switch (e->kind) {
      case ExprKind::BinOp: {
        auto* b = static_cast<BinOp*>(e);
        flatten(b->left, f, false, bin_prec(b->op));
        f.prec.push_back(bin_prec(b->op));
        f.ops.push_back(bin_op_text(b->op));
        flatten(b->right, f, false, bin_prec(b->op));
        break;
      }
      case ExprKind::BoolOp: {
        auto* b = static_cast<BoolOp*>(e);
        for (uint32_t i = 0; i < b->values.size; ++i) {
          if (i) {
            f.prec.push_back(kBool);
            f.ops.push_back(b->op == BoolOpKind::Or ? "or" : "and");
          }
          flatten(b->values[i], f, false, kBool);
        }
        break;
      }
      case ExprKind::Compare: {
        auto* c = static_cast<Compare*>(e);
        flatten(c->left, f, false, kCmp);
        for (uint32_t i = 0; i < c->ops.size; ++i) {
          f.prec.push_back(kCmp);
          f.ops.push_back(cmp_op_text(c->ops[i]));
          flatten(c->comparators[i], f, false, kCmp);
        }
        break;
      }
      default:
        f.operands.push_back(e);
    }
  }

  // Whether a comment on a line of its own comes just before the token at
  // `pos` (the line breaks before it).
  bool breaks_before(uint32_t pos) const {
    if (!any_comments_) return false;
    const TokenComments* tc = cm_.at_token(pos);
    return tc && !tc->before.empty();
  }

  // The operator between operands k and k + 1, with the comments beside
  // its words.  True when the line breaks after it.
  bool op_token(const Flat& f, size_t k) {
    const char* text = f.ops[k];
    if (!any_comments_) {
      d_.text(text);
      return false;
    }
    const Token* t = next_token(f.operands[k]->outer.end);
    const char* space = std::strchr(text, ' ');
    if (!t || !space) return token(t, text);
    // `not in` and `is not`: two tokens, kept apart by a comment between.
    const Token* t2 = next_token(t->range.end);
    if (!t2) return token(t, text);
    if (!cm_.any_in(t->range.end, t2->range.start)) return token(t->range.start, t2->range.start, text);
    bool broke = token(t, std::string_view(text, space - text));
    if (!broke && !breaks_before(t2->range.start)) d_.space();
    return token(t2, space + 1);
  }

  // An unparenthesised implicit concatenation of two or more parts.
  bool is_concatenation(const Expr* e) const {
    if (e->parens) return false;
    if (e->kind == ExprKind::Constant) {
      auto* c = static_cast<const Constant*>(e);
      return (c->ckind == ConstKind::Str || c->ckind == ConstKind::Bytes) && c->parts.size > 1;
    }
    if (e->kind == ExprKind::JoinedStr || e->kind == ExprKind::TemplateStr)
      return static_cast<const JoinedStr*>(e)->parts.size > 1;
    return false;
  }

  [[gnu::noinline]] void binary(Expr* e) {
    Flat f;
    flatten(e, f, true);
    size_t n = f.operands.size();
    std::vector<size_t> strs;
    // (A boolean chain lays its strings out as any other operand.)
    if (e->kind != ExprKind::BoolOp)
      for (size_t i = 0; i < n; ++i)
        if (is_concatenation(f.operands[i])) strs.push_back(i);
    d_.start_group();
    if (strs.empty()) {
      binary_slice(f, 0, n - 1);
      d_.end_group();
      return;
    }
    // Concatenated strings break first: the operands around them are
    // grouped with their operators, the string parts go one per line.
    if (strs[0] > 0) d_.start_group();
    size_t last_op = SIZE_MAX;
    bool open = false;
    for (size_t si = 0; si < strs.size(); ++si) {
      size_t i = strs[si];
      if (i > 0) {
        if (last_op == i - 1) {
          d_.end_group();
        } else {
          size_t lo = last_op == SIZE_MAX ? 0 : last_op + 1;
          binary_slice(f, lo, i - 1);
          d_.soft_line_or_space();
          bool broke = op_token(f, i - 1);
          d_.end_group();
          space_before(broke, f.operands[i]);
        }
        open = false;
      }
      const NodeComments* nc = comments(f.operands[i]);
      if (nc) leading_comments(nc->leading);
      concatenation_parts(f.operands[i]);
      if (nc) trailing_comments(nc->trailing);
      after_operand(f, i);
      d_.line_suffix_boundary();
      if (i + 1 < n) {
        d_.start_group();
        // (A comment after the operator, or before the next operand, keeps
        // the operator on the string's line.)
        const Token* op = any_comments_ ? toks_.next(f.operands[i]->outer.end) : nullptr;
        if (op && !line_breaks_before(op) && (comments_after_token(op) || leads_with_comments(f.operands[i + 1])))
          d_.space();
        else
          d_.soft_line_or_space();
        space_before(op_token(f, i), f.operands[i + 1]);
        last_op = i;
        open = true;
      } else {
        last_op = SIZE_MAX;
        break;
      }
    }
    if (open) {
      binary_slice(f, last_op + 1, n - 1);
      d_.end_group();
    }
    d_.end_group();
  }

  void after_operand(const Flat& f, size_t i) {
    if (f.after.empty()) return;
    std::vector<uint32_t> cs;
    for (const auto& [at, c] : f.after)
      if (at == i) cs.push_back(c);
    std::sort(cs.begin(), cs.end());
    trailing_comments(cs);
  }

  void operand(const Flat& f, size_t i) {
    expr(f.operands[i]);
    after_operand(f, i);
  }

  void binary_slice(const Flat& f, size_t lo, size_t hi) {
    if (lo == hi) {
      operand(f, lo);
      return;
    }
    uint8_t lowest = 255;
    for (size_t k = lo; k < hi; ++k) lowest = std::min(lowest, f.prec[k]);
    size_t last = lo;
    for (size_t k = lo; k < hi; ++k) {
      if (f.prec[k] != lowest) continue;
      if (last == k) {
        operand(f, k);
      } else {
        d_.start_group();
        binary_slice(f, last, k);
        d_.end_group();
      }
      bool pow = lowest == kPow && is_simple_power_operand(f.operands[k]) &&
                 is_simple_power_operand(f.operands[k + 1]);
      if (pow) d_.soft_line();
      else d_.soft_line_or_space();
      bool broke = op_token(f, k);
      if (!pow) {
        space_before(broke, f.operands[k + 1]);
      } else if (!broke && !leads_with_comments(f.operands[k + 1])) {
        d_.start_if_breaks();
        d_.space();
        d_.end_conditional();
      }
      last = k + 1;
    }
    if (last == hi) {
      operand(f, hi);
    } else {
      d_.start_group();
      binary_slice(f, last, hi);
      d_.end_group();
    }
  }

  [[gnu::noinline]] void if_exp(IfExp* n) {
    expr(n->body);
    d_.soft_line_or_space();
    spaced(n->body->outer.end, "if ", n->test);
    expr(n->test);
    d_.soft_line_or_space();
    Expr* o = n->orelse;
    spaced(n->test->outer.end, "else ", o);
    if (o->kind == ExprKind::IfExp && o->parens == 0 && !comments(o)) {
      if_exp(static_cast<IfExp*>(o));
    } else {
      expr(o);
    }
  }

  // ---- lambda --------------------------------------------------------
  void param(const Param& p, const char* prefix) {
    d_.text(prefix);
    d_.text(p.name.written);
    if (p.default_value) {
      d_.text("=");
      expr(p.default_value);
    }
  }

  [[gnu::noinline]] void lambda(Lambda* l) {
    std::vector<std::pair<const Param*, const char*>> items;
    bool slash = false;
    for (const Param& p : l->posonly) items.push_back({&p, ""});
    if (!l->posonly.empty()) slash = true;
    size_t slash_at = items.size();
    for (const Param& p : l->args) items.push_back({&p, ""});
    size_t star_at = items.size();
    if (l->vararg) items.push_back({l->vararg, "*"});
    for (const Param& p : l->kwonly) items.push_back({&p, ""});
    if (l->kwarg) items.push_back({l->kwarg, "**"});
    bool any = !items.empty() || slash || l->bare_star;
    if (any_comments_) {
      lambda_head_with_comments(l, items, slash ? slash_at : SIZE_MAX, star_at);
    } else {
      d_.text("lambda");
      if (any) {
        d_.space();
        bool first = true;
        auto sep = [&] {
          if (!first) d_.text(", ");
          first = false;
        };
        for (size_t i = 0; i <= items.size(); ++i) {
          if (slash && i == slash_at) {
            sep();
            d_.text("/");
          }
          if (l->bare_star && !l->vararg && i == star_at) {
            sep();
            d_.text("*");
          }
          if (i == items.size()) break;
          sep();
          param(*items[i].first, items[i].second);
        }
      }
      d_.text(": ");
    }
    Expr* b = l->body;
    // Grouping parentheses of the body go (they come back when it breaks),
    // except where the body needs them.
    bool bare = !comments(b) && b->kind != ExprKind::Yield && b->kind != ExprKind::YieldFrom &&
                b->kind != ExprKind::NamedExpr && b->kind != ExprKind::Starred && !commented_around(b);
    if (bare && own_brackets_last(b)) {
      // Parentheses only when even the body's own brackets cannot make
      // the line before them fit.
      uint32_t id = d_.new_group_id();
      d_.start_group(id);
      d_.start_if_breaks(id);
      d_.text("(");
      d_.end_conditional();
      d_.start_indent_if_breaks(id);
      d_.soft_line();
      uint32_t saved = optional_id_;
      optional_id_ = id;
      expr(b, Parens::Never);
      optional_id_ = saved;
      d_.end_indent_if_breaks();
      d_.soft_line();
      d_.start_if_breaks(id);
      d_.text(")");
      d_.end_conditional();
      d_.end_group();
    } else if (bare && lambda_body_needs_parens(b)) {
      parenthesize_if_expands([&] { expr(b, Parens::Never); });
    } else if (bare) {
      expr(b, Parens::Never);
    } else {
      expr(b);
    }
  }

  // `lambda`, its parameters and the colon, token by token in source order
  // with the comments beside them (a line broken after a token gets no
  // space); then the space before the body unless it starts a line.
  void lambda_head_with_comments(Lambda* l, const std::vector<std::pair<const Param*, const char*>>& items,
                                 size_t slash_at, size_t star_at) {
    uint32_t cur = l->range.start;
    auto word = [&](std::string_view text) {
      const Token* t = toks_.next(cur);
      bool broke = token(t, text);
      if (t) cur = t->range.end;
      return broke;
    };
    auto gap = [&](bool broke) {
      if (!broke && !line_breaks_before(toks_.next(cur))) d_.space();
    };
    // The parameters go one per line when a comment lies among them.
    const Token* head = toks_.next(cur);
    const Token* after_head = head ? toks_.next(head->range.end) : nullptr;
    const Token* colon = toks_.prev(l->body->outer.start);
    while (colon && colon->op != Op::Colon && colon->range.start > l->range.start) colon = toks_.prev(colon->range.start);
    const bool one_per_line = after_head && colon && cm_.any_in(after_head->range.start, colon->range.start);
    bool broke = word("lambda");
    bool first = true;
    auto sep = [&] {
      if (first) {
        gap(broke);
      } else if (!word(",")) {
        if (one_per_line) d_.hard_line();
        else gap(false);
      }
      first = false;
    };
    for (size_t i = 0; i <= items.size(); ++i) {
      if (i == slash_at) {
        sep();
        word("/");
      }
      if (l->bare_star && !l->vararg && i == star_at) {
        sep();
        word("*");
      }
      if (i == items.size()) break;
      sep();
      const Param& p = *items[i].first;
      if (*items[i].second) word(items[i].second);
      word(p.name.written);
      if (p.default_value) {
        word("=");
        expr(p.default_value);
        cur = p.default_value->outer.end;
      }
    }
    // A trailing comma stays when a comment is beside it.
    if (const Token* t = toks_.next(cur); t && t->op == Op::Comma) {
      const Token* c = toks_.next(t->range.end);
      if (cm_.any_in(cur, c ? c->range.start : t->range.end)) word(",");
      else cur = t->range.end;
    }
    broke = word(":");
    if (!broke && !leads_with_comments(l->body)) d_.space();
  }

  // A call, subscript or attribute that is not a fluent chain.
  bool own_brackets_last(Expr* b) const {
    if (b->kind != ExprKind::Call && b->kind != ExprKind::Subscript && b->kind != ExprKind::Attribute)
      return false;
    return chain_layout(b) != Chain::Fluent;
  }

  // Every body but a bracketed display gets parentheses when it breaks.
  static bool lambda_body_needs_parens(const Expr* b) {
    switch (b->kind) {
      case ExprKind::List: case ExprKind::Set: case ExprKind::Dict: case ExprKind::ListComp:
      case ExprKind::SetComp: case ExprKind::DictComp:
        return false;
      case ExprKind::Tuple: return !static_cast<const Tuple*>(b)->parenthesized;
      case ExprKind::GeneratorExp: return !static_cast<const Comp*>(b)->parenthesized;
      default:
        return true;
    }
  }

  // ---- collections ---------------------------------------------------
  uint32_t close_of(Expr* e) const { return e->range.end; }

  [[gnu::noinline]] void sequence(Sequence* s, std::string_view l, std::string_view r) {
    const NodeComments* nc = comments(s);
    if (s->elts.empty()) {
      empty_parenthesized(l, r, nc, s->range.start);
      return;
    }
    parenthesized(l, [&] {
      join_comma_separated(s->elts.size, [&](size_t i) { expr(s->elts[i]); },
                           [&](size_t i) { return s->elts[i]->outer.end; }, close_of(s));
      if (nc) dangling_block(nc->dangling);
    }, r, nc ? &nc->open : nullptr, s->range.start);
  }

  void tuple_items(Tuple* t) {
    uint32_t end = t->parenthesized ? t->range.end : t->outer.end;
    if (!t->parenthesized) {
      // An unparenthesised tuple ends at its last element or comma.
      const Token* after = toks_.next(t->elts[t->elts.size - 1]->outer.end);
      end = after && after->op == Op::Comma ? after->range.end : t->elts[t->elts.size - 1]->outer.end;
    }
    join_comma_separated(t->elts.size, [&](size_t i) { expr(t->elts[i]); },
                         [&](size_t i) { return t->elts[i]->outer.end; }, end);
  }

  // `preserve`: a subscript's slice, written without parentheses.
  [[gnu::noinline]] void tuple(Tuple* t, bool preserve) {
    const NodeComments* nc = comments(t);
    if (t->elts.empty()) {
      empty_parenthesized("(", ")", nc, t->range.start);
      return;
    }
    if (t->elts.size == 1) {
      // (Parentheses added around a bare one-element tuple would change
      // the neighbours of a comment beside it.)
      if ((preserve || commented_around(t)) && !t->parenthesized) {
        expr(t->elts[0]);
        const Token* after = toks_.next(t->elts[0]->outer.end);
        if (after && after->op == Op::Comma) token(after, ",");
        return;
      }
      parenthesized("(", [&] {
        expr(t->elts[0]);
        const Token* comma = any_comments_ ? toks_.next(t->elts[0]->outer.end) : nullptr;
        token(comma && comma->op == Op::Comma ? comma : nullptr, ",");
        if (nc) dangling_block(nc->dangling);
      }, ")", nc ? &nc->open : nullptr, t->parenthesized ? t->range.start : UINT32_MAX);
      return;
    }
    if (t->parenthesized) {
      parenthesized("(", [&] {
        tuple_items(t);
        if (nc) dangling_block(nc->dangling);
      }, ")", nc ? &nc->open : nullptr, t->range.start);
      return;
    }
    if (preserve || commented_around(t)) {
      // (Parentheses added around it would change a comment's neighbours.)
      d_.start_group();
      tuple_items(t);
      d_.end_group();
      return;
    }
    parenthesize_if_expands([&] { tuple_items(t); });
  }

  // A comprehension target.  A tuple written with its own parentheses
  // keeps them and lays out like any parenthesised tuple (grouping
  // parentheses around it go); one written bare stays bare, on one line.
  [[gnu::noinline]] void target(Expr* e) {
    if (e->kind == ExprKind::Tuple && !static_cast<Tuple*>(e)->elts.empty()) {
      auto* t = static_cast<Tuple*>(e);
      const NodeComments* nc = comments(t);
      if (e->parens == 0 && !t->parenthesized && t->elts.size > 1 &&
          (!nc || (nc->open.empty() && nc->dangling.empty()))) {
        if (nc) leading_comments(nc->leading);
        for (uint32_t i = 0; i < t->elts.size; ++i) {
          if (i) {
            const Token* comma = any_comments_ ? toks_.next(t->elts[i - 1]->outer.end) : nullptr;
            space_before(token(comma && comma->op == Op::Comma ? comma : nullptr, ","), t->elts[i]);
          }
          expr(t->elts[i]);
        }
        const Token* after = toks_.next(t->elts[t->elts.size - 1]->outer.end);
        if (after && after->op == Op::Comma && after->range.end <= t->outer.end) token(after, ",");
        if (nc) trailing_comments(nc->trailing);
        return;
      }
      if (e->parens > 0 && t->parenthesized && !nc && !commented_around(e)) {
        tuple(t, false);
        return;
      }
    }
    expr(e);
  }

  [[gnu::noinline]] void dict(Dict* dct) {
    const NodeComments* nc = comments(dct);
    if (dct->items.empty()) {
      empty_parenthesized("{", "}", nc, dct->range.start);
      return;
    }
    parenthesized("{", [&] {
      join_comma_separated(dct->items.size, [&](size_t i) {
        DictItem& it = dct->items[i];
        if (it.key) {
          d_.start_group();
          expr(it.key);
          spaced(it.key->outer.end, ": ", it.value);
          expr(it.value);
          d_.end_group();
        } else {
          unpacked("**", toks_.prev(it.value->outer.start), it.value);
        }
      }, [&](size_t i) { return dct->items[i].value->outer.end; }, dct->range.end);
      if (nc) dangling_block(nc->dangling);
    }, "}", nc ? &nc->open : nullptr, dct->range.start);
  }

  // The value's leading comments before its grouping parentheses are the
  // caller's to print (see expr_without_leading); those inside them are
  // printed with the value.
  void expr_without_leading(Expr* e) {
    skip_leading_ = e;
    expr(e);
  }
  void leading_outside(Expr* e, const std::vector<uint32_t>& leading) {
    std::vector<uint32_t> out;
    for (uint32_t i : leading)
      if (cm_.comments[i].range.start < e->outer.start) out.push_back(i);
    leading_comments(out);
  }

  // `**value` (or `k=value`: `prefix` is then the keyword and "="): the
  // value's leading comments before the prefix go before it, those after
  // it (on lines of their own) between it and the value.
  void unpacked(std::string_view prefix, const Token* last, Expr* value) {
    const NodeComments* vc = comments(value);
    if (!vc || !last) {
      if (vc) leading_outside(value, vc->leading);
      token(last, prefix);
      expr_without_leading(value);
      return;
    }
    std::vector<uint32_t> before, after;
    for (uint32_t i : vc->leading) {
      uint32_t at = cm_.comments[i].range.start;
      if (at < value->outer.start) (at < last->range.start ? before : after).push_back(i);
    }
    leading_comments(before);
    token(last, prefix);
    leading_comments(after);
    expr_without_leading(value);
  }

  [[gnu::noinline]] void comprehension(Comp* c) {
    const NodeComments* nc = comments(c);
    auto body = [&] {
      d_.start_group();
      d_.start_group();
      expr(c->elt);
      if (c->value) {
        spaced(c->elt->outer.end, ": ", c->value);
        expr(c->value);
      }
      d_.end_group();
      uint32_t at = (c->value ? c->value : c->elt)->outer.end;
      for (Comprehension& g : c->generators) {
        d_.soft_line_or_space();
        if (g.is_async) {
          const Token* a = any_comments_ ? toks_.next(at) : nullptr;
          bool broke = token(a, "async");
          if (!broke && !line_breaks_before(a ? toks_.next(a->range.end) : nullptr)) d_.space();
          if (a) at = a->range.end;
        }
        spaced(at, "for ", g.target);
        target(g.target);
        if (!line_breaks_before(any_comments_ ? toks_.next(g.target->outer.end) : nullptr)) d_.space();
        spaced(g.target->outer.end, "in ", g.iter);
        expr(g.iter);
        at = g.iter->outer.end;
        for (Expr* cond : g.ifs) {
          d_.soft_line_or_space();
          spaced(at, "if ", cond);
          expr(cond);
          at = cond->outer.end;
        }
      }
      if (nc) dangling_block(nc->dangling);
      d_.end_group();
    };
    if (c->kind == ExprKind::GeneratorExp && !c->parenthesized) {
      body();
      return;
    }
    const char* l = c->kind == ExprKind::ListComp ? "[" : c->kind == ExprKind::GeneratorExp ? "(" : "{";
    const char* r = c->kind == ExprKind::ListComp ? "]" : c->kind == ExprKind::GeneratorExp ? ")" : "}";
    parenthesized(l, body, r, nc ? &nc->open : nullptr, c->range.start);
  }

  // ---- calls, attributes, subscripts ---------------------------------
  static bool chain_link(const Expr* e) {
    return e->parens == 0 &&
           (e->kind == ExprKind::Attribute || e->kind == ExprKind::Call || e->kind == ExprKind::Subscript);
  }

  Chain chain_layout(Expr* e) const {
    int after_parens = 0;
    for (;;) {
      if (e->kind == ExprKind::Attribute) {
        Expr* v = static_cast<Attribute*>(e)->value;
        if (v->parens) {
          ++after_parens;
          break;
        }
        if (v->kind == ExprKind::Call || v->kind == ExprKind::Subscript) ++after_parens;
        e = v;
      } else if (e->kind == ExprKind::Call || e->kind == ExprKind::Subscript) {
        Expr* v = e->kind == ExprKind::Call ? static_cast<Call*>(e)->func : static_cast<Subscript*>(e)->value;
        if (v->parens) break;
        e = v;
      } else {
        // (A decimal integer gets the parentheses that its written form
        // will then have, unless a comment beside it keeps it bare: it
        // counts as they do, so that the result lays out the same again.)
        if (e->parens || (is_base_ten_int(e) && !commented_around(e))) ++after_parens;
        break;
      }
      if (e->parens) break;
    }
    return after_parens < 2 ? Chain::NonFluent : Chain::Fluent;
  }

  // Formats the value of a chain link with the chain's layout.
  void chain_value(Expr* v, Chain layout) {
    if (chain_link(v)) expr(v, Parens::Never, layout);
    else expr(v, v->parens ? Parens::Always : Parens::Never);
  }

  bool is_base_ten_int(const Expr* e) const {
    if (e->kind != ExprKind::Constant) return false;
    auto* c = static_cast<const Constant*>(e);
    return c->ckind == ConstKind::Int && c->int_base == 10 && e->parens == 0;
  }

  template <class F>
  void chain_root(Chain given, Chain layout, F&& body) {
    if (given == Chain::Default && layout == Chain::Fluent) {
      d_.start_group();
      body();
      d_.end_group();
    } else {
      body();
    }
  }

  [[gnu::noinline]] void attribute(Attribute* a, Chain given) {
    Chain layout = given == Chain::Default ? chain_layout(a) : given;
    chain_root(given, layout, [&] {
      Expr* v = a->value;
      bool paren_value = is_base_ten_int(v) || v->parens > 0;
      const Token* dot = any_comments_ ? toks_.next(v->outer.end) : nullptr;
      if (paren_value && v->parens == 0 && commented_around(v)) {
        // `1 .real` without the parentheses the layout adds: they would
        // change the neighbours of the comment beside the number.
        expr(v);
        if (!line_breaks_before(dot)) d_.space();
      } else if (paren_value) {
        expr(v, Parens::Always);
        if (layout == Chain::Fluent) d_.soft_line();
      } else if (layout == Chain::Fluent) {
        chain_value(v, layout);
        if (v->kind == ExprKind::Call || v->kind == ExprKind::Subscript) d_.soft_line();
      } else {
        chain_value(v, layout);
      }
      token(dot, ".");
      before_token(a->attr.range.start);
      d_.text(a->attr.written);
    });
  }

  [[gnu::noinline]] void call(Call* c, Chain given) {
    Chain layout = given == Chain::Default ? chain_layout(c) : given;
    chain_root(given, layout, [&] {
      Expr* f = c->func;
      if (f->parens) expr(f, Parens::Always);
      else if (chain_link(f)) expr(f, Parens::Never, layout);
      else expr(f, Parens::Never);
      arguments(c);
    });
  }

  [[gnu::noinline]] void argument(const Arg& a, bool sole) {
    const NodeComments* vc = comments(a.value);
    switch (a.kind) {
      case ArgKind::Positional:
        if (sole && a.value->kind == ExprKind::GeneratorExp && !vc) {
          // A sole generator keeps its own parentheses only.
          inner(a.value, Chain::Default);
        } else {
          expr(a.value);
        }
        break;
      case ArgKind::Starred:
        expr(a.value);
        break;
      case ArgKind::Keyword: {
        const Token* kw = any_comments_ ? toks_.next(a.range.start) : nullptr;
        const Token* eq = kw ? toks_.next(kw->range.end) : nullptr;
        if (!vc || !eq) {
          if (vc) leading_outside(a.value, vc->leading);
          token(kw, a.keyword.written);
          token(eq, "=");
          expr_without_leading(a.value);
          break;
        }
        // Leading comments of the value before its parentheses: before the
        // keyword, or after `=`.
        std::vector<uint32_t> before, after;
        for (uint32_t i : vc->leading) {
          uint32_t at = cm_.comments[i].range.start;
          if (at < a.value->outer.start) (at < kw->range.start ? before : after).push_back(i);
        }
        leading_comments(before);
        token(kw, a.keyword.written);
        token(eq, "=");
        leading_comments(after);
        expr_without_leading(a.value);
        break;
      }
      case ArgKind::DoubleStarred:
        unpacked("**", any_comments_ ? toks_.next(a.range.start) : nullptr, a.value);
        break;
    }
  }

  [[gnu::noinline]] void arguments(Call* c) {
    const NodeComments* nc = comments(c);
    const Token* open = any_comments_ ? toks_.next(c->func->outer.end) : nullptr;
    const uint32_t open_at = open ? open->range.start : UINT32_MAX;
    if (c->args.empty()) {
      empty_parenthesized("(", ")", nc, open_at);
      return;
    }
    if (!nc && c->args.size == 1 && c->args[0].kind == ArgKind::Positional && hugs(c->args[0].value)) {
      // A sole multi-line string stays against the parentheses.
      if (open) before_token(open_at);
      d_.text("(");
      expr(c->args[0].value);
      d_.text(")");
      return;
    }
    // A sole generator's comments after the parenthesis it shares with the
    // call are the call's.
    const std::vector<uint32_t>* opened = nc ? &nc->open : nullptr;
    std::vector<uint32_t> shared;
    if (c->args.size == 1 && c->args[0].value->kind == ExprKind::GeneratorExp &&
        !static_cast<Comp*>(c->args[0].value)->parenthesized) {
      if (const NodeComments* gc = comments(c->args[0].value); gc && !gc->open.empty()) {
        if (opened) shared = *opened;
        shared.insert(shared.end(), gc->open.begin(), gc->open.end());
        std::sort(shared.begin(), shared.end());
        opened = &shared;
      }
    }
    parenthesized("(", [&] {
      d_.start_group();
      join_comma_separated(c->args.size, [&](size_t i) { argument(c->args[i], c->args.size == 1); },
                           [&](size_t i) { return std::max(c->args[i].range.end, c->args[i].value->outer.end); },
                           c->range.end);
      d_.end_group();
      if (nc) dangling_block(nc->dangling);
    }, ")", opened, open_at);
  }

  bool hugs(Expr* v) const {
    if (v->parens || comments(v)) return false;
    if (v->kind != ExprKind::Constant && v->kind != ExprKind::JoinedStr && v->kind != ExprKind::TemplateStr)
      return false;
    if (v->kind == ExprKind::Constant) {
      auto* c = static_cast<Constant*>(v);
      if (c->ckind != ConstKind::Str && c->ckind != ConstKind::Bytes) return false;
      if (c->parts.size != 1) return false;
      if (!(c->parts[0].flags & kTriple)) return false;
    } else {
      auto* j = static_cast<JoinedStr*>(v);
      if (j->parts.size != 1 || !(j->parts[0].literal.flags & kTriple)) return false;
    }
    std::string_view t = text(v->range);
    if (t.find('\n') == std::string_view::npos && t.find('\r') == std::string_view::npos) return false;
    // Only a string that starts on the line of the opening parenthesis.
    const Token* open = toks_.prev(v->range.start);
    if (!open) return false;
    for (uint32_t i = open->range.end; i < v->range.start; ++i)
      if (src_[i] == '\n' || src_[i] == '\r') return false;
    return true;
  }

  [[gnu::noinline]] void subscript(Subscript* s, Chain given) {
    Chain layout = given == Chain::Default ? chain_layout(s) : given;
    chain_root(given, layout, [&] {
      Expr* v = s->value;
      if (v->parens) expr(v, Parens::Always);
      else chain_value(v, layout);
      const NodeComments* nc = comments(s);
      const Token* open = any_comments_ ? toks_.next(v->outer.end) : nullptr;
      parenthesized("[", [&] {
        Expr* sl = s->slice;
        if (sl->kind == ExprKind::Tuple && sl->parens == 0) {
          const NodeComments* tc = comments(sl);
          if (tc) leading_comments(tc->leading);
          tuple(static_cast<Tuple*>(sl), true);
          if (tc) trailing_comments(tc->trailing);
        } else {
          expr(sl);
        }
        if (nc) dangling_block(nc->dangling);
      }, "]", nc ? &nc->open : nullptr, open ? open->range.start : UINT32_MAX);
    });
  }

  [[gnu::noinline]] void slice(Slice* s) {
    bool simple = is_simple_slice_part(s->lower) && is_simple_slice_part(s->upper) &&
                  is_simple_slice_part(s->step);
    // The first colon follows the lower bound; a second one may be written
    // without a step.
    uint32_t after_lower = s->lower ? s->lower->outer.end : s->range.start;
    const Token* colon1 = toks_.next(after_lower);
    uint32_t after_upper = s->upper ? s->upper->outer.end : (colon1 ? colon1->range.end : s->range.start);
    const Token* colon2 = toks_.next(after_upper);
    bool second = s->step || (colon2 && colon2->op == Op::Colon && colon2->range.end <= s->range.end);
    // (A comment beside a colon keeps its place; the line breaks there.)
    if (s->lower) {
      expr(s->lower);
      if (!simple && !line_breaks_before(colon1)) d_.space();
    }
    bool broke = token(any_comments_ ? colon1 : nullptr, ":");
    if (s->upper) {
      if (!simple && !broke && !leads_with_comments(s->upper)) d_.space();
      expr(s->upper);
    }
    if (second) {
      if (!simple && s->upper && !line_breaks_before(colon2)) d_.space();
      broke = token(any_comments_ ? colon2 : nullptr, ":");
      if (s->step) {
        if (!simple && !broke && !leads_with_comments(s->step)) d_.space();
        expr(s->step);
      }
    }
  }

  // ---- literals ------------------------------------------------------
  [[gnu::noinline]] void constant(Constant* c) {
    switch (c->ckind) {
      case ConstKind::None: d_.text("None"); return;
      case ConstKind::True: d_.text("True"); return;
      case ConstKind::False: d_.text("False"); return;
      case ConstKind::Ellipsis: d_.text("..."); return;
      case ConstKind::Int: case ConstKind::Float: case ConstKind::Complex:
        d_.text(normalize_number(text(c->range)));
        return;
      case ConstKind::Str: case ConstKind::Bytes:
        strings(c);
        return;
    }
  }

  struct PartView {
    StringPart lit;
    const FStringPart* fpart;  // null for plain parts
    const void* key;           // comments between parts are keyed on the part
  };

  std::vector<PartView> parts_of(Expr* e) const {
    std::vector<PartView> out;
    if (e->kind == ExprKind::Constant) {
      for (const StringPart& p : static_cast<Constant*>(e)->parts) out.push_back({p, nullptr, &p});
    } else {
      for (const FStringPart& p : static_cast<JoinedStr*>(e)->parts)
        out.push_back({p.literal, p.is_interpolated ? &p : nullptr, &p});
    }
    return out;
  }

  static size_t quote_len(const StringPart& p) { return (p.flags & kTriple) ? 3 : 1; }

  std::string_view body_of(const StringPart& p) const {
    std::string_view t = text(p.range);
    size_t q = quote_len(p);
    return t.substr(p.prefix.size() + q, t.size() - p.prefix.size() - 2 * q);
  }

  // One part in its normalised written form; `merge_quote` re-quotes the
  // body for a merged string.
  std::string part_text(const PartView& v, char merge_quote, bool merged_f, bool with_quotes) {
    const StringPart& p = v.lit;
    bool triple = p.flags & kTriple;
    bool raw = p.flags & kRaw;
    bool bytes = p.flags & kBytes;
    char q = merge_quote ? merge_quote : p.quote;
    bool requote = merge_quote && merge_quote != p.quote;
    std::string out;
    if (with_quotes) {
      out = normalize_prefix(p.prefix);
      out.append(triple ? 3 : 1, q);
    }
    if (!v.fpart) {
      out += normalize_body(body_of(p), q, triple, raw, bytes, requote, merged_f);
    } else {
      out += fstring_body(v, q, requote);
    }
    if (with_quotes) out.append(triple ? 3 : 1, q);
    return out;
  }

  bool fields_multiline(const FStringPart& fp) const {
    for (const FStringElement& el : fp.elements) {
      if (!el.is_field) continue;
      std::string_view t = text(el.field->range);
      if (t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos) return true;
    }
    return false;
  }

  std::string fstring_body(const PartView& v, char q, bool requote) {
    const FStringPart& fp = *v.fpart;
    bool triple = v.lit.flags & kTriple;
    bool raw = v.lit.flags & kRaw;
    std::string out;
    // Fields that span lines are laid out flat like any other, unless a
    // comment inside needs its line: then the part stays as written.
    if (fields_multiline(fp) && comments_in(v.lit.range)) {
      const uint32_t start = v.lit.range.start + static_cast<uint32_t>(v.lit.prefix.size() + quote_len(v.lit));
      return verbatim(Range{start, start + static_cast<uint32_t>(body_of(v.lit).size())});
    }
    for (const FStringElement& el : fp.elements) {
      if (!el.is_field) {
        out += normalize_body(text(el.range), q, triple, raw, false, requote, false);
        continue;
      }
      out += field_text(el.field, v.lit.flags & kTemplate);
    }
    return out;
  }

  std::string field_text(const FStringField* f, bool template_str) {
    std::string_view written = text(f->range);
    // The text of a field written with `=` is part of the f-string's value,
    // and the text of a t-string's field is its interpolation's expression:
    // both stay as written, their lines included.
    if (f->debug || template_str)
      return written.find('\r') == std::string_view::npos ? std::string(written) : verbatim(f->range);
    // The expression, laid out flat, between the braces.
    std::string inner = flat_text(f->value);
    std::string out = "{";
    // Text starting with a brace would read as an escaped brace.
    bool brace = !inner.empty() && inner[0] == '{';
    if (brace) out += " ";
    out += inner;
    if (brace) out += " ";
    if (f->conversion) {
      out += "!";
      out.push_back(f->conversion);
    }
    if (f->has_format_spec) {
      // The spec: its literal text as written, its fields formatted; as
      // written when its parts do not tile it.
      size_t colon = spec_start(f);
      if (colon != std::string::npos) {
        Range whole{static_cast<uint32_t>(colon), f->range.end - 1};
        // Its line breaks reach the layout as line feeds, as the printer
        // writes every line break: a carriage return would not count as a
        // break when the layout is chosen.
        std::string spec = ":", lf;
        uint32_t at = whole.start + 1;
        bool tiles = true;
        for (const FStringElement& el : f->format_spec) {
          if (el.range.start != at) tiles = false;
          at = el.range.end;
          if (!tiles) break;
          if (el.is_field) spec += field_text(el.field, false);
          else spec += newlines_to_lf(text(el.range), lf);
        }
        if (at != whole.end) tiles = false;
        if (tiles) out += spec;
        else out += newlines_to_lf(text(whole), lf);
      }
    }
    out += "}";
    return out;
  }

  size_t spec_start(const FStringField* f) const {
    const Token* t = toks_.next(f->value->outer.end);
    while (t && t->range.end <= f->range.end) {
      if (t->op == Op::Colon) return t->range.start;
      t = toks_.next(t->range.end);
    }
    return std::string::npos;
  }

  std::string flat_text(Expr* e) {
    Document sub;
    Builder b(p_, sub, cm_, toks_);
    b.no_magic_ = true;
    b.expr(e);
    sub.propagate_expand();
    PrintOptions o;
    o.line_width = 0xFFFFFFF;
    std::string s = print_document(sub, o);
    return s;
  }

  // Comments are in source order: one binary search.
  bool comments_in(Range r) const {
    const auto& cs = cm_.comments;
    auto it = std::lower_bound(cs.begin(), cs.end(), r.start,
                               [](const Comment& c, uint32_t pos) { return c.range.start < pos; });
    return it != cs.end() && it->range.end <= r.end;
  }
  bool any_comments_inside(Expr* e) const { return comments_in(e->range); }

  // The concatenation joined into one string, or empty when it cannot be
  // joined (triple-quoted or raw parts, comments, multi-line fields, debug
  // fields or quotes inside fields).
  std::string merged_text(Expr* e, const std::vector<PartView>& parts) {
    if (any_comments_inside(e)) return {};
    bool any_f = false;
    auto has_break = [](std::string_view t) {
      return t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos;
    };
    for (const PartView& v : parts) {
      if (v.lit.flags & (kTriple | kRaw)) return {};
      if (!v.fpart) {
        if (has_break(text(v.lit.range))) return {};  // a line continuation inside the part
        continue;
      }
      any_f = true;
      for (const FStringElement& el : v.fpart->elements) {
        if (!el.is_field) {
          if (has_break(text(el.range))) return {};
        } else if (el.field->debug || quoted_inside(el.field->range) ||
                   (e->kind == ExprKind::TemplateStr && has_break(text(el.field->range)))) {
          return {};
        }
      }
    }
    char q = parts[0].lit.quote;
    // A comment beside the concatenation keeps its neighbour only when the
    // joined string starts (ends) with the same token as its first (last)
    // part: an f-string's opening (its closing quote).
    if (any_comments_) {
      const Token* prev = toks_.prev(e->range.start);
      const Token* next = toks_.next(e->range.end);
      bool before = cm_.any_in(prev ? prev->range.end : 0, e->range.start);
      bool after = cm_.any_in(e->range.end, next ? next->range.start : UINT32_MAX);
      if (before && (!any_f || !parts[0].fpart)) return {};
      if (after && (!any_f || !parts.back().fpart || parts.back().lit.quote != q)) return {};
    }
    bool bytes = parts[0].lit.flags & kBytes;
    bool tstr = e->kind == ExprKind::TemplateStr;
    const char* prefix = bytes ? "b" : any_f ? (tstr ? "t" : "f") : "";
    std::string merged;
    merged.append(prefix);
    merged.push_back(q);
    // An octal escape of one or two digits at the end of a part would take
    // the next part's leading octal digits into it ('\1' '2' is not '\12'):
    // such parts stay apart.
    bool short_octal_before = false;
    for (const PartView& v : parts) {
      std::string piece = part_text(v, q, any_f && !v.fpart, false);
      if (piece.empty()) continue;
      if (short_octal_before && piece[0] >= '0' && piece[0] <= '7') return {};
      short_octal_before = ends_in_short_octal_escape(piece);
      merged += piece;
    }
    merged.push_back(q);
    return merged;
  }

  // True when `body` ends with an octal escape of fewer than three digits.
  static bool ends_in_short_octal_escape(std::string_view body) {
    for (size_t i = 0; i < body.size();) {
      if (body[i] != '\\' || i + 1 == body.size()) {
        ++i;
        continue;
      }
      size_t digits = 0;
      while (digits < 3 && i + 1 + digits < body.size() && body[i + 1 + digits] >= '0' && body[i + 1 + digits] <= '7')
        ++digits;
      if (digits > 0 && digits < 3 && i + 1 + digits == body.size()) return true;
      i += 1 + std::max<size_t>(digits, 1);
    }
    return false;
  }

  // The parts one per line, or joined when the enclosing group is flat.
  void concatenation_parts(Expr* e) {
    std::vector<PartView> parts = parts_of(e);
    std::string merged = merged_text(e, parts);
    bool comments_inside = any_comments_inside(e);
    if (!merged.empty()) {
      d_.start_if_flat();
      d_.text(merged);
      d_.end_conditional();
      d_.start_if_breaks();
    } else {
      // Parts that cannot be joined keep their lines when written on
      // several.
      std::string_view t = text(e->range);
      if (t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos) d_.expand_parent();
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) d_.soft_line_or_space();
      const NodeComments* pc = comments(parts[i].key);
      if (pc) {
        d_.line_suffix_boundary();
        leading_comments(pc->leading);
      }
      if (parts[i].fpart && comments_inside) kept(parts[i].lit.range);
      else d_.text(part_text(parts[i], 0, false, true));
      if (pc) trailing_comments(pc->trailing);
    }
    if (!merged.empty()) d_.end_conditional();
  }

  [[gnu::noinline]] void strings(Expr* e) {
    std::vector<PartView> parts = parts_of(e);
    if (parts.size() == 1) {
      const PartView& v = parts[0];
      if (v.fpart && any_comments_inside(e)) kept(e->range);
      else d_.text(part_text(v, 0, false, true));
      return;
    }
    // Implicit concatenation: joined into one string when that fits,
    // else one part per line.
    d_.start_group();
    concatenation_parts(e);
    d_.end_group();
  }

  // Whether an f-string field holds a string literal (whose quotes a merge
  // could clash with).
  bool quoted_inside(Range r) const {
    std::string_view t = text(r);
    return t.find('"') != std::string_view::npos || t.find('\'') != std::string_view::npos;
  }

  // Whether the byte at `pos` lies inside text that is part of a value: a
  // string literal, the literal text of an f-string or t-string, a
  // t-string's field, an f-string field written with `=`
  // (value_text_ranges).  There a line's indentation is part of the value.
  bool inside_literal(uint32_t pos) const {
    if (!values_known_) {
      values_known_ = true;
      values_ = value_text_ranges(p_);
      reach_.reserve(values_.size());
      for (const Range& r : values_) reach_.push_back(std::max(reach_.empty() ? 0 : reach_.back(), r.end));
    }
    auto it = std::upper_bound(values_.begin(), values_.end(), pos,
                               [](uint32_t v, const Range& r) { return v < r.start; });
    return it != values_.begin() && pos < reach_[static_cast<size_t>(it - values_.begin()) - 1];
  }

  // A part kept as written.  A line that starts between tokens (inside an
  // f-string's replacement field) starts at the expression's own first
  // column: the indentation it was read with comes from where the part
  // stood, so keeping it would move the line again on every pass.  Line
  // breaks inside a value (inside_literal) stay in the text with the
  // indentation after them, which belongs to the value.
  void kept(Range r) {
    std::string piece;
    split_kept_lines(r, [&](char c) { piece.push_back(c); }, [&](bool in_literal) {
      if (in_literal) {
        piece.push_back('\n');
        return;
      }
      d_.text(piece);
      piece.clear();
      d_.kept_line();
    });
    d_.text(piece);
  }

  // The same text as a string, its line breaks as LF, a line that starts
  // between tokens at column 0.
  std::string verbatim(Range r) const {
    std::string out;
    split_kept_lines(r, [&](char c) { out.push_back(c); }, [&](bool) { out.push_back('\n'); });
    return out;
  }

  // Walks the text of r: each character that is not a line break goes to
  // on_char; each line break (CR LF counted once) goes to on_break, told
  // whether it lies inside a literal.  Outside a literal the blanks after
  // the break are skipped, as they only repeat where the part stood.
  template <class OnChar, class OnBreak>
  void split_kept_lines(Range r, OnChar on_char, OnBreak on_break) const {
    std::string_view t = text(r);
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] != '\r' && t[i] != '\n') {
        on_char(t[i]);
        continue;
      }
      const uint32_t at = r.start + static_cast<uint32_t>(i);
      if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      const bool in_literal = inside_literal(at);
      on_break(in_literal);
      if (in_literal) continue;
      while (i + 1 < t.size() && (t[i + 1] == ' ' || t[i + 1] == '\t' || t[i + 1] == '\f')) ++i;
    }
  }

  const ParsedExpression& p_;
  std::string_view src_;
  Document& d_;
  const CommentMap& cm_;
  const TokenIndex& toks_;
  bool no_magic_ = false;
  bool any_comments_ = !cm_.comments.empty();
  uint32_t optional_id_ = 0;  // the optional parentheses the content sits in
  Expr* skip_leading_ = nullptr;
  const Expr* root_ = nullptr;
  mutable bool values_known_ = false;   // the value text ranges, once asked for
  mutable std::vector<Range> values_;
  mutable std::vector<uint32_t> reach_;  // reach_[i]: the furthest end of values_[0..i]
};

}  // namespace

Result<ParsedModule, ParseError> parse_expression_module(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\f')) ++i;
  if (i > 0 && i < text.size() && text[i] != '\n' && text[i] != '\r' && text[i] != '#')
    return Err{ParseError{"unexpected indent", {0, static_cast<uint32_t>(i)}}};
  auto r = parse_expression(text);
  if (!r) return Err{std::move(r.error())};
  ParsedModule m;
  m.expression = std::move(r.value());
  return m;
}

Result<std::string, std::string> format_expression_module(const ParsedModule& module,
                                                          const FormatOptions& options) {
  const ParsedExpression& p = *module.expression;
  if (!p.root) return Err{std::string("empty module")};
  TokenIndex toks(p.tokens);
  CommentMap cm(p, toks);
  Document d;
  // A few elements per token (texts, spaces, line breaks, group tags), and
  // about the source's text.
  d.reserve(4 * p.tokens.size() + 16, p.source.size() + 16);
  Builder b(p, d, cm, toks);
  b.module(p.root);
  if (!d.balanced()) return Err{std::string("unbalanced document")};
  d.propagate_expand();
  PrintOptions o;
  o.line_width = options.line_width;
  o.indent_width = 2;
  o.line_ending = options.line_ending;
  return print_document(d, o);
}

Result<std::string, std::string> format_module_text(std::string_view text, const FormatOptions& options) {
  auto m = parse_expression_module(text);
  if (!m) return Err{describe(m.error())};
  return format_expression_module(m.value(), options);
}

}  // namespace nv::pysyn
