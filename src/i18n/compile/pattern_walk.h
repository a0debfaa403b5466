// Walks inside one pattern: every inline expression in source order, the
// selector and the variants of a select, a call's arguments and a nested
// placeable's content included.  The trees of a compile come from the
// parser or through the link-unit intake, which both bound their nesting,
// so these recurse.
#pragma once

#include <variant>

#include "fluent/ast.h"

namespace nv::i18n::compile {

template <class F>
void walk_inline(const fluent::InlineExpression& e, F& f);

template <class F>
void walk_expression(const fluent::Expression& e, F& f) {
  if (auto* s = std::get_if<fluent::SelectExpression>(&e.value)) {
    walk_inline(s->selector, f);
    for (const auto& v : s->variants)
      for (const auto& el : v.value.elements)
        if (auto* p = std::get_if<fluent::Placeable>(&el)) walk_expression(*p->expression, f);
    return;
  }
  walk_inline(std::get<fluent::InlineExpression>(e.value), f);
}

template <class F>
void walk_args(const fluent::CallArguments& a, F& f) {
  for (const auto& p : a.positional) walk_inline(p, f);
  for (const auto& n : a.named) walk_inline(n.value, f);
}

// Calls `f` with `e`, then with each expression inside it.
template <class F>
void walk_inline(const fluent::InlineExpression& e, F& f) {
  f(e);
  switch (e.kind()) {
    case fluent::InlineKind::FunctionReference:
      walk_args(std::get<fluent::FunctionReference>(e.value).arguments, f);
      break;
    case fluent::InlineKind::TermReference: {
      const auto& t = std::get<fluent::TermReference>(e.value);
      if (t.arguments) walk_args(*t.arguments, f);
      break;
    }
    case fluent::InlineKind::Placeable:
      walk_expression(*std::get<fluent::Placeable>(e.value).expression, f);
      break;
    default:
      break;
  }
}

// Calls `f` with every inline expression of the pattern's placeables.
template <class F>
void walk_pattern(const fluent::Pattern& p, F&& f) {
  for (const auto& el : p.elements)
    if (auto* pl = std::get_if<fluent::Placeable>(&el)) walk_expression(*pl->expression, f);
}

}  // namespace nv::i18n::compile
