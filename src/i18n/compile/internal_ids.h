// The names that compiled bundles give their entries: the internal id of
// an output and of a private term, each bound to the bundle locale and to
// the catalog that supplies the definition, and the variant name of an
// exact selector value.
#pragma once

#include <string>
#include <string_view>

#include "i18n/catalog/catalog_records.h"
#include "i18n/request.h"

namespace nv::i18n {

// "nuvio-" + 20 hex digits of SHA-256("v1\0locale\0output\0package\0layer\0path").
std::string output_internal_id(std::string_view locale, const OutputKey& key, const CatalogSpec& catalog);
// "nuvio-term-" + 20 hex digits of SHA-256("v1-term\0locale\0term\0package\0layer\0path").
std::string term_internal_id(std::string_view locale, std::string_view term, const CatalogSpec& catalog);
// "exact-" + the 64 hex digits of SHA-256(canonical value).
std::string exact_key_name(std::string_view canonical);

}  // namespace nv::i18n
