/*
 * Turns strings and integers into JSON text, appended to a std::string or stored through the
 * moving pointer of a RawOut. Both string forms share one loop that copies plain runs whole and
 * escapes the bytes between them. The size functions count what the writers produce, so room can
 * be set aside before RawOut writes, which check no end.
 */
#include "json/writer.h"

#include <charconv>
#include <cstring>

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

namespace {

// The text with its escapes, onto either kind of output.
template <class Out, class Append>
void write_escaped(Out& out, std::string_view text, Append&& append) {
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (;;) {
    p = next_string_stop(p, end);
    if (p == end) break;
    append(run, p);
    char e = kEscape[static_cast<unsigned char>(*p)];
    out += '\\';
    out += e;
    if (e == 'u') {
      unsigned c = static_cast<unsigned char>(*p);
      out += '0';
      out += '0';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    // The next run starts after the escaped byte, which must not be copied as well.
    run = ++p;
  }
  append(run, end);
  out += '"';
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  write_escaped(out, text, [&](const char* from, const char* to) { out.append(from, to); });
}

void write_string(RawOut& out, std::string_view text) {
  write_escaped(out, text, [&](const char* from, const char* to) {
    std::memcpy(out.p, from, static_cast<size_t>(to - from));
    out.p += to - from;
  });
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

// The largest uint64_t has 20 digits, so the conversion cannot run short.
void write_u64(RawOut& out, uint64_t v) { out.p = std::to_chars(out.p, out.p + 20, v).ptr; }

void write_i64(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace nv::json
