// Early errors of regular-expression literals: the pattern is checked
// against the pattern grammar for its flags (the Unicode modes "u" and "v",
// or the web-compatible grammar without them).
#pragma once

#include <string>
#include <string_view>

namespace nv::js {

// True when `pattern` (the UTF-8 source text between the slashes) is a valid
// pattern under `flags` (already known to be a valid flag set).  Otherwise
// false with a message.
bool validate_regexp(std::string_view pattern, std::string_view flags, std::string& message);

}  // namespace nv::js
