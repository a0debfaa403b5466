/*
 * Turns the scope analysis's list of identifier calls into facts about `$component` initializers.
 * The first argument of a qualifying call is followed to a function, directly or through `init`
 * properties, and the function's range and destructured members are appended to the state shared
 * with the caller. When the function binds "scope" to a variable, its body is then walked for
 * writes on that variable. References are matched by resolved symbol as well as by name, so a
 * shadowing variable does not count. The state's `scopes` must be set before the search starts.
 */
#include "browser_script/component_visitor.h"

#include <algorithm>
#include <optional>
#include <string>

#include "js_syntax/static_name.h"
#include "js_syntax/visit.h"

namespace nv::browser {
namespace {

using js::Kind;
using js::Node;
using js::skip_parens;

// The local variable that receives the "scope" member: for `{ scope: s }` the name is `s`. It is a
// view of the tree's text and must not outlive it.
struct ScopeBinding {
  std::string_view name;
  uint32_t symbol;
};

// Through any number of default-value wrappers.
const Node* skip_defaults(const Node* n) {
  while (n && n->kind == Kind::AssignmentPattern) n = n->a;
  return n;
}

// Null without parameters, or when the first one is not itself an object pattern; a default around
// the whole parameter is not looked through.
const Node* first_object_pattern(const Node* fn) {
  if (fn->list.size == 0) return nullptr;
  const Node* p = fn->list[0];
  return p->kind == Kind::ObjectPattern ? p : nullptr;
}

// A "scope" property bound to a nested pattern names no variable for the object itself, so the
// search goes on past it.
std::optional<ScopeBinding> scope_binding(const Node* fn) {
  const Node* pattern = first_object_pattern(fn);
  if (!pattern) return std::nullopt;
  for (const Node* prop : pattern->list) {
    if (prop->kind != Kind::Property) continue;
    std::optional<std::string> key = js::static_name(prop->a);
    if (!key || *key != "scope") continue;
    const Node* value = skip_defaults(prop->b);
    if (value && value->kind == Kind::BindingIdentifier)
      return ScopeBinding{value->str, js::ScopeTables::declared_symbol(value)};
  }
  return std::nullopt;
}

// The name a bracketed property gives statically: a string literal's
// value or the cooked text of a one-part template.
std::optional<std::string> bracket_name(const Node* prop) {
  if (prop->kind == Kind::StringLiteral) return std::string(prop->str);
  if (prop->kind == Kind::TemplateLiteral && prop->list.size == 1 && !prop->list[0]->has(js::F_NO_COOKED))
    return std::string(prop->list[0]->str);
  return std::nullopt;
}

// Collects writes in walk order, and remembers the earliest place where the variable itself is
// replaced; `take` applies that limit at the end.
class ScopeWriteCollector {
 public:
  ScopeWriteCollector(ScopeBinding binding, const js::ScopeTables& scopes)
      : binding_(binding), scopes_(scopes) {}

  bool is_scope_reference(const Node* e) const {
    const Node* n = skip_parens(e);
    if (!n || n->kind != Kind::IdentifierReference || n->str != binding_.name) return false;
    // The name test is the cheap filter; the symbol decides. An unresolved reference is refused
    // even if the binding has no symbol either.
    uint32_t s = scopes_.resolved_symbol(n);
    return s != js::kNone && s == binding_.symbol;
  }

  bool enter(Node* n) {
    switch (n->kind) {
      case Kind::FunctionDeclaration:
      case Kind::FunctionExpression:
      case Kind::ArrowFunctionExpression:
        // A nested function may run later or not at all, so its writes are not direct ones.
        return false;
      case Kind::AssignmentExpression:
        // Compound forms such as `scope.n += 1` are not recorded. The walk still goes on below, so
        // `scope.a = scope.b = 1` gives both names.
        if (n->op == js::Op::Assign) assignment(n);
        return true;
      case Kind::CallExpression:
        object_assign(n);
        return true;
      default:
        return true;
    }
  }
  void leave(Node*) {}

  // Moves the result out, so it is meant for one call. In `scope.a = 1; scope = other; scope.b =
  // 2` only `a` is kept, because `b` lands on another object.
  std::vector<ScopeWrite> take() {
    if (cutoff_set_) {
      std::vector<ScopeWrite> kept;
      for (ScopeWrite& w : writes_)
        if (w.name_start < cutoff_) kept.push_back(std::move(w));
      return kept;
    }
    return std::move(writes_);
  }

 private:
  void assignment(const Node* n) {
    if (is_scope_reference(n->a)) {
      // Keeps the smallest offset, so the result does not depend on the order in which the walk
      // meets reassignments.
      if (!cutoff_set_ || n->start < cutoff_) cutoff_ = n->start;
      cutoff_set_ = true;
      return;
    }
    const Node* target = skip_parens(n->a);
    if (target->kind != Kind::MemberExpression || !is_scope_reference(target->a)) return;
    const Node* prop = target->b;
    std::optional<std::string> name;
    if (!target->has(js::F_COMPUTED)) {
      if (prop->kind == Kind::PrivateIdentifier) return;
      name = std::string(prop->str);
    } else {
      name = bracket_name(prop);
    }
    if (!name) return;
    writes_.push_back(ScopeWrite{std::move(*name), prop->start, prop->end, n->b->start, n->b->end});
  }

