// Byte scanners over rendered HTML, shared by the marking pass, the
// re-serialisation and the framework-attribute scan.
//
// They read markup as a browser's HTML tokenizer does: where a tag begins
// and ends, where its attributes and their values lie, where comments,
// declarations and the text bodies of elements such as script, style or
// textarea end.  Everything works on raw UTF-8 bytes and looks only for
// ASCII delimiters, so every offset returned lies on a character boundary.
// Nothing is decoded, and nothing allocates unless a caller asks for a
// tag's attributes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/html_elements.h"

namespace nv::html {

// Whitespace of the scanners: TAB, LF, FF, CR and space (not VT, nothing
// outside ASCII).  The event reader of transform.h has its own, narrower
// class without FF.
inline constexpr bool is_space(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
inline constexpr bool is_ascii_letter(unsigned char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}
// Names compare with A-Z folded to a-z and every other byte exact:
// ascii_iequals of base/ascii.h.

// The void elements, and how the tokenizer reads what follows a start
// tag (TextBody): is_void_element and text_body_of of
// base/html_elements.h.
inline bool is_raw_text_element(std::string_view name) {
  return text_body_of(name) != TextBody::Markup;
}

// A framework directive attribute name: ":x", "@x" or "x-..." / "X-...".
inline bool is_framework_attribute(std::string_view name) {
  if (name.empty()) return false;
  unsigned char c = static_cast<unsigned char>(name[0]);
  if (c == ':' || c == '@') return true;
  return name.size() >= 2 && (c == 'x' || c == 'X') && name[1] == '-';
}

// Half-open byte range.
struct ByteRange {
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
  // The bytes of `text` in the range (which lies within it).
  std::string_view in(std::string_view text) const { return {text.data() + begin, end - begin}; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// What `find_tag_end` learnt about one tag.
struct StartTagScan {
  // Value of the last occurrence of the wanted attribute (quotes excluded,
  // raw bytes); an occurrence without a value gives an empty range at the
  // end of its name.  Absent when the attribute does not occur.
  std::optional<ByteRange> wanted_value;
  ByteRange tag_name;
  // Where new attributes go: past the tag name or the last attribute read,
  // before any whitespace or stray "/" that precede ">" or "/>".  When the
  // last attribute is a name and "=" with no value before ">", before that
  // attribute instead: text written after its "=" would become its value.
  size_t insert_at = 0;
  // Past the ">" or "/>" that closes the tag, or the end of the input.
  size_t end = 0;
  // The tag ended with ">" (or "/>"), not with the end of the input; a
  // browser drops a tag that the input leaves open.
  bool closed = false;
  // The tag ended with "/>" where the "/" belongs to no attribute value.
  bool self_closing = false;
  bool has_framework_attribute = false;
  // The closing ">" directly follows an unquoted value: a "/" written
  // before it would join the value.
  bool ends_in_unquoted_value = false;
  // The last attribute is a name and "=" awaiting a value when ">" came:
  // anything written before the ">" would become its value.
  bool ends_awaiting_value = false;
};

// One attribute as the tokenizer delimits it: the name's bytes, and the
// value's (quotes excluded; empty at the end of the name when there is no
// value).
struct AttributeSpan {
  ByteRange name;
  ByteRange value;
  bool has_value = false;
};

// Reads the tag whose "<" is at `start` (the caller has checked that an
// ASCII letter follows it).  For an end tag, pass the offset of its "/":
// end tags are tokenized like start tags.  `wanted` names the attribute
// whose value is reported, compared ignoring ASCII case; it may be empty.
// When `attributes` is given, every attribute read is appended to it
// (repeated names too; a browser keeps the first of them).
inline StartTagScan find_tag_end(std::string_view text, size_t start, std::string_view wanted,
                                 std::vector<AttributeSpan>* attributes = nullptr);

// Where the body of an element ends whose start tag ends at `from` and
// whose body is read as `body` (not Markup): `body_end` is where its end
// tag begins and `end` just past that end tag (tokenized as a tag); both
// are the end of the input when the body runs to it, and `end` is when the
// end tag is left open.
struct RawTextEnd {
  size_t body_end = 0;
  size_t end = 0;
};
RawTextEnd find_raw_text_body(std::string_view text, size_t from, std::string_view name,
                              TextBody body);

// For an element of the raw-text set (see text_body_of) whose start tag
// ends at `from`: the offset just past its end tag, or the end of the
// input when it has none.  Nullopt when `name` is not in the set.
std::optional<size_t> find_raw_text_end(std::string_view text, size_t from, std::string_view name);

// What a "<" opens, as the tokenizer's tag-open state reads it.
enum class MarkupKind : uint8_t {
  Text,          // nothing: the "<" (or "</" at the end of the input) is text
  StartTag,      // "<" and a letter: read it with find_tag_end
  EndTag,        // "</" and a letter: read it with find_tag_end from the "/"
  Comment,       // "<!--" up to "-->" or "--!>"; "<!-->" and "<!--->" are empty
  BogusComment,  // "<?", "</" and anything else, "<!" and anything else:
                 // up to the first ">"
  Doctype,       // "<!" and DOCTYPE in any case: up to the first ">"
  CData,         // "<![CDATA[" up to "]]>", only in foreign content
  Nothing,       // "</>": read as nothing at all
};

struct Markup {
  MarkupKind kind = MarkupKind::Text;
  // Past the construct (not set for tags): past its terminator, or the end
  // of the input when `closed` is false.
  size_t end = 0;
  bool closed = true;
  // The text of a comment, bogus comment or CDATA section as the tokenizer
  // delimits it.
  ByteRange data;
};

// Reads the markup whose "<" is at `lt`.  `foreign_content`: the current
// element is an SVG or MathML one, where "<![CDATA[" opens a CDATA
// section; elsewhere it opens a bogus comment.
// (Or a function that tells it: asked only for markup other than a tag.)
Markup read_other_markup(std::string_view text, size_t lt, bool foreign_content);
template <class ForeignContent>
  requires std::is_invocable_r_v<bool, ForeignContent>
inline Markup read_markup(std::string_view text, size_t lt, ForeignContent&& foreign_content) {
  // Tags first: by far the most of what a "<" opens.
  if (lt + 2 < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[lt + 1]);
    if (is_ascii_letter(c)) return Markup{MarkupKind::StartTag, 0, true, {}};
    if (c == '/' && is_ascii_letter(static_cast<unsigned char>(text[lt + 2])))
      return Markup{MarkupKind::EndTag, 0, true, {}};
  }
  return read_other_markup(text, lt, foreign_content());
}
inline Markup read_markup(std::string_view text, size_t lt, bool foreign_content) {
  return read_markup(text, lt, [foreign_content] { return foreign_content; });
}

// Offset of the first occurrence of `needle` at or after `from`, or npos.
size_t find_bytes(std::string_view text, size_t from, std::string_view needle);
// Offset of the first `c` at or after `from`, or npos.  The text between
// two tags is mostly short, shorter than memchr's set-up: the first blocks
// are compared here, sixteen bytes at a time, and memchr takes the rest.
inline size_t find_byte(std::string_view text, size_t from, char c) {
  const size_t n = text.size();
  if (from >= n) return std::string_view::npos;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  for (int k = 0; k < 4 && from + 16 <= n; ++k, from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
  }
  if (from >= n) return std::string_view::npos;
#endif
  const void* p = std::memchr(text.data() + from, c, n - from);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : std::string_view::npos;
}

// The tag reader's inline part: the tag name, and the tag that is a name
// alone, which most tags are.  The rest is read out of line.
namespace scan_internal {

// The bytes that end names and values inside a tag, one bit per class, so
// that each scanning loop tests one table entry per byte.  kFrameworkBit
// marks the first bytes of a framework attribute name (":", "@", "x",
// "X"), so that most names are ruled out by one test.
enum : uint8_t { kSpaceBit = 1, kSlashBit = 2, kGtBit = 4, kEqualsBit = 8, kFrameworkBit = 16 };
inline constexpr std::array<uint8_t, 256> kStops = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c : {0x09u, 0x0Au, 0x0Cu, 0x0Du, 0x20u}) t[c] = kSpaceBit;
  t['/'] = kSlashBit;
  t['>'] = kGtBit;
  t['='] = kEqualsBit;
  for (unsigned char c : {':', '@', 'x', 'X'}) t[c] = kFrameworkBit;
  return t;
}();
inline constexpr uint8_t kTagNameStop = kSpaceBit | kSlashBit | kGtBit;
inline constexpr uint8_t kAttrNameStop = kSpaceBit | kSlashBit | kGtBit | kEqualsBit;
inline constexpr uint8_t kUnquotedValueStop = kSpaceBit | kGtBit;

#if defined(__SSE2__)
// One bit for each byte of `v` that may be in `Stop`: every byte up to the
// space, and "/", ">" or "=" as `Stop` has them.
template <uint8_t Stop>
inline unsigned stop_candidates(__m128i v) {
  const __m128i space = _mm_set1_epi8(0x20);
  __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(v, space), v);  // bytes up to the space
  if constexpr ((Stop & kSlashBit) != 0) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
  if constexpr ((Stop & kGtBit) != 0) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  if constexpr ((Stop & kEqualsBit) != 0) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The position within the block at `b` of the first byte in `Stop` among
// the `candidates`, or 16.
template <uint8_t Stop>
inline size_t first_stop(const unsigned char* s, size_t b, unsigned candidates) {
  for (; candidates != 0; candidates &= candidates - 1) {
    const size_t k = static_cast<size_t>(__builtin_ctz(candidates));
    if (kStops[s[b + k]] & Stop) return k;
  }
  return 16;
}
#endif

// The first byte at or after `i` (below `n`) whose class is in `Stop`, or
// `n`: sixteen bytes at a time where they lie within the text.  The
// vector test lets through every byte up to the space (the control bytes
// among them are no stop), so each candidate is checked in the table.
template <uint8_t Stop>
inline size_t run_to_stop(const unsigned char* s, size_t i, size_t n) {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const size_t k = first_stop<Stop>(s, i, stop_candidates<Stop>(v));
    if (k < 16) return i + k;
  }
#endif
  while (i < n && !(kStops[s[i]] & Stop)) ++i;
  return i;
}

// The tag's states after its name, from `i` (whitespace, "/" or the end of
// the input after the name).
void read_after_name(StartTagScan& scan, std::string_view text, std::string_view wanted,
                     std::vector<AttributeSpan>* attributes, size_t i);

}  // namespace scan_internal

inline StartTagScan find_tag_end(std::string_view text, size_t start, std::string_view wanted,
                                 std::vector<AttributeSpan>* attributes) {
  const size_t n = text.size();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  StartTagScan scan;
  // tag name state: up to whitespace, "/" or ">".
  const size_t i = scan_internal::run_to_stop<scan_internal::kTagNameStop>(s, start + 1, n);
  scan.tag_name = {start + 1, i};
  if (i < n && s[i] == '>') {  // the most common tag: a name alone
    scan.insert_at = i;
    scan.end = i + 1;
    scan.closed = true;
    return scan;
  }
  scan_internal::read_after_name(scan, text, wanted, attributes, i);
  return scan;
}

// `text` with `insert` written at each of `places` (offsets into `text`,
// ascending; one may repeat), in one pass.  The root attributes of
// elements whose level is known only later are put in this way.
std::string insert_at_places(std::string text, const std::vector<size_t>& places, std::string_view insert);

}  // namespace nv::html
