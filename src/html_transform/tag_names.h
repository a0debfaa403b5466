// The element names that the HTML tree-construction rules give a meaning
// of their own, with that meaning: what kind of body the element's text
// is, whether it is void, special or a scope boundary, whether it leaves
// SVG and MathML content, and so on.  Internal to the HTML scanners.
#pragma once

#include <cstdint>
#include <string_view>

#include "html_transform/scan.h"

namespace nv::html {

// The names the rules single out one by one.
enum class TagId : uint8_t {
  Other, AnnotationXml, Body, Br, Desc, ForeignObject, Font, Frameset, Hr, Html, Input, Keygen,
  Malignmark, Mglyph, Mi, Mn, Mo, Ms, Mtext, Math, Noframes, Optgroup, Option, P, Script,
  Select, Svg, Table, Template, Textarea, Title, Heading,
};

enum TagFlag : uint16_t {
  kVoidElement = 1 << 0,     // one of the 14 void elements of the scanners
  kNeverOpen = 1 << 1,       // an HTML element of that name never stays open
  kSpecial = 1 << 2,         // stops the walk of an end tag without a rule of its own
  kScope = 1 << 3,           // bounds "in scope" walks
  kTableScope = 1 << 4,      // bounds "in table scope" walks
  kBreakout = 1 << 5,        // its start tag leaves foreign content
  kClearsFrameset = 1 << 6,  // its start tag rules a frameset out
  kScopedEnd = 1 << 7,       // its end tag looks for it "in scope"
  kTableEnd = 1 << 8,        // "in table scope"; its start tag closes a select in a table
  kListItem = 1 << 9,        // li: "in list item scope"
  kButtonScope = 1 << 10,    // p: "in button scope"
  kNeedsRules = 1 << 11,     // its start tag is never a plain HTML element's
  kTablePart = 1 << 12,      // caption, colgroup, tbody, thead, tfoot, tr, td, th
};

struct HtmlTag {
  std::string_view name;  // lower case
  TagId id;
  uint16_t flags;
  TextBody body;  // in HTML content
  uint64_t key0, key1;  // the name packed (see tag_names.cpp)
};

// The meaning of an element name (ASCII case ignored), or null for a name
// the rules do not single out.
const HtmlTag* find_html_tag(std::string_view name);
// The same for the name at `name` in `text` (faster: it may read past the
// name's end, within the text).
const HtmlTag* find_html_tag(std::string_view text, ByteRange name);

inline TagId id_of(const HtmlTag* tag) { return tag ? tag->id : TagId::Other; }
inline uint16_t flags_of(const HtmlTag* tag) { return tag ? tag->flags : 0; }

}  // namespace nv::html
