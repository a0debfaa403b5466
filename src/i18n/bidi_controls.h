// Bidirectional-control characters: the prohibited set, which neither a
// catalog nor a runtime argument may carry.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace nv::i18n {

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
inline bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}
bool contains_bidi_control(std::string_view text);
// Byte offset of the first bidi control of `text`, if any.
std::optional<size_t> find_bidi_control(std::string_view text);

}  // namespace nv::i18n
