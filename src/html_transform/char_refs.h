// Character references as HTML's tokenizer reads them, and the other
// changes it makes to text on the way (line breaks, NUL), for the tree
// builder's questions about text and attribute values.
//
// Internal to the HTML scanners.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nv::html {

// An attribute value as the tokenizer hands it on: CR LF and CR become
// LF, NUL becomes U+FFFD, character references are decoded (a named one
// without its ";" is left alone when "=" or an ASCII letter or digit
// follows, as in an attribute value it must be).
std::string decode_attribute_value(std::string_view raw);

// How the tree builder sorts the characters of a text: the whitespace of
// the tree-construction rules (TAB, LF, FF, CR, space), NUL, and the rest.
enum class CharClass : unsigned char { Whitespace, Null, Other };

// The class of the character that the text read as markup (not inside an
// element's text body) makes at byte `i`, and the offset just past it.  A
// character reference is one character (it is decoded first: "&#32;" is
// whitespace); other bytes count one by one, which is enough to class
// them (every byte of a multi-byte character is Other).
size_t next_text_char(std::string_view text, size_t i, CharClass* cls);

// The number of leading bytes of `text` whose characters are whitespace.
size_t whitespace_prefix(std::string_view text);
// Whether `text` makes a character that is neither whitespace nor NUL.
bool has_other_char(std::string_view text);
// Whether `text` makes a character that is not NUL.
bool has_non_null_char(std::string_view text);

}  // namespace nv::html
