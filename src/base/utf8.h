// UTF-8 helpers shared by every core.  All offsets are byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// True when `text` is well-formed UTF-8 (no surrogates, no overlongs).
bool utf8_valid(std::string_view text);

// True when `offset` is 0, text.size(), or the first byte of a character.
inline bool is_char_boundary(std::string_view text, size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// Length in bytes of the UTF-8 sequence that starts with `lead`
// (1 for continuation or invalid bytes, so scanners always advance).
inline size_t utf8_seq_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Decodes the character at `pos` and advances `pos` past it.  Malformed
// input yields U+FFFD and advances by one byte.
char32_t decode_utf8(std::string_view text, size_t& pos);

// Decodes the character that ends right before `pos`, moving `pos` to its
// first byte.  Requires pos > 0.
char32_t decode_utf8_before(std::string_view text, size_t& pos);

void append_utf8(std::string& out, char32_t cp);
inline size_t utf8_width(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// `text` without the White_Space characters (the Unicode property) at its
// two ends.
std::string_view trim_white_space(std::string_view text);

// Number of Unicode scalar values in `text` (valid UTF-8 assumed).
size_t count_chars(std::string_view text);

// Largest char boundary <= offset (clamped to text.size()).
size_t floor_char_boundary(std::string_view text, size_t offset);
// Smallest char boundary >= offset (clamped to text.size()).
size_t ceil_char_boundary(std::string_view text, size_t offset);

struct LineCol {
  uint64_t line = 1;    // 1-based
  uint64_t column = 1;  // 1-based, counted in scalar values
  bool operator==(const LineCol&) const = default;
};

// Line and column of the character at `offset`.  Lines are split at "\n"
// only (a "\r\n" pair ends a line at its "\n"); an offset past the end is
// clamped to the end.
LineCol line_col_at(std::string_view text, size_t offset);

// Answers many line/column queries on one text in O(log lines + line length).
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  LineCol at(size_t offset) const;
  // Byte offset where the 1-based `line` starts (text.size() past the end).
  size_t line_start(uint64_t line) const;
  size_t line_count() const { return starts_.size(); }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

}  // namespace nv
