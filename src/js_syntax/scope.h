// Scope analysis of a parsed module: scopes, declared symbols, and every
// identifier reference resolved to the symbol it names (or left unresolved
// at the top level).  It also reports the early errors about declarations:
// redeclarations (let/const/class/import/function/var/parameter/catch
// parameter clashes by the module-goal rules) and `export { x }` of a name
// the module does not declare.
//
// Model: one scope per function holds its parameters and the top-level
// declarations of its body.  A function whose parameters hold expressions
// (a default value or a computed key) evaluates them in a scope of their
// own, which the body's declarations do not reach: a `Parameters` scope
// beside the function's scope, holding the same parameter symbols, in
// which those expressions resolve (then the enclosing scopes).  A body
// `var` or function declaration named like a parameter is bound to the
// parameter's symbol, as before (it starts with the parameter's value).
// `arguments` inside a non-arrow function (its parameters included)
// resolves to that function's implicit arguments object; a named function
// expression and a class have a scope of their own for their name.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "js_syntax/ast.h"
#include "js_syntax/diag.h"
#include "js_syntax/parser.h"

namespace nv::js {

enum class ScopeKind : uint8_t {
  Module, Function, Arrow, FunctionName, Class, ClassField, StaticBlock, Block, Catch, For,
  Parameters,  // the parameter expressions of a function (see above)
};

struct Scope {
  uint32_t parent;  // kNone for the module scope
  ScopeKind kind;
  bool catch_body;  // the block of a catch clause
  const Node* node;
};

enum class SymbolKind : uint8_t {
  Var, Let, Const, Function, Class, Parameter, CatchParameter, Import, FunctionName, ClassName,
  Arguments,
};

struct Symbol {
  NameId name;
  uint32_t scope;
  SymbolKind kind;
  const Node* decl;  // the binding identifier (null for `arguments`)
};

enum RefFlag : uint8_t { kRead = 1, kWrite = 2 };

struct Reference {
  const Node* node;  // the IdentifierReference
  uint32_t start;    // its span
  uint32_t end;
  NameId name;
  uint32_t scope;
  uint32_t symbol;  // kNone when unresolved
  uint8_t flags;    // kRead | kWrite
  bool is_write() const { return flags & kWrite; }
};

class ScopeTables {
 public:
  std::vector<Scope> scopes;
  std::vector<Symbol> symbols;
  std::vector<Reference> references;  // in the order of the walk
  std::vector<uint32_t> unresolved;   // ids of references resolved to no symbol
  std::vector<SyntaxError> errors;
  // Calls whose callee, through parentheses, is an identifier reference
  // (`f(x)`, `(f)(x)`, `f?.(x)`), in source order (an outer call before
  // the calls inside it).
  std::vector<const Node*> identifier_calls;
  // Member expressions whose object, through parentheses, is an identifier
  // reference, with the id of that reference, in source order.
  std::vector<std::pair<const Node*, uint32_t>> identifier_members;

  // Ids of the references resolved to `symbol`, in the order of the walk.
  std::span<const uint32_t> references_of(uint32_t symbol) const {
    return {by_symbol_.data() + symbol_start_[symbol], by_symbol_.data() + symbol_start_[symbol + 1]};
  }
  // The reference of an IdentifierReference node, or kNone.
  static uint32_t reference_id(const Node* n) {
    return n && n->kind == Kind::IdentifierReference ? n->aux : kNone;
  }
  // The symbol that an IdentifierReference resolved to, or kNone.
  uint32_t resolved_symbol(const Node* n) const {
    uint32_t r = reference_id(n);
    return r == kNone ? kNone : references[r].symbol;
  }
  // The symbol declared by a BindingIdentifier, or kNone.
  static uint32_t declared_symbol(const Node* n) {
    return n && n->kind == Kind::BindingIdentifier ? n->aux : kNone;
  }

 private:
  friend class ScopeAnalyzer;
  std::vector<uint32_t> by_symbol_;
  std::vector<uint32_t> symbol_start_;
};

// Analyses `module` (which parsed); writes reference and symbol ids into
// the tree's identifier nodes.  Returns true when no error was found.
bool analyze_scopes(ParsedModule& module, ScopeTables& out);

// Parses `source` and analyses it in the same pass, one top-level
// statement at a time; the result equals parse_module then
// analyze_scopes.  Returns true when both succeeded.
bool parse_and_analyze(std::string_view source, ParsedModule& module, ScopeTables& out);

}  // namespace nv::js
