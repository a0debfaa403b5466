// The names SVG and MathML elements and attributes get in the tree: the
// standard's "adjust SVG tag name", "adjust SVG attributes", "adjust
// MathML attributes" and "adjust foreign attributes" tables.  The tree
// builder's rules for tokens in foreign content are in foreign_content.cpp
// beside them; these tables only tell the names the tree holds (the rules
// themselves compare lower-case names).
//
// Internal to the HTML scanners.
#pragma once

#include <string_view>
#include <vector>

#include "html_transform/tree_builder.h"

namespace nv::html {

// The SVG element name for a lower-case tag name ("foreignobject" gives
// "foreignObject"); other names stay.
std::string_view svg_tag_name(std::string_view lower);

// The attributes of an SVG or MathML element with their names adjusted;
// a namespaced one is written as its namespace designator ("xlink ",
// "xml ", "xmlns "), then its local name.
void adjust_foreign_attributes(Namespace ns, std::vector<TokenAttribute>& attributes);

}  // namespace nv::html
