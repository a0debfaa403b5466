// Word-at-a-time scanning of JSON string text, shared by the reader and
// the writer: both stop at the same bytes, the ones a JSON string cannot
// hold as they are ('"', '\\' and the controls below U+0020).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nv::json {

inline constexpr uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kByteHighBits = 0x8080808080808080ULL;

inline uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The high bit of each byte of `w` that is a stop byte.  A borrow can only
// flag bytes that come after a flagged one in the text, so the first flag
// is always a true stop.
inline uint64_t string_stops(uint64_t w) {
  uint64_t q = w ^ (kByteOnes * '"');
  uint64_t b = w ^ (kByteOnes * '\\');
  return (((q - kByteOnes) & ~q) | ((b - kByteOnes) & ~b) | ((w - kByteOnes * 0x20) & ~w)) & kByteHighBits;
}

// The text index (0 to 7) of the first flagged byte of a loaded word, and
// the flags of the bytes before it.
inline size_t first_flagged(uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(__builtin_ctzll(flags)) >> 3;
  } else {
    return static_cast<size_t>(__builtin_clzll(flags)) >> 3;
  }
}
inline uint64_t bytes_before(uint64_t w, size_t k) {
  if (k == 0) return 0;
  if constexpr (std::endian::native == std::endian::little) {
    return w & (~uint64_t{0} >> (64 - 8 * k));
  } else {
    return w & (~uint64_t{0} << (64 - 8 * k));
  }
}

inline bool is_string_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The first stop byte at or after `p`, or `end`: plain bytes a word at a
// time, then byte by byte near the end.
inline const char* next_string_stop(const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t stops = string_stops(load_word(p));
    if (stops) return p + first_flagged(stops);
    p += 8;
  }
  while (p != end && !is_string_stop(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace nv::json
