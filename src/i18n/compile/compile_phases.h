// The phases of a compile after intake: packages, owners and layers,
// owner-source warnings, owner outputs, and for every active locale and
// output the interface, candidate graph, reference and slot checks and the
// lowering into the bundle; then the bundle texts, the ratification of
// formatting calls and the source maps.
#pragma once

#include <vector>

#include "base/result.h"
#include "i18n/catalog/catalog_records.h"
#include "i18n/diagnostic.h"
#include "i18n/profiles.h"
#include "i18n/request.h"
#include "i18n/result.h"

namespace nv::i18n {

// What the intake hands the phases: the request (its catalogs taken out),
// every loaded catalog (from link units first, then the request's in load
// order), the compiled format profiles and the cache counters.
struct CompileInputs {
  CompileRequest request;
  std::vector<LoadedCatalog> catalogs;
  CompiledRegistry formats;
  CompileStats stats;
};

// The compile result (its revision left to the writer that seals it), or
// the first failure.
Result<CompileResult, I18nDiagnostic> run_compile_phases(CompileInputs inputs);

}  // namespace nv::i18n
