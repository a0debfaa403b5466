/*
 * Turns the text of a compile request into a CompileRequest, and writes package records and
 * missing-parameter words back as JSON. The top-level reader picks a reader for each member by its
 * position in a field table, and those readers in turn walk lists, maps and nested records. All of
 * them advance one shared Reader, so each must consume exactly its own value. A false result
 * passes straight up and leaves the output partly filled, so it is usable only after success.
 */
#include "i18n/request.h"

namespace nv::i18n {

using namespace nv::json;

namespace {
// The positions here are the case numbers in read_compile_request_value: "link_units" is entry 5
// and is read by case 5. Inserting or moving an entry means renumbering the cases.
constexpr std::array<FieldSpec, 7> kRequestFields = {{
    {"schema_version"},
    {"active_locales"},
    {"fallbacks", Presence::Default},
    {"packages"},
    {"catalogs"},
    {"link_units", Presence::Default},
    {"formats", Presence::Default},
}};
constexpr RecordSpec kRequestSpec{"struct CompileRequest", kRequestFields, true};
constexpr std::array<FieldSpec, 3> kPackageFields = {{{"name"}, {"source_locale"}, {"exports", Presence::Default}}};
constexpr RecordSpec kPackageSpec{"struct PackageSpec", kPackageFields, true};
constexpr std::array<FieldSpec, 7> kCatalogFields = {{
    {"path"}, {"package"}, {"layer"}, {"precedence"}, {"locale"}, {"source"},
    {"missing_param_type", Presence::Default}}};
constexpr RecordSpec kCatalogSpec{"struct CatalogSpec", kCatalogFields, true};
constexpr std::array<FieldSpec, 3> kLinkInputFields = {{{"artifact_json"}, {"layer"}, {"precedence"}}};
constexpr RecordSpec kLinkInputSpec{"struct LinkUnitInput", kLinkInputFields, true};
}  // namespace

bool read_string_list(Reader& r, std::vector<std::string>& out) {
  out.clear();
  return r.read_seq([&](Reader& in) {
    // The slot is added first so that the string is read in place. After a failure the list may
    // therefore end in an unfinished entry.
    out.emplace_back();
    return in.read_string(out.back());
  });
}

bool read_missing_param_type(Reader& r, MissingParamType& out) {
  uint8_t idx = 0;
  if (!r.read_word(kMissingParamTypeWords, idx)) return false;
  // The cast is valid because the table has one word per enumerator in the same order: "warning"
  // gives 1, which is Warning. On failure the output keeps its old value.
  out = static_cast<MissingParamType>(idx);
  return true;
}

bool read_package_spec(Reader& r, std::vector<PackageSpec>& out) {
  out.clear();
  return r.read_seq([&](Reader& in) {
    // A new record for each element, so that exports left out of one package cannot carry over
    // from the one before.
    PackageSpec p;
    bool ok = in.read_record(kPackageSpec, [&](size_t i, Reader& f) {
      if (i == 0) return f.read_string(p.name);
      if (i == 1) return f.read_string(p.source_locale);
      return read_string_list(f, p.exports);
    });
    if (ok) out.push_back(std::move(p));
    return ok;
  });
}

bool read_catalog_spec(Reader& r, std::vector<CatalogSpec>& out) {
  out.clear();
  return r.read_seq([&](Reader& in) {
    CatalogSpec c;
    bool ok = in.read_record(kCatalogSpec, [&](size_t i, Reader& f) {
      switch (i) {
        case 0: return f.read_string(c.path);
        case 1: return f.read_string(c.package);
        case 2: return f.read_string(c.layer);
        case 3: return f.read_i32(c.precedence);
        case 4: return f.read_string(c.locale);
        case 5: return f.read_string(c.source);
        // Position 6, the last field. When it is absent, the record keeps its initial Warning.
        default: return read_missing_param_type(f, c.missing_param_type);
      }
    });
    if (ok) out.push_back(std::move(c));
    return ok;
  });
}

bool read_link_unit_input(Reader& r, std::vector<LinkUnitInput>& out) {
  out.clear();
  return r.read_seq([&](Reader& in) {
    LinkUnitInput l;
    bool ok = in.read_record(kLinkInputSpec, [&](size_t i, Reader& f) {
      if (i == 0) return f.read_string(l.artifact_json);
      if (i == 1) return f.read_string(l.layer);
      return f.read_i32(l.precedence);
    });
    if (ok) out.push_back(std::move(l));
    return ok;
  });
}

bool read_compile_request_value(Reader& r, CompileRequest& out) {
  // Clears whatever a reused object held; otherwise optional members missing from this text would
  // keep their former values.
  out = CompileRequest{};
  return r.read_record(kRequestSpec, [&](size_t i, Reader& f) {
    switch (i) {
      case 0: return f.read_u32(out.schema_version);
      case 1: return read_string_list(f, out.active_locales);
      case 2:
        out.fallbacks.clear();
        return f.read_map([&](std::string&& key, Reader& v) {
          std::vector<std::string> list;
          if (!read_string_list(v, list)) return false;
          // If a key arrives again, the later list replaces the earlier one, where emplace would
          // keep the first.
          out.fallbacks.insert_or_assign(std::move(key), std::move(list));
          return true;
        });
      case 3: return read_package_spec(f, out.packages);
      case 4: return read_catalog_spec(f, out.catalogs);
      case 5: return read_link_unit_input(f, out.link_units);
      default: return read_format_profiles(f, out.formats);
    }
  });
}

bool read_compile_request(std::string_view text, CompileRequest& out, Error& error) {
  return read_document(text, [&](Reader& r) { return read_compile_request_value(r, out); }, error);
}

void write_missing_param_type(std::string& out, MissingParamType v) {
  // The value must be one of the three enumerators, as the index is not checked.
  write_string(out, kMissingParamTypeWords[static_cast<size_t>(v)]);
}

void write_package_specs(ObjectState& array, const PackageSpec& p) {
  array.element();
  std::string& out = array.out;
  out += "{\"name\":";
  write_string(out, p.name);
  out += ",\"source_locale\":";
  write_string(out, p.source_locale);
  // The array is written even when there are no exports, as "exports":[].
  out += ",\"exports\":[";
  for (size_t i = 0; i < p.exports.size(); ++i) {
    if (i) out += ',';
    write_string(out, p.exports[i]);
  }
  out += "]}";
}

}  // namespace nv::i18n
