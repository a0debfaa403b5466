// The JavaScript parser: one source text as an ECMAScript module (strict
// mode, module goal, top-level await), plain JavaScript without JSX or type
// syntax.  One pass, recursive descent, nodes in an arena.
//
// The parser reports the grammar's early errors that need no scope tables
// (reserved words, strict-mode rules, invalid assignment targets, misplaced
// await/yield/super/new.target/return/break/continue, labels, duplicate
// exports and private names, regular-expression patterns and flags, ...);
// `analyze_scopes` (scope.h) reports the ones about declarations.
//
// Nesting is bounded: input nested deeper than `kMaxNestingDepth` levels is
// a syntax error ("Too deeply nested").  The count covers real nesting
// (brackets, statements, functions, classes, templates, unary and
// conditional operators, operands of higher precedence, the right side of
// `**`), not the length of chains: the links of a left-associative
// operator chain (`a + b + c`, `a && b`) and of a member, call or tagged
// template chain (`a.b(c)[d]`) are parsed in a loop, so such chains may be
// of any length.  The tree is therefore deep only along chains: the left
// operand of BinaryExpression and LogicalExpression, and the object or
// callee (slot a) of MemberExpression, CallExpression,
// TaggedTemplateExpression and ChainExpression.  Every walk over the tree
// follows these chain links in a loop (`chain_link`, ast.h) and may
// recurse only through the other links, which the nesting limit bounds.
// Parsing and analysing the deepest accepted input takes about 0.8 MiB of
// native stack.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "js_syntax/arena.h"
#include "js_syntax/ast.h"
#include "js_syntax/diag.h"
#include "js_syntax/names.h"

namespace nv::js {

inline constexpr int kMaxNestingDepth = 1000;
inline constexpr const char* kTooDeepMessage = "Too deeply nested";

// The result of one parse: owns the tree, the arena and the names.
struct ParsedModule {
  std::string_view source;
  Arena arena;
  NameTable names;
  Node* program = nullptr;          // null when `errors` is not empty
  std::vector<SyntaxError> errors;  // at most one: the parse stops at the first

  ParsedModule() = default;
  ParsedModule(const ParsedModule&) = delete;
  ParsedModule& operator=(const ParsedModule&) = delete;
};

// Receives each top-level statement as soon as it is parsed (so a later
// pass can look at it while it is still in the cache).
class TopLevelSink {
 public:
  virtual ~TopLevelSink() = default;
  virtual void statement(Node* program, Node* statement) = 0;
};

// Parses `source` (UTF-8; invalid UTF-8 and texts of 4 GiB or more are
// syntax errors).  Returns true when the text parsed; `out` keeps views into
// `source`, which must outlive it.
bool parse_module(std::string_view source, ParsedModule& out, TopLevelSink* sink = nullptr);

}  // namespace nv::js
