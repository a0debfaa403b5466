// One compile of a translation project against the parsed-catalog cache:
// intake (request checks, link units, locales, format profiles, the
// cache), then the phases (i18n/compile/compile_phases.h).  Also the
// link-unit side: the cache lookup of a checked catalog.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "i18n/diagnostic.h"
#include "i18n/link_unit.h"
#include "i18n/request.h"
#include "i18n/result.h"

namespace nv::i18n {

// Cache key to a parsed catalog shared with the compiles that use it.
using SourceCache = std::map<std::string, std::shared_ptr<const ParsedCatalog>>;

// "v1", then NUL and each of package, layer, precedence, locale, path.
std::string catalog_cache_key(const CatalogSpec& spec);

// Runs one compile against the cache (the caller holds the compiler lock).
Result<CompileResult, I18nDiagnostic> run_catalog_compile(SourceCache& cache, CompileRequest request);

// The link catalog of one checked catalog, from the cache entry under its
// key whose digest is that of its source; else "I18N_LINK_UNIT_CACHE".
Result<LinkCatalog, I18nDiagnostic> lookup_link_unit_cache(const SourceCache& cache, CatalogSpec spec);

// The request's catalogs in cache-key order (stable), each looked up.
Result<std::vector<LinkCatalog>, I18nDiagnostic> assemble_link_catalogs(const SourceCache& cache,
                                                                        std::vector<CatalogSpec> specs);

}  // namespace nv::i18n
