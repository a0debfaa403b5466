// Calls, attributes and subscripts in the expression layout: their chains
// (fluent, one link per line, or not), arguments with the comments beside
// keywords and `**`, and slices.
#include <algorithm>

#include "python_syntax/pyfmt_layout.h"

namespace nv::pysyn::fmt {

namespace {

bool is_simple_slice_part(const Expr* e) {
  if (!e) return true;
  if (e->kind == ExprKind::UnaryOp) {
    auto* u = static_cast<const UnaryOp*>(e);
    return u->op != UnaryOpKind::Not && is_simple_slice_part(u->operand);
  }
  return e->kind == ExprKind::Name || e->kind == ExprKind::Constant;
}

}  // namespace

bool ExprLayout::chain_link(const Expr* e) {
  return e->parens == 0 &&
         (e->kind == ExprKind::Attribute || e->kind == ExprKind::Call || e->kind == ExprKind::Subscript);
}

Chain ExprLayout::chain_layout(Expr* e) const {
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
void ExprLayout::chain_value(Expr* v, Chain layout) {
  if (chain_link(v)) expr(v, Parens::Never, layout);
  else expr(v, v->parens ? Parens::Always : Parens::Never);
}

bool ExprLayout::is_base_ten_int(const Expr* e) const {
  if (e->kind != ExprKind::Constant) return false;
  auto* c = static_cast<const Constant*>(e);
  return c->ckind == ConstKind::Int && c->int_base == 10 && e->parens == 0;
}

template <class F>
void ExprLayout::chain_root(Chain given, Chain layout, F&& body) {
  if (given == Chain::Default && layout == Chain::Fluent) {
    d_.start_group();
    body();
    d_.end_group();
  } else {
    body();
  }
}

[[gnu::noinline]] void ExprLayout::attribute(Attribute* a, Chain given) {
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

[[gnu::noinline]] void ExprLayout::call(Call* c, Chain given) {
  Chain layout = given == Chain::Default ? chain_layout(c) : given;
  chain_root(given, layout, [&] {
    Expr* f = c->func;
    if (f->parens) expr(f, Parens::Always);
    else if (chain_link(f)) expr(f, Parens::Never, layout);
    else expr(f, Parens::Never);
    arguments(c);
  });
}

[[gnu::noinline]] void ExprLayout::argument(const Arg& a, bool sole) {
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

[[gnu::noinline]] void ExprLayout::arguments(Call* c) {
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

bool ExprLayout::hugs(Expr* v) {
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
  // An f-string whose line breaks all lie inside fields that are laid out
  // flat is written on one line: it spans none, and hugging it would let
  // the call run past the width until the next pass splits it.
  if (v->kind == ExprKind::JoinedStr) {
    const std::string written = part_text(parts_of(v)[0], 0, false, false);
    if (written.find('\n') == std::string::npos && written.find('\r') == std::string::npos) return false;
  }
  // Only a string that starts on the line of the opening parenthesis.
  const Token* open = toks_.prev(v->range.start);
  if (!open) return false;
  for (uint32_t i = open->range.end; i < v->range.start; ++i)
    if (src_[i] == '\n' || src_[i] == '\r') return false;
  return true;
}

[[gnu::noinline]] void ExprLayout::subscript(Subscript* s, Chain given) {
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

[[gnu::noinline]] void ExprLayout::slice(Slice* s) {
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

}  // namespace nv::pysyn::fmt
