/*
 * Builds the table that says which package owns each public message id, tests it against the
 * catalogs, and reads the owners' source messages for warnings and outputs. resolve_packages comes
 * first, since the other functions read its maps through ctx.res. check_packages_and_layers then
 * stops at the first problem it meets. The last two functions walk the owners map, one gathering
 * warnings and the other output keys. All but the first find source messages through the shared
 * look.
 */
#include "i18n/compile/packages.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace nv::i18n::compile {

// The order of the list matters: an explicit export fails on an id that already has an owner,
// while a package without exports passes over it. Say a exports hello, and b has no exports but
// defines hello in its source locale: the list a, b leaves hello with a, and the list b, a ends in
// I18N_DUPLICATE_OWNER.
Result<PackageOwners, Diag> resolve_packages(const std::vector<LoadedCatalog>& catalogs, const CatalogGroups& groups,
                                             const std::vector<PackageSpec>& list) {
  PackageOwners out;
  for (const auto& p : list) {
    if (!out.packages.emplace(p.name, p).second)
      return Err{simple("I18N_DUPLICATE_PACKAGE", "package " + p.name + " is declared more than once")};
    if (!p.exports.empty()) {
      for (const auto& e : p.exports) {
        // A failed emplace keeps the old entry, so it->second still names the first owner for the
        // message. An id written twice in one package's exports fails here too.
        auto [it, fresh] = out.owners.emplace(e, p.name);
        if (!fresh)
          return Err{simple("I18N_DUPLICATE_OWNER",
                            "message " + e + " is exported by both " + it->second + " and " + p.name)};
      }
    } else {
      // Every id the source catalogs define (an id taken before keeps its
      // owner); each catalog's ids come in order, so each goes in at the end.
      for (size_t i : groups.of(p.name, p.source_locale))
        for (const auto& [id, m] : catalogs[i].parsed->messages)
          out.owners.emplace_hint(out.owners.end(), id, p.name);
    }
  }
  return out;
}

