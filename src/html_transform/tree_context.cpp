#include "html_transform/tree_context.h"

#include "html_transform/tag_names.h"

#include <algorithm>

namespace nv::html {
namespace {

// The end of a character reference at `amp` in data-state text that
// decodes to ASCII whitespace (a numeric one, or "&Tab;" or "&NewLine;"),
// or 0 for any other "&".
size_t whitespace_reference_end(std::string_view run, size_t amp) {
  const std::string_view rest = run.substr(amp + 1);
  if (rest.starts_with("Tab;")) return amp + 5;
  if (rest.starts_with("NewLine;")) return amp + 9;
  if (!rest.starts_with("#")) return 0;
  size_t i = amp + 2;
  const bool hex = i < run.size() && (run[i] == 'x' || run[i] == 'X');
  if (hex) ++i;
  const size_t digits = i;
  uint32_t value = 0;
  for (; i < run.size(); ++i) {
    const char c = run[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      d = (c | 0x20) - 'a' + 10;
    else
      break;
    // Past U+10FFFF the reference is U+FFFD: keep the value out of range.
    value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  if (i == digits) return 0;  // "&#" alone is text
  if (value != 0x09 && value != 0x0A && value != 0x0C && value != 0x0D && value != 0x20) return 0;
  return i < run.size() && run[i] == ';' ? i + 1 : i;
}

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

void TreeContext::push(std::string_view name, const HtmlTag* tag, Ns ns, const StartTagScan& scan) {
  const TagId id = id_of(tag);
  Open e{};
  e.name = name;
  e.tag = tag;
  e.ns = ns;
  e.in_table = (ns == Ns::Html && (id == TagId::Table || id == TagId::Template)) ||
               (!open_.empty() && open_.back().in_table);
  e.template_mode = TemplateMode::None;
  if (ns == Ns::Html && ((flags_of(tag) & (kTablePart | kFosterTarget)) || id == TagId::Template))
    e.table_body_mode = (flags_of(tag) & kFosterTarget) != 0;
  else
    e.table_body_mode = !open_.empty() && open_.back().table_body_mode;
  ++live_;
  ++open_by_name_[name_key(tag)];
  if (ns == Ns::Html) {
    // While a select is open, what stands below it is out of every scope
    // (a browser's current reading; older ones read few tags there).
    e.scope_boundary = (flags_of(tag) & kScope) || id == TagId::Select;
    e.special = flags_of(tag) & kSpecial;
    if (id == TagId::Template) e.template_mode = TemplateMode::Contents;
    // Before an hr or an option the current option or optgroup may close;
    // a select is counted while it is open.
    e.plain = e.template_mode == TemplateMode::None && id != TagId::Option &&
              id != TagId::Optgroup && id != TagId::Select;
    if (id == TagId::Select) ++selects_;
    if (id == TagId::P) ++open_ps_;
    if (flags_of(tag) & kFormatting) ++formatting_open_;
    if (id == TagId::Form && innermost_of(TagId::Template) == kNone) {
      form_pointer_ = true;
      form_at_ = static_cast<uint32_t>(open_.size());
    }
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
  ++opened_;
  e.serial = opened_;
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
  if (e.gone) return;
  const bool html = e.ns == Ns::Html;
  if (html) l.bound[kHtmlBound] = at;
  // Every other bound is a special element.
  if (!e.special) return;
  l.bound[kSpecialBound] = at;
  if (!html || !e.tag ||
      (id_of(e.tag) != TagId::P && id_of(e.tag) != TagId::Address && id_of(e.tag) != TagId::Div))
    l.bound[kItemWalkBound] = at;
  if (e.scope_boundary) l.bound[kScopeBound] = l.bound[kButtonBound] = l.bound[kListBound] = at;
  if (html) {
    const uint32_t flags = flags_of(e.tag);
    if (flags & kTableScope) l.bound[kTableBound] = at;
    if (flags & kBoundsButtonScope) l.bound[kButtonBound] = at;
    if (flags & kBoundsListScope) l.bound[kListBound] = at;
  }
}

void TreeContext::erase(size_t index) {
  if (clean_region_ != kNone && index <= clean_region_)
    clean_region_spoiled_ = region_base_spoiled_ = true;
  link_all();
  Index& x = *index_;
  const Link gone = x.links[index];
  x.slots[gone.slot].top[open_[index].ns != Ns::Html] = gone.prev;
  Open& e = open_[index];
  if (form_at_ == index)
    form_at_ = kNone;
  else if (form_at_ != kNone && form_at_ > index && (e.special || e.scope_boundary))
    --form_at_;
  if (!e.special && !e.scope_boundary) {
    // It bounds nothing, so the elements above keep their links: it stays
    // in place, out of every question, and goes when they have closed.
    // (It is the innermost of its name, so no link above points to it.)
    e.gone = true;
    count_closed(e);
    return;
  }
  count_closed(e);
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

void TreeContext::close_implied(bool keep_optgroup, bool keep_rtc) {
  while (!open_.empty() && open_.back().ns == Ns::Html) {
    const HtmlTag* tag = open_.back().tag;
    if (!(flags_of(tag) & kImpliedEnd) || (keep_optgroup && id_of(tag) == TagId::Optgroup) ||
        (keep_rtc && tag->name == "rtc"))
      return;
    pop_back();
  }
}

void TreeContext::close_p() {
  if (const uint32_t p = innermost_of(TagId::P); in_scope(p, kButtonBound)) pop_to(p);
}

void TreeContext::leave_foreign_content() {
  while (!open_.empty() && open_.back().ns != Ns::Html && !open_.back().html_integration &&
         !open_.back().text_integration)
    pop_back();
}

void TreeContext::leave_column_group(const HtmlTag* tag, bool end) {
  // In a column group a browser reads only a col, a template and the
  // group's own end tag; anything else closes the group first and is read
  // by the table's rules.
  column_group_open_ = false;
  const Open* top = open_.empty() ? nullptr : &open_.back();
  if (!top || top->ns != Ns::Html || !top->tag || top->tag->name != "colgroup") {
    spoil_clean_region();
    return;
  }
  const TagId id = id_of(tag);
  if (id == TagId::Col) {  // goes in it (an end tag is dropped)
    column_group_open_ = true;
    return;
  }
  if (end && tag && tag->name == "colgroup") return;  // closes it
  // (Text there moved out would first reopen copies of formatting
  // elements.)
  if (id == TagId::Template || !pending_copies_.empty()) {
    spoil_clean_region();
    return;
  }
  pop_back();
}

void TreeContext::place_in_clean_region(const StartTagScan& scan, const HtmlTag* tag) {
  if (spoils_at_next_tag_) spoil_clean_region();
  if (column_group_open_) leave_column_group(tag, false);
  const TagId id = id_of(tag);
  const uint32_t flags = flags_of(tag);
  if (fostered_open_ && ((flags & kTablePart) || id == TagId::Col || id == TagId::Table ||
                         id == TagId::Form))
    spoil_clean_region();
  if (tag && (tag->name == "td" || tag->name == "th" || tag->name == "tr")) {
    // A cell not straight in a row, or a row not straight in a table's
    // body, gets the part that holds it from the browser.
    const Open* top = open_.empty() ? nullptr : &open_.back();
    const std::string_view holder = top && top->ns == Ns::Html && top->tag ? top->tag->name : "";
    if (tag->name == "tr" ? holder != "tbody" && holder != "thead" && holder != "tfoot"
                          : holder != "tr")
      region_added_parts_ = true;
  }
  if ((flags & kTablePart) || id == TagId::Col) {
    // In a cell or a caption a part of the table closes it first, which
    // the tree context does not follow.
    const uint32_t s = bound(kScopeBound);
    if (s != kNone && s > clean_region_ && open_[s].ns == Ns::Html &&
        (flags_of(open_[s].tag) & kTablePart))
      spoil_clean_region();
  }
  if (clean_region_spoiled_) return;
  placement_ = Placement::Nested;
  placement_root_ = clean_region_ == 0;
  if (tag && tag->name == "colgroup") column_group_open_ = true;
  if (open_.size() > clean_region_ && id_of(open_[clean_region_].tag) == TagId::Select) {
    // What a select holds is inside it, in the editions that drop most
    // tags there and in the ones that keep them, unless the tag closes
    // the select (in some edition).  (A p below the select is out of
    // scope: a tag that closes a p leaves it open.)
    if (id == TagId::Keygen || id == TagId::Textarea) clean_region_spoiled_ = true;
    // An input closes the select first, in every edition, and goes in
    // the copies of formatting elements that closed with it.
    if (id == TagId::Input) {
      const bool formatting_inside = [&] {
        for (size_t j = clean_region_ + 1; j < open_.size(); ++j)
          if (open_[j].ns == Ns::Html && (flags_of(open_[j].tag) & kFormatting)) return true;
        return false;
      }();
      if (!formatting_inside) placement_ = Placement::RegionLevel;
    }
    return;
  }
  // A tag that first closes a p, or an element of its own kind, goes
  // where the closed element stood.
  bool on_target = foster_target_current();
  if (!on_target && !open_.empty()) {
    const uint32_t e = current_after_own_closings(tag);
    on_target = e != kNone && e >= clean_region_ && !open_[e].gone && open_[e].ns == Ns::Html &&
                (flags_of(open_[e].tag) & kFosterTarget);
  }
  if (!on_target) return;
  // Straight in a table, its body or a row, what the table does not hold
  // goes before it: all but the parts of a table, the head's script,
  // style and template, a form (made and closed at once) and a hidden
  // input.  (Another table closes this one and takes its place.)
  if ((flags & kTablePart) || id == TagId::Col || id == TagId::Template ||
      id == TagId::Form || id == TagId::Script || id == TagId::Style)
    return;
  if (id == TagId::Input) {
    std::string_view type;
    if (has_attribute(scan, "type", &type) && ascii_iequals(type, "hidden")) return;
  }
  placement_ = Placement::RegionLevel;
  if (!(flags & kNeverOpen) && !scan.self_closing) fostered_open_ = true;
}

uint32_t TreeContext::item_walk_closes(TagId id) {
  // The walk down the stack closes the innermost item of its kind (an
  // li; a dd or a dt) with all above it, unless a special element other
  // than address, div and p stands above that item: the item, special
  // itself, is then not the innermost such element.
  uint32_t item = kNone;
  if (id == TagId::Li) {
    if (any_open(TagId::Li)) item = innermost_of(TagId::Li);
  } else if (any_open(TagId::Dd) || any_open(TagId::Dt)) {
    const uint32_t dd = innermost_of(TagId::Dd), dt = innermost_of(TagId::Dt);
    item = dd == kNone ? dt : dt == kNone ? dd : std::max(dd, dt);
  }
  return item != kNone && bound(kItemWalkBound) == item ? item : kNone;
}

uint32_t TreeContext::button_closes() {
  // A button in scope closes, with what stands above it.
  if (!any_open(TagId::Button)) return kNone;
  const uint32_t b = innermost_of(TagId::Button);
  return in_scope(b, kScopeBound) ? b : kNone;
}

uint32_t TreeContext::current_after_own_closings(const HtmlTag* tag) {
  // Mirrors what own_kind_start and the p rule close, without closing it,
  // for elements above the clean region's table (which bounds every scope
  // and walk that could reach below it).
  const TagId id = id_of(tag);
  const uint32_t flags = flags_of(tag);
  uint32_t e = static_cast<uint32_t>(open_.size()) - 1;
  const auto html_is = [&](uint32_t i, TagId want) {
    return i != kNone && i > clean_region_ && open_[i].ns == Ns::Html && id_of(open_[i].tag) == want;
  };
  switch (id) {
    case TagId::Li:
    case TagId::Dd:
    case TagId::Dt:
      if (const uint32_t item = item_walk_closes(id); item != kNone && item > clean_region_)
        e = item - 1;
      break;
    case TagId::Button:
      if (const uint32_t b = button_closes(); b != kNone && b > clean_region_) e = b - 1;
      break;
    default:
      break;
  }
  if ((flags & kClosesP) && open_ps_) {
    const uint32_t p = innermost_of(TagId::P);
    if (p != kNone && p > clean_region_ && p <= e && in_scope(p, kButtonBound)) e = p - 1;
  }
  // A heading closes a heading that is then the current element; an
  // option or optgroup an option.
  if (id == TagId::Heading && html_is(e, TagId::Heading)) --e;
  if ((id == TagId::Option || id == TagId::Optgroup) && html_is(e, TagId::Option)) --e;
  return e;
}

bool TreeContext::own_kind_start(const HtmlTag* tag) {
  const TagId id = id_of(tag);
  if (flags_of(tag) & kTablePart) {
    // In a table a browser adds the parts that the markup leaves out and
    // moves misplaced content out; outside one it drops them.
    if (!open_.empty() && open_.back().in_table) exact_ = false;
    return true;
  }
  // Another form while the browser's form pointer is set opens nothing
  // (the pointer outlives the form where something else closed it).
  if (id == TagId::Form) return !form_pointer_ || innermost_of(TagId::Template) != kNone;
  if (open_.empty()) return true;
  switch (id) {
    case TagId::Heading:
      // An open p closes first; then a heading that is the current
      // element closes.
      if (open_ps_) close_p();
      if (!open_.empty() && open_.back().ns == Ns::Html &&
          id_of(open_.back().tag) == TagId::Heading)
        pop_back();
      return true;
    case TagId::Li:
    case TagId::Dd:
    case TagId::Dt: {
      if (const uint32_t item = item_walk_closes(id); item != kNone) pop_to(item);
      return true;
    }
    case TagId::RubyText:
      // With a ruby in scope, the elements with implied end tags close
      // first (an rt's or rp's leaves an rtc open).
      if (any_open(TagId::Ruby) && in_scope(innermost_of(TagId::Ruby), kScopeBound))
        close_implied(false, tag->name != "rtc" && tag->name != "rb");
      return true;
    case TagId::Button:
      if (const uint32_t b = button_closes(); b != kNone) pop_to(b);
      return true;
    default: {
      // a and nobr: the adoption agency runs for the open one.  With no
      // special element above it, it closes it and what stands above it
      // (formatting elements there reopen later); otherwise it moves
      // elements, as for the end tag.
      const uint32_t e = innermost(slot_of(tag->name, tag));
      if (e == kNone) return true;
      const uint32_t special = bound(kSpecialBound);
      if (behind_marker(e)) [[unlikely]] {
        // The browser's list has no a after the marker (so nothing runs
        // for an open one); for a nobr in scope the end-tag rules run: it
        // closes, unless a special element stands above it.
        if (!pending_copies_.empty()) {
          inexact();
        } else if (id == TagId::Nobr && in_scope(e, kScopeBound) &&
                   (special == kNone || special < e)) {
          pop_to_own(e);
        }
        return true;
      }
      if (in_scope(e, kScopeBound)) {
        if (special == kNone || special < e)
          pop_to_own(e);
        else
          adoption_agency(e);
      } else if (id == TagId::A && !is_marker(open_[bound(kScopeBound)])) {
        // Out of scope, an a still in the browser's list (no cell,
        // caption or template between) leaves the stack.
        inexact();
      }
      // (Out of scope, a nobr, or an a behind such a boundary, is left
      // alone.)
      return true;
    }
  }
}

bool TreeContext::html_rules_apply(const HtmlTag* tag) const {
  if (open_.empty()) return true;
  const Open& top = open_.back();
  Content here = Content::Html;
  if (top.ns != Ns::Html && !top.html_integration) {
    if (top.text_integration)
      here = Content::MathText;
    else if (top.ns == Ns::Math && id_of(top.tag) == TagId::AnnotationXml)
      here = Content::AnnotationXml;
    else
      here = top.ns == Ns::Svg ? Content::Svg : Content::Math;
  }
  return follows_html_rules(here, id_of(tag));
}

TextBody TreeContext::start_tag_by_rules(const StartTagScan& scan, const HtmlTag* tag,
                                         bool* foreign) {
  if (foreign) *foreign = false;
  const std::string_view name = scan.tag_name.in(text_);
  const TagId id = id_of(tag);
  const uint32_t flags = flags_of(tag);
  const bool p_was_open = open_ps_ != 0;
  if (!pending_copies_.empty() && (id == TagId::Table || id == TagId::Frameset)) inexact();
  // (A table straight in the clean one, its body or a row closes it.)
  const bool replaces_region = id == TagId::Table && clean_region_ != kNone &&
                               foster_target_current() && innermost_of(TagId::Table) == clean_region_;
  if (clean_region_ != kNone && !replaces_region &&
      (id == TagId::Table || id == TagId::Select || id == TagId::Template ||
       ((id == TagId::Svg || id == TagId::Math) && !in_region_cell()) || id == TagId::Frameset))
    clean_region_spoiled_ = true;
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
    if (frameset_) return id == TagId::Noframes ? TextBody::RawText : drop();
    if (!open_.empty() && open_.back().template_mode != TemplateMode::None) {
      // The first tag in a template's contents decides how they read: a
      // col makes them a column group, which opens nothing but col and
      // template elements; anything else but a head's elements, a body.
      Open& t = open_.back();
      const bool col = id == TagId::Col;
      if (t.template_mode == TemplateMode::ColumnGroup) {
        if (!col && id != TagId::Template) {
          exact_ = false;  // a browser's column group drops it, or reads it as a table's
          return TextBody::Markup;
        }
      } else if (!(flags & kHeadContent)) {
        t.template_mode = col ? TemplateMode::ColumnGroup : TemplateMode::None;
        t.plain = t.template_mode == TemplateMode::None;
        // A part of a table first makes them read as a table's (or a
        // row's, or its body's).
        t.table_contents = (flags & kTablePart) != 0;
      }
    }
    // A col outside a table (or a template's contents) and a frame
    // outside a frameset make no element.
    if ((id == TagId::Col && (open_.empty() || !open_.back().in_table)) || id == TagId::Frame)
      return drop();
    // How a browser reads a select's contents has changed between its
    // editions: the stack is not taken as exact past one, but one opened
    // on an exact stack, holding what all the editions keep inside it,
    // leaves the stack as it found it when its own end tag closes it.
    if (id == TagId::Select) {
      if (exact_ && clean_region_ == kNone && selects_ == 0) {
        begin_clean_region();
      }
      exact_ = false;
    }
    switch (selects_ ? id : TagId::Other) {
      case TagId::Select:
        // A select inside a select closes the outer one and opens nothing.
        if (const uint32_t s = innermost_of(TagId::Select); in_scope(s, kScopeBound)) {
          pop_to(s);
          return drop();
        }
        break;
      case TagId::Table:
        // In a select that a table, its body or a row holds, a table
        // closes the select and then that table (the select's contents
        // read by the table's rules there, in every edition).
        if (const uint32_t s = innermost_of(TagId::Select);
            in_scope(s, kScopeBound) && open_[s].table_body_mode) {
          const uint32_t t = innermost_of(TagId::Table);
          const uint32_t tp = innermost_of(TagId::Template);
          if (t != kNone && t < s && (tp == kNone || tp < t)) {
            pop_to(s);
            pop_to(t);
          }
        }
        break;
      case TagId::Input:
        if (const uint32_t s = innermost_of(TagId::Select); in_scope(s, kScopeBound)) {
          // Every edition closes the select here: a clean one leaves the
          // stack as it found it, unless formatting elements in it closed
          // with it (the input reopens them first).
          const bool clean = s == clean_region_ && !clean_region_spoiled_;
          const uint32_t formatting = formatting_open_;
          pop_to(s);
          if (clean && formatting == formatting_open_) exact_ = true;
        }
        break;
      case TagId::Option:
      case TagId::Optgroup:
      case TagId::Hr:
        if (in_scope(innermost_of(TagId::Select), kScopeBound)) {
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
        lose_track();
        pop_to(0);
        return TextBody::Markup;
      }
      return drop();
    }
    if (frameset_ok_ && (flags & kClearsFrameset)) frameset_ok_ = false;
    if ((flags & (kClosesOwnKind | kTablePart)) && !own_kind_start(tag)) return drop();
    // A table closes an open p outside quirks mode; in it, it goes into
    // the p.
    const bool table_form = id == TagId::Form && in_table_content();
    if (((flags & kClosesP) || (id == TagId::Table && quirks_ == Quirks::No)) && open_ps_ &&
        !table_form)
      close_p();
    if (frameset_ok_ && id == TagId::Input) {
      std::string_view type;
      if (!has_attribute(scan, "type", &type) || !ascii_iequals(type, "hidden"))
        frameset_ok_ = false;
    }
    if (!pending_copies_.empty() && reopens(tag)) [[unlikely]]
      reopen_copies();
    if (tag && tag->body != TextBody::Markup) return tag->body;
    if (id == TagId::Svg || id == TagId::Math) {
      if (foreign) *foreign = true;
      if (!scan.self_closing) push(name, tag, id == TagId::Svg ? Ns::Svg : Ns::Math, scan);
      return TextBody::Markup;
    }
    // The parts of a table make elements only in a table (or a template).
    if ((flags & kTablePart) && (open_.empty() || !open_.back().in_table)) return drop();
    if (id == TagId::Table) {
      // In a template's contents read as a table's, a table that no table
      // in them holds is dropped or closes what the tree context keeps.
      if (const uint32_t t = innermost_of(TagId::Template);
          t != kNone && open_[t].table_contents) {
        const uint32_t inner = innermost_of(TagId::Table);
        if (inner == kNone || inner < t) lose_track();
      }
      // A table directly in a table (its body or a row of it) closes that
      // one; closing a clean one leaves the stack as it found it, and the
      // tag is read again there (closing a p in scope outside quirks mode).
      if (foster_target_current()) {
        if (const uint32_t t = innermost_of(TagId::Table); t != kNone) {
          const bool clean = t == clean_region_ && !clean_region_spoiled_ && !region_base_spoiled_ &&
                             quirks_ != Quirks::Unknown && quirks_ != Quirks::Undecided;
          exact_ = false;
          pop_to(t);
          if (clean) {
            exact_ = true;
            if (quirks_ == Quirks::No && open_ps_) close_p();
          }
        }
      } else if (innermost_of(TagId::Table) != kNone) {
        // Elsewhere in a table that is not inside one of its cells (in
        // content that the table moved out, which the tree context does
        // not tell) it closes that table too.
        const uint32_t s = bound(kScopeBound);
        const uint32_t f = s == kNone ? 0 : flags_of(open_[s].tag);
        if (s == kNone || open_[s].ns != Ns::Html || !(f & kTablePart)) lose_track();
      }
      // What a table holds out of place a browser moves before it; in
      // quirks mode it leaves a p open (a mode the tree context does not
      // know puts the stack out of step where a p was open).
      // A table that opens on an exact stack (with the p question settled),
      // and holds no formatting element, table, select, template or
      // foreign content, leaves the stack as it found it once its own end
      // tag closes it: what it moved out was text or elements that close
      // with it.
      if (exact_ && (!p_was_open || quirks_ == Quirks::Yes || quirks_ == Quirks::No) &&
          clean_region_ == kNone) {
        begin_clean_region();
      }
      exact_ = false;
    }
    if (!(flags & kNeverOpen)) {
      push(name, tag, Ns::Html, scan);
      if (table_form) close_form_in_table();
    }
    return TextBody::Markup;
  }
}

TreeContext::EndTagEffect TreeContext::end_tag_by_rules(const StartTagScan& scan,
                                                        const HtmlTag* tag) {
  placement_ = Placement::Unknown;
  if (clean_region_ != kNone) [[unlikely]] {
    // The table's own end tag closes whatever the browser has open in it,
    // in step or not.
    const bool closes_region = id_of(tag) == TagId::Table &&
                               id_of(open_[clean_region_].tag) == TagId::Table &&
                               innermost_of(TagId::Table) == clean_region_;
    if (spoils_at_next_tag_ && !closes_region) spoil_clean_region();
    if (column_group_open_ && !clean_region_spoiled_) leave_column_group(tag, true);
    // A browser's table has parts the markup left out (a row around a
    // cell, a body around a row): the end tag of one the tree context
    // does not have open closes something there (with none added, the
    // browser ignores it), which puts the stack out of step from the
    // next tag on, unless that is the table's end.  "</br>" makes a br
    // element.
    const uint32_t implied = kTablePart | kFosterTarget;  // tbody, thead, tfoot, tr
    if ((flags_of(tag) & implied) == implied && !may_be_open(tag) && region_added_parts_ &&
        id_of(open_[clean_region_].tag) == TagId::Table) {
      // (Text there goes before the table, and would first reopen copies
      // of formatting elements closed before it.)
      if (pending_copies_.empty())
        spoils_at_next_tag_ = true;
      else
        spoil_clean_region();
    }
    if (id_of(tag) == TagId::Br) place_in_clean_region(scan, tag);
  }
  if (frameset_) return {};
  const std::string_view name = scan.tag_name.in(text_);
  if (end_tags_dropped() && id_of(tag) != TagId::Template) return {};
  if (id_of(tag) == TagId::Br) {
    frameset_ok_ = false;  // it is a br element
    if (!pending_copies_.empty()) reopen_copies();
  }
  if (!pending_copies_.empty() && (flags_of(tag) & kFormatting)) [[unlikely]] {
    // The end tag of an element whose copy is to come, the last of its
    // name in the browser's list, takes it out of the list and does
    // nothing else.
    const auto last = std::find_if(pending_copies_.rbegin(), pending_copies_.rend(),
                                   [&](const PendingCopy& c) { return c.tag == tag; });
    if (last != pending_copies_.rend()) {
      const uint32_t open = may_be_open(tag) ? innermost(slot_of(name, tag)) : kNone;
      if (open == kNone || open_[open].serial < last->serial) {
        copies_dropped_.push_back(last->serial);
        pending_copies_.erase(std::next(last).base());
        return {};
      }
    }
  }
  if (open_.empty()) {
    // Before the body most end tags are dropped; after it the HTML rules
    // have them.
    if (phase_ != Phase::Body) {
      note_end_before_body(tag);
      return {};
    }
    return EndTagEffect{false, id_of(tag) == TagId::P};
  }
  // (A form's end tag closes the form the pointer names, not the current
  // element: see html_end_tag.)
  if (const Open& top = open_.back(); top.ns == Ns::Html && top.tag == tag &&
                                      (tag || ascii_iequals(top.name, name)) &&
                                      (id_of(tag) != TagId::Form ||
                                       innermost_of(TagId::Template) != kNone)) {
    pop_back(true);
    return {};
  }
  if (open_.back().ns != Ns::Html && (id_of(tag) == TagId::P || id_of(tag) == TagId::Br)) {
    // "</p>" and "</br>" leave foreign content, as their start tags do.
    leave_foreign_content();
  } else if (open_.back().ns != Ns::Html && may_be_open(tag)) {
    // Foreign content: the innermost foreign element of that name closes
    // when no HTML element stands above it; else the HTML rules have the
    // tag.
    const uint32_t e = innermost_foreign(slot_of(name, tag));
    const uint32_t h = bound(kHtmlBound);
    if (e != kNone && (h == kNone || e > h)) {
      pop_to_own(e);
      return EndTagEffect{true, false};
    }
  }
  return EndTagEffect{false, html_end_tag(name, tag)};
}

void TreeContext::adoption_agency(uint32_t e) {
  // The adoption agency: with a special element open above it, the
  // formatting element leaves the stack and the special elements above
  // it stay open; what stands above the last of them closes.  Followed
  // exactly where that special element is the only one, with no
  // formatting element above it and none between: the browser takes
  // what stands between out of the stack (it stays where it is), moves
  // the special element to where the formatting element stands, puts a
  // copy of the formatting element in it, and closes that copy with
  // what stands above it.  (Elsewhere it also moves and copies what
  // stands between: not followed.)  Short walks: the gaps are bounded.
  if (!pending_copies_.empty()) inexact();  // copies to come are not followed through it
  // Followed only on a stack that follows the browser's (or a clean table's).
  const bool in_step = exact_ || (clean_region_ != kNone && !clean_region_spoiled_);
  const uint32_t block = bound(kSpecialBound);
  // (Where the element below it is a table, its body or a row, the
  // special element goes before the table, at its level.)
  const bool fostered =
      e > 0 && open_[e - 1].ns == Ns::Html && (flags_of(open_[e - 1].tag) & kFosterTarget);
  const uint32_t table = fostered ? innermost_of(TagId::Table) : kNone;
  const uint32_t template_at = fostered ? innermost_of(TagId::Template) : kNone;
  const bool placeable = !fostered || (table != kNone && (template_at == kNone || template_at < table));
  const bool followed = in_step && block - e <= 9 && open_.size() - block <= 9 && placeable && [&] {
    for (size_t j = e + 1; j < block; ++j) {
      const Open& o = open_[j];
      if (!o.gone && (o.ns != Ns::Html || o.special || o.scope_boundary ||
                      (flags_of(o.tag) & kFormatting)))
        return false;
    }
    for (size_t j = block + 1; j < open_.size(); ++j)
      if (open_[j].ns == Ns::Html && (flags_of(open_[j].tag) & kFormatting)) return false;
    return true;
  }();
  // Not followed, the first round still is where only plain elements
  // stand between it and the first special element above it: that one
  // goes where the formatting element stands, at its level, and what
  // stands above it stays inside it for good (what later rounds move,
  // they move inside it).
  uint32_t first_block = kNone;
  bool first_block_root = false;
  if (!followed && in_step && pending_copies_.empty() && placeable) {
    for (uint32_t j = e + 1; j < open_.size() && j - e <= 9; ++j) {
      const Open& o = open_[j];
      if (o.gone) continue;
      if (o.ns == Ns::Html && o.special && !o.scope_boundary) first_block = j;
      if (o.ns != Ns::Html || o.special || o.scope_boundary || (flags_of(o.tag) & kFormatting))
        break;
    }
    if (first_block != kNone) {
      if (fostered) {
        first_block_root = table == 0;
      } else {
        uint32_t j = 0;
        while (j < e && j < 16 && open_[j].gone) ++j;
        first_block_root = j == e;
      }
    }
  }
  if (!followed) inexact();
  adopted_at_ = e;
  if (first_block != kNone) {
    moved_up_ = first_block;
    moved_up_root_ = first_block_root;
    moved_up_for_good_ = true;
  }
  erase(e);
  while (open_.size() > 1 + bound(kSpecialBound)) pop_back();
  if (followed) {
    // Innermost first: each is then the innermost open one of its name.
    for (size_t j = block; j-- > size_t{e} + 1;)
      if (!open_[j].gone) erase(j);
    moved_up_ = block;
    moved_up_root_ = fostered ? table == 0 : live_ == 1;
  }
}

bool TreeContext::html_end_tag(std::string_view name, const HtmlTag* tag) {
  const TagId id = id_of(tag);
  const uint32_t flags = flags_of(tag);
  if (id == TagId::Body || id == TagId::Html || id == TagId::Br) return false;
  if (!may_be_open(tag) && id != TagId::Form) {
    // Nothing of the name is open: it closes nothing (and a "</p>" makes
    // a p), without a look at the stack.
    if (flags & kFormatting) formatting_end_unmatched_ = true;
    return id == TagId::P;
  }
  if (id == TagId::Form && innermost_of(TagId::Template) == kNone) {
    // Outside a template a form's end tag takes the form that the form
    // pointer names out of the stack, if it is open and in scope, once
    // the elements with implied end tags have closed, and leaves the
    // elements inside it open.  (Another form may be open: one the
    // pointer let go of, while the one it names has closed.)
    const uint32_t e = form_at_;
    form_pointer_ = false;
    form_at_ = kNone;
    if (e != kNone && in_scope(e, kScopeBound)) {
      close_implied(false);
      if (e + 1 == open_.size())
        pop_back(true);
      else
        erase(e);
    }
    return false;
  }
  const uint32_t e = innermost(slot_of(name, tag));
  if (id == TagId::Template) {
    if (e != kNone) pop_to_own(e);
    return false;
  }
  if ((flags & kFormatting) && in_scope(e, kScopeBound) && bound(kSpecialBound) != kNone &&
      bound(kSpecialBound) > e) {
    // Behind a marker it is an ordinary end tag, which a special element
    // above it stops.
    if (!behind_marker(e)) adoption_agency(e);
    return false;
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
  if (in_scope(e, kind)) {
    pop_to_own(e);
    return false;
  }
  // No p in button scope: the browser makes an empty p element where the
  // end tag stands, and closes it at once.
  return id == TagId::P;
}

void TreeContext::note_text_before_body(std::string_view run) {
  for (size_t i = 0; i < run.size();) {
    const unsigned char c = static_cast<unsigned char>(run[i]);
    if (is_space(c)) {
      ++i;
    } else if (const size_t end = c == '&' ? whitespace_reference_end(run, i) : 0) {
      i = end;
    } else {
      phase_ = Phase::Body;  // text (a NUL too) makes the body
      return;
    }
  }
}

void TreeContext::note_start_before_body(const HtmlTag* tag) {
  const TagId id = id_of(tag);
  // html and head merge or open what exists anyway; the head's elements
  // go into it, noscript too while the head is open.
  if (id == TagId::Html || id == TagId::Head || (flags_of(tag) & kHeadContent)) return;
  if (id == TagId::Noscript && phase_ == Phase::Head) return;
  phase_ = Phase::Body;
}

void TreeContext::note_end_before_body(const HtmlTag* tag) {
  const TagId id = id_of(tag);
  if (id == TagId::Head)
    phase_ = Phase::AfterHead;
  else if (id == TagId::Body || id == TagId::Html || id == TagId::Br)
    phase_ = Phase::Body;  // they make the body, as anything else would
}

void TreeContext::doctype(std::string_view data) {
  if (quirks_ != Quirks::Undecided) return;
  size_t b = 0, e = data.size();
  while (b < e && is_space(static_cast<unsigned char>(data[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(data[e - 1]))) --e;
  quirks_ = ascii_iequals(data.substr(b, e - b), "html") ? Quirks::No : Quirks::Unknown;
}

void TreeContext::note_text_first(std::string_view run) {
  for (char c : run) {
    if (is_space(static_cast<unsigned char>(c))) continue;
    // A reference may stand for whitespace, which keeps the question open.
    quirks_ = run.find('&') == std::string_view::npos ? Quirks::Yes : Quirks::Unknown;
    return;
  }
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
