// Unicode NFKC normalisation (identifier comparison follows Python's rule
// that identifiers are compared in NFKC form).
#pragma once

#include <string>
#include <string_view>

namespace nv {

// NFKC form of valid UTF-8 text.  ASCII input is returned unchanged without
// touching ICU.
std::string nfkc(std::string_view utf8);

// True when nfkc(utf8) == utf8, decided cheaply for ASCII.
bool is_nfkc(std::string_view utf8);

}  // namespace nv
