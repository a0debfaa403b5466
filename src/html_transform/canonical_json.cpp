/*
 * Writes strings and unsigned integers as JSON into a JsonBuffer, and orders strings by their
 * UTF-16 code units. A string arrives as elements one, two or four bytes wide, and each width has
 * its own instance of write_elements, which copies plain ASCII, escapes what needs it and encodes
 * the rest as UTF-8. The digit and string writers reserve their worst case first, write through a
 * raw pointer, then report the new end with set_end.
 */
#include "html_transform/canonical_json.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/digest.h"

namespace nv::html {

namespace detail {
// Must agree with kEscape: a byte marked 1 here is copied without consulting that table, so a
// wrong 1 would leave it unescaped.
constinit const unsigned char kPlainAscii[256] = {
    // 0x00 - 0x1F: controls, escaped
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x20 - 0x7F: all but '"' (0x22) and '\\' (0x5C)
    1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x80 - 0xFF: not ASCII (zero-initialised)
};
}  // namespace detail

namespace {

// For each ASCII byte: 0 when written as itself, else the letter of its
// short escape, or 'u' for \u00xx.
constexpr auto kEscape = [] {
  struct Table {
    char v[128];
  } t{};
  // Runs first, so that the controls with a short escape overwrite their 'u' below.
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v['\b'] = 'b';
  t.v['\t'] = 't';
  t.v['\n'] = 'n';
  t.v['\f'] = 'f';
  t.v['\r'] = 'r';
  t.v['"'] = '"';
  t.v['\\'] = '\\';
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

inline char* put_u_escape(char* p, uint32_t unit) {
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(unit >> 12) & 0xF];
  p[3] = kHex[(unit >> 8) & 0xF];
  p[4] = kHex[(unit >> 4) & 0xF];
  p[5] = kHex[unit & 0xF];
  return p + 6;
}

// Needs c below 0x80, the size of kEscape. Writes one, two or six bytes.
inline char* put_ascii(char* p, unsigned c) {
  char e = kEscape.v[c];
  if (!e) {
    *p++ = static_cast<char>(c);
  } else if (e == 'u') {
    p = put_u_escape(p, c);
  } else {
    *p++ = '\\';
    *p++ = e;
  }
  return p;
}

// End of the run of bytes from `i` that are written as themselves: printable
// ASCII other than the quotation mark and the backslash.
inline size_t plain_run(const uint8_t* s, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Signed comparison: bytes from 0x80 up count as below the space too.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    int bits = _mm_movemask_epi8(stop);
    // Bit k stands for byte i + k, so the lowest set bit is the first byte to stop at: bits 0b1000
    // give i + 3.
    if (bits) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    i += 16;
  }
#endif
  while (i < n && detail::kPlainAscii[s[i]]) ++i;
  return i;
}

// Elements are code points, not UTF-8 bytes, even when one byte wide: 0xE9 is written as C3 A9.
template <class T>
void write_elements(JsonBuffer& out, const T* s, size_t n) {
  out.push('"');
  size_t i = 0;
  bool non_ascii = false;
  while (i < n) {
    // Room for a chunk at its worst: six bytes per element (\u escape);
    // a surrogate pair ending the chunk may take one element past it.
    const size_t chunk_end = std::min(n, i + 4096);
    // Fetched anew for each chunk, since growing the buffer may move it. Chunks also bound the
    // request to 4096 * 6 + 8 = 24584 bytes, instead of six times a long string.
    char* p = out.reserve_more((chunk_end - i) * 6 + 8);
    while (i < chunk_end) {
      uint32_t c = s[i];
      if (c < 0x80) {
        size_t j;
        if constexpr (sizeof(T) == 1) {
          j = plain_run(s, i, chunk_end);
          std::memcpy(p, s + i, j - i);
          p += j - i;
        } else {
          j = i;
          while (j < chunk_end && s[j] < 0x80 && !kEscape.v[s[j]]) *p++ = static_cast<char>(s[j++]);
        }
        // An empty run means that c itself needs an escape; it is consumed here, or the loop would
        // not advance.
        if (j == i) {
          p = put_ascii(p, c);
          ++j;
        }
        i = j;
        continue;
      }
      non_ascii = true;
      if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        // Looks ahead to n rather than chunk_end, so a pair split by the chunk's edge is still
        // joined.
        uint32_t low = i + 1 < n ? static_cast<uint32_t>(s[i + 1]) : 0;
        if (c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
          // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
          *p++ = static_cast<char>(0xF0 | (c >> 18));
          *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
          *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
          p = put_u_escape(p, c);
        }
      } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
      }
      ++i;
    }
    out.set_end(p);
  }
  out.push('"');
  if (non_ascii) out.mark_non_ascii();
}

