#include "i18n/runtime_view.h"

#include "i18n/compiled_catalog.h"

namespace nv::i18n {

CatalogView catalog_view(const CompiledCatalog& c) {
  CatalogView v;
  v.revision = c.revision;
  v.formats_revision = c.formats_revision;
  v.manifest = &c.manifest;
  v.artifacts = &c.artifacts;
  v.artifact_sources = c.joined_artifacts;
  v.bundle_ctx = &c;
  v.find_bundle = [](const void* ctx, std::string_view key) -> const fluent::Bundle* {
    const auto& bundles = static_cast<const CompiledCatalog*>(ctx)->fluent_bundles;
    auto it = bundles.find(std::string(key));
    return it == bundles.end() ? nullptr : it->second.get();
  };
  return v;
}

}  // namespace nv::i18n
