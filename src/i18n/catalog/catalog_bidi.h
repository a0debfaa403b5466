// Bidirectional-control characters in catalogs: the prohibited set, and the
// check of string literals whose escapes spell one.
#pragma once

#include <optional>
#include <string_view>

#include "fluent/ast.h"
#include "i18n/catalog/catalog_diagnostic.h"

namespace nv::i18n {

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
inline bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}
bool contains_bidi_control(std::string_view text);
// Byte offset of the first bidi control of `text`, if any.
std::optional<size_t> find_bidi_control(std::string_view text);

// True when the raw text of a string literal holds a bidi control, written
// directly or as a \uXXXX or \UXXXXXX escape (escape state is not tracked).
bool literal_may_hold_bidi(std::string_view raw);

// The first string literal of `pattern` that may hold a bidi control,
// reported at its range with the quotes, with `message_id`.
std::optional<I18nDiagnostic> check_decoded_literal_bidi(const fluent::Pattern& pattern,
                                                         const CatalogSpec& catalog,
                                                         std::string_view message_id);

}  // namespace nv::i18n
