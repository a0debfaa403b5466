// Compact JSON writing into one growing text buffer: no whitespace, strings
// with the escape table of the translation documents (`"`, `\`, \b \t \n \f
// \r, every other character below U+0020 as \u00xx in lower case; all other
// characters, "/", U+007F and non-ASCII included, as their UTF-8 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nv::json {

// Appends `text` as a JSON string.  The bytes are copied as they are apart
// from the escapes, so valid UTF-8 in gives valid UTF-8 out.
void write_string(std::string& out, std::string_view text);
void write_u64(std::string& out, uint64_t v);
// The number of bytes those two append.
size_t written_string_size(std::string_view text);
size_t written_u64_size(uint64_t v);
void write_i64(std::string& out, int64_t v);
inline void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void write_null(std::string& out) { out += "null"; }

// A cursor into a buffer that already has room for everything written
// through it (counted first with the *_size functions): the same writing
// with no capacity checks.
struct RawOut {
  char* start;
  char* p;
  size_t size() const { return static_cast<size_t>(p - start); }
  RawOut& operator+=(char c) {
    *p++ = c;
    return *this;
  }
  RawOut& operator+=(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    return *this;
  }
};
void write_string(RawOut& out, std::string_view text);
void write_u64(RawOut& out, uint64_t v);
inline void write_bool(RawOut& out, bool v) { out += v ? std::string_view("true") : std::string_view("false"); }
inline void write_null(RawOut& out) { out += std::string_view("null"); }

// The state of a JSON object or array being written: its output text and
// whether a member (element) has been written yet.
struct ObjectState {
  std::string& out;
  bool has_member = false;

  // Writes the separating comma unless this is the first member, then the
  // key and the colon (for an array, use `element()`).
  void key(std::string_view name) {
    if (has_member) out += ',';
    has_member = true;
    write_string(out, name);
    out += ':';
  }
  void element() {
    if (has_member) out += ',';
    has_member = true;
  }
};

}  // namespace nv::json
