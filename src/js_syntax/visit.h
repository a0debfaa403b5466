// A generic walk over the syntax tree: every child of every node, in
// source order.  The tree is deep along operator and member chains (see
// parser.h), so the walk keeps its pending nodes on a heap stack instead
// of recursing.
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

// Walks `n` and its descendants depth first: `v.enter(node)` returns
// whether to walk the node's children; `v.leave(node)` follows them (only
// for nodes whose children were walked).  The order of the calls is that
// of a recursive walk; the pending nodes are kept on a heap stack.
template <class V>
void walk(Node* n, V& v) {
  if (!n) return;
  struct Pending {
    Node* node;
    bool leave;
  };
  std::vector<Pending> stack;
  std::vector<Node*> children;
  stack.push_back({n, false});
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    if (p.leave) {
      v.leave(p.node);
      continue;
    }
    if (!v.enter(p.node)) continue;
    stack.push_back({p.node, true});
    children.clear();
    for_each_child(p.node, [&](Node* c) { children.push_back(c); });
    for (size_t i = children.size(); i-- > 0;) stack.push_back({children[i], false});
  }
}

}  // namespace nv::js
