// The walk that finds `$component(initializer)` calls in a parsed script
// and collects, per initializer, its range, the members its first
// parameter destructures and its writes on the "scope" member.
#pragma once

#include <vector>

#include "browser_script/analysis.h"
#include "js_syntax/ast.h"
#include "js_syntax/scope.h"

namespace nv::browser {

enum class Discovery { Lenient, Strict };

struct ComponentScopeVisitor {
  std::vector<SourceRange> initializers;
  std::vector<InitializerMember> members;
  std::vector<ScopeWrite> writes;
  const js::ScopeTables* scopes = nullptr;
  Discovery mode = Discovery::Lenient;
};

// Walks `statement` (call once per top-level statement, in order).
void walk_component_statement(ComponentScopeVisitor& state, js::Node* statement);

}  // namespace nv::browser
