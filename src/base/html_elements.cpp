#include "base/html_elements.h"

#include <array>
#include <bit>
#include <cstring>
#include <iterator>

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

constexpr uint32_t VE = kVoidElement, S = kSpecial, SB = kScopeBound, LSB = kListScopeBound,
                   BSB = kButtonScopeBound, TSB = kTableScopeBound, IE = kImpliedEnd,
                   IET = kImpliedEndThorough, BO = kBreakout, F = kFormatting, BS = kBlockStart,
                   BE = kBlockEnd, BL = kBlockLevel, PB = kPreservedBody, BLK = kBlockLike;
constexpr TextBody M = TextBody::Markup;

constexpr HtmlTag tag(std::string_view name, TagId id, uint32_t flags, TextBody body) {
  const Packed p = pack(name);
  return HtmlTag{name, id, flags, body, 0, p.w0, p.w1};
}

constexpr HtmlTag kTagList[] = {
    tag("a", TagId::A, F, M),
    tag("abbr", TagId::Other, 0, M),
    tag("address", TagId::Address, S | BS | BE | BL, M),
    tag("annotation-xml", TagId::AnnotationXml, 0, M),
    tag("applet", TagId::Applet, S | SB, M),
    tag("area", TagId::Area, VE | S, M),
    tag("article", TagId::Other, S | BS | BE | BL, M),
    tag("aside", TagId::Other, S | BS | BE | BL, M),
    tag("audio", TagId::Other, 0, M),
    tag("b", TagId::B, BO | F, M),
    tag("base", TagId::Base, VE | S, M),
    tag("basefont", TagId::Basefont, S, M),
    tag("bdi", TagId::Other, 0, M),
    tag("bdo", TagId::Other, 0, M),
    tag("bgsound", TagId::Bgsound, S, M),
    tag("big", TagId::Big, BO | F, M),
    tag("blockquote", TagId::Blockquote, S | BO | BS | BE | BL, M),
    tag("body", TagId::Body, S | BO | BL, M),
    tag("br", TagId::Br, VE | S | BO, M),
    tag("button", TagId::Button, S | BSB | BE, M),
    tag("canvas", TagId::Other, 0, M),
    tag("caption", TagId::Caption, S | SB | IET | BL, M),
    tag("center", TagId::Center, S | BO | BS | BE, M),
    tag("cite", TagId::Other, 0, M),
    tag("code", TagId::Code, BO | F, M),
    tag("col", TagId::Col, VE | S, M),
    tag("colgroup", TagId::Colgroup, S | IET | BL, M),
    tag("data", TagId::Other, 0, M),
    tag("dd", TagId::Dd, S | IE | BO | BL, M),
    tag("del", TagId::Other, 0, M),
    tag("desc", TagId::Desc, 0, M),
    tag("details", TagId::Other, S | BS | BE | BL, M),
    tag("dfn", TagId::Other, 0, M),
    tag("dialog", TagId::Dialog, BS | BE | BL, M),
    tag("dir", TagId::Other, S | BS | BE | BL, M),
    tag("div", TagId::Div, S | BO | BS | BE | BL, M),
    tag("dl", TagId::Dl, S | BO | BS | BE | BL, M),
    tag("dt", TagId::Dt, S | IE | BO | BL, M),
    tag("em", TagId::Em, BO | F, M),
    tag("embed", TagId::Embed, VE | S | BO, M),
    tag("fieldset", TagId::Other, S | BS | BE | BL, M),
    tag("figcaption", TagId::Other, S | BS | BE | BL, M),
    tag("figure", TagId::Other, S | BS | BE | BL, M),
    tag("font", TagId::Font, F, M),
    tag("footer", TagId::Other, S | BS | BE | BL, M),
    tag("foreignobject", TagId::ForeignObject, 0, M),
    tag("form", TagId::Form, S | BL, M),
    tag("frame", TagId::Frame, S, M),
    tag("frameset", TagId::Frameset, S, M),
    tag("h1", TagId::Heading, S | BO | BL, M),
    tag("h2", TagId::Heading, S | BO | BL, M),
    tag("h3", TagId::Heading, S | BO | BL, M),
    tag("h4", TagId::Heading, S | BO | BL, M),
    tag("h5", TagId::Heading, S | BO | BL, M),
    tag("h6", TagId::Heading, S | BO | BL, M),
    tag("head", TagId::Head, S | BO | BL, M),
    tag("header", TagId::Other, S | BS | BE | BL, M),
    tag("hgroup", TagId::Other, S | BS | BE | BL, M),
    tag("hr", TagId::Hr, VE | S | BO | BL, M),
    tag("html", TagId::Html, S | SB | TSB | BL, M),
    tag("i", TagId::I, BO | F, M),
    tag("iframe", TagId::Iframe, S, TextBody::RawText),
    tag("image", TagId::Image, 0, M),
    tag("img", TagId::Img, VE | S | BO, M),
    tag("input", TagId::Input, VE | S, M),
    tag("ins", TagId::Other, 0, M),
    tag("isindex", TagId::Other, 0, M),  // an ordinary element now
    tag("kbd", TagId::Other, 0, M),
    tag("keygen", TagId::Keygen, S, M),
    tag("label", TagId::Other, 0, M),
    tag("li", TagId::Li, S | IE | BO | BL, M),
    tag("link", TagId::Link, VE | S, M),
    tag("listing", TagId::Listing, S | BO | BE, M),
    tag("main", TagId::Other, S | BS | BE | BL, M),
    tag("malignmark", TagId::Malignmark, 0, M),
    tag("mark", TagId::Other, 0, M),
    tag("marquee", TagId::Marquee, S | SB, M),
    tag("math", TagId::Math, 0, M),
    tag("menu", TagId::Menu, S | BO | BS | BE | BL, M),
    tag("meta", TagId::Meta, VE | S | BO, M),
    tag("meter", TagId::Other, 0, M),
    tag("mglyph", TagId::Mglyph, 0, M),
    tag("mi", TagId::Mi, 0, M),
    tag("mn", TagId::Mn, 0, M),
    tag("mo", TagId::Mo, 0, M),
    tag("ms", TagId::Ms, 0, M),
    tag("mtext", TagId::Mtext, 0, M),
    tag("nav", TagId::Other, S | BS | BE | BL, M),
    tag("nobr", TagId::Nobr, BO | F, M),
    tag("noembed", TagId::Noembed, S, TextBody::RawText),
    tag("noframes", TagId::Noframes, S, TextBody::RawText),
    tag("noscript", TagId::Noscript, S, TextBody::RawText),
    tag("object", TagId::Object, S | SB, M),
    tag("ol", TagId::Ol, S | LSB | BO | BS | BE | BL, M),
    tag("optgroup", TagId::Optgroup, IE | BLK, M),
    tag("option", TagId::Option, IE, M),
    tag("output", TagId::Other, 0, M),
    tag("p", TagId::P, S | IE | BO | BS | BL, M),
    tag("param", TagId::Param, VE | S, M),
    tag("picture", TagId::Other, 0, M),
    tag("plaintext", TagId::Plaintext, S, TextBody::PlainText),
    tag("pre", TagId::Pre, S | BO | BE | BL | PB, M),
    tag("progress", TagId::Other, 0, M),
    tag("q", TagId::Other, 0, M),
    tag("rb", TagId::Rb, IE, M),
    tag("rp", TagId::Rp, IE, M),
    tag("rt", TagId::Rt, IE, M),
    tag("rtc", TagId::Rtc, IE, M),
    tag("ruby", TagId::Ruby, BO, M),
    tag("s", TagId::S, BO | F, M),
    tag("samp", TagId::Other, 0, M),
    tag("script", TagId::Script, S | BL | PB, TextBody::ScriptData),
    tag("search", TagId::Other, S | BS | BE | BL, M),
    tag("section", TagId::Other, S | BS | BE | BL, M),
    tag("select", TagId::Select, S | SB | BE | BLK, M),
    tag("slot", TagId::Other, 0, M),
    tag("small", TagId::Small, BO | F, M),
    tag("source", TagId::Source, VE | S, M),
    tag("span", TagId::Span, BO, M),
    tag("strike", TagId::Strike, BO | F, M),
    tag("strong", TagId::Strong, BO | F, M),
    tag("style", TagId::Style, S | BL | PB, TextBody::RawText),
    tag("sub", TagId::Sub, BO, M),
    tag("summary", TagId::Other, S | BS | BE | BL, M),
    tag("sup", TagId::Sup, BO, M),
    tag("svg", TagId::Svg, 0, M),
    tag("table", TagId::Table, S | SB | TSB | BO | BL, M),
    tag("tbody", TagId::Tbody, S | IET | BL, M),
    tag("td", TagId::Td, S | SB | IET | BL, M),
    tag("template", TagId::Template, S | SB | TSB, M),
    tag("textarea", TagId::Textarea, S | PB, TextBody::RcData),
    tag("tfoot", TagId::Tfoot, S | IET | BL, M),
    tag("th", TagId::Th, S | SB | IET | BL, M),
    tag("thead", TagId::Thead, S | IET | BL, M),
    tag("time", TagId::Other, 0, M),
    tag("title", TagId::Title, S, TextBody::RcData),
    tag("tr", TagId::Tr, S | IET | BL, M),
    tag("track", TagId::Track, VE | S, M),
    tag("tt", TagId::Tt, BO | F, M),
    tag("u", TagId::U, BO | F, M),
    tag("ul", TagId::Ul, S | LSB | BO | BS | BE | BL, M),
    tag("var", TagId::Var, BO, M),
    tag("video", TagId::Other, 0, M),
    tag("wbr", TagId::Wbr, VE | S, M),
    tag("xmp", TagId::Xmp, S, TextBody::RawText),
};
constexpr size_t kTagCount = std::size(kTagList);
static_assert(kTagCount < 255 && kTagCount <= kHtmlTagLimit, "slot indexes are bytes");

// The entries, each knowing where it stands.
constexpr auto kTags = [] {
  std::array<HtmlTag, kTagCount> t{};
  for (size_t i = 0; i < kTagCount; ++i) {
    t[i] = kTagList[i];
    t[i].index = static_cast<uint8_t>(i);
  }
  return t;
}();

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

const HtmlTag* html_tag_at(size_t index) { return index < kTagCount ? &kTags[index] : nullptr; }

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