std::optional<Diag> check_packages_and_layers(const CompileContext& ctx, SourceLookups& look) {
  const PackageResolution& res = ctx.res;
  // 1. Catalog packages.
  for (const auto& c : res.catalogs)
    if (!res.packages.count(c.spec.package))
      return simple("I18N_UNKNOWN_PACKAGE", "catalog " + c.spec.path + " names unknown package " + c.spec.package);
  // 2. Fallback cycles, depth first on a heap stack.
  {
    // Kept across all starts, so a locale whose fallbacks have been followed to the end is not
    // expanded again from another start.
    std::set<std::string> done;
    for (const auto& [start, _] : res.fallbacks) {
      // The locales on the current path, the same ones that the stack holds. With en falling back
      // to fr and fr to en, a start at en enters fr, then meets en here and reports the cycle.
      std::set<std::string> visiting;
      struct Frame {
        std::string locale;
        size_t next = 0;
      };
      std::vector<Frame> stack;
      auto enter = [&](const std::string& l) -> std::optional<Diag> {
        if (visiting.count(l))
          return simple("I18N_FALLBACK_CYCLE", "fallback graph contains a cycle through " + l);
        // Reaching a finished locale by a second path is not a cycle: two locales may share one
        // fallback.
        if (done.count(l)) return std::nullopt;
        visiting.insert(l);
        stack.push_back(Frame{l, 0});
        return std::nullopt;
      };
      if (auto d = enter(start)) return d;
      while (!stack.empty()) {
        Frame& f = stack.back();
        auto it = res.fallbacks.find(f.locale);
        if (it != res.fallbacks.end() && f.next < it->second.size()) {
          // The index moves on before enter is called, because its push may reallocate the stack
          // and leave f dangling. The loop then takes the top frame afresh.
          std::string next = it->second[f.next++];
          if (auto d = enter(next)) return d;
          continue;
        }
        // Both sets are updated before the pop, since f.locale lives in the frame that the pop
        // destroys.
        visiting.erase(f.locale);
        done.insert(f.locale);
        stack.pop_back();
      }
    }
  }
  // 3. Layer outputs: message ids by (locale, precedence, layer), checked
  // in catalog and id order.  A catalog alone in its layer cannot repeat an
  // id (its messages are keyed by id), so only shared layers are indexed.
  {
    using LayerKey = std::tuple<std::string_view, int32_t, std::string_view>;
    std::map<LayerKey, size_t> sharing;
    for (const LoadedCatalog& c : res.catalogs) ++sharing[LayerKey{c.spec.locale, c.spec.precedence, c.spec.layer}];
    // For each shared layer, an id leads to the index of the first catalog that defined it. The
    // keys are views into the catalogs, which outlive this map.
    std::map<LayerKey, std::unordered_map<std::string_view, size_t>> taken;
    for (size_t i = 0; i < res.catalogs.size(); ++i) {
      const LoadedCatalog& c = res.catalogs[i];
      LayerKey layer{c.spec.locale, c.spec.precedence, c.spec.layer};
      if (sharing[layer] < 2) continue;
      auto& ids = taken[layer];
      ids.reserve(ids.size() + c.parsed->messages.size());
      for (const auto& [id, m] : c.parsed->messages) {
        auto [it, fresh] = ids.emplace(std::string_view(id), i);
        if (fresh) continue;
        const LoadedCatalog& j = res.catalogs[it->second];
        Diag d = placed("I18N_DUPLICATE_LAYER_OUTPUT",
                        "message " + id + " is defined more than once in locale " + c.spec.locale + ", layer " +
                            c.spec.layer + ", precedence " + std::to_string(c.spec.precedence),
                        c, ByteSpan{m.id.name.start, m.id.name.end}, id);
        // The result is used without a null check because the id was indexed from this very
        // catalog's messages.
        const fluent::Message* pm = find_message(j, id);
        RelatedLocation r;
        r.message = "previous definition is here";
        r.path = j.spec.path;
        r.start = pm->id.name.start;
        r.end = pm->id.name.end;
        SourceLineColumn lc = source_line_column(j.spec.source, r.start);
        r.line = lc.line;
        r.column = lc.column;
        return push_diagnostic_related(std::move(d), std::move(r));
      }
    }
  }
  // 4. Owner sources.
  for (const auto& entry : res.owners) {
    const std::string& id = entry.first;
    const std::string& owner = entry.second;
    const PackageSpec& p = owner_package(ctx, owner);
    // The predicate accepts any definition, so a message with attributes but no value also counts.
    // This matters mostly for explicit exports, whose ids were taken from the list without a look
    // at the catalogs.
    auto k = select_catalog(ctx, look, owner, p.source_locale, id, [](const fluent::Message&) { return true; });
    if (!k)
      return simple("I18N_OWNER_SOURCE_MISSING", "owner " + owner + " does not define exported message " + id +
                                                     " in source locale " + p.source_locale);
  }
  // 5. Placement of @param declarations.
  for (size_t i = 0; i < res.catalogs.size(); ++i) {
    const LoadedCatalog& c = res.catalogs[i];
    for (const auto& [id, m] : c.parsed->messages) {
      auto d = collect_parameter_declarations(m, c.spec);
      if (!d) return std::move(d).error();
      // Messages without declarations need no owner lookup, so ordinary translations leave here.
      if (d.value().empty()) continue;
      const fluent::Message* om = nullptr;
      auto k = resolve_message_owner_source(ctx, look, id, &om);
      if (!k) return std::move(k).error();
      if (k.value() == i) continue;
      const PackageSpec& p = owner_package(ctx, res.owners.at(id));
      const LoadedCatalog& o = res.catalogs[k.value()];
      auto e = collect_parameter_declarations(*om, o.spec);
      if (!e) return std::move(e).error();
      // An override must be in the owner's source locale and declare exactly the same parameters.
      // With source locale en, an en override that repeats the owner's declarations passes; one
      // that drops or retypes a parameter fails, and so does a fr message even if its declarations
      // are equal.
      if (c.spec.locale == p.source_locale && d.value() == e.value()) continue;
      return placed("I18N_TRANSLATION_PARAM_DECLARATION",
                    "only the defining owner's source message or an exact source-locale override may declare "
                    "@param values for " +
                        id,
                    c, ByteSpan{m.id.name.start, m.id.name.end}, id);
    }
  }
  return std::nullopt;
}

