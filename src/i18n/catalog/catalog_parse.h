// Parsing of one catalog source with its first checks (authored bidi
// controls, syntax errors, junk, bidi controls in decoded string literals,
// messages and terms defined twice), and the index of its definitions.
#pragma once

#include "base/result.h"
#include "i18n/catalog/catalog_diagnostic.h"
#include "i18n/catalog/catalog_records.h"

namespace nv::i18n {

Result<ParsedCatalog, I18nDiagnostic> parse_catalog_source(const CatalogSpec& catalog);

// Every message id, and "-" followed by every term id, to its identifier's span.
DefinitionIndex index_catalog_entries(const ParsedCatalog& parsed);

}  // namespace nv::i18n
