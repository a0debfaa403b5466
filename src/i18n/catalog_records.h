// The records in which the catalog compiler follows one catalog: as a
// compile request names it (`CatalogSpec`), as the FTL parser gives it back
// (`ParsedCatalog`, whose texts are slices of the catalog source), with the
// index of its definitions, and as one catalog of a running compile.
//
// Every map is ordered by the bytes of its text keys (a prefix before the
// longer key), so every walk runs in one fixed order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "fluent/ast.h"

namespace nv::i18n {

// A fault of the program, never a diagnostic; the binding layer turns it
// into its internal-failure exception.
class CatalogInvariantError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A catalog's policy for variables used without a parameter declaration.
enum class MissingParamType : uint8_t { Ignore, Warning, Error };

struct ByteSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteSpan&) const = default;
};

// Message id, or "-" followed by a term id, to the span of its identifier.
using DefinitionIndex = std::map<std::string, ByteSpan, std::less<>>;

struct CatalogSpec {
  std::string path;
  std::string package;
  std::string layer;
  int32_t precedence = 0;
  std::string locale;
  std::string source;
  MissingParamType missing_param_type = MissingParamType::Warning;
  DefinitionIndex definition_index;  // filled by index_catalog_entries
};

struct ParsedCatalog {
  std::string digest;  // SHA-256 of the source, lower-case hexadecimal
  std::map<std::string, fluent::Message, std::less<>> messages;
  std::map<std::string, fluent::Term, std::less<>> terms;  // keyed without "-"
};

struct LoadedCatalog {
  CatalogSpec spec;
  std::shared_ptr<const ParsedCatalog> parsed;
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
