// Byte scanners over rendered HTML, shared by the marking pass and the
// framework-attribute scan.
//
// Everything here works on raw UTF-8 bytes and looks only for ASCII
// delimiters, so every offset it returns lies on a character boundary.
// Nothing allocates; nothing is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nv::html {

// Whitespace of the scanners: TAB, LF, FF, CR and space (not VT, nothing
// outside ASCII).  The event reader of transform.h has its own, narrower
// class without FF.
inline constexpr bool is_space(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}
inline constexpr bool is_ascii_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline constexpr unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Equality that folds only A-Z to a-z; every other byte compares exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// The 14 void elements (area, base, br, col, embed, hr, img, input, link,
// meta, param, source, track, wbr), ignoring ASCII case.
bool is_void_element(std::string_view name);
// script, style, textarea and title, ignoring ASCII case.
bool is_raw_text_element(std::string_view name);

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
  std::string_view in(std::string_view text) const { return text.substr(begin, end - begin); }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// What `find_tag_end` learnt about one start tag.
struct StartTagScan {
  // Value of the last occurrence of the wanted attribute (quotes excluded,
  // raw bytes); an occurrence without a value gives an empty range at the
  // end of its name.  Absent when the attribute does not occur.
  std::optional<ByteRange> wanted_value;
  ByteRange tag_name;
  // Where new attributes go: past the tag name or the last attribute read,
  // before any whitespace or stray "/" that precede ">" or "/>".
  size_t insert_at = 0;
  // Past the ">" or "/>" that closes the tag, or the end of the input.
  size_t end = 0;
  bool self_closing = false;
  bool has_framework_attribute = false;
};

// Reads the start tag whose "<" is at `start` (the caller has checked that
// an ASCII letter follows it).  `wanted` names the attribute whose value is
// reported, compared ignoring ASCII case; it may be empty.
StartTagScan find_tag_end(std::string_view text, size_t start, std::string_view wanted);

// For a raw-text element (see is_raw_text_element) whose start tag ends at
// `from`: the offset just past its end tag, or the end of the input when
// it has none.  Nullopt when `name` is not a raw-text element.
std::optional<size_t> find_raw_text_end(std::string_view text, size_t from, std::string_view name);

// Offset of the first occurrence of `needle` at or after `from`, or npos.
size_t find_bytes(std::string_view text, size_t from, std::string_view needle);
// Offset of the first `c` at or after `from`, or npos.
size_t find_byte(std::string_view text, size_t from, char c);

}  // namespace nv::html
