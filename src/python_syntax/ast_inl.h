// Child iteration over the syntax tree (template, so it lives in a header).
#pragma once

namespace nv::pysyn {

namespace detail {
// Hands the direct child slots of a node to a callable by reference, so that a caller can read a
// child or replace it in place. for_each_child switches on the node's kind and casts to the struct
// of that kind; for f- and t-strings it passes the interpolated parts to visit_fstring_elements,
// which calls itself for nested format specs. The walk goes one level down: a caller that wants
// the whole tree calls it again on the children it receives.
template <class F>
void visit_fstring_elements(List<FStringElement> elems, F& f) {
  for (auto& el : elems) {
    if (!el.is_field) continue;
    // The slot lives in the field struct behind the pointer, so a write through `f` reaches the
    // tree although the list is passed by value.
    f(el.field->value);
    if (el.field->has_format_spec) visit_fstring_elements(el.field->format_spec, f);
  }
}
}  // namespace detail

template <class F>
void for_each_child(Expr* e, F&& f) {
  switch (e->kind) {
    case ExprKind::BoolOp:
      for (auto& v : static_cast<BoolOp*>(e)->values) f(v);
      break;
    case ExprKind::NamedExpr: {
      auto* n = static_cast<NamedExpr*>(e);
      f(n->target);
      f(n->value);
      break;
    }
    case ExprKind::BinOp: {
      auto* n = static_cast<BinOp*>(e);
      f(n->left);
      f(n->right);
      break;
    }
    case ExprKind::UnaryOp:
      f(static_cast<UnaryOp*>(e)->operand);
      break;
    case ExprKind::Lambda: {
      auto* n = static_cast<Lambda*>(e);
      // `*name` and `**name` take no default in Python, so vararg and kwarg add no child.
      for (auto& p : n->posonly)
        if (p.default_value) f(p.default_value);
      for (auto& p : n->args)
        if (p.default_value) f(p.default_value);
      for (auto& p : n->kwonly)
        if (p.default_value) f(p.default_value);
      f(n->body);
      break;
    }
    case ExprKind::IfExp: {
      auto* n = static_cast<IfExp*>(e);
      // `a if b else c` has its body first in the source, unlike the field order of IfExp.
      f(n->body);
      f(n->test);
      f(n->orelse);
      break;
    }
    case ExprKind::Dict:
      for (auto& it : static_cast<Dict*>(e)->items) {
        if (it.key) f(it.key);
        f(it.value);
      }
      break;
    case ExprKind::Set:
    case ExprKind::List:
    case ExprKind::Tuple:
      for (auto& v : static_cast<Sequence*>(e)->elts) f(v);
      break;
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::GeneratorExp:
    case ExprKind::DictComp: {
      auto* n = static_cast<Comp*>(e);
      f(n->elt);
      // `{k: v for x in s}` gives k, v, x, s in that order.
      if (n->value) f(n->value);
      for (auto& g : n->generators) {
        f(g.target);
        f(g.iter);
        for (auto& c : g.ifs) f(c);
      }
      break;
    }
    case ExprKind::Await:
    case ExprKind::YieldFrom:
      f(static_cast<Await*>(e)->value);
      break;
    case ExprKind::Yield: {
      auto* n = static_cast<Yield*>(e);
      if (n->value) f(n->value);
      break;
    }
    case ExprKind::Compare: {
      auto* n = static_cast<Compare*>(e);
      f(n->left);
      for (auto& c : n->comparators) f(c);
      break;
    }
    case ExprKind::Call: {
      auto* n = static_cast<Call*>(e);
      f(n->func);
      for (auto& a : n->args) f(a.value);
      break;
    }
    case ExprKind::JoinedStr:
    case ExprKind::TemplateStr:
      for (auto& p : static_cast<JoinedStr*>(e)->parts)
        if (p.is_interpolated) detail::visit_fstring_elements(p.elements, f);
      break;
    case ExprKind::Attribute:
      f(static_cast<Attribute*>(e)->value);
      break;
    case ExprKind::Subscript: {
      auto* n = static_cast<Subscript*>(e);
      f(n->value);
      f(n->slice);
      break;
    }
    case ExprKind::Starred:
      f(static_cast<Starred*>(e)->value);
      break;
    case ExprKind::Slice: {
      auto* n = static_cast<Slice*>(e);
      // Missing bounds are skipped, so `a[1:]` calls `f` once for its slice and `f` need not
      // expect null here.
      if (n->lower) f(n->lower);
      if (n->upper) f(n->upper);
      if (n->step) f(n->step);
      break;
    }
    case ExprKind::Constant:
    case ExprKind::Name:
    case ExprKind::FormattedValue:
    case ExprKind::Interpolation:
      break;
  }
}

}  // namespace nv::pysyn