// Reads a string as a stream of UTF-16 code units.
class UnitCursor {
 public:
  explicit UnitCursor(CodePoints s) : s_(s) {}
  // The next unit, or -1 at the end.
  int32_t next() {
    // The second half of a split code point goes out before another element is read.
    if (pending_ >= 0) {
      int32_t u = pending_;
      pending_ = -1;
      return u;
    }
    if (i_ >= s_.length) return -1;
    uint32_t c;
    switch (s_.width) {
      case 1: c = static_cast<const uint8_t*>(s_.data)[i_]; break;
      case 2: c = static_cast<const uint16_t*>(s_.data)[i_]; break;
      default: c = static_cast<const uint32_t*>(s_.data)[i_]; break;
    }
    ++i_;
    // 0x1F600 leaves 0xF600, which gives D83D now and DE00 on the next call. Surrogates already in
    // the source pass through unchanged, so a string compares the same whichever width holds it.
    if (c >= 0x10000) {
      c -= 0x10000;
      pending_ = static_cast<int32_t>(0xDC00 + (c & 0x3FF));
      return static_cast<int32_t>(0xD800 + (c >> 10));
    }
    return static_cast<int32_t>(c);
  }

 private:
  CodePoints s_;
  size_t i_ = 0;
  int32_t pending_ = -1;
};

}  // namespace

// Doubles from 256 until the request fits: 1000 bytes from an empty buffer allocate 1024. Near
// SIZE_MAX it takes the exact size, as doubling would overflow.
void JsonBuffer::grow(size_t extra) {
  size_t want = size_ + extra;
  size_t cap = capacity_ ? capacity_ : 256;
  while (cap < want) cap = cap > (SIZE_MAX / 2) ? want : cap * 2;
  void* p = std::realloc(data_, cap);
  // The members are still untouched here, so after a failure the buffer keeps its old block and
  // contents.
  if (!p) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = cap;
}

// The mask drops the low eleven bits, so one comparison covers D800 to DFFF. One-byte elements
// cannot reach that range.
bool has_surrogates(CodePoints s) {
  if (s.width == 2) {
    const auto* d = static_cast<const uint16_t*>(s.data);
    for (size_t i = 0; i < s.length; ++i)
      if ((d[i] & 0xF800) == 0xD800) return true;
  } else if (s.width == 4) {
    const auto* d = static_cast<const uint32_t*>(s.data);
    for (size_t i = 0; i < s.length; ++i)
      if ((d[i] & 0xFFFFF800u) == 0xD800) return true;
  }
  return false;
}

void write_json_string(JsonBuffer& out, CodePoints s) {
  switch (s.width) {
    case 1: write_elements(out, static_cast<const uint8_t*>(s.data), s.length); break;
    case 2: write_elements(out, static_cast<const uint16_t*>(s.data), s.length); break;
    default: write_elements(out, static_cast<const uint32_t*>(s.data), s.length); break;
  }
}

