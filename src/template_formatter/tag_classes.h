// What the layout knows of a tag by its name and attributes: how its body
// is laid out, which control tag it is, and what a script or style body
// holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "template_formatter/embedded_plan.h"
#include "template_parser/ast.h"

namespace nv::tfmt {

// How the gaps of a body are laid out, by what encloses it.
enum class LayoutClass : uint8_t {
  TopLevel,  // no element: a document or an attribute template
  Block,     // a block container (block elements, select, control tags, n-fill)
  Inline,    // any other element: its gaps stay as written
  Verbatim,  // script, style, textarea, pre, n-raw: its body stays as written
};
LayoutClass tag_layout_class(std::string_view name);

// The control tags (by name, or by attribute on an element).
enum class ControlKind : uint8_t { If, Elif, Else, For, Empty, Other };
ControlKind control_kind_of(std::string_view name);
// n-if, n-elif, n-else.
inline bool is_conditional(ControlKind k) {
  return k == ControlKind::If || k == ControlKind::Elif || k == ControlKind::Else;
}
// n-for, n-empty.
inline bool is_loop(ControlKind k) { return k == ControlKind::For || k == ControlKind::Empty; }

// A script or style body (`region_kind`, absent for any other element) and
// its language.
struct EmbeddedClass {
  std::optional<EmbeddedRegionKind> region_kind;
  EmbeddedLanguage language = EmbeddedLanguage::JavaScript;
  bool operator==(const EmbeddedClass&) const = default;
};
EmbeddedClass classify_embedded_body(const std::vector<tpl::HtmlAttr>& attrs,
                                     std::string_view tag_name);

}  // namespace nv::tfmt
