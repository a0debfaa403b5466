#include "i18n/compile/compile_phases.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "i18n/compile/bundles.h"
#include "i18n/compile/candidate_graph.h"
#include "i18n/compile/compile_context.h"
#include "i18n/compile/interfaces.h"
#include "i18n/compile/packages.h"
#include "i18n/compile/slots.h"

namespace nv::i18n {

namespace {

using compile::CompileContext;
using compile::Diag;
using compile::InterfaceTable;
using compile::SourceLookups;

// Where an owner source defines an output (the same in every locale).
struct OwnerDefinition {
  size_t catalog = 0;
  ByteSpan span;
  SourceLineColumn lc;
};

// One public output as the compile links it in each active locale: its
// owner, what it asks of its owner source (its interface and declared
// types, and where it is defined), computed when it is first linked, and
// its entry in the manifest of the locale being linked.
struct OutputRecord {
  OutputKey key;
  std::string name;  // key.text(), the manifest's key
  const std::string* owner = nullptr;
  const PackageSpec* package = nullptr;
  const ParameterInterface* interface = nullptr;
  const compile::TypeMap* types = nullptr;
  std::optional<OwnerDefinition> definition;
  // The contract and interface that every manifest entry of the output
  // shares.
  Shared<StringMap> entry_contract;
  Shared<ParameterInterface> entry_interface;
  ManifestEntry* entry = nullptr;
};

std::vector<OutputRecord> output_records(const CompileContext& ctx, std::vector<OutputKey> keys) {
  std::vector<OutputRecord> out(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    OutputRecord& o = out[i];
    o.key = std::move(keys[i]);
    o.name = o.key.text();
    auto owner = ctx.res.owners.find(o.key.message_id);
    if (owner == ctx.res.owners.end()) throw CatalogInvariantError("output without owner");
    o.owner = &owner->second;
    o.package = &compile::owner_package(ctx, owner->second);
  }
  return out;
}

// What linking the outputs keeps across the active locales: the
// interfaces, each locale's candidate graph and the bundles; and, for the
// locale being linked, its candidate chains by the source locale of the
// outputs' owners.  Made after the context and the lookups, it is
// destroyed before them.
struct Linking {
  const CompileContext& ctx;
  SourceLookups& look;
  InterfaceTable interfaces;
  compile::LocaleGraphs graphs;
  compile::BundleAssembly bundles;
  const std::string* locale = nullptr;
  std::map<std::string, compile::LocaleChain> chains;

