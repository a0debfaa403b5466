/*
 * Turns one catalog source into maps of messages and terms plus a digest, or returns the first
 * diagnostic met. The raw text is scanned for bidi controls before it is parsed, and parse errors
 * end the work before any entry is looked at. Entries are then taken in source order, checked and
 * moved into the maps. The definition index is built afterwards from a finished catalog and merges
 * both maps under one key space.
 */
#include "i18n/catalog/catalog_parse.h"

#include "base/digest.h"
#include "base/quoted.h"
#include "fluent/parser.h"
#include "i18n/catalog/catalog_bidi.h"

namespace nv::i18n {

using namespace nv::fluent;

namespace {

// The diagnostic points at the later definition and carries the earlier one as a related location,
// with its own line and column.
I18nDiagnostic duplicate(const char* code, std::string message, const CatalogSpec& catalog,
                         const Identifier& later, const Identifier& earlier, std::string_view message_id) {
  I18nDiagnostic d = set_diagnostic_span(I18nDiagnostic::simple(code, std::move(message)), catalog.path,
                                         catalog.source, later.name.start, later.name.end);
  d = set_diagnostic_message_id(std::move(d), message_id);
  SourceLineColumn lc = source_line_column(catalog.source, earlier.name.start);
  return push_diagnostic_related(std::move(d), RelatedLocation{"previous definition is here", catalog.path,
                                                              earlier.name.start, earlier.name.end,
                                                              lc.line, lc.column});
}

template <class Entry>
std::optional<I18nDiagnostic> check_literals(const Entry& e, const std::optional<Pattern>& value,
                                             const CatalogSpec& catalog, std::string_view id) {
  if (value)
    if (auto d = check_decoded_literal_bidi(*value, catalog, id)) return d;
  for (const Attribute& a : e.attributes)
    if (auto d = check_decoded_literal_bidi(a.value, catalog, id)) return d;
  return std::nullopt;
}

}  // namespace

Result<ParsedCatalog, I18nDiagnostic> parse_catalog_source(const CatalogSpec& catalog) {
  std::string_view source = catalog.source;
  if (contains_bidi_control(source)) {
    std::optional<size_t> at = find_bidi_control(source);
    if (!at) throw CatalogInvariantError("bidi-control scan reported a match");
    // The span must cover the whole character. A UTF-8 lead byte of 0xD8 starts a two-byte
    // sequence; the other controls are taken as three bytes long.
    size_t end = *at + (static_cast<unsigned char>(source[*at]) == 0xD8 ? 2 : 3);
    I18nDiagnostic d = I18nDiagnostic::simple("I18N_BIDI_CONTROL_CATALOG",
                                            "authored catalog contains a prohibited bidi-control character");
    return Err{set_diagnostic_span(std::move(d), catalog.path, source, *at, end)};
  }
  ParseResult pr = parse_resource(source, ParseOptions{kAuthoredNestingLimit});
  if (!pr.errors.empty()) {
    // Only the first parse error is reported.
    const ParseError& e = pr.errors.front();
    return Err{set_diagnostic_span(I18nDiagnostic::simple("I18N_FTL_SYNTAX", parse_error_message(e)),
                                   catalog.path, source, e.start, e.end)};
  }
  ParsedCatalog out;
  out.texts = pr.resource.source;
  for (Entry& entry : pr.resource.body) {
    if (auto* m = std::get_if<Message>(&entry)) {
      std::string id(m->id.name.view());
      // The literal check runs before the duplicate check, so an entry that fails both is reported
      // for its bidi control.
      if (auto d = check_literals(*m, m->value, catalog, id)) return pass_error(std::move(d));
      // One search serves twice: it shows whether the id is already there and, if not, gives the
      // position for the insertion.
      auto it = out.messages.lower_bound(id);
      if (it != out.messages.end() && it->first == id)
        return Err{duplicate("I18N_DUPLICATE_MESSAGE", "message " + nv::quoted(id) + " is defined twice", catalog,
                             m->id, it->second.id, id)};
      out.messages.emplace_hint(it, std::move(id), std::move(*m));
    } else if (auto* t = std::get_if<Term>(&entry)) {
      std::string id(t->id.name.view());
      // Diagnostics name a term with its hyphen, such as "-brand", but the map below is keyed by
      // the bare "brand". Messages and terms live in separate maps, so sharing a name is no
      // duplicate.
      std::string key = "-" + id;
      if (auto d = check_decoded_literal_bidi(t->value, catalog, key)) return pass_error(std::move(d));
      for (const Attribute& a : t->attributes)
        if (auto d = check_decoded_literal_bidi(a.value, catalog, key)) return pass_error(std::move(d));
      auto it = out.terms.find(id);
      if (it != out.terms.end())
        return Err{duplicate("I18N_DUPLICATE_TERM", "term -" + nv::quoted(id) + " is defined twice", catalog, t->id,
                             it->second.id, key)};
      out.terms.emplace(std::move(id), std::move(*t));
    } else if (std::holds_alternative<Junk>(entry)) {
      // The error names the catalog's path in its text and gets no span here.
      return Err{I18nDiagnostic::simple("I18N_FTL_JUNK",
                                      "catalog " + nv::quoted(catalog.path) + " contains an unparsed Junk entry")};
    }
  }
  // The digest covers the source bytes exactly as given, and is computed only once every entry has
  // been accepted.
  out.digest = sha256_hex(source);
  return out;
}

DefinitionIndex index_catalog_entries(const ParsedCatalog& parsed) {
  DefinitionIndex index;
  for (const auto& [id, m] : parsed.messages) index.emplace_hint(index.end(), id, ByteSpan{m.id.name.start, m.id.name.end});
  // Identifiers start with a letter, so a key with the hyphen cannot collide with a message id.
  // The span still covers the name without the hyphen.
  for (const auto& [id, t] : parsed.terms) index.emplace("-" + id, ByteSpan{t.id.name.start, t.id.name.end});
  return index;
}

}  // namespace nv::i18n
