#include "json/writer.h"

#include <charconv>

#include "json/scan.h"

namespace nv::json {

namespace {
// 0: copy; otherwise the escape's second character ('u' for \u00xx).
constexpr char kEscape[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,  0,   0,
};
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (;;) {
    p = next_string_stop(p, end);
    if (p == end) break;
    out.append(run, p);
    char e = kEscape[static_cast<unsigned char>(*p)];
    out += '\\';
    out += e;
    if (e == 'u') {
      unsigned c = static_cast<unsigned char>(*p);
      out += "00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    run = ++p;
  }
  out.append(run, end);
  out += '"';
}

size_t written_string_size(std::string_view text) {
  size_t n = text.size() + 2;
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    p = next_string_stop(p, end);
    if (p == end) return n;
    n += kEscape[static_cast<unsigned char>(*p)] == 'u' ? 5 : 1;
    ++p;
  }
}

size_t written_u64_size(uint64_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

void write_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_i64(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace nv::json
