// Structural ("debug") quoting of text: the quoted forms used by printable
// representations of records.  Which characters are escaped follows the
// generated Unicode tables (general category, Grapheme_Extend).
#pragma once

#include <string>
#include <string_view>

namespace nv {

// True for the characters written as \u{hex}: Grapheme_Extend, or general
// category Cc, Cf, Cs, Co, Cn, Zl, Zp, or Zs other than U+0020.
bool debug_escapes_as_unicode(char32_t cp);

// Appends `text` between double quotes: \0 \t \n \r \\ \" escaped, a single
// quote kept, the characters above as \u{hex} (lower case, no leading zeros),
// everything else as UTF-8.  Malformed UTF-8 is written as U+FFFD.
void append_debug_quoted(std::string& out, std::string_view text);

// Appends one character between single quotes, escaped as above except that
// a single quote becomes \' and a double quote stays as it is.
void append_debug_quoted_char(std::string& out, char32_t cp);

// Appends `text` unchanged, except that malformed UTF-8 is replaced by
// U+FFFD, so the result is always valid UTF-8.
void append_utf8_lossy(std::string& out, std::string_view text);

}  // namespace nv
