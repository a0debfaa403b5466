// The browser message artifact: the FTL of every compiled bundle that holds
// a needed output, cut down to the needed messages and what they reference,
// with the outputs' entries and a revision digest.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "i18n/diagnostic.h"
#include "i18n/runtime_view.h"

namespace nv::i18n {

inline constexpr std::string_view kBrowserRuntime = "@fluent/bundle@0.19.1";

using IdSet = std::set<std::string, std::less<>>;

// Cuts one bundle's FTL text down to the messages reachable from `needed`,
// each kept byte for byte in bundle order.
Result<std::string, I18nDiagnostic> render_browser_bundle(std::string_view text, const IdSet& needed);

I18nDiagnostic missing_browser_bundle_error(std::string_view key);

// The artifact JSON.  Every "<" of the written text is "\u003c", so the
// artifact can stand inside a <script> element; the revision digests the
// text without that escape.
Result<std::string, I18nDiagnostic> build_browser_artifact(const CatalogView& catalog, std::string_view locale,
                                                           std::string_view request_json);

}  // namespace nv::i18n
