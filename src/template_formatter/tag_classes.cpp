// Tag classes by name, control kinds, and the classification of script and
// style bodies.
#include "template_formatter/tag_classes.h"

#include <string>

#include "base/ascii.h"
#include "base/html_elements.h"
#include "template_formatter/support.h"

namespace nv::tfmt {

// Maps a tag name, and for script and style bodies the `type` attribute, to the classes that steer
// the element walk. The walk asks for the layout class and the embedded class of an element
// separately, so neither result depends on the other. No state is kept, and a name that matches no
// rule falls through to Inline, Other or an absent region kind.
LayoutClass tag_layout_class(std::string_view name) {
  // The layout facts of the element table: the whole name compared, ASCII
  // case ignored.
  const uint32_t flags = html::flags_of(html::find_html_tag(name));
  // Tested before the block flags, so an element that carries both kinds stays Verbatim.
  if ((flags & html::kPreservedBody) || name == "n-raw") return LayoutClass::Verbatim;
  // The length and prefix test cheaply rejects other names; four is the length of "n-if", the
  // shortest one listed.
  if (name.size() >= 4 && name[0] == 'n' && name[1] == '-' &&
      (name == "n-if" || name == "n-elif" || name == "n-else" || name == "n-for" ||
       name == "n-empty" || name == "n-fill"))
    return LayoutClass::Block;
  if (flags & (html::kBlockLevel | html::kBlockLike)) return LayoutClass::Block;
  return LayoutClass::Inline;
}

// Case matters here: "N-IF" gives Other, as does "n-fill", although that lays out as a block.
ControlKind control_kind_of(std::string_view name) {
  if (name == "n-if") return ControlKind::If;
  if (name == "n-elif") return ControlKind::Elif;
  if (name == "n-else") return ControlKind::Else;
  if (name == "n-for") return ControlKind::For;
  if (name == "n-empty") return ControlKind::Empty;
  return ControlKind::Other;
}

EmbeddedClass classify_embedded_body(const std::vector<tpl::HtmlAttr>& attrs,
                                     std::string_view tag_name) {
  EmbeddedClass out;
  const html::TagId id = html::id_of(html::find_html_tag(tag_name));
  const bool script = id == html::TagId::Script;
  const bool style = id == html::TagId::Style;
  if (!script && !style) return out;
  out.region_kind = script ? EmbeddedRegionKind::Script : EmbeddedRegionKind::Style;
  const EmbeddedLanguage def = script ? EmbeddedLanguage::JavaScript : EmbeddedLanguage::Css;
  const tpl::HtmlAttr* type = nullptr;
  size_t count = 0;
  for (const tpl::HtmlAttr& a : attrs)
    if (ascii_iequals(a.key.content, "type")) {
      ++count;
      type = &a;
    }
  if (count == 0) {
    out.language = def;
    return out;
  }
  // With a repeated or non-static `type` the language can't be settled from the source. `type` is
  // non-null here, since count is at least 1.
  if (count > 1 || type->kind != tpl::HtmlAttrKind::Static) {
    out.language = EmbeddedLanguage::Unsupported;
    return out;
  }
  if (!type->inner_value) {
    out.language = def;
    return out;
  }
  std::string_view v = trim_ascii_ws(type->inner_value->content);
  if (v.empty()) {
    out.language = def;
    return out;
  }
  if (style) {
    out.language = ascii_iequals(v, "text/css") ? EmbeddedLanguage::Css : EmbeddedLanguage::Unsupported;
    return out;
  }
  // Entries must be lower case, as they are compared whole with the lowered value: "
  // Text/JavaScript " matches, "text/javascript; charset=utf-8" stays Unsupported.
  static const char* const kJs[] = {
      "text/javascript", "text/ecmascript", "text/livescript", "text/jscript",
      "text/x-ecmascript", "text/x-javascript", "text/javascript1.0", "text/javascript1.1",
      "text/javascript1.2", "text/javascript1.3", "text/javascript1.4", "text/javascript1.5",
      "application/javascript", "application/ecmascript", "application/x-javascript",
      "application/x-ecmascript", "module"};
  std::string lower = ascii_lower(v);
  out.language = EmbeddedLanguage::Unsupported;
  for (const char* t : kJs)
    if (lower == t) out.language = EmbeddedLanguage::JavaScript;
  return out;
}

}  // namespace nv::tfmt
