#include "html_transform/tree_context.h"

#include <algorithm>
#include <array>

namespace nv::html {
namespace {

constexpr size_t npos = static_cast<size_t>(-1);

// Stray end tags that match nothing walk the stack; past this many entries
// a walk gives up, so that no input makes the walks quadratic.  (Browsers
// cap the depth of their trees for the same reason.)
constexpr size_t kWalkLimit = 512;

enum class Id : uint8_t {
  Other, AnnotationXml, Body, Br, Desc, ForeignObject, Font, Frameset, Hr, Html, Input, Keygen,
  Malignmark, Mglyph, Mi, Mn, Mo, Ms, Mtext, Math, Noframes, Optgroup, Option, P, Script,
  Select, Svg, Table, Template, Textarea, Title, Heading,
};

enum Flag : uint16_t {
  kVoid = 1 << 0,          // never stays open
  kSpecial = 1 << 1,       // stops the walk of an end tag without a rule of its own
  kScope = 1 << 2,         // bounds "in scope" walks
  kTableScope = 1 << 3,    // bounds "in table scope" walks
  kBreakout = 1 << 4,      // leaves foreign content
  kClearsFrameset = 1 << 5,
  kScopedEnd = 1 << 6,     // its end tag looks for it "in scope"
  kTableEnd = 1 << 7,      // its end tag looks for it "in table scope"; closes a select in a table
  kListItem = 1 << 8,      // li: "in list item scope"
  kButtonScope = 1 << 9,   // p: "in button scope"
};

}  // namespace

struct TreeContext::Tag {
  std::string_view name;  // lower case
  Id id;
  uint16_t flags;
  TextBody body;
};

namespace {

using Tag = TreeContext::Tag;
using Ns = TreeContext::Ns;

constexpr uint16_t S = kSpecial, SE = kScopedEnd, BO = kBreakout, CF = kClearsFrameset;
constexpr uint16_t V = kVoid | kSpecial;
constexpr TextBody M = TextBody::Markup;

constexpr auto kTags = [] {
  std::array<Tag, 140> t = {{
      {"a", Id::Other, SE, M},
      {"address", Id::Other, S | SE, M},
      {"annotation-xml", Id::AnnotationXml, 0, M},
      {"applet", Id::Other, S | SE | kScope | CF, M},
      {"area", Id::Other, V | CF, M},
      {"article", Id::Other, S | SE, M},
      {"aside", Id::Other, S | SE, M},
      {"b", Id::Other, SE | BO, M},
      {"base", Id::Other, V, M},
      {"basefont", Id::Other, V, M},
      {"bgsound", Id::Other, V, M},
      {"big", Id::Other, SE | BO, M},
      {"blockquote", Id::Other, S | SE | BO, M},
      {"body", Id::Body, S | BO | CF, M},
      {"br", Id::Br, V | BO | CF, M},
      {"button", Id::Other, S | SE | CF, M},
      {"caption", Id::Other, S | kScope | kTableEnd, M},
      {"center", Id::Other, S | SE | BO, M},
      {"code", Id::Other, SE | BO, M},
      {"col", Id::Other, V, M},
      {"colgroup", Id::Other, S, M},
      {"dd", Id::Other, S | SE | BO | CF, M},
      {"desc", Id::Desc, 0, M},
      {"details", Id::Other, S | SE, M},
      {"dialog", Id::Other, SE, M},
      {"dir", Id::Other, S | SE, M},
      {"div", Id::Other, S | SE | BO, M},
      {"dl", Id::Other, S | SE | BO, M},
      {"dt", Id::Other, S | SE | BO | CF, M},
      {"em", Id::Other, SE | BO, M},
      {"embed", Id::Other, V | BO | CF, M},
      {"fieldset", Id::Other, S | SE, M},
      {"figcaption", Id::Other, S | SE, M},
      {"figure", Id::Other, S | SE, M},
      {"font", Id::Font, SE, M},
      {"footer", Id::Other, S | SE, M},
      {"foreignobject", Id::ForeignObject, 0, M},
      {"form", Id::Other, S | SE, M},
      {"frame", Id::Other, V, M},
      {"frameset", Id::Frameset, S, M},
      {"h1", Id::Heading, S | SE | BO, M},
      {"h2", Id::Heading, S | SE | BO, M},
      {"h3", Id::Heading, S | SE | BO, M},
      {"h4", Id::Heading, S | SE | BO, M},
      {"h5", Id::Heading, S | SE | BO, M},
      {"h6", Id::Heading, S | SE | BO, M},
      {"head", Id::Other, S | BO, M},
      {"header", Id::Other, S | SE, M},
      {"hgroup", Id::Other, S | SE, M},
      {"hr", Id::Hr, V | BO | CF, M},
      {"html", Id::Html, S | kScope | kTableScope, M},
      {"i", Id::Other, SE | BO, M},
      {"iframe", Id::Other, S | CF, TextBody::RawText},
      {"image", Id::Other, V | CF, M},
      {"img", Id::Other, V | BO | CF, M},
      {"input", Id::Input, V, M},
      {"isindex", Id::Other, V | CF, M},
      {"keygen", Id::Keygen, V | CF, M},
      {"li", Id::Other, S | SE | BO | CF | kListItem, M},
      {"link", Id::Other, V, M},
      {"listing", Id::Other, S | SE | BO | CF, M},
      {"main", Id::Other, S | SE, M},
      {"malignmark", Id::Malignmark, 0, M},
      {"marquee", Id::Other, S | SE | kScope | CF, M},
      {"math", Id::Math, 0, M},
      {"menu", Id::Other, S | SE | BO, M},
      {"meta", Id::Other, V | BO, M},
      {"mglyph", Id::Mglyph, 0, M},
      {"mi", Id::Mi, 0, M},
      {"mn", Id::Mn, 0, M},
      {"mo", Id::Mo, 0, M},
      {"ms", Id::Ms, 0, M},
      {"mtext", Id::Mtext, 0, M},
      {"nav", Id::Other, S | SE, M},
      {"nobr", Id::Other, SE | BO, M},
      {"noembed", Id::Other, S, TextBody::RawText},
      {"noframes", Id::Noframes, S, TextBody::RawText},
      {"noscript", Id::Other, S, TextBody::RawText},
      {"object", Id::Other, S | SE | kScope | CF, M},
      {"ol", Id::Other, S | SE | BO, M},
      {"optgroup", Id::Optgroup, 0, M},
      {"option", Id::Option, 0, M},
      {"p", Id::P, S | SE | BO | kButtonScope, M},
      {"param", Id::Other, V, M},
      {"plaintext", Id::Other, S, TextBody::PlainText},
      {"pre", Id::Other, S | SE | BO | CF, M},
      {"ruby", Id::Other, BO, M},
      {"s", Id::Other, SE | BO, M},
      {"script", Id::Script, S, TextBody::ScriptData},
      {"search", Id::Other, S | SE, M},
      {"section", Id::Other, S | SE, M},
      {"select", Id::Select, S | CF, M},
      {"small", Id::Other, SE | BO, M},
      {"source", Id::Other, V, M},
      {"span", Id::Other, BO, M},
      {"strike", Id::Other, SE | BO, M},
      {"strong", Id::Other, SE | BO, M},
      {"style", Id::Other, S, TextBody::RawText},
      {"sub", Id::Other, BO, M},
      {"summary", Id::Other, S | SE, M},
      {"sup", Id::Other, BO, M},
      {"svg", Id::Svg, 0, M},
      {"table", Id::Table, S | BO | CF | kScope | kTableScope | kTableEnd, M},
      {"tbody", Id::Other, S | kTableEnd, M},
      {"td", Id::Other, S | kScope | kTableEnd, M},
      {"template", Id::Template, S | kScope | kTableScope, M},
      {"textarea", Id::Textarea, S | CF, TextBody::RcData},
      {"tfoot", Id::Other, S | kTableEnd, M},
      {"th", Id::Other, S | kScope | kTableEnd, M},
      {"thead", Id::Other, S | kTableEnd, M},
      {"title", Id::Title, S, TextBody::RcData},
      {"tr", Id::Other, S | kTableEnd, M},
      {"track", Id::Other, V, M},
      {"tt", Id::Other, SE | BO, M},
      {"u", Id::Other, SE | BO, M},
      {"ul", Id::Other, S | SE | BO, M},
      {"var", Id::Other, BO, M},
      {"wbr", Id::Other, V | CF, M},
      {"xmp", Id::Other, S | CF, TextBody::RawText},
  }};
  std::sort(t.begin(), t.end(), [](const Tag& a, const Tag& b) {
    if (a.name.empty() != b.name.empty()) return !a.name.empty();
    return a.name < b.name;
  });
  return t;
}();
constexpr size_t kTagCount = [] {
  size_t n = 0;
  for (const Tag& t : kTags) n += !t.name.empty();
  return n;
}();
static_assert(kTagCount < kTags.size(), "the table is full: make it longer");

// The meaning of an element name (ASCII case ignored), or null.
const Tag* find_tag(std::string_view name) {
  constexpr size_t kLongest = 14;  // "annotation-xml"
  if (name.empty() || name.size() > kLongest) return nullptr;
  char lower[kLongest];
  for (size_t i = 0; i < name.size(); ++i)
    lower[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(name[i])));
  const std::string_view key(lower, name.size());
  const Tag* begin = kTags.data();
  const Tag* end = begin + kTagCount;
  const Tag* it = std::lower_bound(begin, end, key, [](const Tag& t, std::string_view k) {
    return t.name < k;
  });
  return it != end && it->name == key ? it : nullptr;
}

Id id_of(const Tag* tag) { return tag ? tag->id : Id::Other; }
uint16_t flags_of(const Tag* tag) { return tag ? tag->flags : 0; }

bool is_mathml_text_integration(Id id) {
  return id == Id::Mi || id == Id::Mo || id == Id::Mn || id == Id::Ms || id == Id::Mtext;
}

}  // namespace