Result<std::vector<CompilerDiagnostic>, Diag> resolve_owner_sources(const CompileContext& ctx, SourceLookups& look) {
  std::vector<CompilerDiagnostic> out;
  for (const auto& [id, owner] : ctx.res.owners) {
    const fluent::Message* found = nullptr;
    auto k = resolve_message_owner_source(ctx, look, id, &found);
    NV_RETURN_IF_ERROR(k);
    const LoadedCatalog& c = ctx.cat(k.value());
    // The setting is read from the catalog that holds the owner's source message, so a
    // translation's catalog has no say in it.
    if (c.spec.missing_param_type != MissingParamType::Warning) continue;
    const fluent::Message& m = *found;
    auto d = collect_parameter_declarations(m, c.spec);
    NV_RETURN_IF_ERROR(d);
    // A set over the value and all attributes, so a variable used several times in one message
    // gives one warning.
    std::set<std::string> used;
    if (m.value) used = pattern_variable_set(*m.value);
    for (const auto& a : m.attributes)
      for (auto& n : pattern_variable_set(a.value)) used.insert(n);
    for (const auto& v : used) {
      if (d.value().count(v)) continue;
      // The warning points at the variable's first use, or at the message's name when no span is
      // found.
      std::optional<ByteSpan> span = look.first_variable_span(m, v);
      ByteSpan s = span ? *span : ByteSpan{m.id.name.start, m.id.name.end};
      SourceLineColumn lc = look.position(c.spec.source, s.start);
      CompilerDiagnostic w;
      w.code = "nuvio.i18n.missing-param-type";
      w.severity = "warning";
      w.message = "Message " + id + " uses $" + v + " without an @param type declaration.";
      w.path = c.spec.path;
      w.start = s.start;
      w.end = s.end;
      w.line = lc.line;
      w.column = lc.column;
      w.message_id = id;
      out.push_back(std::move(w));
    }
  }
  // Warnings were gathered by message id and then variable name. The stable sort keeps that order
  // for ties, such as two variables of one message that both fell back to the span of its name.
  std::stable_sort(out.begin(), out.end(), [](const CompilerDiagnostic& a, const CompilerDiagnostic& b) {
    if (a.path != b.path) return a.path < b.path;
    if (a.start != b.start) return a.start < b.start;
    return a.message_id < b.message_id;
  });
  return out;
}

std::vector<OutputKey> collect_owner_outputs(const CompileContext& ctx, SourceLookups& look) {
  std::set<OutputKey> keys;
  for (const auto& entry : ctx.res.owners) {
    const std::string& id = entry.first;
    const std::string& owner = entry.second;
    const PackageSpec& p = owner_package(ctx, owner);
    // Every defining catalog of the owner in its source locale adds its keys, and the set merges
    // repeats. If one defines only the value of hello and another only its attribute title, both
    // outputs are collected. A message without a value gives attribute keys alone.
    look.for_each_defining(ctx, owner, p.source_locale, id, [&](size_t, const fluent::Message& found) {
      const fluent::Message* m = &found;
      if (m->value) keys.insert(OutputKey{id, std::nullopt});
      for (const auto& a : m->attributes) keys.insert(OutputKey{id, std::string(a.id.name.view())});
    });
  }
  return {keys.begin(), keys.end()};
}

}  // namespace nv::i18n::compile
