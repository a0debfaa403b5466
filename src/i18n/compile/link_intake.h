// Link units taken into a compile: each unit read and checked (schema,
// compiler version, revision, source digests), the trees of each of its
// catalogs checked against the layout they come with (as the parser could
// have given them) and for bidi controls, and each catalog turned into a
// loaded catalog of the unit's layer and precedence.
#pragma once

#include <vector>

#include "base/result.h"
#include "i18n/catalog/catalog_records.h"
#include "i18n/diagnostic.h"
#include "i18n/request.h"

namespace nv::i18n::compile {

// Takes the request's link units out of it: their catalogs, in unit order,
// or the first failure; the units' packages join the request's.
Result<std::vector<LoadedCatalog>, I18nDiagnostic> take_link_units(CompileRequest& request);

}  // namespace nv::i18n::compile
