#include "js_syntax/regexp.h"

namespace nv::js {

bool validate_regexp(std::string_view, std::string_view, std::string&) { return true; }

}  // namespace nv::js
