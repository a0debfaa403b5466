/*
 * Turns link units into JSON and back, and derives the revision hash of their contents. The
 * document and the revision input share one list writer, so packages and catalogs are encoded the
 * same way in both. Because the hash is taken over written text, key order and punctuation here
 * are part of its value. A writer that returns false stops at once and leaves partial text in the
 * output, which the caller must discard. Reading is driven by field tables whose positions are the
 * indexes the callbacks branch on, so a table and its callback must change together.
 */
#include "i18n/link_unit.h"

#include <array>

#include "base/digest.h"
#include "base/utf8.h"
#include "i18n/fluent_json.h"

namespace nv::i18n {

using namespace nv::json;

// Walks the source one UTF-8 sequence at a time and emits a filler of equal byte length, so a byte
// offset means the same place in both texts. For example, `a(é` becomes a space, `(` and U+00E9:
// four bytes in, four bytes out.
std::string diagnostic_layout(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  size_t i = 0;
  while (i < source.size()) {
    unsigned char c = static_cast<unsigned char>(source[i]);
    size_t n = utf8_seq_len(c);
    // A sequence cut off by the end of the text is clamped to the bytes left. A three-byte lead as
    // the last byte thus counts as length 1 and becomes a space, where a full filler would make
    // the copy longer than the source.
    if (i + n > source.size()) n = source.size() - i;
    if (n == 1) {
      bool keep = c == '\n' || c == '\r' || c == '"' || c == '(' || c == ')' || c == '\\';
      out += keep ? static_cast<char>(c) : ' ';
    } else if (n == 2) {
      out += "\xC3\xA9";
    } else if (n == 3) {
      out += "\xE2\x82\xAC";
    } else {
      out += "\xF0\x90\x80\x80";
    }
    i += n;
  }
  return out;
}

bool write_link_catalogs(ObjectState& array, const LinkCatalog& c) {
  array.element();
  std::string& out = array.out;
  out += "{\"path\":";
  write_string(out, c.path);
  out += ",\"package\":";
  write_string(out, c.package);
  out += ",\"locale\":";
  write_string(out, c.locale);
  out += ",\"source_digest\":";
  write_string(out, c.source_digest);
  out += ",\"diagnostic_layout\":";
  write_string(out, c.diagnostic_layout);
  out += ",\"missing_param_type\":";
  write_missing_param_type(out, c.missing_param_type);
  out += ",\"parsed\":{\"digest\":";
  write_string(out, c.parsed.digest);
  out += ",\"messages\":{";
  // Both maps are ordered by key, so the text, and with it the revision, does not depend on the
  // order in which entries were inserted.
  bool first = true;
  for (const auto& [k, m] : c.parsed.messages) {
    if (!first) out += ',';
    first = false;
    write_string(out, k);
    out += ':';
    if (!write_fluent_message(out, m)) return false;
  }
  out += "},\"terms\":{";
  first = true;
  for (const auto& [k, t] : c.parsed.terms) {
    if (!first) out += ',';
    first = false;
    write_string(out, k);
    out += ':';
    if (!write_fluent_term(out, t)) return false;
  }
  out += "}}}";
  return true;
}

namespace {
// Opens the first array and closes the last one; `between` must close the packages array and open
// the catalogs array.
bool write_lists(const std::vector<PackageSpec>& packages, const std::vector<LinkCatalog>& catalogs,
                 std::string& out, const char* between) {
  out += '[';
  ObjectState pa{out};
  for (const auto& p : packages) write_package_specs(pa, p);
  out += between;
  // The second array needs its own state, or its first element would be treated as following the
  // packages.
  ObjectState ca{out};
  for (const auto& c : catalogs) {
    if (!write_link_catalogs(ca, c)) return false;
  }
  out += ']';
  return true;
}
}  // namespace

// Writes the stored revision as it stands. After a change to packages or catalogs, the caller must
// set it again from link_unit_revision.
bool write_link_unit_json(const LinkUnit& u, std::string& out) {
  out.reserve(out.size() + 128);
  out += "{\"schema_version\":";
  write_u64(out, u.schema_version);
  out += ",\"compiler_version\":";
  write_string(out, u.compiler_version);
  out += ",\"revision\":";
  write_string(out, u.revision);
  out += ",\"packages\":";
  if (!write_lists(u.packages, u.catalogs, out, "],\"catalogs\":[")) return false;
  out += '}';
  return true;
}

bool write_link_unit_revision_input(const std::vector<PackageSpec>& packages,
                                    const std::vector<LinkCatalog>& catalogs, std::string& out) {
  // The version is fixed text here, not the unit's compiler_version field. With both lists empty
  // the input is `["0.1.0",[],[]]`.
  out += "[\"0.1.0\",";
  if (!write_lists(packages, catalogs, out, "],[")) return false;
  out += ']';
  return true;
}

std::string link_unit_revision(const std::vector<PackageSpec>& packages, const std::vector<LinkCatalog>& catalogs) {
  std::string text;
  text.reserve(128);
  if (!write_link_unit_revision_input(packages, catalogs, text)) return {};
  return sha256_hex(text);
}

namespace {
constexpr std::array<FieldSpec, 5> kUnitFields = {
    {{"schema_version"}, {"compiler_version"}, {"revision"}, {"packages"}, {"catalogs"}}};
constexpr RecordSpec kUnitSpec{"struct LinkUnit", kUnitFields, true};
constexpr std::array<FieldSpec, 7> kCatalogFields = {{{"path"},
                                                      {"package"},
                                                      {"locale"},
                                                      {"source_digest"},
                                                      {"diagnostic_layout"},
                                                      {"missing_param_type"},
                                                      {"parsed"}}};
constexpr RecordSpec kCatalogSpec{"struct LinkCatalog", kCatalogFields, true};
constexpr std::array<FieldSpec, 3> kParsedFields = {{{"digest"}, {"messages"}, {"terms"}}};
constexpr RecordSpec kParsedSpec{"struct ParsedCatalog", kParsedFields, false};
}  // namespace

bool read_parsed_catalog(Reader& r, ParsedCatalog& out) {
  // The trees hold views into this store, so `out.texts` shares its ownership. The local pointer
  // keeps the modifiable type that the map readers need, which `texts` does not offer.
  auto store = std::make_shared<fluent::TextPieces>();
  out.texts = store;
  return r.read_record(kParsedSpec, [&](size_t i, Reader& f) {
    if (i == 0) return f.read_string(out.digest);
    if (i == 1) return read_message_map(f, out.messages, *store);
    return read_term_map(f, out.terms, *store);
  });
}

bool read_link_catalog(Reader& r, LinkCatalog& c) {
  return r.read_record(kCatalogSpec, [&](size_t i, Reader& f) {
    switch (i) {
      case 0: return f.read_string(c.path);
      case 1: return f.read_string(c.package);
      case 2: return f.read_string(c.locale);
      case 3: return f.read_string(c.source_digest);
      case 4: return f.read_string(c.diagnostic_layout);
      case 5: return read_missing_param_type(f, c.missing_param_type);
      default: return read_parsed_catalog(f, c.parsed);
    }
  });
}

bool read_link_unit_value(Reader& r, LinkUnit& u) {
  u = LinkUnit{};
  return r.read_record(kUnitSpec, [&](size_t i, Reader& f) {
    switch (i) {
      case 0: return f.read_u32(u.schema_version);
      case 1: return f.read_string(u.compiler_version);
      case 2: return f.read_string(u.revision);
      case 3: return read_package_spec(f, u.packages);
      default:
        u.catalogs.clear();
        return f.read_seq([&](Reader& e) {
          // Each catalog is read into a fresh local and added only when complete. Moving it keeps
          // its text views valid, since the store stays where it is on the heap.
          LinkCatalog c;
          if (!read_link_catalog(e, c)) return false;
          u.catalogs.push_back(std::move(c));
          return true;
        });
    }
  });
}

bool read_link_unit(std::string_view text, LinkUnit& out, Error& error) {
  return read_document(text, [&](Reader& r) { return read_link_unit_value(r, out); }, error);
}

}  // namespace nv::i18n
