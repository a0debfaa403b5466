// The records in which the catalog compiler follows one catalog.  As a
// compile request names it (`CatalogSpec`, i18n/request.h), as the FTL
// parser gives it back (`ParsedCatalog`, i18n/link_unit.h, whose texts are
// slices of the catalog source), with the index of its definitions
// (i18n/definition_index.h), and, here, as one catalog of a running compile.
//
// Every map is ordered by the bytes of its text keys (a prefix before the
// longer key), so every walk runs in one fixed order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fluent/ast.h"
#include "i18n/definition_index.h"
#include "i18n/invariant_error.h"
#include "i18n/link_unit.h"
#include "i18n/request.h"

namespace nv::i18n {

struct LoadedCatalog {
  CatalogSpec spec;
  std::shared_ptr<const ParsedCatalog> parsed;
};

// The packages, owners and layers of a compile, read by every later phase.
struct PackageResolution {
  std::vector<LoadedCatalog> catalogs;                  // catalog index = position
  std::map<std::string, PackageSpec> packages;          // by package name
  std::map<std::string, std::string> owners;            // public message id to package
  std::map<std::string, std::vector<std::string>> fallbacks;  // locale to locales
};

// One output of a public message: its value, or one of its attributes.
struct OutputKey {
  std::string message_id;
  std::optional<std::string> attribute;

  // "id" or "id.attr".
  std::string text() const {
    return attribute ? message_id + "." + *attribute : message_id;
  }
  // By id, then the value before every attribute, then by attribute name.
  bool operator<(const OutputKey& o) const {
    if (message_id != o.message_id) return message_id < o.message_id;
    if (attribute.has_value() != o.attribute.has_value()) return !attribute.has_value();
    return attribute && *attribute < *o.attribute;
  }
  bool operator==(const OutputKey&) const = default;
};

}  // namespace nv::i18n
