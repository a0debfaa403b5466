// What message resolution and the browser artifact read of a compiled
// catalog: its revisions, manifest, bundle texts, the joined bundle text and
// a lookup of its checked Fluent bundles.  The view borrows everything from
// the catalog that made it; the catalog never changes while a view exists.
#pragma once

#include <string_view>

#include "fluent/resolver.h"
#include "i18n/result.h"

namespace nv::i18n {

struct CatalogView {
  std::string_view revision;
  std::string_view formats_revision;
  const Manifest* manifest = nullptr;
  const StringMap* artifacts = nullptr;
  // Every artifact text in key order, joined with "\n".
  std::string_view artifact_sources;
  // The checked bundle of a bundle key, or null.
  const fluent::Bundle* (*find_bundle)(const void* ctx, std::string_view key) = nullptr;
  const void* bundle_ctx = nullptr;

  const fluent::Bundle* bundle(std::string_view key) const {
    return find_bundle ? find_bundle(bundle_ctx, key) : nullptr;
  }
};

struct CompiledCatalog;
// The view of a compiled catalog (valid while the catalog lives).
CatalogView catalog_view(const CompiledCatalog& catalog);

}  // namespace nv::i18n
