// The first phases after intake: packages, owners and layers (duplicate
// packages and owners, unknown packages, fallback cycles, duplicate layer
// outputs, owners without a source, misplaced `@param` declarations), the
// warnings of the owner sources (variables used without a declaration),
// and the public outputs of the owners.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "i18n/compile/compile_context.h"

namespace nv::i18n::compile {

// What the package phase makes of the request's packages: each package by
// name, and the owner package of each public message id.
struct PackageOwners {
  std::map<std::string, PackageSpec> packages;
  std::map<std::string, std::string> owners;
};

// The packages and owners of `list` (duplicate packages and owners), the
// owners of a package without exports read from its source catalogs.
Result<PackageOwners, Diag> resolve_packages(const std::vector<LoadedCatalog>& catalogs, const CatalogGroups& groups,
                                             const std::vector<PackageSpec>& list);

// The checks of the resolved packages with the catalogs and fallbacks
// (unknown packages, fallback cycles, duplicate layer outputs, owners
// without a source, misplaced `@param` declarations).
std::optional<Diag> check_packages_and_layers(const CompileContext& ctx, SourceLookups& look);

// The "nuvio.i18n.missing-param-type" warnings of the owner sources, by
// path, offset and message id.
Result<std::vector<CompilerDiagnostic>, Diag> resolve_owner_sources(const CompileContext& ctx, SourceLookups& look);

// Every output (value, attributes) that an owner source defines for a
// public message, in key order.
std::vector<OutputKey> collect_owner_outputs(const CompileContext& ctx, SourceLookups& look);

}  // namespace nv::i18n::compile
