// Tag classes by name, control kinds, and the classification of script and
// style bodies.
#include "template_formatter/tag_classes.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "base/ascii.h"
#include "template_formatter/support.h"

namespace nv::tfmt {

namespace {

constexpr std::string_view kBlockNames[] = {
    "address", "article", "aside", "blockquote", "body", "caption", "colgroup", "dd", "details",
    "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form",
    "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "li", "main",
    "menu", "nav", "ol", "p", "pre", "script", "search", "section", "style", "summary", "table",
    "tbody", "td", "tfoot", "th", "thead", "tr", "ul"};
static_assert(std::is_sorted(std::begin(kBlockNames), std::end(kBlockNames)));

// The name with A-Z folded to a-z, in `buf`, when it is short enough to be
// one of the names below (none is longer than 10 bytes).
bool fold_short_name(std::string_view name, char (&buf)[10], std::string_view& out) {
  if (name.size() > sizeof buf) return false;
  for (size_t i = 0; i < name.size(); ++i) buf[i] = ascii_to_lower(name[i]);
  out = std::string_view(buf, name.size());
  return true;
}

// What the layout knows of a folded tag name: a block element, a body kept
// verbatim, or one of the other names that lay out as blocks.
struct NameFlags {
  bool block = false;
  bool verbatim = false;
  bool block_like = false;
};

// The names above in a small open-addressing table, built once: a lookup
// hashes the name and compares it with the one or two names in its slots.
class NameTable {
 public:
  NameTable() {
    for (std::string_view n : kBlockNames) at(n).block = true;
    for (std::string_view n : {"script", "style", "textarea", "pre"}) at(n).verbatim = true;
    for (std::string_view n : {"select", "optgroup"}) at(n).block_like = true;
  }
  NameFlags find(std::string_view folded) const {
    for (size_t i = hash(folded);; i = (i + 1) % kSlots) {
      if (slots_[i].name.empty()) return NameFlags{};
      if (slots_[i].name == folded) return slots_[i].flags;
    }
  }

 private:
  static constexpr size_t kSlots = 256;  // well above the ~60 names
  struct Slot {
    std::string_view name;
    NameFlags flags;
  };
  static size_t hash(std::string_view s) {
    size_t h = s.size();
    for (char c : s) h = h * 31 + static_cast<unsigned char>(c);
    return h % kSlots;
  }
  NameFlags& at(std::string_view n) {
    for (size_t i = hash(n);; i = (i + 1) % kSlots) {
      if (slots_[i].name.empty()) slots_[i].name = n;
      if (slots_[i].name == n) return slots_[i].flags;
    }
  }
  std::array<Slot, kSlots> slots_{};
};

NameFlags folded_name_flags(std::string_view folded) {
  static const NameTable table;  // immutable once built
  return table.find(folded);
}

}  // namespace

bool is_block_element_name(std::string_view name) {
  char buf[10];
  std::string_view folded;
  return fold_short_name(name, buf, folded) && folded_name_flags(folded).block;
}

LayoutClass tag_layout_class(std::string_view name) {
  char buf[10];
  std::string_view f;
  if (!fold_short_name(name, buf, f)) return LayoutClass::Inline;
  const NameFlags flags = folded_name_flags(f);
  if (flags.verbatim || name == "n-raw") return LayoutClass::Verbatim;
  if (name.size() >= 4 && name[0] == 'n' && name[1] == '-' &&
      (name == "n-if" || name == "n-elif" || name == "n-else" || name == "n-for" ||
       name == "n-empty" || name == "n-fill"))
    return LayoutClass::Block;
  if (flags.block || flags.block_like) return LayoutClass::Block;
  return LayoutClass::Inline;
}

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
  bool script = ascii_iequals(tag_name, "script");
  bool style = ascii_iequals(tag_name, "style");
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
