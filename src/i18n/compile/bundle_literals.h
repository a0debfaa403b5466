// The texts of compiled bundles as their readers take them: the string
// literal bodies that the parser accepts; the escapes that every reader of
// a bundle (the browser runtime, fluent.syntax, the module's parser) takes
// to the value the module resolves; the white space that the browser
// runtime skips at a line start; and the checks of a whole bundle text,
// its literals and its lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"

namespace nv::i18n {

// True when `raw` could stand between the quotes of a parsed string
// literal: no line break, no bare quote, only the escapes \\ \" \{ \uXXXX
// and \UXXXXXX.  `allow_cr`: a carriage return is accepted too (the parser
// accepts one; written literals avoid it).
bool string_body_well_formed(std::string_view raw, bool allow_cr = false);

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

// JavaScript's white space other than the blank and the line feed: what
// the browser runtime skips at a line start besides them (its `\s`).
inline bool is_js_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0B: case 0x0C: case 0x0D: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The byte length of the white-space character (is_js_space) at `pos`, or 0.
inline size_t js_space_at(std::string_view s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return c == 0x09 || c == 0x0B || c == 0x0C || c == 0x0D ? 1 : 0;
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3 && c != 0xEF) return 0;
  size_t at = pos;
  char32_t cp = decode_utf8(s, at);
  return at > pos && is_js_space(cp) ? at - pos : 0;
}

// True when a bundle text holds no carriage return, U+2028 or U+2029, and
// no line whose leading blanks are followed by another JavaScript
// white-space character than the line feed: the lines that the browser
// runtime reads as the module's parser does (the lowering writes only
// such lines).
bool bundle_lines_sound(std::string_view text);

}  // namespace nv::i18n
