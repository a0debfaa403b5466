// The quoted form in which translation messages insert a value: between
// double quotes, with \" \\ \t \r \n \0 and \u{hex} for the characters that
// do not print (general category Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs other than
// U+0020, and Grapheme_Extend).  It is the structural quoting of
// debug_quote.h, named for the messages that use it.
#pragma once

#include <string>
#include <string_view>

namespace nv {

std::string quoted(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

}  // namespace nv