  void start_locale(const std::string& l) {
    locale = &l;
    chains.clear();
  }
  // Links output `o` in the locale: its interface (once), its candidate
  // graph with the reference and slot checks, the lowering of what the
  // graph reaches into its bundle, and its manifest entry.
  std::optional<Diag> output(OutputRecord& o);
};

std::optional<Diag> Linking::output(OutputRecord& o) {
  if (!o.interface) {
    auto iface = interfaces.output_interface(ctx, look, o.key);
    if (!iface) return std::move(iface).error();
    auto declared = interfaces.declared_parameter_types(ctx, look, o.key);
    if (!declared) return std::move(declared).error();
    o.interface = iface.value();
    o.types = declared.value();
  }
  const compile::TypeMap& types = *o.types;
  const std::string& source_locale = o.package->source_locale;
  auto chain = chains.find(source_locale);
  if (chain == chains.end())
    chain = chains.emplace(source_locale, compile::locale_chain(ctx, *locale, source_locale)).first;
  auto cand = compile::check_candidates(ctx, look, interfaces, graphs, chain->second, o.key, &types);
  if (!cand) return std::move(cand).error();
  compile::LocaleGraph& g = *cand.value().graph;
  if (auto d = compile::check_reference_interfaces(ctx, look, interfaces, o.key, cand.value(), types)) return d;
  if (auto d = compile::check_required_slots(ctx, o.key, cand.value(), types)) return d;
  if (auto d = bundles.lower_reached(ctx, g, cand.value().root, o.key, o.name)) return d;
  // The manifest entry.
  compile::GraphNode& selected_node = g.nodes[cand.value().root];
  const LoadedCatalog& selected = ctx.cat(selected_node.catalog);
  if (!o.definition) {
    auto src = compile::resolve_output_owner_source(ctx, look, o.key);
    if (!src) return std::move(src).error();
    OwnerDefinition& od = o.definition.emplace();
    od.catalog = src.value();
    od.span = compile::key_definition_span(look, ctx.cat(od.catalog), o.key);
    od.lc = look.position(ctx.cat(od.catalog).spec.source, od.span.start);
  }
  const OwnerDefinition& od = *o.definition;
  const LoadedCatalog& oc = ctx.cat(od.catalog);
  ManifestEntry& e = *o.entry;
  e.owner = *o.owner;
  e.owner_source_locale = source_locale;
  e.definition_path = oc.spec.path;
  e.definition_start = od.span.start;
  e.definition_end = od.span.end;
  e.definition_line = od.lc.line;
  e.definition_column = od.lc.column;
  e.bundle_locale = g.locale;
  e.internal_id = g.internal_id(ctx, selected_node);
  if (!o.entry_contract.identity() && !types.empty()) o.entry_contract = types;
  if (!o.entry_interface.identity() && !o.interface->empty()) o.entry_interface = *o.interface;
  e.contract = o.entry_contract;
  e.interface = o.entry_interface;
  e.selected_layer = selected.spec.layer;
  e.selected_path = selected.spec.path;
  return std::nullopt;
}

}  // namespace

Result<CompileResult, Diag> run_compile_phases(CompileInputs inputs) {
  // The groups view the catalogs, which the context then takes in place.
  compile::CatalogGroups groups(inputs.catalogs);
  auto owners = compile::resolve_packages(inputs.catalogs, groups, inputs.request.packages);
  NV_RETURN_IF_ERROR(owners);
  const CompileContext ctx{PackageResolution{std::move(inputs.catalogs), std::move(owners.value().packages),
                                             std::move(owners.value().owners), inputs.request.fallbacks},
                           std::move(groups)};
  SourceLookups look;
  if (auto d = compile::check_packages_and_layers(ctx, look)) return pass_error(std::move(d));
  auto warnings = compile::resolve_owner_sources(ctx, look);
  NV_RETURN_IF_ERROR(warnings);
  std::vector<OutputRecord> outputs = output_records(ctx, compile::collect_owner_outputs(ctx, look));
  std::vector<std::string> locales = inputs.request.active_locales;
  std::stable_sort(locales.begin(), locales.end());
  locales.erase(std::unique(locales.begin(), locales.end()), locales.end());
  // The outputs in name order, in which each locale's manifest is laid out
  // (they are linked in key order).
  std::vector<OutputRecord*> by_name(outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) by_name[i] = &outputs[i];
  std::sort(by_name.begin(), by_name.end(),
            [](const OutputRecord* a, const OutputRecord* b) { return a->name < b->name; });

  CompileResult result;
  Linking link{ctx, look};
  for (const auto& L : locales) {
    link.start_locale(L);
    // The locale's manifest is laid out first, in name order, and each
    // entry written in place (output names are distinct).
    auto& lmap = result.manifest[L];
    for (OutputRecord* o : by_name) o->entry = &lmap.emplace_hint(lmap.end(), o->name, ManifestEntry{})->second;
    for (OutputRecord& o : outputs) {
      if (auto d = link.output(o)) return pass_error(std::move(d));
      ++inputs.stats.linked_outputs;
    }
  }
  link.bundles.write_artifacts(result.artifacts);
  if (auto d = link.bundles.write_source_maps(ctx, look, inputs.formats.registry, result.artifacts, result.source_maps))
    return pass_error(std::move(d));
  result.stats = inputs.stats;
  result.formats = std::move(inputs.formats.registry);
  result.formats_revision = std::move(inputs.formats.formats_revision);
  result.diagnostics = std::move(warnings).value();
  // The revision is sealed when the document is written
  // (write_sealed_compile_result), from the very texts it covers.
  return result;
}

}  // namespace nv::i18n
