// String literals of bundle texts: the escapes that every reader of a
// bundle (the browser runtime, fluent.syntax, the module's parser) takes
// to the value the module resolves, and the check of a whole bundle text.
#pragma once

#include <cstdint>
#include <string_view>

namespace nv::i18n {

// The value of the hexadecimal digits of a \uXXXX or \UXXXXXX escape.
inline uint32_t escape_value(std::string_view digits) {
  uint32_t v = 0;
  for (char d : digits) v = v * 16 + static_cast<uint32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
  return v;
}

// At most U+10FFFF and no surrogate: what the browser runtime and
// fluent.syntax read an escape of as the module does.
inline bool is_scalar_value(uint32_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

// True when the body of a string literal uses only escapes that every
// reader of a bundle takes to the value the module resolves: \\, \" and
// the \uXXXX / \UXXXXXX escapes of Unicode scalar values; and holds no
// line feed, carriage return, U+2028 or U+2029.
bool literal_escapes_sound(std::string_view raw);

// True when every string literal of a bundle text is sound
// (literal_escapes_sound), wherever it stands: in a placeable, a selector,
// a variant, a call's positional or named arguments, a term's arguments.
// Entries that do not parse are left to the bundle read-back, which
// refuses them.
bool bundle_literals_sound(std::string_view text);

}  // namespace nv::i18n
