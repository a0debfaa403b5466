// Finds fragments of rendered HTML that use the browser framework whose
// directives are attributes (":x", "@x", "x-..."), counting only the
// attributes of real start tags: text, comments, CDATA sections,
// declarations, processing instructions, end tags and the bodies of
// raw-text elements are skipped.
#pragma once

#include <string_view>

namespace nv::html {

// True when some start tag of `fragment` carries a framework attribute.
// Never fails: unclosed constructs simply end the scan.
bool has_framework_attributes(std::string_view fragment);

}  // namespace nv::html
