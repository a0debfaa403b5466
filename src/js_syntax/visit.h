// A generic walk over the syntax tree: every child of every node, in
// source order.  The tree is deep only along chains (operator, member and
// call links, see parser.h); the walk follows those links in a loop and
// recurses only through the other links, whose depth the parser bounds.
#pragma once

#include <vector>

#include "js_syntax/ast.h"

namespace nv::js {

// Calls `f(child)` for each non-null child of `n` in source order.
template <class F>
void for_each_child(Node* n, F&& f) {
  auto one = [&](Node* c) {
    if (c) f(c);
  };
  auto list = [&] {
    for (Node* c : n->list) one(c);
  };
  switch (n->kind) {
    // Leaves.
    case Kind::EmptyStatement: case Kind::DebuggerStatement: case Kind::IdentifierReference:
    case Kind::BindingIdentifier: case Kind::IdentifierName: case Kind::LabelIdentifier:
    case Kind::PrivateIdentifier: case Kind::ThisExpression: case Kind::Super: case Kind::NullLiteral:
    case Kind::BooleanLiteral: case Kind::NumericLiteral: case Kind::BigIntLiteral:
    case Kind::StringLiteral: case Kind::RegExpLiteral: case Kind::TemplateElement:
      return;
    // A list only.
    case Kind::Program: case Kind::BlockStatement: case Kind::StaticBlock: case Kind::ClassBody:
    case Kind::ArrayExpression: case Kind::ArrayPattern: case Kind::ObjectExpression:
    case Kind::ObjectPattern: case Kind::TemplateLiteral: case Kind::SequenceExpression:
    case Kind::WithClause: case Kind::VariableDeclaration:
      list();
      return;
    // The slot a, then the list.
    case Kind::SwitchStatement: case Kind::SwitchCase: case Kind::CallExpression:
    case Kind::NewExpression:
      one(n->a);
      list();
      return;
    // a, the list, then b (functions: name, parameters, body).
    case Kind::FunctionDeclaration: case Kind::FunctionExpression:
      one(n->a);
      list();
      one(n->b);
      return;
    case Kind::ArrowFunctionExpression:
      list();
      one(n->b);
      return;
    // The list, then a, b, c (decorators first).
    case Kind::ClassDeclaration: case Kind::ClassExpression: case Kind::MethodDefinition:
    case Kind::PropertyDefinition: case Kind::ImportDeclaration:
      list();
      one(n->a);
      one(n->b);
      one(n->c);
      return;
    case Kind::ExportNamedDeclaration:
      one(n->a);
      list();
      one(n->b);
      one(n->c);
      return;
    case Kind::ImportSpecifier: case Kind::ExportSpecifier:
      one(n->a);
      if (n->b != n->a) one(n->b);
      return;
    case Kind::ForInStatement: case Kind::ForOfStatement:
      one(n->a);
      one(n->b);
      one(n->d);
      return;
    default:
      // Everything else keeps its children in a, b, c, d in source order.
      one(n->a);
      one(n->b);
      one(n->c);
      one(n->d);
      return;
  }
}

namespace detail {

template <class V>
struct Walker {
  V& v;
  std::vector<Node*> links;  // chain links entered and not yet left

  void walk(Node* n) {
    if (!n || !v.enter(n)) return;
    if (!is_chain_kind(n->kind)) {
      for_each_child(n, [&](Node* c) { walk(c); });
      v.leave(n);
      return;
    }
    // Down the chain (slot a is each link's first child) in a loop, then
    // the rest of each link's children and its leave, innermost first: the
    // order of a recursive walk.
    size_t base = links.size();
    links.push_back(n);
    Node* cur = n->a;
    while (cur && is_chain_kind(cur->kind)) {
      if (!v.enter(cur)) {
        cur = nullptr;
        break;
      }
      links.push_back(cur);
      cur = cur->a;
    }
    walk(cur);
    while (links.size() > base) {
      Node* link = links.back();
      links.pop_back();
      bool first = true;
      for_each_child(link, [&](Node* c) {
        if (first) {
          first = false;  // slot a, walked above
          return;
        }
        walk(c);
      });
      v.leave(link);
    }
  }
};

}  // namespace detail

// Walks `n` and its descendants depth first: `v.enter(node)` returns
// whether to walk the node's children; `v.leave(node)` follows them (only
// for nodes whose children were walked).  The calls come in the order of
// a plain recursive walk.
template <class V>
void walk(Node* n, V& v) {
  detail::Walker<V> w{v, {}};
  w.walk(n);
}

}  // namespace nv::js
