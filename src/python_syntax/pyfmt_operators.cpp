// Operators in the expression layout: chains of binary, boolean and
// comparison operators (split at their lowest precedence first, strings
// that are concatenations breaking before the rest), conditional
// expressions, unary operators and named expressions.
#include <algorithm>
#include <cstring>

#include "python_syntax/pyfmt_layout.h"

namespace nv::pysyn::fmt {

// Lowest first.
enum class Prec : uint8_t { None, Bool, Cmp, BitOr, BitXor, BitAnd, Shift, Add, Mul, Pow };

namespace {

bool binary_like(const Expr* e) {
  return e->kind == ExprKind::BinOp || e->kind == ExprKind::BoolOp || e->kind == ExprKind::Compare;
}

Prec bin_prec(BinOpKind k) {
  switch (k) {
    case BinOpKind::BitOr: return Prec::BitOr;
    case BinOpKind::BitXor: return Prec::BitXor;
    case BinOpKind::BitAnd: return Prec::BitAnd;
    case BinOpKind::LShift: case BinOpKind::RShift: return Prec::Shift;
    case BinOpKind::Add: case BinOpKind::Sub: return Prec::Add;
    case BinOpKind::Pow: return Prec::Pow;
    default: return Prec::Mul;
  }
}

Prec own_prec(const Expr* e) {
  if (e->kind == ExprKind::BinOp) return bin_prec(static_cast<const BinOp*>(e)->op);
  return e->kind == ExprKind::BoolOp ? Prec::Bool : Prec::Cmp;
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

}  // namespace

// Only the target and the line break after it are a group: the target
// stays on the line of `:=` and the value's first operand (or its opening
// bracket, or a comment after `:=`) when that fits, and the value then
// breaks as it would anywhere else.
void ExprLayout::named(NamedExpr* n) {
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
}

void ExprLayout::unary(UnaryOp* u) {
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
}

// An operator chain flattened: operands[k] and operands[k + 1] stand on
// either side of ops[k], of precedence prec[k].
struct ExprLayout::Flat {
  std::vector<Expr*> operands;
  std::vector<Prec> prec;
  std::vector<const char*> ops;
  // End-of-line comments that trailed an inner operation of the chain's
  // own precedence, printed after that operation's last operand (the
  // operand index and the comment indices, in source order).
  std::vector<std::pair<size_t, uint32_t>> after;
};

// An inner operation of the chain's precedence whose only comments end
// the line after it: it joins the chain, so that the comment breaks the
// chain's every operator as it breaks the chain.
bool ExprLayout::joins_chain(const Expr* e, Prec prec) const {
  if (e->parens > 0 || !binary_like(e) || own_prec(e) != prec) return false;
  const NodeComments* nc = comments(e);
  if (!nc) return true;
  if (!nc->leading.empty() || !nc->open.empty() || !nc->paren_open.empty() || !nc->dangling.empty())
    return false;
  for (uint32_t i : nc->trailing)
    if (cm_.comments[i].own_line) return false;
  return true;
}

void ExprLayout::flatten(Expr* e, Flat& f, bool top, Prec prec) {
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
          f.prec.push_back(Prec::Bool);
          f.ops.push_back(b->op == BoolOpKind::Or ? "or" : "and");
        }
        flatten(b->values[i], f, false, Prec::Bool);
      }
      break;
    }
    case ExprKind::Compare: {
      auto* c = static_cast<Compare*>(e);
      flatten(c->left, f, false, Prec::Cmp);
      for (uint32_t i = 0; i < c->ops.size; ++i) {
        f.prec.push_back(Prec::Cmp);
        f.ops.push_back(cmp_op_text(c->ops[i]));
        flatten(c->comparators[i], f, false, Prec::Cmp);
      }
      break;
    }
    default:
      f.operands.push_back(e);
  }
}

// The operator between operands k and k + 1, with the comments beside
// its words.  True when the line breaks after it.
bool ExprLayout::op_token(const Flat& f, size_t k) {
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
bool ExprLayout::is_concatenation(const Expr* e) const {
  if (e->parens) return false;
  if (e->kind == ExprKind::Constant) {
    auto* c = static_cast<const Constant*>(e);
    return (c->ckind == ConstKind::Str || c->ckind == ConstKind::Bytes) && c->parts.size > 1;
  }
  if (e->kind == ExprKind::JoinedStr || e->kind == ExprKind::TemplateStr)
    return static_cast<const JoinedStr*>(e)->parts.size > 1;
  return false;
}

[[gnu::noinline]] void ExprLayout::binary(Expr* e) {
  Flat f;
  flatten(e, f, true, Prec::None);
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

void ExprLayout::after_operand(const Flat& f, size_t i) {
  if (f.after.empty()) return;
  std::vector<uint32_t> cs;
  for (const auto& [at, c] : f.after)
    if (at == i) cs.push_back(c);
  std::sort(cs.begin(), cs.end());
  trailing_comments(cs);
}

void ExprLayout::operand(const Flat& f, size_t i) {
  expr(f.operands[i]);
  after_operand(f, i);
}

// Operands lo..hi: one operand, or the chain between them as a group of
// its own.
void ExprLayout::operand_group(const Flat& f, size_t lo, size_t hi) {
  if (lo == hi) {
    operand(f, lo);
    return;
  }
  d_.start_group();
  binary_slice(f, lo, hi);
  d_.end_group();
}

// Operands lo..hi, split at their lowest precedence.
void ExprLayout::binary_slice(const Flat& f, size_t lo, size_t hi) {
  if (lo == hi) {
    operand(f, lo);
    return;
  }
  const Prec lowest = *std::min_element(f.prec.begin() + lo, f.prec.begin() + hi);
  size_t last = lo;
  for (size_t k = lo; k < hi; ++k) {
    if (f.prec[k] != lowest) continue;
    operand_group(f, last, k);
    bool pow = lowest == Prec::Pow && is_simple_power_operand(f.operands[k]) &&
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
  operand_group(f, last, hi);
}

[[gnu::noinline]] void ExprLayout::if_exp(IfExp* n) {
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

}  // namespace nv::pysyn::fmt