  // Reads `Object.assign(scope, { a: 1, b: 2 })` as writes of `a` and `b`. The second argument
  // must be an object literal; later arguments are not looked at.
  void object_assign(const Node* call) {
    const Node* callee = skip_parens(call->a);
    if (callee->kind == Kind::ChainExpression) callee = skip_parens(callee->a);
    if (callee->kind != Kind::MemberExpression) return;
    const Node* object = callee->a;
    if (object->kind != Kind::IdentifierReference || object->str != "Object") return;
    const Node* prop = callee->b;
    std::optional<std::string> name;
    if (!callee->has(js::F_COMPUTED)) {
      if (prop->kind == Kind::PrivateIdentifier) return;
      name = std::string(prop->str);
    } else {
      name = bracket_name(prop);
    }
    if (!name || *name != "assign") return;
    if (call->list.size < 2) return;
    const Node* target = call->list[0];
    const Node* source = call->list[1];
    if (target->kind == Kind::SpreadElement || !is_scope_reference(target)) return;
    if (source->kind != Kind::ObjectExpression) return;
    for (const Node* p : source->list) {
      if (p->kind != Kind::Property) continue;
      std::optional<std::string> key = js::static_name(p->a);
      // Spreads and keys known only at run time are skipped, while the literal's other properties
      // still count.
      if (!key) continue;
      writes_.push_back(ScopeWrite{std::move(*key), p->a->start, p->a->end, p->b->start, p->b->end});
    }
  }

  ScopeBinding binding_;
  const js::ScopeTables& scopes_;
  bool cutoff_set_ = false;
  uint32_t cutoff_ = 0;
  std::vector<ScopeWrite> writes_;
};

class InitializerFinder {
 public:
  explicit InitializerFinder(ComponentScopeVisitor& state) : s_(state) {}

  void run() {
    for (const Node* call : s_.scopes->identifier_calls)
      if (qualifies(call)) analyze(call->list[0]);
  }

 private:
  bool qualifies(const Node* call) const {
    const Node* callee = skip_parens(call->a);
    if (callee->kind != Kind::IdentifierReference || callee->str != "$component") return false;
    // A `$component` that the script declares itself resolves to a symbol and is not the
    // framework's.
    if (s_.scopes->resolved_symbol(callee) != js::kNone) return false;
    return call->list.size > 0 && call->list[0]->kind != Kind::SpreadElement;
  }

  // Recurses through `init`, so `{ init: fn }` leads to the same place as a bare `fn`. An argument
  // of another kind adds nothing.
  void analyze(Node* expr) {
    Node* e = skip_parens(expr);
    switch (e->kind) {
      case Kind::ArrowFunctionExpression:
      case Kind::FunctionExpression:
        initializer(e);
        return;
      case Kind::ObjectExpression: {
        if (s_.mode == Discovery::Strict && !strict_object_ok(e)) return;
        for (Node* p : e->list) {
          if (p->kind != Kind::Property) continue;
          std::optional<std::string> key = js::static_name(p->a);
          if (key && *key == "init") analyze(p->b);
        }
        return;
      }
      default:
        return;
    }
  }

  // A spread or a key without a static name could supply another `init` at run time, and an
  // accessor's function is not the initializer; each makes the object unusable in strict mode.
  static bool strict_object_ok(const Node* obj) {
    int inits = 0;
    for (const Node* p : obj->list) {
      if (p->kind != Kind::Property) return false;
      std::optional<std::string> key = js::static_name(p->a);
      if (!key) return false;
      if (*key == "init") {
        ++inits;
        if (p->op == js::Op::Get || p->op == js::Op::Set) return false;
      }
    }
    return inits == 1;
  }

  void initializer(Node* fn) {
    // Recorded before the parameter is examined, so an initializer without an object pattern still
    // has its range.
    s_.initializers.push_back(SourceRange{fn->start, fn->end});
    if (const Node* pattern = first_object_pattern(fn)) {
      for (const Node* prop : pattern->list) {
        if (prop->kind != Kind::Property) continue;
        std::optional<std::string> key = js::static_name(prop->a);
        if (!key) continue;
        const Node* value = skip_defaults(prop->b);
        if (!value || value->kind != Kind::BindingIdentifier) continue;
        // For `{ data: d = {} }` the key is `data`, the local name `d`, and `plain` is false
        // because of the default.
        s_.members.push_back(InitializerMember{std::move(*key), std::string(value->str), value->start,
                                               value->end, js::ScopeTables::declared_symbol(value),
                                               prop->b->kind != Kind::AssignmentPattern});
      }
    }
    std::optional<ScopeBinding> binding = scope_binding(fn);
    if (!binding || !fn->b) return;
    ScopeWriteCollector collector(*binding, *s_.scopes);
    // The expression of an arrow's expression body, or the statements of a
    // block body (the block itself records nothing).
    js::walk(fn->b, collector);
    // Each initializer has its own collector, so a reassignment in one does not cut off writes in
    // another.
    for (ScopeWrite& w : collector.take()) s_.writes.push_back(std::move(w));
  }

  ComponentScopeVisitor& s_;
};

}  // namespace

// Appends to the state's vectors without clearing them.
void find_component_initializers(ComponentScopeVisitor& state) {
  InitializerFinder(state).run();
}

}  // namespace nv::browser