namespace detail {
// Differs from code point order above the surrogates: U+10000 begins with D800 and so sorts before
// U+FFFD.
int compare_utf16_slow(const CodePoints& a, const CodePoints& b) {
  UnitCursor x(a), y(b);
  for (;;) {
    int32_t u = x.next();
    int32_t v = y.next();
    if (u != v) return u < v ? -1 : 1;  // -1 (the end) sorts first
    if (u < 0) return 0;
  }
}
}  // namespace detail

// The text must be all ASCII: a byte from 0x80 up also stops plain_run, and would then index past
// the end of kEscape.
void detail::write_json_ascii_any(JsonBuffer& out, const char* text, size_t n) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  // Six bytes for each character at worst, plus the two quotation marks, so nothing below checks
  // for room.
  char* p = out.reserve_more(n * 6 + 2);
  *p++ = '"';
  size_t i = 0;
  while (i < n) {
    size_t j = plain_run(s, i, n);
    std::memcpy(p, s + i, j - i);
    p += j - i;
    // The run reached the end, so there is no s[j] to escape.
    if (j == n) break;
    p = put_ascii(p, s[j]);
    i = j + 1;
  }
  *p++ = '"';
  out.set_end(p);
}

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digit writers in fixed groups, so the divisions of a number do not form
// one long chain.
inline char* put2(char* p, uint32_t d) {
  // Needs d below 100: 42 reads the characters at 84 and 85.
  p[0] = kPairs[2 * d];
  p[1] = kPairs[2 * d + 1];
  return p + 2;
}
inline char* put4(char* p, uint32_t n) {  // exactly four digits
  // Keeps leading zeros, as inner groups must: 7 is written as 0007.
  const uint32_t h = n / 100;
  return put2(put2(p, h), n - h * 100);
}
inline char* put8(char* p, uint32_t n) {  // exactly eight digits
  const uint32_t h = n / 10000;
  return put4(put4(p, h), n - h * 10000);
}
inline char* put_upto4(char* p, uint32_t n) {  // n < 10^4, no leading zeros
  if (n < 100) {
    if (n < 10) {
      *p = static_cast<char>('0' + n);
      return p + 1;
    }
    return put2(p, n);
  }
  const uint32_t h = n / 100;
  if (h < 10) {
    *p++ = static_cast<char>('0' + h);
  } else {
    p = put2(p, h);
  }
  return put2(p, n - h * 100);
}
inline char* put_upto8(char* p, uint32_t n) {  // n < 10^8, no leading zeros
  if (n < 10000) return put_upto4(p, n);
  // 123456 splits into 12, written without padding, and 3456, written as four digits.
  const uint32_t h = n / 10000;
  return put4(put_upto4(p, h), n - h * 10000);
}

}  // namespace

void write_json_uint(JsonBuffer& out, uint64_t v) {
  constexpr uint64_t e8 = 100000000ull;
  constexpr uint64_t e16 = e8 * e8;
  // The largest value, 18446744073709551615, has 20 digits.
  char* p = out.reserve_more(20);
  char* q;
  if (v < e8) {
    q = put_upto8(p, static_cast<uint32_t>(v));
  } else if (v < e16) {
    // 1234567890123 gives hi = 12345, then 67890123 as eight padded digits.
    const uint64_t hi = v / e8;
    q = put8(put_upto8(p, static_cast<uint32_t>(hi)), static_cast<uint32_t>(v - hi * e8));
  } else {
    // At most 1844 for a 64-bit value, so it fits put_upto4; two groups of eight digits follow.
    const uint64_t top = v / e16;
    const uint64_t rest = v - top * e16;
    const uint64_t mid = rest / e8;
    q = put8(put8(put_upto4(p, static_cast<uint32_t>(top)), static_cast<uint32_t>(mid)),
             static_cast<uint32_t>(rest - mid * e8));
  }
  out.set_end(q);
}

std::string revision_of(std::string_view text) { return sha256_hex(text); }

}  // namespace nv::html
