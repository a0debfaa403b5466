// Brackets in the expression layout: empty brackets with their comments,
// lists, sets, tuples (with and without parentheses of their own),
// dictionaries and unpacking, comprehensions and their targets.
#include <algorithm>

#include "python_syntax/pyfmt_layout.h"

namespace nv::pysyn::fmt {

void ExprLayout::empty_parenthesized(std::string_view left, std::string_view right, const NodeComments* nc,
                                     uint32_t left_pos) {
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

[[gnu::noinline]] void ExprLayout::sequence(Sequence* s, std::string_view l, std::string_view r) {
  const NodeComments* nc = comments(s);
  if (s->elts.empty()) {
    empty_parenthesized(l, r, nc, s->range.start);
    return;
  }
  parenthesized(l, [&] {
    join_comma_separated(s->elts.size, [&](size_t i) { expr(s->elts[i]); },
                         [&](size_t i) { return s->elts[i]->outer.end; }, s->range.end);
    if (nc) dangling_block(nc->dangling);
  }, r, nc ? &nc->open : nullptr, s->range.start);
}

void ExprLayout::tuple_items(Tuple* t) {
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
[[gnu::noinline]] void ExprLayout::tuple(Tuple* t, bool preserve) {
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
[[gnu::noinline]] void ExprLayout::target(Expr* e) {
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

[[gnu::noinline]] void ExprLayout::dict(Dict* dct) {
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
void ExprLayout::expr_without_leading(Expr* e) {
  ContextScope scope(context_, {context_.optional_parentheses, e});
  expr(e);
}

void ExprLayout::leading_outside(Expr* e, const std::vector<uint32_t>& leading) {
  std::vector<uint32_t> out;
  for (uint32_t i : leading)
    if (cm_.comments[i].range.start < e->outer.start) out.push_back(i);
  leading_comments(out);
}

// `**value` (or `k=value`: `prefix` is then the keyword and "="): the
// value's leading comments before the prefix go before it, those after
// it (on lines of their own) between it and the value.
void ExprLayout::unpacked(std::string_view prefix, const Token* last, Expr* value) {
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

[[gnu::noinline]] void ExprLayout::comprehension(Comp* c) {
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

}  // namespace nv::pysyn::fmt
