// The static name of a property key: what an object literal's key or an
// object pattern's key names when it can be known without running code.
#pragma once

#include <optional>
#include <string>

#include "js_syntax/ast.h"

namespace nv::js {

// An identifier's name, a string literal's value, a number as JavaScript
// writes it, a BigInt's decimal value, "null", a regular expression as
// "/pattern/flags", or the cooked text of a template without
// substitutions; nothing for any other key (computed expressions, boolean
// literals, templates with substitutions or without a cooked value).
std::optional<std::string> static_name(const Node* key);

}  // namespace nv::js
