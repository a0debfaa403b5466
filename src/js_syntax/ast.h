// The JavaScript syntax tree.
//
// One node type for every kind: a kind tag, a UTF-8 byte span [start, end)
// into the parsed text, four child slots, one list and a string.  What each
// slot holds depends on the kind and is listed below; unused slots are null.
// Nodes live in the parse's `Arena` and are trivially destructible.
// Parentheses stay in the tree as `ParenthesizedExpression` nodes.
// Identifier names and string values are decoded (escapes resolved); a
// string value that holds a lone surrogate is kept in the generalized
// UTF-8 form (three bytes ED A0 80 .. ED BF BF).
#pragma once

#include <cstdint>
#include <string_view>

#include "js_syntax/names.h"

namespace nv::js {

enum class Kind : uint8_t {
  // Program and statements --------------------------------------------------
  Program,              // list: statements (directives first)
  ExpressionStatement,  // a: expression; str: directive text when F_DIRECTIVE
  BlockStatement,       // list: statements
  EmptyStatement,
  DebuggerStatement,
  ReturnStatement,      // a: argument?
  LabeledStatement,     // a: label (LabelIdentifier), b: body
  BreakStatement,       // a: label?
  ContinueStatement,    // a: label?
  IfStatement,          // a: test, b: consequent, c: alternate?
  SwitchStatement,      // a: discriminant, list: SwitchCase
  SwitchCase,           // a: test (null for default), list: consequent
  ThrowStatement,       // a: argument
  TryStatement,         // a: block, b: handler (CatchClause)?, c: finalizer?
  CatchClause,          // a: param?, b: body (BlockStatement)
  WhileStatement,       // a: test, b: body
  DoWhileStatement,     // a: body, b: test
  ForStatement,         // a: init?, b: test?, c: update?, d: body
  ForInStatement,       // a: left, b: right, d: body
  ForOfStatement,       // a: left, b: right, d: body; F_AWAIT
  VariableDeclaration,  // op: Var/Let/Const; list: VariableDeclarator
  VariableDeclarator,   // a: id (pattern), b: init?
  FunctionDeclaration,  // a: id?, list: params, b: body; F_ASYNC, F_GENERATOR
  ClassDeclaration,     // list: decorators, a: id?, b: superClass?, c: ClassBody
  // Module items
  ImportDeclaration,         // list: specifiers, a: source, b: WithClause?
  ImportSpecifier,           // a: imported (IdentifierName/StringLiteral), b: local
  ImportDefaultSpecifier,    // b: local
  ImportNamespaceSpecifier,  // b: local
  WithClause,                // list: ImportAttribute
  ImportAttribute,           // a: key (IdentifierName/StringLiteral), b: value
  ExportNamedDeclaration,    // a: declaration?, list: ExportSpecifier, b: source?, c: WithClause?
  ExportSpecifier,           // a: local, b: exported
  ExportDefaultDeclaration,  // a: declaration or expression
  ExportAllDeclaration,      // a: exported?, b: source, c: WithClause?
  // Classes -------------------------------------------------------------------
  ClassBody,           // list: elements
  MethodDefinition,    // list: decorators, a: key, b: value (FunctionExpression); op: method kind
  PropertyDefinition,  // list: decorators, a: key, b: value?; F_STATIC, F_COMPUTED, F_ACCESSOR
  StaticBlock,         // list: statements
  Decorator,           // a: expression
  // Expressions ---------------------------------------------------------------
  IdentifierReference,  // str: name, name_id; aux: reference id (scope analysis)
  BindingIdentifier,    // str: name, name_id; aux: symbol id (scope analysis)
  IdentifierName,       // str: name, name_id (property names, export names, meta parts)
  LabelIdentifier,      // str: name, name_id
  PrivateIdentifier,    // str: name without '#', name_id
  ThisExpression,
  Super,
  NullLiteral,
  BooleanLiteral,   // op: 1 for true
  NumericLiteral,   // num: value
  BigIntLiteral,    // str: digits as written (separators kept, 'n' dropped)
  StringLiteral,    // str: value; F_LONE_SURROGATE
  RegExpLiteral,    // str: pattern (a view into the source); flags: regexp_flags()
  TemplateLiteral,  // list: TemplateElement, expression, TemplateElement, ... TemplateElement
  TemplateElement,  // str: cooked value (absent when F_NO_COOKED); span: raw text
  TaggedTemplateExpression,  // a: tag, b: quasi (TemplateLiteral)
  ArrayExpression,           // list: elements (null for holes)
  ObjectExpression,          // list: Property / SpreadElement
  Property,  // a: key, b: value; op: Init/Get/Set; F_COMPUTED, F_SHORTHAND, F_METHOD, F_COVER_INIT
  FunctionExpression,       // a: id?, list: params, b: body
  ArrowFunctionExpression,  // list: params, b: body; F_ASYNC, F_EXPRESSION_BODY
  ClassExpression,          // as ClassDeclaration
  UnaryExpression,          // op, a: argument
  UpdateExpression,         // op, a: argument; F_PREFIX
  BinaryExpression,         // op, a: left (PrivateIdentifier for `#x in o`), b: right
  LogicalExpression,        // op, a: left, b: right
  AssignmentExpression,     // op, a: target, b: value
  ConditionalExpression,    // a: test, b: consequent, c: alternate
  CallExpression,           // a: callee, list: arguments; F_OPTIONAL
  NewExpression,            // a: callee, list: arguments
  MemberExpression,         // a: object, b: property; F_COMPUTED, F_OPTIONAL
  ChainExpression,          // a: the optional chain (member or call)
  SequenceExpression,       // list: expressions
  SpreadElement,            // a: argument
  YieldExpression,          // a: argument?; F_DELEGATE
  AwaitExpression,          // a: argument
  ParenthesizedExpression,  // a: expression
  MetaProperty,             // a: meta (IdentifierName), b: property (IdentifierName)
  ImportExpression,         // a: source, b: options?
  // Patterns ------------------------------------------------------------------
  ObjectPattern,      // list: Property (value is the target) / RestElement
  ArrayPattern,       // list: elements (null for holes)
  RestElement,        // a: argument
  AssignmentPattern,  // a: left, b: right (the default value)
  kCount,
};

enum class Op : uint8_t {
  None,
  // binary
  Eq, NotEq, StrictEq, StrictNotEq, Lt, Le, Gt, Ge, Shl, Shr, UShr,
  Add, Sub, Mul, Div, Mod, Exp, BitOr, BitXor, BitAnd, In, Instanceof,
  // logical
  Or, And, Coalesce,
  // assignment
  Assign, AddAssign, SubAssign, MulAssign, DivAssign, ModAssign, ExpAssign,
  ShlAssign, ShrAssign, UShrAssign, BitOrAssign, BitXorAssign, BitAndAssign,
  OrAssign, AndAssign, CoalesceAssign,
  // unary
  Neg, Plus, Not, BitNot, Typeof, Void, Delete,
  // update
  Inc, Dec,
  // declaration kinds
  Var, Let, Const,
  // property and method kinds
  Init, Get, Set, Constructor, Method,
};

enum NodeFlag : uint16_t {
  F_COMPUTED = 1 << 0,
  F_OPTIONAL = 1 << 1,
  F_SHORTHAND = 1 << 2,
  F_METHOD = 1 << 3,
  F_STATIC = 1 << 4,
  F_ASYNC = 1 << 5,
  F_GENERATOR = 1 << 6,
  F_EXPRESSION_BODY = 1 << 7,
  F_PREFIX = 1 << 8,
  F_DELEGATE = 1 << 9,
  F_AWAIT = 1 << 10,
  F_NO_COOKED = 1 << 11,
  F_DIRECTIVE = 1 << 12,
  F_TRAILING_COMMA = 1 << 13,  // array/object literal: a comma after the last element
  F_COVER_INIT = 1 << 14,      // property `a = 1` parsed in an object literal
  F_LONE_SURROGATE = 1 << 15,  // string literal whose value is not well-formed
};
// Flags that share bits because their kinds never overlap.
inline constexpr uint16_t F_ACCESSOR = F_METHOD;       // PropertyDefinition
inline constexpr uint16_t F_EXPORT_LOCAL = F_METHOD;   // IdentifierReference in `export {x}`
inline constexpr uint16_t F_TAIL = F_PREFIX;           // TemplateElement

struct Node;

struct NodeList {
  Node** items;
  uint32_t size;
  Node** begin() const { return items; }
  Node** end() const { return items + size; }
  Node* operator[](uint32_t i) const { return items[i]; }
  bool empty() const { return size == 0; }
};

struct Node {
  Kind kind;
  Op op;
  uint16_t flags;
  uint32_t start;
  uint32_t end;
  NameId name_id;
  Node* a;
  Node* b;
  Node* c;
  Node* d;
  union {
    NodeList list;
    double num;
    uint32_t aux;
  };
  std::string_view str;

