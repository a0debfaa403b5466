// The compile driver: the intake of a request (schema, link units, locales
// and fallbacks, format profiles, the parsed-catalog cache), then the
// phases; and the cache lookups that a link unit is built from.
#include "i18n/compile/compile_driver.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "base/digest.h"
#include "base/quoted.h"
#include "i18n/catalog/catalog_parse.h"
#include "i18n/compile/compile_phases.h"
#include "i18n/compile/link_intake.h"
#include "locale/locale_id.h"

namespace nv::i18n {

namespace {

using Diag = I18nDiagnostic;

Diag simple(std::string code, std::string message) { return Diag::simple(std::move(code), std::move(message)); }

std::string precedence_text(int32_t p) { return std::to_string(p); }

}  // namespace

std::string catalog_cache_key(const CatalogSpec& s) {
  std::string k = "v1";
  for (const std::string* part : {&s.package, &s.layer}) {
    k += '\0';
    k += *part;
  }
  k += '\0';
  k += precedence_text(s.precedence);
  k += '\0';
  k += s.locale;
  k += '\0';
  k += s.path;
  return k;
}

// ---------------------------------------------------------------------------
// Link units.

Result<LinkCatalog, Diag> lookup_link_unit_cache(const SourceCache& cache, CatalogSpec spec) {
  auto it = cache.find(catalog_cache_key(spec));
  // The entry must also be the parse of this very source: two catalogs can
  // share a key (equal fields, or fields that run into each other across a
  // NUL), and a link unit must never pair one catalog's layout with
  // another's parse.
  if (it == cache.end() || it->second->digest != sha256_hex(spec.source))
    return Err{simple("I18N_LINK_UNIT_CACHE", "checked catalog " + quoted(spec.path) + " was not retained")};
  LinkCatalog lc;
  lc.path = std::move(spec.path);
  lc.package = std::move(spec.package);
  lc.locale = std::move(spec.locale);
  lc.source_digest = it->second->digest;
  lc.diagnostic_layout = diagnostic_layout(spec.source);
  lc.missing_param_type = spec.missing_param_type;
  lc.parsed = *it->second;
  return lc;
}

Result<std::vector<LinkCatalog>, Diag> assemble_link_catalogs(const SourceCache& cache,
                                                              std::vector<CatalogSpec> specs) {
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) order.emplace_back(catalog_cache_key(specs[i]), i);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LinkCatalog> out;
  out.reserve(specs.size());
  for (const auto& [key, i] : order) {
    auto r = lookup_link_unit_cache(cache, std::move(specs[i]));
    NV_RETURN_IF_ERROR(r);
    out.push_back(std::move(r).value());
  }
  return out;
}