bool TreeContext::has_attribute(const StartTagScan& scan, std::string_view name,
                                std::string_view* value) const {
  const StartTagScan again = find_tag_end(text_, scan.tag_name.begin - 1, name);
  if (!again.wanted_value) return false;
  if (value) *value = again.wanted_value->in(text_);
  return true;
}

void TreeContext::push(std::string_view name, const Tag* tag, Ns ns, const StartTagScan& scan) {
  Open e{name, tag, ns, false, false, false, false};
  const Id id = id_of(tag);
  if (ns == Ns::Html) {
    e.scope_boundary = flags_of(tag) & kScope;
    e.special = flags_of(tag) & kSpecial;
  } else if (ns == Ns::Svg) {
    e.html_integration = id == Id::ForeignObject || id == Id::Desc || id == Id::Title;
    e.scope_boundary = e.special = e.html_integration;
  } else {
    e.text_integration = is_mathml_text_integration(id);
    if (id == Id::AnnotationXml) {
      std::string_view encoding;
      e.html_integration = has_attribute(scan, "encoding", &encoding) &&
                           (equals_ignore_ascii_case(encoding, "text/html") ||
                            equals_ignore_ascii_case(encoding, "application/xhtml+xml"));
    }
    e.scope_boundary = e.special = e.text_integration || id == Id::AnnotationXml;
  }
  open_.push_back(e);
}

