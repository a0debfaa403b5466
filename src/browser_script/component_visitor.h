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

// Finds the qualifying `$component` calls of the analysed program (in
// source order, an outer call before the calls inside it) and analyses
// their initializers.  The scope analysis lists every call whose callee is
// an identifier, so no second walk over the whole tree is needed.
void find_component_initializers(ComponentScopeVisitor& state);

}  // namespace nv::browser
