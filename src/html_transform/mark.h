// The serializer's fast path over rendered HTML: splice empty attributes
// onto the start tags whose elements the browser's tree puts at root level
// (tree_builder.h says which) and cut the text around child placeholders,
// in one left-to-right pass.  A tag whose element the adoption agency may
// still move gets its attributes once the tree builder has decided it.
//
// A placeholder is a `template` element that carries the placeholder
// attribute and whose body is empty or whitespace.  Every byte outside the
// spliced attributes is copied unchanged; markup that does not parse is
// text, so the pass never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nv::html {

struct Placeholder {
  std::string id;                // the attribute's raw value text
  std::string placeholder_html;  // the template element, marked when at depth 0
  bool root = false;             // it stood at depth 0 (it received the root attributes)
};

struct MarkResult {
  // One more segment than placeholders; the marked text is segments[0],
  // placeholders[0].placeholder_html, segments[1], ... alternately.
  std::vector<std::string> segments;
  std::vector<Placeholder> placeholders;
};

MarkResult mark_html(std::string_view html, const std::vector<std::string>& root_attributes,
                     std::string_view placeholder_attr);

// The text spliced into a tag for `names`: ` name=""` for each, in order.
std::string empty_attributes_text(const std::vector<std::string>& names);

}  // namespace nv::html
