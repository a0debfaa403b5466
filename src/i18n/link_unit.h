// Link units: catalogs compiled and parsed earlier, carried as one JSON
// document with a layout copy of each source and a revision digest over
// the packages and catalogs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fluent/ast.h"
#include "i18n/request.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nv::i18n {

// Messages and terms by id; looked up by views of ids without a copy.
using MessageMap = std::map<std::string, fluent::Message, std::less<>>;
using TermMap = std::map<std::string, fluent::Term, std::less<>>;

// The trees' texts are views into `texts` (the catalog's source, or the
// pieces its document was read into), which every copy shares.
struct ParsedCatalog {
  std::string digest;
  MessageMap messages;
  TermMap terms;
  std::shared_ptr<const void> texts;
};

struct LinkCatalog {
  std::string path;
  std::string package;
  std::string locale;
  std::string source_digest;
  std::string diagnostic_layout;
  MissingParamType missing_param_type = MissingParamType::Warning;
  ParsedCatalog parsed;
};

struct LinkUnit {
  uint32_t schema_version = 1;
  std::string compiler_version = "0.1.0";
  std::string revision;
  std::vector<PackageSpec> packages;
  std::vector<LinkCatalog> catalogs;
};

// The layout copy of a source: same byte length and line breaks; line feed,
// carriage return, '"', '(', ')' and '\' kept, every other character
// replaced by one of the same UTF-8 length (space, U+00E9, U+20AC, U+10000).
std::string diagnostic_layout(std::string_view source);

// Appends one catalog as the next element of the array being written.
// Returns false when a tree text breaks its invariant.
bool write_link_catalogs(json::ObjectState& array, const LinkCatalog& catalog);
// The document text; false when a tree text breaks its invariant.
bool write_link_unit_json(const LinkUnit& unit, std::string& out);
// The revision input ["0.1.0",[packages],[catalogs]].
bool write_link_unit_revision_input(const std::vector<PackageSpec>& packages,
                                    const std::vector<LinkCatalog>& catalogs, std::string& out);
// SHA-256 of the revision input as 64 lower-case hexadecimal digits; empty
// when a tree text breaks its invariant.
std::string link_unit_revision(const std::vector<PackageSpec>& packages, const std::vector<LinkCatalog>& catalogs);

bool read_link_unit(std::string_view text, LinkUnit& out, json::Error& error);
bool read_link_unit_value(json::Reader& r, LinkUnit& out);
bool read_link_catalog(json::Reader& r, LinkCatalog& out);
bool read_parsed_catalog(json::Reader& r, ParsedCatalog& out);

}  // namespace nv::i18n
