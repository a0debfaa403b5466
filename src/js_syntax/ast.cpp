/*
 * Turns a node kind into its printable name by indexing a fixed table with the enum's numeric
 * value.
 */
#include "js_syntax/ast.h"

namespace nv::js {

// The result is never null and points to a string literal, so it stays valid for the whole run and
// must not be freed.
const char* kind_name(Kind k) {
  // The order must follow Kind in ast.h entry by entry: BlockStatement has the value 2 and so
  // picks the third string. A new kind needs its name at the same position.
  static const char* const names[] = {
      "Program", "ExpressionStatement", "BlockStatement", "EmptyStatement", "DebuggerStatement",
      "ReturnStatement", "LabeledStatement", "BreakStatement", "ContinueStatement", "IfStatement",
      "SwitchStatement", "SwitchCase", "ThrowStatement", "TryStatement", "CatchClause",
      "WhileStatement", "DoWhileStatement", "ForStatement", "ForInStatement", "ForOfStatement",
      "VariableDeclaration", "VariableDeclarator", "FunctionDeclaration", "ClassDeclaration",
      "ImportDeclaration", "ImportSpecifier", "ImportDefaultSpecifier", "ImportNamespaceSpecifier",
      "WithClause", "ImportAttribute", "ExportNamedDeclaration", "ExportSpecifier",
      "ExportDefaultDeclaration", "ExportAllDeclaration", "ClassBody", "MethodDefinition",
      "PropertyDefinition", "StaticBlock", "Decorator", "IdentifierReference", "BindingIdentifier",
      "IdentifierName", "LabelIdentifier", "PrivateIdentifier", "ThisExpression", "Super",
      "NullLiteral", "BooleanLiteral", "NumericLiteral", "BigIntLiteral", "StringLiteral",
      "RegExpLiteral", "TemplateLiteral", "TemplateElement", "TaggedTemplateExpression",
      "ArrayExpression", "ObjectExpression", "Property", "FunctionExpression",
      "ArrowFunctionExpression", "ClassExpression", "UnaryExpression", "UpdateExpression",
      "BinaryExpression", "LogicalExpression", "AssignmentExpression", "ConditionalExpression",
      "CallExpression", "NewExpression", "MemberExpression", "ChainExpression", "SequenceExpression",
      "SpreadElement", "YieldExpression", "AwaitExpression", "ParenthesizedExpression",
      "MetaProperty", "ImportExpression", "ObjectPattern", "ArrayPattern", "RestElement",
      "AssignmentPattern",
  };
  // kCount comes last in Kind, so its value is the number of real kinds. This catches a missing or
  // extra name, but not two names in swapped places.
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(Kind::kCount));
  // The range check also covers kCount itself, which has no name and gives "?".
  return static_cast<size_t>(k) < static_cast<size_t>(Kind::kCount) ? names[static_cast<size_t>(k)] : "?";
}

}  // namespace nv::js
