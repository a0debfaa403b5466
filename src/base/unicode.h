// Unicode character properties at the version of the generated tables
// (unicode_tables.inc, from tools/gen_unicode_tables.py).
#pragma once

#include <cstdint>

namespace nv {

enum class GeneralCategory : uint8_t {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No,
  Pc, Pd, Ps, Pe, Pi, Pf, Po, Sm, Sc, Sk, So,
  Zs, Zl, Zp, Cc, Cf, Cs, Co,
};

const char* unicode_version();

GeneralCategory general_category(char32_t cp);
// Two-letter property value alias ("Lu", "Cn", ...).
const char* general_category_name(GeneralCategory gc);

// Python's str.isprintable() rule for one character: everything but the
// categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs, except the ASCII space.
bool is_python_printable(char32_t cp);

bool is_grapheme_extend(char32_t cp);
bool is_xid_start(char32_t cp);
bool is_xid_continue(char32_t cp);
bool is_id_start(char32_t cp);
bool is_id_continue(char32_t cp);
bool is_white_space(char32_t cp);
bool is_pattern_white_space(char32_t cp);
bool is_default_ignorable(char32_t cp);
bool is_bidi_control(char32_t cp);
bool is_emoji_presentation(char32_t cp);
bool is_extended_pictographic(char32_t cp);

}  // namespace nv
