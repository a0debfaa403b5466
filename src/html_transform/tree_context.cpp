#include "html_transform/tree_context.h"

#include "html_transform/tag_names.h"

namespace nv::html {
namespace {

// Whether `tag` (the entry of the whole name) is the element `known`.
bool names(const HtmlTag* tag, std::string_view known) { return tag && tag->name == known; }

// Start tags that a template's contents read as a head's, without
// deciding how the rest of the contents read.
bool opens_as_in_head(const HtmlTag* tag) {
  if (!tag) return false;
  for (std::string_view n : {"base", "basefont", "bgsound", "link", "meta", "noframes", "script",
                             "style", "template", "title"})
    if (tag->name == n) return true;
  return false;
}

const HtmlTag* const kButtonTag = find_html_tag("button");
const HtmlTag* const kOlTag = find_html_tag("ol");
const HtmlTag* const kUlTag = find_html_tag("ul");

}  // namespace

bool TreeContext::has_attribute(const StartTagScan& scan, std::string_view name,
                                std::string_view* value) const {
  const StartTagScan again = find_tag_end(text_, scan.tag_name.begin - 1, name);
  if (!again.wanted_value) return false;
  if (value) *value = again.wanted_value->in(text_);
  return true;
}

TreeContext::Index::Index() : slots(1), known(256) {
  links.reserve(32);
  slots.reserve(64);
}

uint32_t TreeContext::slot_of(std::string_view name, const HtmlTag* tag) {
  if (!index_) index_ = std::make_unique<Index>();
  Index& x = *index_;
  if (id_of(tag) == TagId::Heading) return 0;
  if (tag) {
    // The entries of the known names lie in one array: their addresses
    // (in words) keep them apart in the cells.
    KnownSlot& k = x.known[(reinterpret_cast<uintptr_t>(tag) / alignof(HtmlTag)) % x.known.size()];
    if (k.tag == tag) return k.slot;
    if (!k.tag) {
      k.tag = tag;
      k.slot = new_slot();
      return k.slot;
    }
    name = tag->name;
  }
  const auto [it, fresh] = x.other_names.try_emplace(name, 0);
  if (fresh) it->second = new_slot();
  return it->second;
}

uint32_t TreeContext::innermost_named(std::string_view name) {
  return innermost(slot_of(name, find_html_tag(name)));
}

void TreeContext::push(std::string_view name, const HtmlTag* tag, Ns ns, const StartTagScan& scan) {
  const TagId id = id_of(tag);
  Open e{};
  e.name = name;
  e.tag = tag;
  e.ns = ns;
  e.in_table = (ns == Ns::Html && (id == TagId::Table || id == TagId::Template)) ||
               (!open_.empty() && open_.back().in_table);
  e.template_mode = TemplateMode::None;
  if (ns == Ns::Html) {
    e.scope_boundary = flags_of(tag) & kScope;
    e.special = flags_of(tag) & kSpecial;
    if (id == TagId::Template) e.template_mode = TemplateMode::Contents;
    // Before an hr or an option the current option or optgroup may close;
    // a select is counted while it is open.
    e.plain = e.template_mode == TemplateMode::None && id != TagId::Option &&
              id != TagId::Optgroup && id != TagId::Select;
    if (id == TagId::Select) ++selects_;
  } else if (ns == Ns::Svg) {
    e.html_integration = is_svg_html_integration_point(id);
    e.scope_boundary = e.special = e.html_integration;
  } else {
    e.text_integration = is_mathml_text_integration_point(id);
    if (id == TagId::AnnotationXml) {
      std::string_view encoding;
      e.html_integration = has_attribute(scan, "encoding", &encoding) && is_html_encoding(encoding);
    }
    e.scope_boundary = e.special = e.text_integration || id == TagId::AnnotationXml;
  }
  open_.push_back(e);
}

void TreeContext::link_next() {
  const size_t i = linked_;
  const Open& e = open_[i];
  Link l;
  l.slot = slot_of(e.name, e.tag);
  Index& x = *index_;
  uint32_t& top = x.slots[l.slot].top[e.ns != Ns::Html];
  l.prev = top;
  top = static_cast<uint32_t>(i);
  set_bounds(l, e, static_cast<uint32_t>(i), i ? &x.links[i - 1] : nullptr);
  x.links.push_back(l);
  ++linked_;
}

void TreeContext::set_bounds(Link& l, const Open& e, uint32_t at, const Link* below) {
  if (below)
    l.bound = below->bound;
  else
    l.bound.fill(kNone);
  const bool html = e.ns == Ns::Html;
  if (html) l.bound[kHtmlBound] = at;
  // Every other bound is a special element.
  if (!e.special) return;
  l.bound[kSpecialBound] = at;
  if (e.scope_boundary) l.bound[kScopeBound] = l.bound[kButtonBound] = l.bound[kListBound] = at;
  if (html) {
    if (flags_of(e.tag) & kTableScope) l.bound[kTableBound] = at;
    if (e.tag == kButtonTag) l.bound[kButtonBound] = at;
    if (e.tag == kOlTag || e.tag == kUlTag) l.bound[kListBound] = at;
  }
}

void TreeContext::erase(size_t index) {
  link_all();
  Index& x = *index_;
  const Link gone = x.links[index];
  x.slots[gone.slot].top[open_[index].ns != Ns::Html] = gone.prev;
  // The elements above move down by one: so do the links to them.
  for (size_t j = index + 1; j < open_.size(); ++j) {
    Link& l = x.links[j];
    uint32_t& top = x.slots[l.slot].top[open_[j].ns != Ns::Html];
    if (top == j) top = static_cast<uint32_t>(j - 1);
    if (l.prev != kNone && l.prev > index) --l.prev;
  }
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
  x.links.erase(x.links.begin() + static_cast<std::ptrdiff_t>(index));
  --linked_;
  for (size_t j = index; j < open_.size(); ++j)
    set_bounds(x.links[j], open_[j], static_cast<uint32_t>(j), j ? &x.links[j - 1] : nullptr);
}

void TreeContext::close_implied(bool keep_optgroup) {
  while (!open_.empty() && open_.back().ns == Ns::Html) {
    const Open& e = open_.back();
    const std::string_view n = e.name;
    const bool implied = ascii_iequals(n, "dd") || ascii_iequals(n, "dt") ||
                         ascii_iequals(n, "li") || ascii_iequals(n, "option") ||
                         ascii_iequals(n, "p") || ascii_iequals(n, "rb") ||
                         ascii_iequals(n, "rp") || ascii_iequals(n, "rt") ||
                         ascii_iequals(n, "rtc") || (!keep_optgroup && ascii_iequals(n, "optgroup"));
    if (!implied) return;
    pop_back();
  }
}

void TreeContext::leave_foreign_content() {
  while (!open_.empty() && open_.back().ns != Ns::Html && !open_.back().html_integration &&
         !open_.back().text_integration)
    pop_back();
}

bool TreeContext::html_rules_apply(const HtmlTag* tag) const {
  if (open_.empty()) return true;
  const Open& top = open_.back();
  if (top.ns == Ns::Html || top.html_integration) return true;
  const TagId id = id_of(tag);
  if (top.text_integration) return id != TagId::Mglyph && id != TagId::Malignmark;
  return top.ns == Ns::Math && id_of(top.tag) == TagId::AnnotationXml && id == TagId::Svg;
}

TextBody TreeContext::start_tag_by_rules(const StartTagScan& scan, const HtmlTag* tag,
                                         bool* foreign) {
  if (foreign) *foreign = false;
  const std::string_view name = scan.tag_name.in(text_);
  const TagId id = id_of(tag);
  const uint16_t flags = flags_of(tag);
  for (;;) {
    if (!html_rules_apply(tag)) {
      // Foreign content: a tag of HTML's own leaves it; any other is an
      // element of the current namespace.
      if (leaves_foreign_content(tag, [&](std::string_view a) { return has_attribute(scan, a); })) {
        leave_foreign_content();
        continue;
      }
      if (foreign) *foreign = true;
      if (!scan.self_closing) push(name, tag, open_.back().ns, scan);
      return TextBody::Markup;
    }
    if (frameset_) return id == TagId::Noframes ? TextBody::RawText : TextBody::Markup;
    if (!open_.empty() && open_.back().template_mode != TemplateMode::None) {
      // The first tag in a template's contents decides how they read: a
      // col makes them a column group, which opens nothing but col and
      // template elements; anything else but a head's elements, a body.
      Open& t = open_.back();
      const bool col = names(tag, "col");
      if (t.template_mode == TemplateMode::ColumnGroup) {
        if (!col && id != TagId::Template) return TextBody::Markup;
      } else if (!opens_as_in_head(tag)) {
        t.template_mode = col ? TemplateMode::ColumnGroup : TemplateMode::None;
        t.plain = t.template_mode == TemplateMode::None;
      }
    }
    switch (selects_ ? id : TagId::Other) {
      case TagId::Select:
        // A select inside a select closes the outer one and opens nothing.
        if (const uint32_t s = innermost_named("select"); in_scope(s, kScopeBound)) {
          pop_to(s);
          return TextBody::Markup;
        }
        break;
      case TagId::Input:
        if (const uint32_t s = innermost_named("select"); in_scope(s, kScopeBound)) pop_to(s);
        break;
      case TagId::Option:
      case TagId::Optgroup:
      case TagId::Hr:
        if (in_scope(innermost_named("select"), kScopeBound)) {
          close_implied(id == TagId::Option);
          break;
        }
        [[fallthrough]];
      default:
        // Outside a select an option or optgroup closes an option that is
        // the current element.
        if ((id == TagId::Option || id == TagId::Optgroup) && !open_.empty() &&
            open_.back().ns == Ns::Html && id_of(open_.back().tag) == TagId::Option)
          pop_back();
        break;
    }
    if (id == TagId::Frameset) {
      if (frameset_ok_) {
        frameset_ = true;
        pop_to(0);
      }
      return TextBody::Markup;
    }
    if (frameset_ok_ && (flags & kClearsFrameset)) frameset_ok_ = false;
    if (frameset_ok_ && id == TagId::Input) {
      std::string_view type;
      if (!has_attribute(scan, "type", &type) || !ascii_iequals(type, "hidden"))
        frameset_ok_ = false;
    }
    if (tag && tag->body != TextBody::Markup) return tag->body;
    if (id == TagId::Svg || id == TagId::Math) {
      if (foreign) *foreign = true;
      if (!scan.self_closing) push(name, tag, id == TagId::Svg ? Ns::Svg : Ns::Math, scan);
      return TextBody::Markup;
    }
    // The parts of a table make elements only in a table (or a template).
    if ((flags & kTablePart) && (open_.empty() || !open_.back().in_table)) return TextBody::Markup;
    // A table directly in a table (its body or a row of it) closes that one.
    if (id == TagId::Table && !open_.empty() && open_.back().ns == Ns::Html) {
      const Open& top = open_.back();
      if (id_of(top.tag) == TagId::Table || ascii_iequals(top.name, "tbody") ||
          ascii_iequals(top.name, "thead") || ascii_iequals(top.name, "tfoot") ||
          ascii_iequals(top.name, "tr")) {
        if (const uint32_t t = innermost(slot_of("table", tag)); t != kNone) pop_to(t);
      }
    }
    if (!(flags & kNeverOpen)) push(name, tag, Ns::Html, scan);
    return TextBody::Markup;
  }
}

bool TreeContext::end_tag_by_rules(const StartTagScan& scan, const HtmlTag* tag) {
  if (frameset_) return false;
  const std::string_view name = scan.tag_name.in(text_);
  if (end_tags_dropped() && id_of(tag) != TagId::Template) return false;
  if (id_of(tag) == TagId::Br) frameset_ok_ = false;  // it is a br element
  if (open_.empty()) return false;
  if (const Open& top = open_.back(); top.ns == Ns::Html && top.tag == tag &&
                                      (tag || ascii_iequals(top.name, name))) {
    pop_back();
    return false;
  }
  if (open_.back().ns != Ns::Html && (id_of(tag) == TagId::P || id_of(tag) == TagId::Br)) {
    // "</p>" and "</br>" leave foreign content, as their start tags do.
    leave_foreign_content();
  } else if (open_.back().ns != Ns::Html) {
    // Foreign content: the innermost foreign element of that name closes
    // when no HTML element stands above it; else the HTML rules have the
    // tag.
    const uint32_t e = innermost_foreign(slot_of(name, tag));
    const uint32_t h = bound(kHtmlBound);
    if (e != kNone && (h == kNone || e > h)) {
      pop_to(e);
      return true;
    }
  }
  html_end_tag(name, tag);
  return false;
}

void TreeContext::html_end_tag(std::string_view name, const HtmlTag* tag) {
  const TagId id = id_of(tag);
  const uint16_t flags = flags_of(tag);
  if (id == TagId::Body || id == TagId::Html || id == TagId::Br) return;
  const uint32_t e = innermost(slot_of(name, tag));
  if (names(tag, "form") && innermost_named("template") == kNone) {
    // Outside a template a form's end tag takes the form out of the stack
    // and leaves the elements inside it open.
    if (e != kNone) erase(e);
    return;
  }
  if (e == kNone) return;
  if (id == TagId::Template) {
    pop_to(e);
    return;
  }
  Bound kind = kSpecialBound;
  if (flags & kTableEnd)
    kind = kTableBound;
  else if (flags & kButtonScope)
    kind = kButtonBound;
  else if (flags & kListItem)
    kind = kListBound;
  else if ((flags & kScopedEnd) || id == TagId::Select)
    kind = kScopeBound;
  if (in_scope(e, kind)) pop_to(e);
}

void TreeContext::note_text(std::string_view run) {
  // Text other than whitespace (a NUL is dropped) rules a frameset out.
  for (char c : run)
    if (!is_space(static_cast<unsigned char>(c)) && c != '\0') {
      frameset_ok_ = false;
      return;
    }
}

}  // namespace nv::html
