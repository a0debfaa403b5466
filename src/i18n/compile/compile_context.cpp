/*
 * Groups the loaded catalogs by package and locale, finds the source catalog that defines a key or
 * message, and computes source positions for diagnostics. `SourceLookups` builds its indexes on
 * first request and keeps them, several keyed by the address of a text, message or spec, so those
 * objects must stay in place while it is used. The owner lookups go from a message id to its
 * owning package, then select a catalog in that package's source locale.
 */
#include "i18n/compile/compile_context.h"

#include "i18n/catalog/catalog_params.h"
#include "i18n/compile/pattern_walk.h"

namespace nv::i18n::compile {

CatalogGroups::CatalogGroups(const std::vector<LoadedCatalog>& catalogs) {
  for (size_t i = 0; i < catalogs.size(); ++i) {
    auto [g, fresh] = by_package_locale_.try_emplace({catalogs[i].spec.package, catalogs[i].spec.locale});
    // The new group is already counted in the size, so numbers run 0, 1, 2 without gaps and can
    // index `definitions_`.
    if (fresh) g->second.number = by_package_locale_.size() - 1;
    g->second.catalogs.push_back(i);
    by_locale_[catalogs[i].spec.locale].push_back(i);
  }
}

const SourceLookups::DefinitionsById& SourceLookups::definitions(const CompileContext& ctx,
                                                                const CatalogGroups::Group& g) {
  // Sized once, from the first context passed in, so one `SourceLookups` must serve a single set
  // of groups.
  if (definitions_.empty()) definitions_.resize(ctx.groups.size());
  auto& index = definitions_[g.number];
  if (!index) {
    index = std::make_unique<DefinitionsById>();
    // The lists follow the group's catalog order and point into the parsed messages instead of
    // copying them.
    for (size_t i : g.catalogs)
      for (const auto& entry : ctx.res.catalogs[i].parsed->messages) (*index)[entry.first].emplace_back(i, &entry.second);
  }
  return *index;
}

SourceLineColumn SourceLookups::position(const std::string& text, uint64_t offset) {
  // The key is the address of the text, not its content: an equal text elsewhere gets an index of
  // its own.
  auto& slot = lines_[&text];
  if (!slot) slot = std::make_unique<LineIndex>(text);
  return slot->at(offset);
}

std::optional<ByteSpan> SourceLookups::first_variable_span(const fluent::Message& m, std::string_view name) {
  auto& spans = message_facts_[&m].variable_spans;
  if (!spans) {
    spans = std::make_unique<std::unordered_map<std::string_view, ByteSpan>>();
    auto note = [&](const fluent::InlineExpression& e) {
      // `emplace` leaves an existing entry alone, so the first use wins. The value is walked
      // before the attributes, so a variable found in both gets its span from the value.
      if (auto* v = std::get_if<fluent::VariableReference>(&e.value))
        spans->emplace(v->id.name.view(), ByteSpan{v->id.name.start, v->id.name.end});
    };
    if (m.value) walk_pattern(*m.value, note);
    for (const auto& a : m.attributes) walk_pattern(a.value, note);
  }
  auto it = spans->find(name);
  if (it == spans->end()) return std::nullopt;
  return it->second;
}

const SourceLookups::MessageParams& SourceLookups::params(const fluent::Message& m, const CatalogSpec& c) {
  auto [it, fresh] = message_params_.try_emplace({&m, &c});
  MessageParams& p = it->second;
  if (fresh) {
    p.decls = parse_param_comment(m, c);
    // Unused parameters are checked only when the comment parsed; otherwise the failure stays in
    // `decls` and `unused` keeps its initial state.
    if (p.decls) {
      DeclaredTypes types;
      for (const auto& [n, d] : p.decls.value()) types.emplace_hint(types.end(), n, d.type_name);
      p.unused = check_unused_parameters(m, types, c);
    }
  }
  return p;
}

ByteSpan key_definition_span(SourceLookups& look, const LoadedCatalog& c, const OutputKey& key) {
  const fluent::Message* m = find_message(c, key.message_id);
  // Callers pass a key already selected from this catalog, so a missing message is a broken
  // invariant and throws instead of giving a diagnostic.
  if (!m) throw CatalogInvariantError("definition of a selected key is missing");
  // An attribute that is not found falls through to the span of the message's own name.
  if (key.attribute)
    if (const fluent::Attribute* a = look.attribute(*m, *key.attribute)) return ByteSpan{a->id.name.start, a->id.name.end};
  return ByteSpan{m->id.name.start, m->id.name.end};
}

Result<size_t, Diag> resolve_output_owner_source(const CompileContext& ctx, SourceLookups& look, const OutputKey& key,
                                                 const fluent::Message** message) {
  auto o = ctx.res.owners.find(key.message_id);
  if (o == ctx.res.owners.end())
    return Err{simple("I18N_UNKNOWN_PUBLIC_MESSAGE", "message " + key.message_id + " has no defining package")};
  const PackageSpec& p = owner_package(ctx, o->second);
  // The predicate accepts a message only if it has a pattern for this exact key, so a definition
  // lacking the requested attribute does not qualify.
  auto k = select_catalog(
      ctx, look, p.name, p.source_locale, key.message_id,
      [&](const fluent::Message& m) { return message_key_pattern(look, &m, key) != nullptr; }, message);
  if (!k) return Err{simple("I18N_OWNER_SOURCE_OUTPUT_MISSING", "owner source is missing output " + key.text())};
  return *k;
}

Result<size_t, Diag> resolve_message_owner_source(const CompileContext& ctx, SourceLookups& look,
                                                  const std::string& id, const fluent::Message** message) {
  auto o = ctx.res.owners.find(id);
  if (o == ctx.res.owners.end())
    return Err{simple("I18N_UNKNOWN_PUBLIC_MESSAGE", "message " + id + " has no defining package")};
  const PackageSpec& p = owner_package(ctx, o->second);
  // Any definition of the id is accepted here, even one without a value, since no particular
  // output is asked for.
  auto k = select_catalog(
      ctx, look, p.name, p.source_locale, id, [](const fluent::Message&) { return true; }, message);
  if (!k) return Err{simple("I18N_OWNER_SOURCE_MISSING", "owner source is missing message " + id)};
  return *k;
}

Diag placed(std::string code, std::string message, const LoadedCatalog& c, ByteSpan span, std::string_view id) {
  Diag d = set_diagnostic_span(simple(std::move(code), std::move(message)), c.spec.path, c.spec.source, span.start,
                               span.end);
  return set_diagnostic_message_id(std::move(d), id);
}

}  // namespace nv::i18n::compile
