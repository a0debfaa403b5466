#include "base/html_elements.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/ascii.h"

namespace nv::html {
namespace {

// A name of up to 16 bytes, lower-cased and packed into two words (zero
// bytes after its end) for the hash and a quick first comparison.  Zero
// bytes pad the words, so the words alone do not tell "br" from "br" and a
// NUL: the lookup compares the lengths too, and then the words hold every
// byte of both names.
struct Packed {
  uint64_t w0 = 0, w1 = 0;
};

constexpr Packed pack(std::string_view name) {
  Packed p;
  for (size_t i = 0; i < name.size(); ++i) {
    const uint64_t b = static_cast<unsigned char>(ascii_to_lower(name[i]));
    if (i < 8)
      p.w0 |= b << (8 * i);
    else
      p.w1 |= b << (8 * (i - 8));
  }
  return p;
}

constexpr size_t kSlots = 512;
constexpr size_t slot_of(Packed p) {
  return static_cast<size_t>(((p.w0 ^ (p.w1 * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull) >> 55);
}

constexpr uint32_t VE = kVoidElement, N = kNeverOpen, S = kSpecial, SE = kScopedEnd, BO = kBreakout,
                   CF = kClearsFrameset, HC = kHeadContent, IE = kImpliedEnd, FT = kFosterTarget,
                   BL = kBlockLevel, PB = kPreservedBody;
constexpr TextBody M = TextBody::Markup;

constexpr HtmlTag tag(std::string_view name, TagId id, uint32_t flags, TextBody body) {
  const Packed p = pack(name);
  return HtmlTag{name, id, flags, body, p.w0, p.w1};
}

constexpr HtmlTag kTags[] = {
    tag("a", TagId::A, SE | kFormatting | kClosesOwnKind, M),
    tag("address", TagId::Address, S | SE | kClosesP | BL, M),
    tag("annotation-xml", TagId::AnnotationXml, 0, M),
    tag("applet", TagId::Other, S | SE | kScope | CF | kReconstructs, M),
    tag("area", TagId::Other, VE | N | S | CF | kReconstructs, M),
    tag("article", TagId::Other, S | SE | kClosesP | BL, M),
    tag("aside", TagId::Other, S | SE | kClosesP | BL, M),
    tag("b", TagId::Other, SE | BO | kFormatting, M),
    tag("base", TagId::Other, VE | N | S | HC, M),
    tag("basefont", TagId::Other, N | S | HC, M),
    tag("bgsound", TagId::Other, N | S | HC, M),
    tag("big", TagId::Other, SE | BO | kFormatting, M),
    tag("blockquote", TagId::Other, S | SE | BO | kClosesP | BL, M),
    tag("body", TagId::Body, N | S | BO | CF | BL, M),
    tag("br", TagId::Br, VE | N | S | BO | CF | kReconstructs, M),
    tag("button", TagId::Button, S | SE | CF | kBoundsButtonScope | kClosesOwnKind | kReconstructs, M),
    tag("caption", TagId::Other, S | kScope | kTableEnd | kTablePart | BL, M),
    tag("center", TagId::Other, S | SE | BO | kClosesP, M),
    tag("code", TagId::Other, SE | BO | kFormatting, M),
    tag("col", TagId::Col, VE | N | S | kNeedsRules, M),
    tag("colgroup", TagId::Other, S | kTablePart | BL, M),
    tag("dd", TagId::Dd, S | SE | BO | CF | IE | kClosesP | BL | kClosesOwnKind, M),
    tag("desc", TagId::Desc, 0, M),
    tag("details", TagId::Other, S | SE | kClosesP | BL, M),
    tag("dialog", TagId::Other, SE | kClosesP | BL, M),
    tag("dir", TagId::Other, S | SE | kClosesP | BL, M),
    tag("div", TagId::Div, S | SE | BO | kClosesP | BL, M),
    tag("dl", TagId::Other, S | SE | BO | kClosesP | BL, M),
    tag("dt", TagId::Dt, S | SE | BO | CF | IE | kClosesP | BL | kClosesOwnKind, M),
    tag("em", TagId::Other, SE | BO | kFormatting, M),
    tag("embed", TagId::Other, VE | N | S | BO | CF | kReconstructs, M),
    tag("fieldset", TagId::Other, S | SE | kClosesP | BL, M),
    tag("figcaption", TagId::Other, S | SE | kClosesP | BL, M),
    tag("figure", TagId::Other, S | SE | kClosesP | BL, M),
    tag("font", TagId::Font, SE | kFormatting, M),
    tag("footer", TagId::Other, S | SE | kClosesP | BL, M),
    tag("foreignobject", TagId::ForeignObject, 0, M),
    tag("form", TagId::Form, S | SE | kClosesP | BL | kClosesOwnKind, M),
    tag("frame", TagId::Frame, N | S | kNeedsRules, M),
    tag("frameset", TagId::Frameset, S | kNeedsRules, M),
    tag("h1", TagId::Heading, S | SE | BO | kClosesP | BL | kClosesOwnKind, M),
    tag("h2", TagId::Heading, S | SE | BO | kClosesP | BL | kClosesOwnKind, M),
    tag("h3", TagId::Heading, S | SE | BO | kClosesP | BL | kClosesOwnKind, M),
    tag("h4", TagId::Heading, S | SE | BO | kClosesP | BL | kClosesOwnKind, M),
    tag("h5", TagId::Heading, S | SE | BO | kClosesP | BL | kClosesOwnKind, M),
    tag("h6", TagId::Heading, S | SE | BO | kClosesP | BL | kClosesOwnKind, M),
    tag("head", TagId::Head, N | S | BO | BL, M),
    tag("header", TagId::Other, S | SE | kClosesP | BL, M),
    tag("hgroup", TagId::Other, S | SE | kClosesP | BL, M),
    tag("hr", TagId::Hr, VE | N | S | BO | CF | kClosesP | BL, M),
    tag("html", TagId::Html, N | S | kScope | kTableScope | BL, M),
    tag("i", TagId::Other, SE | BO | kFormatting, M),
    tag("iframe", TagId::Other, S | CF, TextBody::RawText),
    tag("image", TagId::Other, N | S | CF | kReconstructs, M),
    tag("img", TagId::Other, VE | N | S | BO | CF | kReconstructs, M),
    tag("input", TagId::Input, VE | N | S | kNeedsRules | kReconstructs, M),
    tag("isindex", TagId::Other, 0, M),  // an ordinary element now
    tag("keygen", TagId::Keygen, N | S | CF | kReconstructs, M),
    tag("li", TagId::Li, S | SE | BO | CF | kListItem | IE | kClosesP | BL | kClosesOwnKind, M),
    tag("link", TagId::Other, VE | N | S | HC, M),
    tag("listing", TagId::Other, S | SE | BO | CF | kClosesP, M),
    tag("main", TagId::Other, S | SE | kClosesP | BL, M),
    tag("malignmark", TagId::Malignmark, 0, M),
    tag("marquee", TagId::Other, S | SE | kScope | CF | kReconstructs, M),
    tag("math", TagId::Math, kNeedsRules, M),
    tag("menu", TagId::Other, S | SE | BO | kClosesP | BL, M),
    tag("meta", TagId::Other, VE | N | S | BO | HC, M),
    tag("mglyph", TagId::Mglyph, 0, M),
    tag("mi", TagId::Mi, 0, M),
    tag("mn", TagId::Mn, 0, M),
    tag("mo", TagId::Mo, 0, M),
    tag("ms", TagId::Ms, 0, M),
    tag("mtext", TagId::Mtext, 0, M),
    tag("nav", TagId::Other, S | SE | kClosesP | BL, M),
    tag("nobr", TagId::Nobr, SE | BO | kFormatting | kClosesOwnKind, M),
    tag("noembed", TagId::Other, S, TextBody::RawText),
    tag("noframes", TagId::Noframes, S | HC, TextBody::RawText),
    tag("noscript", TagId::Noscript, S, TextBody::RawText),
    tag("object", TagId::Other, S | SE | kScope | CF | kReconstructs, M),
    tag("ol", TagId::Other, S | SE | BO | kBoundsListScope | kClosesP | BL, M),
    tag("optgroup", TagId::Optgroup, kNeedsRules | IE | kBlockLike, M),
    tag("option", TagId::Option, kNeedsRules | IE, M),
    tag("p", TagId::P, S | SE | BO | kButtonScope | IE | kClosesP | BL, M),
    tag("param", TagId::Other, VE | N | S, M),
    tag("plaintext", TagId::Other, S | kClosesP, TextBody::PlainText),
    tag("pre", TagId::Other, S | SE | BO | CF | kClosesP | BL | PB, M),
    tag("rb", TagId::RubyText, IE | kClosesOwnKind, M),
    tag("rp", TagId::RubyText, IE | kClosesOwnKind, M),
    tag("rt", TagId::RubyText, IE | kClosesOwnKind, M),
    tag("rtc", TagId::RubyText, IE | kClosesOwnKind, M),
    tag("ruby", TagId::Ruby, BO, M),
    tag("s", TagId::Other, SE | BO | kFormatting, M),
    tag("script", TagId::Script, S | HC | BL | PB, TextBody::ScriptData),
    tag("search", TagId::Other, S | SE | kClosesP | BL, M),
    tag("section", TagId::Other, S | SE | kClosesP | BL, M),
    tag("select", TagId::Select, S | CF | kNeedsRules | kBlockLike | kReconstructs, M),
    tag("small", TagId::Other, SE | BO | kFormatting, M),
    tag("source", TagId::Other, VE | N | S, M),
    tag("span", TagId::Other, BO, M),
    tag("strike", TagId::Other, SE | BO | kFormatting, M),
    tag("strong", TagId::Other, SE | BO | kFormatting, M),
    tag("style", TagId::Style, S | HC | BL | PB, TextBody::RawText),
    tag("sub", TagId::Other, BO, M),
    tag("summary", TagId::Other, S | SE | kClosesP | BL, M),
    tag("sup", TagId::Other, BO, M),
    tag("svg", TagId::Svg, kNeedsRules, M),
    tag("table", TagId::Table, S | BO | CF | kScope | kTableScope | kTableEnd | kNeedsRules | FT | BL, M),
    tag("tbody", TagId::Other, S | kTableEnd | kTablePart | FT | BL, M),
    tag("td", TagId::Other, S | kScope | kTableEnd | kTablePart | BL, M),
    tag("template", TagId::Template, S | kScope | kTableScope | HC, M),
    tag("textarea", TagId::Textarea, S | CF | PB, TextBody::RcData),
    tag("tfoot", TagId::Other, S | kTableEnd | kTablePart | FT | BL, M),
    tag("th", TagId::Other, S | kScope | kTableEnd | kTablePart | BL, M),
    tag("thead", TagId::Other, S | kTableEnd | kTablePart | FT | BL, M),
    tag("title", TagId::Title, S | HC, TextBody::RcData),
    tag("tr", TagId::Other, S | kTableEnd | kTablePart | FT | BL, M),
    tag("track", TagId::Other, VE | N | S, M),
    tag("tt", TagId::Other, SE | BO | kFormatting, M),
    tag("u", TagId::Other, SE | BO | kFormatting, M),
    tag("ul", TagId::Other, S | SE | BO | kBoundsListScope | kClosesP | BL, M),
    tag("var", TagId::Other, BO, M),
    tag("wbr", TagId::Other, VE | N | S | CF | kReconstructs, M),
    tag("xmp", TagId::Other, S | CF | kClosesP | kReconstructs, TextBody::RawText),
};
constexpr size_t kTagCount = sizeof(kTags) / sizeof(kTags[0]);
static_assert(kTagCount < 255 && kTagCount <= kHtmlTagLimit, "slot indexes are bytes");

// Open addressing with linear probing; 0xFF marks an empty slot.
constexpr auto kTable = [] {
  std::array<uint8_t, kSlots> t{};
  for (auto& s : t) s = 0xFF;
  for (size_t i = 0; i < kTagCount; ++i) {
    size_t s = slot_of(Packed{kTags[i].key0, kTags[i].key1});
    while (t[s] != 0xFF) s = (s + 1) % kSlots;
    t[s] = static_cast<uint8_t>(i);
  }
  return t;
}();

// Eight bytes with A-Z folded to a-z, all at once.
inline uint64_t lower8(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  const uint64_t low7 = x & ~high;
  const uint64_t at_least_a = low7 + (0x80 - 'A') * ones;   // high bit: >= 'A'
  const uint64_t beyond_z = low7 + (0x80 - 'Z' - 1) * ones;  // high bit: > 'Z'
  const uint64_t upper = at_least_a & ~beyond_z & ~x & high;
  return x | (upper >> 2);
}

inline uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint64_t low_bytes(size_t n) { return n >= 8 ? ~0ull : (1ull << (8 * n)) - 1; }

// The entry whose name is `n` bytes long and packs to `p`: the same name.
inline __attribute__((always_inline)) const HtmlTag* lookup(Packed p, size_t n) {
  for (size_t s = slot_of(p);; s = (s + 1) % kSlots) {
    const uint8_t i = kTable[s];
    if (i == 0xFF) return nullptr;
    const HtmlTag& tag = kTags[i];
    if (tag.key0 == p.w0 && tag.key1 == p.w1 && tag.name.size() == n) return &tag;
  }
}

constexpr size_t kVoidCount = [] {
  size_t k = 0;
  for (const HtmlTag& t : kTags) k += (t.flags & kVoidElement) != 0;
  return k;
}();
constexpr auto kVoidNames = [] {
  std::array<std::string_view, kVoidCount> names{};
  size_t k = 0;
  for (const HtmlTag& t : kTags)
    if (t.flags & kVoidElement) names[k++] = t.name;
  return names;
}();

constexpr auto kById = [] {
  std::array<uint8_t, static_cast<size_t>(TagId::kCount)> ids{};
  for (auto& i : ids) i = 0xFF;
  for (size_t i = kTagCount; i-- > 0;)
    if (kTags[i].id != TagId::Other) ids[static_cast<size_t>(kTags[i].id)] = static_cast<uint8_t>(i);
  return ids;
}();

}  // namespace

const HtmlTag* html_tag_of(TagId id) {
  const uint8_t i = kById[static_cast<size_t>(id)];
  return i == 0xFF ? nullptr : &kTags[i];
}

size_t html_tag_index(const HtmlTag* tag) { return static_cast<size_t>(tag - kTags); }

const HtmlTag* find_html_tag(std::string_view name) {
  if (name.empty() || name.size() > 16) return nullptr;
  return lookup(pack(name), name.size());
}

const HtmlTag* find_html_tag_at(std::string_view text, size_t begin, size_t end) {
  const size_t n = end - begin;
  if (n == 0 || n > 16) return nullptr;
  if (begin + 16 > text.size()) return find_html_tag(text.substr(begin, n));
  // Sixteen bytes can be read from the name's start: pack them a word at
  // a time.
  const char* p = text.data() + begin;
  Packed packed;
  packed.w0 = lower8(load8(p)) & low_bytes(n);
  if (n > 8) packed.w1 = lower8(load8(p + 8)) & low_bytes(n - 8);
  return lookup(packed, n);
}

std::span<const std::string_view> void_element_names() { return kVoidNames; }

}  // namespace nv::html