  bool has(uint16_t f) const { return (flags & f) != 0; }
};

// The flags of a RegExpLiteral: the source text after the closing slash.
inline std::string_view regexp_flags(const Node* n) {
  return {n->str.data() + n->str.size() + 1, n->end - n->start - 2 - n->str.size()};
}

inline constexpr uint32_t kNone = UINT32_MAX;

const char* kind_name(Kind k);

// Node through any number of enclosing parentheses.
inline Node* skip_parens(Node* n) {
  while (n && n->kind == Kind::ParenthesizedExpression) n = n->a;
  return n;
}
inline const Node* skip_parens(const Node* n) {
  while (n && n->kind == Kind::ParenthesizedExpression) n = n->a;
  return n;
}

// Chains: the links that the parser builds in a loop, so that a tree may
// be arbitrarily deep along them (see parser.h).  For a node of a chain
// kind, slot a is the next link (the left operand, the object or the
// callee); walks follow it in a loop, never by recursion.
inline bool is_chain_kind(Kind k) {
  return k == Kind::BinaryExpression || k == Kind::LogicalExpression || k == Kind::MemberExpression ||
         k == Kind::CallExpression || k == Kind::TaggedTemplateExpression || k == Kind::ChainExpression;
}
// The next link of a chain node (slot a), or null for any other node.
inline Node* chain_link(const Node* n) { return n && is_chain_kind(n->kind) ? n->a : nullptr; }

inline bool is_function(Kind k) {
  return k == Kind::FunctionDeclaration || k == Kind::FunctionExpression ||
         k == Kind::ArrowFunctionExpression;
}

}  // namespace nv::js
