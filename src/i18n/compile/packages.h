// The first phases after intake: packages, owners and layers (duplicate
// packages and owners, unknown packages, fallback cycles, duplicate layer
// outputs, owners without a source, misplaced `@param` declarations), the
// warnings of the owner sources (variables used without a declaration),
// and the public outputs of the owners.
#pragma once

#include <optional>
#include <vector>

#include "i18n/compile/compile_context.h"

namespace nv::i18n::compile {

// Fills the context's packages and owners from `list` and checks them
// with the catalogs and fallbacks already in the context.
std::optional<Diag> resolve_packages_and_layers(CompileContext& ctx, const std::vector<PackageSpec>& list);

// The "nuvio.i18n.missing-param-type" warnings of the owner sources, by
// path, offset and message id.
Result<std::vector<CompilerDiagnostic>, Diag> resolve_owner_sources(CompileContext& ctx);

// Every output (value, attributes) that an owner source defines for a
// public message, in key order.
std::vector<OutputKey> collect_owner_outputs(const CompileContext& ctx);

}  // namespace nv::i18n::compile
