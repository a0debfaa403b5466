#include "i18n/bidi_controls.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace nv::i18n {

std::optional<size_t> find_bidi_control(std::string_view text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Eight ASCII bytes at once (each would be stepped over alone).
    if (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char b = static_cast<unsigned char>(text[i]);
    // Every prohibited character starts with 0xD8 (U+061C) or 0xE2 (U+20xx).
    if (b != 0xD8 && b != 0xE2) {
      i += b < 0x80 ? 1 : utf8_seq_len(b);
      continue;
    }
    size_t at = i;
    char32_t c = decode_utf8(text, i);
    if (is_bidi_control(c)) return at;
  }
  return std::nullopt;
}

bool contains_bidi_control(std::string_view text) { return find_bidi_control(text).has_value(); }

}  // namespace nv::i18n
