// The element table of base/html_elements.h, looked up for a name that
// the scanners delimited in the text.  Internal to the HTML scanners.
#pragma once

#include <string_view>

#include "base/html_elements.h"
#include "html_transform/scan.h"

namespace nv::html {

// The meaning of the name at `name` in `text` (see find_html_tag_at).
inline const HtmlTag* find_html_tag(std::string_view text, ByteRange name) {
  return find_html_tag_at(text, name.begin, name.end);
}

}  // namespace nv::html
