// The compile request: the document that `compile` and `compile_link_unit`
// read, with its package, catalog and link-unit records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/definition_index.h"
#include "i18n/profiles.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nv::i18n {

enum class MissingParamType : uint8_t { Ignore, Warning, Error };
inline constexpr std::array<std::string_view, 3> kMissingParamTypeWords = {"ignore", "warning", "error"};

struct PackageSpec {
  std::string name;
  std::string source_locale;
  std::vector<std::string> exports;
  bool operator==(const PackageSpec&) const = default;
};

struct CatalogSpec {
  std::string path;
  std::string package;
  std::string layer;
  int32_t precedence = 0;
  std::string locale;
  std::string source;
  MissingParamType missing_param_type = MissingParamType::Warning;
  // The compiler's own map, carried by no document; the reader leaves it empty.
  std::map<std::string, std::string> compiler_notes;
  // Read by the diagnostics placed at a definition: the parse of this very
  // source when set (not owned: whoever sets it keeps the parse alive as
  // long as the spec is used), else the index filled by
  // index_catalog_entries.
  const ParsedCatalog* definitions = nullptr;
  DefinitionIndex definition_index;
  bool operator==(const CatalogSpec&) const = default;
};

struct LinkUnitInput {
  std::string artifact_json;
  std::string layer;
  int32_t precedence = 0;
  bool operator==(const LinkUnitInput&) const = default;
};

struct CompileRequest {
  uint32_t schema_version = 0;
  std::vector<std::string> active_locales;
  std::map<std::string, std::vector<std::string>> fallbacks;
  std::vector<PackageSpec> packages;
  std::vector<CatalogSpec> catalogs;
  std::vector<LinkUnitInput> link_units;
  FormatRegistrySpec formats;
  bool operator==(const CompileRequest&) const = default;
};

// Reads the whole request text; the error's text goes into
// "invalid compile request: {}".
bool read_compile_request(std::string_view text, CompileRequest& out, json::Error& error);
bool read_compile_request_value(json::Reader& r, CompileRequest& out);
bool read_package_spec(json::Reader& r, std::vector<PackageSpec>& out);
bool read_catalog_spec(json::Reader& r, std::vector<CatalogSpec>& out);
bool read_link_unit_input(json::Reader& r, std::vector<LinkUnitInput>& out);
bool read_missing_param_type(json::Reader& r, MissingParamType& out);
bool read_string_list(json::Reader& r, std::vector<std::string>& out);

// Appends one package as the next element of the array being written.
void write_package_specs(json::ObjectState& array, const PackageSpec& package);
void write_missing_param_type(std::string& out, MissingParamType v);

}  // namespace nv::i18n
