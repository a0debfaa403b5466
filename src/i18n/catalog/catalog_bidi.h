// Bidirectional-control characters in catalogs: the check of string
// literals whose escapes spell one (the prohibited set: i18n/bidi_controls.h).
#pragma once

#include <optional>
#include <string_view>

#include "fluent/ast.h"
#include "i18n/bidi_controls.h"
#include "i18n/catalog/catalog_diagnostic.h"

namespace nv::i18n {

// True when the raw text of a string literal holds a bidi control, written
// directly or as a \uXXXX or \UXXXXXX escape (escape state is not tracked).
bool literal_may_hold_bidi(std::string_view raw);

// The first string literal of `pattern` that may hold a bidi control,
// reported at its range with the quotes, with `message_id`.
std::optional<I18nDiagnostic> check_decoded_literal_bidi(const fluent::Pattern& pattern,
                                                         const CatalogSpec& catalog,
                                                         std::string_view message_id);

}  // namespace nv::i18n