bool TreeContext::html_rules_apply(const Tag* tag) const {
  if (open_.empty()) return true;
  const Open& top = open_.back();
  if (top.ns == Ns::Html || top.html_integration) return true;
  const Id id = id_of(tag);
  if (top.text_integration) return id != Id::Mglyph && id != Id::Malignmark;
  return top.ns == Ns::Math && id_of(top.tag) == Id::AnnotationXml && id == Id::Svg;
}

size_t TreeContext::open_select() const {
  for (size_t i = open_.size(); i-- > 0;) {
    const Open& e = open_[i];
    if (e.ns != Ns::Html) return npos;
    const Id id = id_of(e.tag);
    if (id == Id::Select) return i;
    if (id != Id::Option && id != Id::Optgroup) return npos;
  }
  return npos;
}

bool TreeContext::select_in_table(size_t select) const {
  for (size_t i = select; i-- > 0;) {
    const Id id = id_of(open_[i].tag);
    if (open_[i].ns != Ns::Html) continue;
    if (id == Id::Template) return false;
    if (id == Id::Table) return true;
  }
  return false;
}

TextBody TreeContext::start_tag(const StartTagScan& scan) {
  const std::string_view name = scan.tag_name.in(text_);
  const Tag* tag = find_tag(name);
  const Id id = id_of(tag);
  const uint16_t flags = flags_of(tag);
  for (;;) {
    if (!html_rules_apply(tag)) {
      // Foreign content: a tag of HTML's own leaves it; any other is an
      // element of the current namespace.
      if ((flags & kBreakout) || (id == Id::Font && (has_attribute(scan, "color") ||
                                                     has_attribute(scan, "face") ||
                                                     has_attribute(scan, "size")))) {
        while (!open_.empty() && open_.back().ns != Ns::Html && !open_.back().html_integration &&
               !open_.back().text_integration)
          open_.pop_back();
        continue;
      }
      if (!scan.self_closing) push(name, tag, open_.back().ns, scan);
      return TextBody::Markup;
    }
    if (frameset_) return id == Id::Noframes ? TextBody::RawText : TextBody::Markup;
    if (const size_t select = open_select(); select != npos) {
      // In a select element most start tags are dropped.
      switch (id) {
        case Id::Option:
          if (id_of(open_.back().tag) == Id::Option) open_.pop_back();
          push(name, tag, Ns::Html, scan);
          return TextBody::Markup;
        case Id::Optgroup:
        case Id::Hr:
          if (id_of(open_.back().tag) == Id::Option) open_.pop_back();
          if (id_of(open_.back().tag) == Id::Optgroup) open_.pop_back();
          if (id == Id::Optgroup) push(name, tag, Ns::Html, scan);
          return TextBody::Markup;
        case Id::Select:
          pop_to(select);
          return TextBody::Markup;
        case Id::Input:
        case Id::Keygen:
        case Id::Textarea:
          pop_to(select);
          continue;
        case Id::Script:
          return TextBody::ScriptData;
        case Id::Template:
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
    if (id == Id::Frameset) {
      if (frameset_ok_) {
        frameset_ = true;
        open_.clear();
      }
      return TextBody::Markup;
    }
    if (frameset_ok_ && (flags & kClearsFrameset)) frameset_ok_ = false;
    if (frameset_ok_ && id == Id::Input) {
      std::string_view type;
      if (!has_attribute(scan, "type", &type) || !equals_ignore_ascii_case(type, "hidden"))
        frameset_ok_ = false;
    }
    if (tag && tag->body != TextBody::Markup) return tag->body;
    if (id == Id::Svg || id == Id::Math) {
      if (!scan.self_closing) push(name, tag, id == Id::Svg ? Ns::Svg : Ns::Math, scan);
      return TextBody::Markup;
    }
    if (!(flags & kVoid)) push(name, tag, Ns::Html, scan);
    return TextBody::Markup;
  }
}

void TreeContext::end_tag(const StartTagScan& scan) {
  if (frameset_) return;
  const std::string_view name = scan.tag_name.in(text_);
  const Tag* tag = find_tag(name);
  if (id_of(tag) == Id::Br) frameset_ok_ = false;  // it is a br element
  if (open_.empty()) return;
  if (open_.back().ns != Ns::Html && (id_of(tag) == Id::P || id_of(tag) == Id::Br)) {
    // "</p>" and "</br>" leave foreign content, as their start tags do.
    while (!open_.empty() && open_.back().ns != Ns::Html && !open_.back().html_integration &&
           !open_.back().text_integration)
      open_.pop_back();
  } else if (open_.back().ns != Ns::Html) {
    // Foreign content: the innermost foreign element of that name closes;
    // the first HTML element met hands the tag to the HTML rules.
    for (size_t i = open_.size(), steps = 0; i-- > 0 && steps < kWalkLimit; ++steps) {
      if (equals_ignore_ascii_case(open_[i].name, name)) {
        pop_to(i);
        return;
      }
      if (i == 0 || open_[i - 1].ns == Ns::Html) break;
    }
  }
  html_end_tag(name, tag);
}

void TreeContext::html_end_tag(std::string_view name, const Tag* tag) {
  const Id id = id_of(tag);
  const uint16_t flags = flags_of(tag);
  if (const size_t select = open_select(); select != npos) {
    switch (id) {
      case Id::Select:
        pop_to(select);
        return;
      case Id::Option:
        if (id_of(open_.back().tag) == Id::Option) open_.pop_back();
        return;
      case Id::Optgroup:
        if (open_.size() >= 2 && id_of(open_.back().tag) == Id::Option &&
            id_of(open_[open_.size() - 2].tag) == Id::Optgroup)
          open_.pop_back();
        if (id_of(open_.back().tag) == Id::Optgroup) open_.pop_back();
        return;
      default:
        if (!(flags & kTableEnd) || !select_in_table(select)) return;
        for (size_t i = select; i-- > 0;) {
          if (open_[i].ns == Ns::Html && equals_ignore_ascii_case(open_[i].name, name)) {
            pop_to(select);
            html_end_tag(name, tag);
            return;
          }
          if (open_[i].ns == Ns::Html && (flags_of(open_[i].tag) & kTableScope)) return;
        }
        return;
    }
  }
  if (id == Id::Body || id == Id::Html || id == Id::Br) return;
  const auto matches = [&](const Open& e) {
    if (e.ns != Ns::Html) return false;
    if (id == Id::Heading) return id_of(e.tag) == Id::Heading;
    return equals_ignore_ascii_case(e.name, name);
  };
  const auto stops = [&](const Open& e) {
    if (id == Id::Template) return false;
    const uint16_t f = e.ns == Ns::Html ? flags_of(e.tag) : 0;
    if (flags & kTableEnd) return (f & kTableScope) != 0;
    if (flags & (kScopedEnd | kListItem | kButtonScope)) {
      if (e.scope_boundary) return true;
      if ((flags & kButtonScope) && e.ns == Ns::Html && e.name.size() == 6 &&
          equals_ignore_ascii_case(e.name, "button"))
        return true;
      if ((flags & kListItem) && e.ns == Ns::Html &&
          (equals_ignore_ascii_case(e.name, "ol") || equals_ignore_ascii_case(e.name, "ul")))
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

void TreeContext::text(std::string_view run) {
  if (!frameset_ok_) return;
  for (char c : run)
    if (!is_space(static_cast<unsigned char>(c)) && c != '\0') {
      frameset_ok_ = false;
      return;
    }
}

}  // namespace nv::html
