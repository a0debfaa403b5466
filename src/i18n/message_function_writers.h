// The in-place forms of the message functions that compiled bundles carry
// (NUVIO_TEXT, SLOT, NUMBER, NUVIO_PLURAL): each appends the text of the
// function's string value to the output, or declines, and the function
// itself then runs (see fluent::FunctionWriter).  They take the usual calls
// (string arguments, literal named options) and decline everything else.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "fluent/resolver.h"
#include "i18n/profiles.h"
#include "locale/plural.h"

namespace nv::i18n {

bool contains_bidi_control(std::string_view text);
bool contains_paragraph_boundary(std::string_view text);

// No bidi control and no paragraph boundary: text that a placeable may
// hold between isolation marks.  Every bidi control and paragraph boundary
// is either outside ASCII or below U+0020, so text of bytes 0x20 to 0x7F
// passes in one pass, eight bytes at a time.
inline bool is_isolatable_text(std::string_view t) {
  size_t i = 0;
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  for (; i + 8 <= t.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    if (((w - kOnes * 0x20) | w) & kHigh) break;
  }
  for (; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c >= 0x80) return !contains_bidi_control(t) && !contains_paragraph_boundary(t);
  }
  return true;
}

bool nuvio_text_writer(std::span<const fluent::Value* const> positional, const fluent::NamedValues& named,
                       std::string& out);
bool slot_writer(std::span<const fluent::Value* const> positional, const fluent::NamedValues& named,
                 std::string& out);
bool number_writer(const FormatRegistrySpec& formats, const std::string& locale,
                   std::span<const fluent::Value* const> positional, const fluent::NamedValues& named,
                   std::string& out);
bool nuvio_plural_writer(const locale::PluralRules& cardinal, const locale::PluralRules& ordinal,
                         std::span<const fluent::Value* const> positional, const fluent::NamedValues& named,
                         std::string& out);

}  // namespace nv::i18n
