/*
 * Validates, decodes, encodes and measures UTF-8 text by byte offset. Validation is strict, while
 * the decoders turn a truncated or broken sequence into U+FFFD and a one-byte step, so scans over
 * malformed text still advance. Line and column lookups count characters from the start of the
 * line; LineIndex collects the line starts once, so that repeated lookups can use binary search.
 * It keeps only a view, so the text must outlive the index.
 */
#include "base/utf8.h"

#include <algorithm>

#include "base/unicode.h"

namespace nv {

bool utf8_valid(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      __builtin_memcpy(&w, s + i, 8);
      // A set top bit marks a non-ASCII byte among the eight; the checks below then go on from the
      // same i.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) { ++i; continue; }
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
      if (i + 1 >= n || (s[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 2 >= n) return false;
      unsigned char c1 = s[i + 1];
      if ((c1 & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return false;
      if (c == 0xE0 && c1 < 0xA0) return false;   // overlong
      if (c == 0xED && c1 >= 0xA0) return false;  // surrogate
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (i + 3 >= n) return false;
      unsigned char c1 = s[i + 1];
      if ((c1 & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80 || (s[i + 3] & 0xC0) != 0x80)
        return false;
      // After 0xF0, a second byte below 0x90 would encode a value under U+10000 (overlong); after
      // 0xF4, one from 0x90 on would pass U+10FFFF.
      if (c == 0xF0 && c1 < 0x90) return false;
      if (c == 0xF4 && c1 >= 0x90) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

char32_t decode_utf8(std::string_view text, size_t& pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  unsigned char c = s[pos];
  if (c < 0x80) { ++pos; return c; }
  size_t len = utf8_seq_len(c);
  // ASCII has already returned, so length 1 here means a stray continuation byte or an invalid
  // lead.
  if (len == 1 || pos + len > n) { ++pos; return kReplacementChar; }
  // Only the length and the continuation bits are checked, so an encoded surrogate decodes to its
  // value: 0xED 0xA0 0x80 gives U+D800.
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = s[pos + k];
    if ((cc & 0xC0) != 0x80) { ++pos; return kReplacementChar; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  pos += len;
  return cp;
}

char32_t decode_utf8_before(std::string_view text, size_t& pos) {
  size_t start = pos - 1;
  // Steps back over at most three continuation bytes, as no sequence is longer than four.
  while (start > 0 && pos - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  size_t p = start;
  char32_t cp = decode_utf8(text, p);
  // The sequence must end exactly at pos. For 'a' followed by 0x80 and pos 2, decoding from 0 ends
  // at 1, so 0x80 alone becomes U+FFFD and pos moves to 1.
  if (p != pos) {  // malformed: step back one byte only
    pos -= 1;
    return kReplacementChar;
  }
  pos = start;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // For example, U+20AC becomes 0xE2 0x82 0xAC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t count_chars(std::string_view text) {
  size_t n = 0;
  // Each character has exactly one byte that is not a continuation byte, so counting those counts
  // characters.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

size_t floor_char_boundary(std::string_view text, size_t offset) {
  if (offset >= text.size()) return text.size();
  while (offset > 0 && !is_char_boundary(text, offset)) --offset;
  return offset;
}

size_t ceil_char_boundary(std::string_view text, size_t offset) {
  if (offset >= text.size()) return text.size();
  while (offset < text.size() && !is_char_boundary(text, offset)) ++offset;
  return offset;
}

LineCol line_col_at(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  LineCol lc;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  lc.column = 1 + count_chars(text.substr(line_start, offset - line_start));
  return lc;
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_.push_back(0);
  // A text that ends in a line feed gets a last, empty line starting at text.size().
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts_.push_back(i + 1);
}

LineCol LineIndex::at(size_t offset) const {
  offset = std::min(offset, text_.size());
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  size_t line = static_cast<size_t>(it - starts_.begin());  // 1-based
  size_t start = starts_[line - 1];
  return {line, 1 + count_chars(text_.substr(start, offset - start))};
}

size_t LineIndex::line_start(uint64_t line) const {
  if (line == 0) return 0;
  if (line > starts_.size()) return text_.size();
  return starts_[line - 1];
}

namespace {

// The White_Space characters of ASCII: tab, line feed, vertical tab, form
// feed, carriage return and space.
bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t a = 0;
  while (a < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[a]);
    if (c < 0x80) {
      if (!is_ascii_white_space(c)) break;
      ++a;
      continue;
    }
    // Decoding moves a copy, so a character that is not white space stays in the result.
    size_t p = a;
    if (!is_white_space(decode_utf8(text, p))) break;
    a = p;
  }
  size_t b = text.size();
  // Stopping at `a` keeps the length from going negative when the whole text is white space.
  while (b > a) {
    const unsigned char c = static_cast<unsigned char>(text[b - 1]);
    if (c < 0x80) {
      if (!is_ascii_white_space(c)) break;
      --b;
      continue;
    }
    size_t p = b;
    if (!is_white_space(decode_utf8_before(text, p))) break;
    b = p;
  }
  return text.substr(a, b - a);
}

}  // namespace nv
