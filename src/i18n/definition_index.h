// The index of a catalog's definitions: every message id, and "-" followed
// by every term id, to the byte span of its identifier in the catalog source.
// A compile does not build it: it looks the definitions up in the parsed
// catalog itself (`CatalogSpec::definitions`).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace nv::i18n {

struct ByteSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteSpan&) const = default;
};

using DefinitionIndex = std::map<std::string, ByteSpan, std::less<>>;

struct ParsedCatalog;

}  // namespace nv::i18n
