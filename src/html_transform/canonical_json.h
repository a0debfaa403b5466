// The pieces of the client graph's canonical JSON that do not touch Python
// objects: the output buffer, the one fixed string escaping, member order
// by UTF-16 code units, integer digits and the revision digest.
//
// Strings arrive as arrays of code points of width 1, 2 or 4 (the layouts
// in which the interpreter stores them).  A width-2 array is read as UTF-16
// code units, so a lone high surrogate followed by a lone low surrogate
// stands for the supplementary character the pair encodes; a width-4 array
// is read the same way, each code point above U+FFFF being two units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace nv::html {

// The largest integer a client-graph value may hold: 2^53 - 1.
inline constexpr uint64_t kMaxClientGraphInteger = 9007199254740991ull;

// A growable byte buffer that does not zero what it reserves.
class JsonBuffer {
 public:
  JsonBuffer() = default;
  JsonBuffer(const JsonBuffer&) = delete;
  JsonBuffer& operator=(const JsonBuffer&) = delete;
  ~JsonBuffer() { std::free(data_); }

  // Makes room for `extra` more bytes; returns where they go.
  char* reserve_more(size_t extra) {
    if (capacity_ - size_ < extra) grow(extra);
    return data_ + size_;
  }
  // Declares `n` bytes written at the pointer reserve_more gave.
  void commit(size_t n) { size_ += n; }
  void set_end(char* end) { size_ = static_cast<size_t>(end - data_); }

  void append(std::string_view s) {
    char* p = reserve_more(s.size());
    std::memcpy(p, s.data(), s.size());
    size_ += s.size();
  }
  void push(char c) {
    *reserve_more(1) = c;
    ++size_;
  }
  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Empties the buffer, keeping its memory.
  void clear() {
    size_ = 0;
    ascii_only_ = true;
  }
  // False once a byte above 0x7F has been written by write_json_string.
  bool ascii_only() const { return ascii_only_; }
  void mark_non_ascii() { ascii_only_ = false; }

 private:
  void grow(size_t extra);
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool ascii_only_ = true;
};

struct CodePoints {
  const void* data = nullptr;
  size_t length = 0;
  uint8_t width = 1;  // 1, 2 or 4 bytes per element
};

// True when some element lies in D800..DFFF (never for width 1).
bool has_surrogates(CodePoints s);

// Appends the string as a JSON literal with its quotation marks.  Escaped
// are only the quotation mark, the backslash, the controls below U+0020
// (\b \t \n \f \r, the rest as \u00xx) and lone surrogates (\udxxx, lower
// case); everything else is written as UTF-8, "/" and U+2028 included.
void write_json_string(JsonBuffer& out, CodePoints s);
namespace detail {
// 1 for the bytes written as themselves: printable ASCII but '"' and '\\'.
extern const unsigned char kPlainAscii[256];
void write_json_ascii_any(JsonBuffer& out, const char* s, size_t n);
}  // namespace detail

// The same for a string known to be ASCII.  Short strings without escapes
// (most keys and many values) take an inline path.
inline void write_json_ascii(JsonBuffer& out, const char* s, size_t n) {
  if (n <= 32) {
    char* p = out.reserve_more(n + 2);
    p[0] = '"';
    size_t i = 0;
    for (; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (!detail::kPlainAscii[c]) break;
      p[i + 1] = static_cast<char>(c);
    }
    if (i == n) {
      p[n + 1] = '"';
      out.commit(n + 2);
      return;
    }
  }
  detail::write_json_ascii_any(out, s, n);
}

// Orders strings by their UTF-16 code units, as unsigned numbers, a proper
// prefix first: negative, zero or positive.
namespace detail {
int compare_utf16_slow(const CodePoints& a, const CodePoints& b);
}
// Width-1 strings compare as bytes: inline for the short keys that
// dominate real dictionaries.
inline int compare_utf16(const CodePoints& a, const CodePoints& b) {
  if (a.width == 1 && b.width == 1) {
    const auto* x = static_cast<const unsigned char*>(a.data);
    const auto* y = static_cast<const unsigned char*>(b.data);
    const size_t m = a.length < b.length ? a.length : b.length;
    if (m <= 16) {
      for (size_t i = 0; i < m; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    } else if (int c = std::memcmp(x, y, m)) {
      return c;
    }
    return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
  }
  return detail::compare_utf16_slow(a, b);
}

// Appends the decimal digits of `v`.
void write_json_uint(JsonBuffer& out, uint64_t v);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string revision_of(std::string_view text);

}  // namespace nv::html
