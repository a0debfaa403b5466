#include "html_transform/canonical_json.h"

#include <algorithm>
#include <charconv>

#include "base/digest.h"

namespace nv::html {
namespace {

// For each ASCII byte: 0 when written as itself, else the letter of its
// short escape, or 'u' for \u00xx.
constexpr auto kEscape = [] {
  struct Table {
    char v[128];
  } t{};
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

template <class T>
void write_elements(JsonBuffer& out, const T* s, size_t n) {
  // Worst case per element: six bytes (\u escape); a supplementary
  // character takes four bytes for one (width 4) or two elements.
  char* p = out.reserve_more(n * 6 + 2);
  *p++ = '"';
  size_t i = 0;
  while (i < n) {
    uint32_t c = s[i];
    if (c < 0x80) {
      // Copy a run of plain ASCII in one go.
      size_t j = i;
      while (j < n && s[j] < 0x80 && !kEscape.v[s[j]]) ++j;
      if constexpr (sizeof(T) == 1) {
        std::memcpy(p, s + i, j - i);
        p += j - i;
      } else {
        for (size_t k = i; k < j; ++k) *p++ = static_cast<char>(s[k]);
      }
      if (j == i) {
        p = put_ascii(p, c);
        ++j;
      }
      i = j;
      continue;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      uint32_t low = i + 1 < n ? static_cast<uint32_t>(s[i + 1]) : 0;
      if (c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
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
  *p++ = '"';
  out.set_end(p);
}

// Reads a string as a stream of UTF-16 code units.
class UnitCursor {
 public:
  explicit UnitCursor(CodePoints s) : s_(s) {}
  // The next unit, or -1 at the end.
  int32_t next() {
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

void JsonBuffer::grow(size_t extra) {
  size_t want = size_ + extra;
  size_t cap = capacity_ ? capacity_ : 256;
  while (cap < want) cap = cap > (SIZE_MAX / 2) ? want : cap * 2;
  void* p = std::realloc(data_, cap);
  if (!p) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = cap;
}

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

int compare_utf16(CodePoints a, CodePoints b) {
  if (a.width == 1 && b.width == 1) {
    size_t m = std::min(a.length, b.length);
    int c = m ? std::memcmp(a.data, b.data, m) : 0;
    if (c) return c;
    return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
  }
  UnitCursor x(a), y(b);
  for (;;) {
    int32_t u = x.next();
    int32_t v = y.next();
    if (u != v) return u < v ? -1 : 1;  // -1 (the end) sorts first
    if (u < 0) return 0;
  }
}

void write_json_uint(JsonBuffer& out, uint64_t v) {
  char* p = out.reserve_more(20);
  auto r = std::to_chars(p, p + 20, v);
  out.set_end(r.ptr);
}

std::string revision_of(std::string_view text) { return sha256_hex(text); }

}  // namespace nv::html
