/*
 * Builds, at compile time, the table of HTML element facts and the indexes over it. Each row is
 * packed into two 64-bit words with match masks, numbered by its position, and then placed in a
 * hash table of one-byte slots. The inline search in the header reads the exported copies of the
 * rows and slots, and find_html_tag prepares a name for that search. Since rows are placed and
 * searched by the same hash and the same probing, a change to one side must be made to the other.
 */
#include "base/html_elements.h"

#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "base/ascii.h"

namespace nv::html {
namespace {

using html_tag_lookup::kSlots;
using html_tag_lookup::slot_of;

// An entry's name (at most 16 bytes, see find_words) packed for the
// lookup: lower-cased, a byte a word-position, and the bits that a name
// must match exactly.
struct Packed {
  // w0 and w1 hold the name's bytes, m0 and m1 the bits to compare; bytes past the name's end stay
  // zero in all four.
  uint64_t w0 = 0, w1 = 0, m0 = 0, m1 = 0;
};

constexpr Packed pack(std::string_view name) {
  Packed p;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = ascii_to_lower(name[i]);
    const uint64_t b = static_cast<unsigned char>(c);
    // 0xDF leaves out the case bit of a letter. Digits and the hyphen need all eight bits, or '1'
    // (0x31) would also match the control byte 0x11. So "h1" packs to w0 = 0x3168 and m0 = 0xFFDF.
    const uint64_t m = c >= 'a' && c <= 'z' ? 0xDF : 0xFF;
    if (i < 8) {
      p.w0 |= b << (8 * i);
      p.m0 |= m << (8 * i);
    } else {
      p.w1 |= b << (8 * (i - 8));
      p.m1 |= m << (8 * (i - 8));
    }
  }
  return p;
}

constexpr uint32_t VE = kVoidElement, S = kSpecial, SB = kScopeBound, LSB = kListScopeBound,
                   BSB = kButtonScopeBound, TSB = kTableScopeBound, IE = kImpliedEnd,
                   IET = kImpliedEndThorough, BO = kBreakout, F = kFormatting, BS = kBlockStart,
                   BE = kBlockEnd, BL = kBlockLevel, PB = kPreservedBody, BLK = kBlockLike;
constexpr TextBody M = TextBody::Markup;

constexpr HtmlTag tag(std::string_view name, TagId id, uint32_t flags, TextBody body) {
  // The index is left at 0 here, since a row can't know its position; kTags fills it in.
  const Packed p = pack(name);
  return HtmlTag{name, id, flags, body, 0, p.w0, p.w1, p.m0, p.m1};
}

// The order of rows matters: void_element_names() returns its names in this order, and where rows
// share a TagId, html_tag_of gives the first. A new row also needs kEntryCount raised in the
// header. Were a name listed twice, lookups would find only the first row.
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
// 0xFF marks an empty slot, so no row may have that index.
static_assert(kTagCount < 255 && kTagCount <= kHtmlTagLimit, "slot indexes are bytes");
static_assert(kTagCount == html_tag_lookup::kEntryCount, "html_elements.h counts the entries");

// Each entry's slot is chosen by its key with the case bit set in every
// byte (see html_elements.h): the key itself, when every byte of the name
// has that bit.
constexpr bool keys_have_case_bits() {
  // kTable places rows by their raw keys, while find_words sets the case bits before it hashes. A
  // name with a byte lacking that bit, such as '_' (0x5F), would be stored under one hash and
  // sought under another, so the build stops instead.
  for (const HtmlTag& t : kTagList) {
    if (t.name.empty() || t.name.size() > 16) return false;
    const size_t n = t.name.size();
    // Masks covering just the name's bytes: a length of 2 gives m0 = 0xFFFF and m1 = 0. Full words
    // are handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t m0 = n >= 8 ? ~0ull : (1ull << (8 * n)) - 1;
    const uint64_t m1 = n <= 8 ? 0 : n >= 16 ? ~0ull : (1ull << (8 * (n - 8))) - 1;
    // Setting the case bits must change nothing; a difference means that some byte lacked its bit.
    if ((t.key0 | (html_tag_lookup::kCaseBits & m0)) != t.key0) return false;
    if ((t.key1 | (html_tag_lookup::kCaseBits & m1)) != t.key1) return false;
  }
  return true;
}
static_assert(keys_have_case_bits(), "table names are spelt with a-z, 0-9 and -");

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
    // slot_of keeps the top 9 bits of its product, hence 0 to 511, exactly the range of kSlots. A
    // taken slot passes the row on to the next one, wrapping at the end. With 145 rows in 512
    // slots there are always empty ones, and these are what end the search for an unknown name.
    size_t s = slot_of(kTags[i].key0, kTags[i].key1);
    while (t[s] != 0xFF) s = (s + 1) % kSlots;
    t[s] = static_cast<uint8_t>(i);
  }
  return t;
}();

// Counted in a pass of its own because the size of the array below must be a constant.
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
  // Runs backwards so that the earliest row is written last and wins: h6 to h2 are each
  // overwritten until Heading stands for h1. Rows with TagId::Other are skipped, so that id keeps
  // 0xFF and html_tag_of returns null for it.
  for (size_t i = kTagCount; i-- > 0;)
    if (kTags[i].id != TagId::Other) ids[static_cast<size_t>(kTags[i].id)] = static_cast<uint8_t>(i);
  return ids;
}();

}  // namespace

// The header's extern declarations give these two arrays external linkage despite const. Both are
// initialised from constants, so lookups already work while other files' static objects are being
// constructed.
const std::array<uint8_t, kSlots> html_tag_lookup::kSlotEntries = kTable;
const std::array<HtmlTag, html_tag_lookup::kEntryCount> html_tag_lookup::kEntries = kTags;

const HtmlTag* html_tag_of(TagId id) {
  // The id indexes the array unchecked, so it must be a real enumerator below kCount. The result
  // points into kEntries, as that of find_html_tag does, so pointers from the two can be compared.
  const uint8_t i = kById[static_cast<size_t>(id)];
  return i == 0xFF ? nullptr : &html_tag_lookup::kEntries[i];
}

// The inverse of html_tag_index: 0 gives a, 144 gives xmp, and 145 or more gives null.
const HtmlTag* html_tag_at(size_t index) { return index < kTagCount ? &html_tag_lookup::kEntries[index] : nullptr; }

const HtmlTag* find_html_tag(std::string_view name) {
  using namespace html_tag_lookup;
  const size_t n = name.size();
  // Must come before the copy, which has room for 16 bytes, and before low_bytes, whose count
  // starts at 1.
  if (n == 0 || n > 16) return nullptr;
  // The name copied where whole words can be read.
  char padded[16] = {};
  std::memcpy(padded, name.data(), n);
  // For "BR" the loaded word is 0x5242; with the case bits set it becomes 0x7262, the key of br,
  // so the probe starts at the same slot. The comparison then ignores the two case bits through
  // the mask 0xDFDF.
  if (n <= 8) return find_words<false>(load8(padded), 0, low_bytes(n), 0, n);
  // Here the first word is full and the second holds the rest: "blockquote" has 10 bytes, so
  // low_bytes(2) gives 0xFFFF for its last two.
  return find_words<true>(load8(padded), load8(padded + 8), ~0ull, low_bytes(n - 8), n);
}

// The span views a constant array that lives as long as the program, so callers may keep it.
std::span<const std::string_view> void_element_names() { return kVoidNames; }

}  // namespace nv::html
