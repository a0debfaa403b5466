#include "html_transform/tree_context.h"

#include "html_transform/tag_names.h"

namespace nv::html {
namespace {

constexpr size_t npos = static_cast<size_t>(-1);

// End tags that match nothing, and the questions asked about the elements
// below a select, walk the stack; past this many entries a walk gives up,
// so that no input makes the walks quadratic.  (Browsers cap the depth of
// their trees for the same reason.)
constexpr size_t kWalkLimit = 512;

// tbody, thead, tfoot and tr: the table's own rows and sections.
bool is_table_section(std::string_view name) {
  return ascii_iequals(name, "tbody") || ascii_iequals(name, "thead") ||
         ascii_iequals(name, "tfoot") || ascii_iequals(name, "tr");
}

bool is_mathml_text_integration(TagId id) {
  return id == TagId::Mi || id == TagId::Mo || id == TagId::Mn || id == TagId::Ms ||
         id == TagId::Mtext;
}

}  // namespace

bool TreeContext::has_attribute(const StartTagScan& scan, std::string_view name,
                                std::string_view* value) const {
  const StartTagScan again = find_tag_end(text_, scan.tag_name.begin - 1, name);
  if (!again.wanted_value) return false;
  if (value) *value = again.wanted_value->in(text_);
  return true;
}

void TreeContext::push(std::string_view name, const HtmlTag* tag, Ns ns, const StartTagScan& scan) {
  const TagId id = id_of(tag);
  Open e{name, tag, ns, false, false, false, false, false,
         (ns == Ns::Html && (id == TagId::Table || id == TagId::Template)) ||
             (!open_.empty() && open_.back().in_table)};
  if (ns == Ns::Html) {
    e.scope_boundary = flags_of(tag) & kScope;
    e.special = flags_of(tag) & kSpecial;
    e.plain = id != TagId::Select && id != TagId::Option && id != TagId::Optgroup;
  } else if (ns == Ns::Svg) {
    e.html_integration = id == TagId::ForeignObject || id == TagId::Desc || id == TagId::Title;
    e.scope_boundary = e.special = e.html_integration;
  } else {
    e.text_integration = is_mathml_text_integration(id);
    if (id == TagId::AnnotationXml) {
      std::string_view encoding;
      e.html_integration = has_attribute(scan, "encoding", &encoding) &&
                           (ascii_iequals(encoding, "text/html") ||
                            ascii_iequals(encoding, "application/xhtml+xml"));
    }
    e.scope_boundary = e.special = e.text_integration || id == TagId::AnnotationXml;
  }
  open_.push_back(e);
}

void TreeContext::leave_foreign_content() {
  while (!open_.empty() && open_.back().ns != Ns::Html && !open_.back().html_integration &&
         !open_.back().text_integration)
    open_.pop_back();
}

bool TreeContext::html_rules_apply(const HtmlTag* tag) const {
  if (open_.empty()) return true;
  const Open& top = open_.back();
  if (top.ns == Ns::Html || top.html_integration) return true;
  const TagId id = id_of(tag);
  if (top.text_integration) return id != TagId::Mglyph && id != TagId::Malignmark;
  return top.ns == Ns::Math && id_of(top.tag) == TagId::AnnotationXml && id == TagId::Svg;
}

size_t TreeContext::open_select() const {
  for (size_t i = open_.size(), steps = 0; i-- > 0 && steps < kWalkLimit; ++steps) {
    const Open& e = open_[i];
    if (e.ns != Ns::Html) return npos;
    const TagId id = id_of(e.tag);
    if (id == TagId::Select) return i;
    if (id != TagId::Option && id != TagId::Optgroup) return npos;
  }
  return npos;
}

bool TreeContext::select_in_table(size_t select) const {
  for (size_t i = select, steps = 0; i-- > 0 && steps < kWalkLimit; ++steps) {
    const TagId id = id_of(open_[i].tag);
    if (open_[i].ns != Ns::Html) continue;
    if (id == TagId::Template) return false;
    if (id == TagId::Table) return true;
  }
  return false;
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
      if ((flags & kBreakout) || (id == TagId::Font && (has_attribute(scan, "color") ||
                                                     has_attribute(scan, "face") ||
                                                     has_attribute(scan, "size")))) {
        leave_foreign_content();
        continue;
      }
      if (foreign) *foreign = true;
      if (!scan.self_closing) push(name, tag, open_.back().ns, scan);
      return TextBody::Markup;
    }
    if (frameset_) return id == TagId::Noframes ? TextBody::RawText : TextBody::Markup;
    if (const size_t select = open_select(); select != npos) {
      // In a select element most start tags are dropped.
      switch (id) {
        case TagId::Option:
          if (id_of(open_.back().tag) == TagId::Option) open_.pop_back();
          push(name, tag, Ns::Html, scan);
          return TextBody::Markup;
        case TagId::Optgroup:
        case TagId::Hr:
          if (id_of(open_.back().tag) == TagId::Option) open_.pop_back();
          if (id_of(open_.back().tag) == TagId::Optgroup) open_.pop_back();
          if (id == TagId::Optgroup) push(name, tag, Ns::Html, scan);
          return TextBody::Markup;
        case TagId::Select:
          pop_to(select);
          return TextBody::Markup;
        case TagId::Input:
        case TagId::Keygen:
        case TagId::Textarea:
          pop_to(select);
          continue;
        case TagId::Script:
          return TextBody::ScriptData;
        case TagId::Template:
          push(name, tag, Ns::Html, scan);
          return TextBody::Markup;
        default:
          if ((flags & kTableEnd) && select_in_table(select)) {
            pop_to(select);
            continue;
          }
          return TextBody::Markup;
      }
    }
    if (id == TagId::Frameset) {
      if (frameset_ok_) {
        frameset_ = true;
        open_.clear();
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
    if (id == TagId::Table && !open_.empty() && open_.back().ns == Ns::Html &&
        (id_of(open_.back().tag) == TagId::Table || is_table_section(open_.back().name))) {
      for (size_t i = open_.size(), steps = 0; i-- > 0 && steps < kWalkLimit; ++steps)
        if (open_[i].ns == Ns::Html && id_of(open_[i].tag) == TagId::Table) {
          pop_to(i);
          break;
        }
    }
    // An option or optgroup closes an option that is the current element.
    if ((id == TagId::Option || id == TagId::Optgroup) && !open_.empty() &&
        open_.back().ns == Ns::Html && id_of(open_.back().tag) == TagId::Option)
      open_.pop_back();
    if (!(flags & kNeverOpen)) push(name, tag, Ns::Html, scan);
    return TextBody::Markup;
  }
}

bool TreeContext::end_tag_by_rules(const StartTagScan& scan, const HtmlTag* tag) {
  if (frameset_) return false;
  const std::string_view name = scan.tag_name.in(text_);
  if (id_of(tag) == TagId::Br) frameset_ok_ = false;  // it is a br element
  if (open_.empty()) return false;
  if (const Open& top = open_.back(); top.ns == Ns::Html && top.tag == tag &&
                                      (tag || ascii_iequals(top.name, name))) {
    open_.pop_back();
    return false;
  }
  if (open_.back().ns != Ns::Html && (id_of(tag) == TagId::P || id_of(tag) == TagId::Br)) {
    // "</p>" and "</br>" leave foreign content, as their start tags do.
    leave_foreign_content();
  } else if (open_.back().ns != Ns::Html) {
    // Foreign content: the innermost foreign element of that name closes;
    // the first HTML element met hands the tag to the HTML rules.
    for (size_t i = open_.size(), steps = 0; i-- > 0 && steps < kWalkLimit; ++steps) {
      if (ascii_iequals(open_[i].name, name)) {
        pop_to(i);
        return true;
      }
      if (i == 0 || open_[i - 1].ns == Ns::Html) break;
    }
  }
  html_end_tag(name, tag);
  return false;
}

void TreeContext::html_end_tag(std::string_view name, const HtmlTag* tag) {
  const TagId id = id_of(tag);
  const uint16_t flags = flags_of(tag);
  if (const size_t select = open_select(); select != npos) {
    switch (id) {
      case TagId::Select:
        pop_to(select);
        return;
      case TagId::Option:
        if (id_of(open_.back().tag) == TagId::Option) open_.pop_back();
        return;
      case TagId::Optgroup:
        if (open_.size() >= 2 && id_of(open_.back().tag) == TagId::Option &&
            id_of(open_[open_.size() - 2].tag) == TagId::Optgroup)
          open_.pop_back();
        if (id_of(open_.back().tag) == TagId::Optgroup) open_.pop_back();
        return;
      default:
        if (!(flags & kTableEnd) || !select_in_table(select)) return;
        for (size_t i = select, steps = 0; i-- > 0 && steps < kWalkLimit; ++steps) {
          if (open_[i].ns == Ns::Html && ascii_iequals(open_[i].name, name)) {
            pop_to(select);
            html_end_tag(name, tag);
            return;
          }
          if (open_[i].ns == Ns::Html && (flags_of(open_[i].tag) & kTableScope)) return;
        }
        return;
    }
  }
  if (id == TagId::Body || id == TagId::Html || id == TagId::Br) return;
  if (ascii_iequals(name, "form")) {
    // Outside a template a form's end tag takes the form out of the stack
    // and leaves the elements inside it open.
    size_t form = npos;
    bool in_template = false;
    for (size_t i = open_.size(), steps = 0; i-- > 0 && steps < kWalkLimit; ++steps) {
      const Open& e = open_[i];
      if (e.ns != Ns::Html) continue;
      if (id_of(e.tag) == TagId::Template) in_template = true;
      if (form == npos && !in_template && ascii_iequals(e.name, "form")) form = i;
    }
    if (!in_template) {
      if (form != npos) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(form));
      return;
    }
  }
  const auto matches = [&](const Open& e) {
    if (e.ns != Ns::Html) return false;
    if (id == TagId::Heading) return id_of(e.tag) == TagId::Heading;
    return ascii_iequals(e.name, name);
  };
  const auto stops = [&](const Open& e) {
    if (id == TagId::Template) return false;
    const uint16_t f = e.ns == Ns::Html ? flags_of(e.tag) : 0;
    if (flags & kTableEnd) return (f & kTableScope) != 0;
    if (flags & (kScopedEnd | kListItem | kButtonScope)) {
      if (e.scope_boundary) return true;
      if ((flags & kButtonScope) && e.ns == Ns::Html && ascii_iequals(e.name, "button"))
        return true;
      if ((flags & kListItem) && e.ns == Ns::Html &&
          (ascii_iequals(e.name, "ol") || ascii_iequals(e.name, "ul")))
        return true;
      return false;
    }
    return e.special;
  };
  for (size_t i = open_.size(), steps = 0; i-- > 0 && steps < kWalkLimit; ++steps) {
    if (matches(open_[i])) {
      pop_to(i);
      return;
    }
    if (stops(open_[i])) return;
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
