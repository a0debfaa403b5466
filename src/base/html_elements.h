// The browser's facts about HTML elements, in one table: which elements
// are void, which have a text body (and of which kind), and the meaning
// that the HTML tree-construction rules give each name they single out
// (special, scope boundary, leaves SVG and MathML content, ...).  The
// template parser, the template compiler, the template formatter and the
// HTML scanners all ask this table; no other place in the sources spells
// these names.
//
// Names are looked up ignoring ASCII case (A-Z fold to a-z, every other
// byte compares exactly) and always in full: "br" followed by a NUL byte,
// which a browser reads as the name "br\uFFFD", is no br.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/ascii.h"

namespace nv::html {

// How the tokenizer reads what follows an element's start tag in HTML
// content: the state the tree builder switches it to.
enum class TextBody : uint8_t {
  Markup,      // the data state: tags, comments and text as everywhere else
  RcData,      // the RCDATA state (textarea, title): text up to the
               // element's end tag, character references decoded
  RawText,     // the RAWTEXT state (style, xmp, iframe, noembed, noframes,
               // noscript as a browser with scripting reads it): the same,
               // references left alone
  ScriptData,  // the script data state (script): the same, except inside
               // "<!--" ... "-->", where a nested "<script>" holds the end
               // tag off until its own ends
  PlainText,   // the PLAINTEXT state (plaintext): text to the end of the input
};

// The names the tree-construction rules single out (h1-h6 are one: the
// rules always name them together); every other name is Other.
enum class TagId : uint8_t {
  Other,
  A, Address, AnnotationXml, Applet, Area, B, Base, Basefont, Bgsound, Big, Blockquote, Body, Br,
  Button, Caption, Center, Code, Col, Colgroup, Dd, Desc, Dialog, Div, Dl, Dt, Em, Embed,
  ForeignObject, Font, Form, Frame, Frameset, Head, Heading, Hr, Html, I, Iframe, Image, Img, Input,
  Keygen, Li, Link, Listing, Malignmark, Marquee, Math, Menu, Meta, Mglyph, Mi, Mn, Mo, Ms, Mtext,
  Nobr, Noembed, Noframes, Noscript, Object, Ol, Optgroup, Option, P, Param, Plaintext, Pre, Rb,
  Rp, Rt, Rtc, Ruby, S, Script, Select, Small, Source, Span, Strike, Strong, Style, Sub, Sup, Svg,
  Table, Tbody, Td, Template, Textarea, Tfoot, Th, Thead, Title, Tr, Track, Tt, U, Ul, Var, Wbr,
  Xmp,
  kCount,
};

enum TagFlag : uint32_t {
  kVoidElement = 1 << 0,  // a void element: no end tag, no contents
  // The special category of the HTML namespace (the SVG and MathML members
  // of the category are told by the tree builder, by namespace).
  kSpecial = 1 << 1,
  // HTML elements that bound "has an element in scope": applet, caption,
  // html, marquee, object, select, table, td, template, th; list item scope adds
  // ol and ul, button scope adds button, table scope is html, table and
  // template alone.
  kScopeBound = 1 << 2,
  kListScopeBound = 1 << 3,
  kButtonScopeBound = 1 << 4,
  kTableScopeBound = 1 << 5,
  // "Generate implied end tags" closes these: dd, dt, li, optgroup,
  // option, p, rb, rp, rt, rtc; "thoroughly" adds caption, colgroup,
  // tbody, td, tfoot, th, thead and tr.
  kImpliedEnd = 1 << 6,
  kImpliedEndThorough = 1 << 7,
  // A start tag in SVG or MathML content that leaves it (and font with a
  // color, face or size attribute, see leaves_foreign_content).
  kBreakout = 1 << 8,
  // A formatting element: a, b, big, code, em, font, i, nobr, s, small,
  // strike, strong, tt, u.
  kFormatting = 1 << 9,
  // The start tags that close a p in button scope and insert an element
  // (address, article, aside, blockquote, center, details, dialog, dir,
  // div, dl, fieldset, figcaption, figure, footer, header, hgroup, main,
  // menu, nav, ol, p, search, section, summary, ul), and the end tags that
  // close an element of their name in scope (the same less p, plus
  // button, listing, pre and select).
  kBlockStart = 1 << 10,
  kBlockEnd = 1 << 11,
  // The facts below are the template formatter's, which lays a body out by
  // the element that holds it.
  // A block-level element, whose start and end stand on lines of their own:
  // address, article, aside, blockquote, body, caption, colgroup, dd,
  // details, dialog, dir, div, dl, dt, fieldset, figcaption, figure,
  // footer, form, h1-h6, head, header, hgroup, hr, html, li, main, menu,
  // nav, ol, p, pre, script, search, section, style, summary, table, tbody,
  // td, tfoot, th, thead, tr, ul.
  kBlockLevel = 1 << 20,
  // Its body's white space is significant, so the body stays as written:
  // pre, script, style, textarea.
  kPreservedBody = 1 << 21,
  // Laid out as a block container though not block-level: select and
  // optgroup, around their options.
  kBlockLike = 1 << 22,
};

struct HtmlTag {
  std::string_view name;  // lower case
  TagId id;
  uint32_t flags;
  TextBody body;  // in HTML content
  uint8_t index;  // where it stands among the entries (html_tag_index)
  // The name packed for the lookup, a byte a word-position (byte i of the
  // name in bits 8i..8i+7 of key0, byte 8+i in key1, zeros after it), and
  // which bits of those bytes a name must match exactly: all, except the
  // case bit (0x20) of letters; none past the name's end.
  uint64_t key0, key1;
  uint64_t match0, match1;
};

// The meaning of an element name (ASCII case ignored, the whole name
// compared), or null for a name the rules do not single out.  A few common
// names that no rule singles out have entries too (TagId::Other, no flags),
// so that a reader keyed by the entries meets them without hashing.
const HtmlTag* find_html_tag(std::string_view name);
// The same for the name at [begin, end) of `text` (faster: it may read up
// to 16 bytes from `begin`, within the text).
inline const HtmlTag* find_html_tag_at(std::string_view text, size_t begin, size_t end);

// The table behind find_html_tag, inline so that the scanners' lookups,
// one per tag, cost no call.  Open addressing with linear probing over
// kSlots slots; each holds an entry's index, or 0xFF when empty.  A slot
// is chosen by the name's bytes with the case bit (0x20) set in each: the
// same for all spellings of one name, and for the table's names (a-z, 0-9
// and "-", which all have that bit) their key itself.
namespace html_tag_lookup {

inline constexpr size_t kSlots = 512;
// The number of entries (html_elements.cpp checks it against its list).
inline constexpr size_t kEntryCount = 145;
extern const std::array<uint8_t, kSlots> kSlotEntries;
extern const std::array<HtmlTag, kEntryCount> kEntries;

inline constexpr uint64_t kCaseBits = 0x2020202020202020ull;

inline constexpr size_t slot_of(uint64_t w0, uint64_t w1) {
  return static_cast<size_t>(((w0 ^ (w1 * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull) >> 55);
}

// Eight bytes from `p`, byte i in bits 8i..8i+7.
inline uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// 0xFF in each of the low `n` bytes, for n from 1 to 8 (a table: one load
// instead of a variable shift and its count).
inline constexpr uint64_t kLowBytes[9] = {0,
                                          0xFFull,
                                          0xFFFFull,
                                          0xFFFFFFull,
                                          0xFFFFFFFFull,
                                          0xFFFFFFFFFFull,
                                          0xFFFFFFFFFFFFull,
                                          0xFFFFFFFFFFFFFFull,
                                          ~0ull};
inline uint64_t low_bytes(size_t n) { return kLowBytes[n]; }

// The entry for the name of `n` bytes (1 to 16) whose bytes are `w0` and
// `w1` (only those of the name count: bytes past it may be anything), and
// `m0`, `m1` the masks of the name's bytes.  A name of up to 8 bytes
// (`Long` false, `w1` and `m1` unused) matches only entries of its length,
// whose key1 is zero: only the first words are compared.
template <bool Long>
inline const HtmlTag* find_words(uint64_t w0, uint64_t w1, uint64_t m0, uint64_t m1, size_t n) {
  const uint64_t h0 = (w0 | kCaseBits) & m0;
  const uint64_t h1 = Long ? (w1 | kCaseBits) & m1 : 0;
  for (size_t s = slot_of(h0, h1);; s = (s + 1) % kSlots) {
    const uint8_t i = kSlotEntries[s];
    if (i == 0xFF) return nullptr;
    const HtmlTag& tag = kEntries[i];
    // Equal lengths, and every byte equal but for a letter's case: match0
    // and match1 cover the entry's bytes, so no byte past the name counts.
    if (tag.name.size() == n && ((w0 ^ tag.key0) & tag.match0) == 0 &&
        (!Long || ((w1 ^ tag.key1) & tag.match1) == 0))
      return &tag;
  }
}

}  // namespace html_tag_lookup

inline const HtmlTag* find_html_tag_at(std::string_view text, size_t begin, size_t end) {
  using namespace html_tag_lookup;
  const size_t n = end - begin;
  if (n - 1 >= 16) return nullptr;  // empty (n - 1 wraps) or longer than any entry
  const char* p = text.data() + begin;
  // Whole words are read where they lie within the text.
  if (n <= 8) {
    if (begin + 8 <= text.size()) return find_words<false>(load8(p), 0, low_bytes(n), 0, n);
  } else if (begin + 16 <= text.size()) {
    return find_words<true>(load8(p), load8(p + 8), ~0ull, low_bytes(n - 8), n);
  }
  return find_html_tag(text.substr(begin, n));
}

inline TagId id_of(const HtmlTag* tag) { return tag ? tag->id : TagId::Other; }
// The entry of the element `id` stands for (h1 for the headings); null
// for TagId::Other.
const HtmlTag* html_tag_of(TagId id);
// Where `tag` stands among the entries, below kHtmlTagLimit.
inline constexpr size_t kHtmlTagLimit = 255;
inline size_t html_tag_index(const HtmlTag* tag) { return tag->index; }
// The entry at that index, or null past the last.
const HtmlTag* html_tag_at(size_t index);
inline uint32_t flags_of(const HtmlTag* tag) { return tag ? tag->flags : 0; }

// Whether `name` (ASCII case ignored) is one of the void elements: area,
// base, br, col, embed, hr, img, input, link, meta, param, source, track,
// wbr.
inline bool is_void_element(std::string_view name) {
  return flags_of(find_html_tag(name)) & kVoidElement;
}
// Those names, lower case, in alphabetical order.
std::span<const std::string_view> void_element_names();

// Whether a start tag of `tag` in SVG or MathML content leaves it: a name
// of HTML's own, or font with a color, face or size attribute.
// `has_attribute(name)` tells whether the start tag has an attribute of
// that lower-case name, ASCII case ignored.
template <class HasAttribute>
bool leaves_foreign_content(const HtmlTag* tag, HasAttribute&& has_attribute) {
  if (flags_of(tag) & kBreakout) return true;
  return id_of(tag) == TagId::Font &&
         (has_attribute("color") || has_attribute("face") || has_attribute("size"));
}

// How a browser reads the start tags directly in an element: by the HTML
// rules, or as SVG or MathML content, where a name such as xmp, script or
// plaintext makes an ordinary element and opens no text body.
enum class Content : uint8_t {
  Html,
  Svg,
  Math,
  MathText,       // in mi, mo, mn, ms, mtext: HTML, except mglyph and malignmark
  AnnotationXml,  // in annotation-xml without an HTML encoding: svg is SVG, the rest MathML
};
// Whether a start tag of `id` directly in an element whose contents read
// as `here` follows the HTML rules (in foreign content, a start tag that
// leaves it, leaves_foreign_content, does too, once it has closed the
// foreign elements).
inline bool follows_html_rules(Content here, TagId id) {
  switch (here) {
    case Content::Html:
      return true;
    case Content::MathText:
      return id != TagId::Mglyph && id != TagId::Malignmark;
    case Content::AnnotationXml:
      return id == TagId::Svg;
    default:
      return false;
  }
}

// The HTML integration points of SVG content: foreignObject, desc and title.
inline bool is_svg_html_integration_point(TagId id) {
  return id == TagId::ForeignObject || id == TagId::Desc || id == TagId::Title;
}
// The MathML text integration points: mi, mo, mn, ms and mtext.
inline bool is_mathml_text_integration_point(TagId id) {
  return id == TagId::Mi || id == TagId::Mo || id == TagId::Mn || id == TagId::Ms || id == TagId::Mtext;
}
// Whether a MathML annotation-xml element whose encoding attribute has
// this value is an HTML integration point (ASCII case ignored).
inline bool is_html_encoding(std::string_view encoding) {
  return ascii_iequals(encoding, "text/html") || ascii_iequals(encoding, "application/xhtml+xml");
}

// The body of the HTML element `name` (ASCII case ignored); whether a
// start tag really opens such a body depends on where it stands (in SVG
// and MathML content such names make ordinary elements).
inline TextBody text_body_of(std::string_view name) {
  const HtmlTag* tag = find_html_tag(name);
  return tag ? tag->body : TextBody::Markup;
}

}  // namespace nv::html