namespace {

// ---- intake --------------------------------------------------------------------

std::optional<Diag> check_locale(std::string_view locale, std::string_view context) {
  if (auto d = locale::validate_locale(locale, context)) return simple(d->code, d->message);
  return std::nullopt;
}

std::optional<Diag> check_locales(const CompileRequest& request, const std::vector<LoadedCatalog>& linked) {
  std::set<std::string, std::less<>> declared, active;
  for (const auto& l : request.active_locales) {
    if (auto d = check_locale(l, "active_locales")) return d;
    if (!active.insert(l).second)
      return simple("I18N_ACTIVE_LOCALE_DUPLICATE", "active locale " + quoted(l) + " is declared more than once");
    declared.insert(l);
  }
  for (const auto& p : request.packages) {
    if (auto d = check_locale(p.source_locale, "package " + quoted(p.name) + " source_locale")) return d;
    declared.insert(p.source_locale);
  }
  for (const auto& c : request.catalogs) {
    if (auto d = check_locale(c.locale, "catalog " + quoted(c.path) + " locale")) return d;
    declared.insert(c.locale);
  }
  for (const auto& c : linked) {
    if (auto d = check_locale(c.spec.locale, "catalog " + quoted(c.spec.path) + " locale")) return d;
    declared.insert(c.spec.locale);
  }
  for (const auto& [key, targets] : request.fallbacks) {
    if (auto d = check_locale(key, "fallback locale")) return d;
    if (!declared.count(key))
      return simple("I18N_FALLBACK_UNKNOWN_LOCALE", "fallback graph names undeclared locale " + quoted(key));
    std::set<std::string, std::less<>> seen;
    for (const auto& t : targets) {
      if (auto d = check_locale(t, "fallbacks[" + quoted(key) + "]")) return d;
      if (!declared.count(t))
        return simple("I18N_FALLBACK_UNKNOWN_LOCALE", "fallback graph names undeclared locale " + quoted(t));
      if (!seen.insert(t).second)
        return simple("I18N_FALLBACK_DUPLICATE", "fallback " + quoted(t) + " is repeated for " + quoted(key));
    }
  }
  return std::nullopt;
}

bool catalog_load_is_less(const CatalogSpec& a, const CatalogSpec& b) {
  if (a.package != b.package) return a.package < b.package;
  if (a.locale != b.locale) return a.locale < b.locale;
  if (a.precedence != b.precedence) return a.precedence < b.precedence;
  if (a.layer != b.layer) return a.layer < b.layer;
  return a.path < b.path;
}

// Steps 1 to 7 of a compile: the checks of the request, the link units
// and the loading of every catalog through the cache (which the caller's
// lock gives this call alone).
Result<CompileInputs, Diag> load_compile_inputs(SourceCache& cache, CompileRequest request) {
  // 1-2. Schema and active locales.
  if (request.schema_version != 1)
    return Err{simple("I18N_SCHEMA_VERSION",
                      "expected schema_version 1, got " + std::to_string(request.schema_version))};
  if (request.active_locales.empty())
    return Err{simple("I18N_NO_ACTIVE_LOCALES", "active_locales must not be empty")};
  // 3. Link units.
  auto linked = compile::take_link_units(request);
  NV_RETURN_IF_ERROR(linked);
  std::vector<LoadedCatalog> loaded = std::move(linked).value();
  // 4. Locales and fallbacks.
  if (auto d = check_locales(request, loaded)) return pass_error(std::move(d));
  // 5. Format profiles.
  auto formats = compile_format_profiles(request.formats);
  NV_RETURN_IF_ERROR(formats);
  CompileStats stats;
  // 6. Eviction.
  {
    std::set<std::string> keys;
    for (const auto& c : request.catalogs) keys.insert(catalog_cache_key(c));
    for (auto it = cache.begin(); it != cache.end();) {
      if (!keys.count(it->first)) {
        it = cache.erase(it);
        ++stats.evicted_catalogs;
      } else {
        ++it;
      }
    }
  }
  // 7. Loading in a stable order.
  {
    std::vector<CatalogSpec> specs = std::move(request.catalogs);
    request.catalogs.clear();
    std::stable_sort(specs.begin(), specs.end(), catalog_load_is_less);
    loaded.reserve(loaded.size() + specs.size());
    for (auto& spec : specs) {
      std::string key = catalog_cache_key(spec);
      std::shared_ptr<const ParsedCatalog> parsed;
      auto it = cache.find(key);
      // A kept parse is reused when it is of the same source; a fresh parse
      // carries the digest of its source.
      if (it != cache.end() && it->second->digest == sha256_hex(spec.source)) {
        parsed = it->second;
        ++stats.reused_catalogs;
      } else {
        if (it != cache.end()) ++stats.invalidated_catalogs;
        auto r = parse_catalog_source(spec);
        NV_RETURN_IF_ERROR(r);
        auto fresh = std::make_shared<ParsedCatalog>(std::move(r).value());
        parsed = fresh;
        cache.insert_or_assign(key, parsed);
        ++stats.parsed_catalogs;
      }
      spec.definitions = parsed.get();
      loaded.push_back(LoadedCatalog{std::move(spec), std::move(parsed)});
    }
  }
  CompileInputs inputs;
  inputs.request = std::move(request);
  inputs.catalogs = std::move(loaded);
  inputs.formats = std::move(formats).value();
  inputs.stats = stats;
  return inputs;
}

}  // namespace

// ---------------------------------------------------------------------------

Result<CompileResult, Diag> run_catalog_compile(SourceCache& cache, CompileRequest request) {
  auto inputs = load_compile_inputs(cache, std::move(request));
  NV_RETURN_IF_ERROR(inputs);
  return run_compile_phases(std::move(inputs).value());
}

}  // namespace nv::i18n
