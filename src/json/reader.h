// The document reader of the translation side: a one-pass byte cursor over
// one JSON text, with exact refusal texts and positions.
//
// Every read function skips leading whitespace, returns true on success
// and false after recording one error; after the first error nothing more
// is read.  Errors carry a position (" at line L column C") or none yet.
// The position is just after the last byte consumed, or just after the
// byte refused where it stands (a bracket, separator or escape byte that
// was only looked at), so that C is the 1-based column of the offending
// byte; an undeclared or repeated key is placed after the key and the
// whitespace that follows it.  Other
// refusals made by a record or enum reader after its value was read (for
// example missing fields, or the fields of a value that was taken in whole)
// get the position that the enclosing container reaches when it winds up
// (after whitespace, and after its closing bracket or the comma that
// follows), which is the rule the documents' texts are fixed by.
//
// Nesting: objects and arrays take one unit of a budget of 128; reaching 0
// refuses with "recursion limit exceeded".  Values skipped under undeclared
// keys are checked with the same syntax rules but iteratively and outside
// the budget.
//
// Written form: the reader notes whether the text it reads is exactly what
// the writer (json/writer.h) would write for the values read: no
// whitespace, only the writer's escapes, records as objects with every
// field once and in declaration order.  Map readers that keep their keys
// ordered tell the reader (`mark_unwritten`) when keys are not strictly
// increasing.  Values taken in whole or skipped count as not written form.
// A span read in written form can be digested as it stands in place of
// writing its values again.
//
// Two modes share the record machinery: `Reader` reads straight from the
// text; `ContentIn` reads from a `Content`, a value taken in whole first
// (used for the tagged and untagged enums of the Fluent tree).  Record
// readers that must work in both are templates over the input type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv::json {

struct Error {
  std::string message;
  uint64_t line = 0;  // 0: no position
  uint64_t column = 0;
  // The message, followed by " at line L column C" when line is not 0.
  std::string text() const;
};

// A JSON value taken in whole.
struct Content {
  enum class Kind : uint8_t { Null, Bool, U64, I64, F64, String, Seq, Map };
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Content> items;      // Seq elements; Map member values
  std::vector<std::string> keys;   // Map member keys, parallel to items
};

enum class Presence : uint8_t {
  Required,  // missing key refused; array element required
  Optional,  // missing key gives the absent value; array element required (may be null)
  Default,   // missing key or missing trailing array element gives the default
};

struct FieldSpec {
  std::string_view name;
  Presence presence = Presence::Required;
};

struct RecordSpec {
  std::string_view expecting;  // "struct CompileRequest"
  std::span<const FieldSpec> fields;
  bool deny_unknown = false;
  // Expected text of the wrong-type refusal when it differs from
  // `expecting` (the compile result names its array text there).
  std::string_view type_expecting = {};
};

// An enumeration read from a "type"-tagged object or array.
struct TaggedSpec {
  std::string_view expecting;        // "internally tagged enum PatternElement"
  std::span<const std::string_view> variants;
  std::string_view index_expecting;  // "variant index 0 <= i < 2"
};

enum class IntKind : uint8_t { U32, I32, U64 };

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
// A float as Python's repr writes it, without the "+" of the exponent.
std::string render_float(double v);
// The renderings of a found value in "invalid type"/"invalid value" texts.
std::string render_unexpected(const Content& v);
std::string render_string_unexpected(std::string_view s);

// Reading straight from the text.  It also holds the error state for the
// values read from `Content` during the same document.
class Reader {
 public:
  explicit Reader(std::string_view text);

  bool failed() const { return failed_; }
  // The recorded error, its position resolved to line and column.
  Error error() const;
  // After a successful top-level read: only whitespace may follow.
  bool end();

  // Scalars.
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  bool read_u32(uint32_t& out);
  bool read_i32(int32_t& out);
  bool read_u64(uint64_t& out);
  // Optional values: when the value is the literal null, reads it and sets
  // `is_null`; otherwise reads nothing and clears it.
  bool read_null(bool& is_null);
  // An enumeration word: a string, or {"word":null}.
  bool read_word(std::span<const std::string_view> words, uint8_t& index);

  // Containers.  `elem(Reader&)`, `member(std::string&& key, Reader&)` and
  // `field(size_t index, Reader&)` read one value each.
  template <class F>
  bool read_seq(F&& elem, std::string_view expecting = "a sequence");
  template <class F>
  bool read_map(F&& member, std::string_view expecting = "a map");
  template <class F>
  bool read_record(const RecordSpec& spec, F&& field);
  // A fixed-size array read as a tuple: `elem(size_t index, Reader&)`.
  template <class F>
  bool read_tuple(size_t n, std::string_view expecting, F&& elem);
  // A value taken in whole (counted against the budget).
  bool read_content(Content& out) { return parse_value(&out, true); }
  bool skip_value() { return parse_value(nullptr, false); }
  // A "type"-tagged enumeration: the tag's index and the rest of the value
  // (a map without the tag member, or the array's elements after the tag).
  bool read_tagged(const TaggedSpec& spec, size_t& tag, Content& rest);

  // The cursor after leading whitespace (where the next value starts), and
  // the cursor as it stands.
  size_t value_start() {
    skip_ws_quiet();
    return pos_;
  }
  size_t offset() const { return pos_; }
  // The written-form note (see the top of this file): set it, read it, or
  // clear it from a caller that checks an order the reader cannot see.
  void begin_written() { written_ = true; }
  bool written() const { return written_; }
  void mark_unwritten() { written_ = false; }
  // Reads one value with `read()`; on success `text` is the value's text
  // when it stood at the cursor in written form, else empty.  The note
  // of the enclosing span is kept.
  template <class F>
  bool read_captured(std::string_view& text, F&& read) {
    const size_t from = pos_;
    const bool outer = written_;
    written_ = true;
    bool ok = read();
    text = ok && written_ ? std::string_view(p_ + from, pos_ - from) : std::string_view();
    written_ = outer && written_;
    return ok;
  }
  // When the text at the cursor begins with `text`, a value captured above
  // at the same depth, steps over it: reading it again would give the same
  // values and leave the cursor at the same place.
  bool take_same(std::string_view text) {
    if (failed_ || text.empty() || len_ - pos_ < text.size() || std::memcmp(p_ + pos_, text.data(), text.size()) != 0)
      return false;
    pos_ += text.size();
    return true;
  }

  // Steps over the value at the cursor, from `from` to `to`, that a reader
  // of its own read without a fault where it stands (the caller answers for
  // its nesting being well inside the budget left here, so that reading it
  // here would succeed too); `written` is that reader's written-form note.
  // False, reading nothing, unless the cursor is at `from`.
  bool step_over(size_t from, size_t to, bool written) {
    skip_ws_quiet();
    if (failed_ || pos_ != from || to < from || to > len_) return false;
    pos_ = to;
    if (!written) written_ = false;
    return true;
  }

  // Error recording.  Unpositioned errors get their position when the
  // enclosing container winds up (or never, at the top).
  bool fail_unpositioned(std::string message);
  void clear_error() { failed_ = false; }
  bool error_positioned() const { return positioned_; }

  // The cursor steps that the container templates use.
  int begin_container(char open, std::string_view expecting);  // -1 error, 0 ok
  int begin_record(const RecordSpec& spec);  // -1 error, 0 object, 1 array
  int next_element(bool& first);             // -1 error, 0 end, 1 element
  int next_key(bool& first, std::string& key);
  // The same, the key as a view that lives until the next read.
  int next_key_view(bool& first, std::string_view& key);
  // The next key of a record in written form when it is `name` (a plain
  // field name): its comma unless first, the quoted name and the colon are
  // taken whole, as the steps above would take them.  Otherwise nothing is
  // read.
  bool take_written_key(bool first, std::string_view name);
  bool colon();
  bool end_seq(bool ok);
  bool end_map(bool ok);
  bool fail_invalid_length(size_t n, const RecordSpec& spec);
  bool fail_unknown_field(std::string_view key, const RecordSpec& spec);
  bool fail_duplicate_field(std::string_view name);
  bool fail_missing_field(std::string_view name);

 private:
  struct Number {
    enum class Kind : uint8_t { U64, I64, F64 } kind = Kind::U64;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };

  static bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  void skip_ws_quiet() {
    while (pos_ < len_ && is_ws(p_[pos_])) ++pos_;
  }
  // Whitespace between tokens is never written, so skipping any clears the
  // written-form note.
  void skip_ws() {
    if (pos_ < len_ && is_ws(p_[pos_])) {
      written_ = false;
      skip_ws_quiet();
    }
  }
  int peek() const { return pos_ < len_ ? static_cast<unsigned char>(p_[pos_]) : -1; }

  bool fail_at(size_t index, std::string message);
  bool error_here(std::string message) { return fail_at(pos_, std::move(message)); }
  bool peek_error(std::string message) { return fail_at(pos_ < len_ ? pos_ + 1 : len_, std::move(message)); }
  void fix_position() {
    if (failed_ && !positioned_) {
      positioned_ = true;
      err_index_ = pos_;
    }
  }
  // A key refused as it is met (undeclared or repeated) is placed after
  // the key and the whitespace that follows it.
  void place_after_key() {
    skip_ws_quiet();
    fix_position();
  }
  bool parse_ident(const char* rest);
  // The first byte at or after `i` that ends a plain run of string text
  // ('"', '\\' or a control character), or the end of the text; clears
  // `ascii` when the run holds a byte of 0x80 or more.
  size_t scan_plain(size_t i, bool& ascii) const;
  // The steps before a key: the comma unless first, the end of the object
  // (0), or the key's opening quote taken (1); -1 on a fault.
  int key_start(bool& first);
  bool parse_str(std::string& out);
  // A key: a view into the text when it has no escape, else decoded into
  // the scratch buffer.
  bool parse_key(std::string_view& out);
  bool parse_escape(std::string& out);
  bool decode_hex(uint16_t& out);
  bool parse_integer(bool positive, size_t start, Number& out);
  bool parse_exponent(size_t start, bool any_nonzero, Number& out);
  bool finish_float(size_t start, Number& out);
  bool parse_any_number(Number& out);
  bool visit_int(const Number& n, IntKind kind, uint64_t& u, int64_t& i);
  // The wrong-type refusal for the value at the cursor (scalars are read
  // first so that their text can be shown).
  bool peek_invalid_type(std::string_view expecting);
  bool parse_value(Content* out, bool budget);
  bool read_tag_value(const TaggedSpec& spec, size_t& tag);
  bool read_word_string(std::span<const std::string_view> words, uint8_t& index);

  const char* p_;
  size_t len_;
  size_t pos_ = 0;
  int depth_ = 128;
  bool failed_ = false;
  bool positioned_ = false;
  bool written_ = true;
  size_t err_index_ = 0;
  std::string message_;
  std::string scratch_;
};

// Reading from a value taken in whole.  Every refusal here is unpositioned.
class ContentIn {
 public:
  ContentIn(Reader& r, const Content& v, size_t seq_offset = 0, std::string_view skip_key = {})
      : r_(r), v_(v), offset_(seq_offset), skip_key_(skip_key), has_skip_(!skip_key.empty()) {}

  Reader& reader() { return r_; }
  const Content& value() const { return v_; }

  bool read_string(std::string& out);
  bool read_bool(bool& out);
  bool read_u64(uint64_t& out);
  bool read_null(bool& is_null) {
    is_null = v_.kind == Content::Kind::Null;
    return true;
  }
  template <class F>
  bool read_seq(F&& elem, std::string_view expecting = "a sequence");
  template <class F>
  bool read_map(F&& member, std::string_view expecting = "a map");
  template <class F>
  bool read_record(const RecordSpec& spec, F&& field);
  template <class F>
  bool read_tuple(size_t n, std::string_view expecting, F&& elem);
  bool read_content(Content& out) {
    out = v_;
    return true;
  }
  // The tagged enumeration; `rest` is set up to read the variant's fields.
  bool read_tagged(const TaggedSpec& spec, size_t& tag, size_t& seq_offset);

  bool invalid_type(std::string_view expecting);

 private:
  Reader& r_;
  const Content& v_;
  size_t offset_;
  std::string_view skip_key_;
  bool has_skip_;
};

// ---------------------------------------------------------------------------

template <class F>
bool Reader::read_seq(F&& elem, std::string_view expecting) {
  if (begin_container('[', expecting) < 0) return false;
  bool first = true;
  bool ok = true;
  for (;;) {
    int h = next_element(first);
    if (h <= 0) {
      ok = h == 0;
      break;
    }
    if (!elem(*this)) {
      ok = false;
      break;
    }
  }
  return end_seq(ok);
}

template <class F>
bool Reader::read_map(F&& member, std::string_view expecting) {
  if (begin_container('{', expecting) < 0) return false;
  bool first = true;
  bool ok = true;
  std::string key;
  for (;;) {
    int h = next_key(first, key);
    if (h <= 0) {
      ok = h == 0;
      break;
    }
    if (!colon() || !member(std::move(key), *this)) {
      ok = false;
      break;
    }
    key.clear();
  }
  return end_map(ok);
}

template <class F>
bool Reader::read_record(const RecordSpec& spec, F&& field) {
  int form = begin_record(spec);
  if (form < 0) return false;
  bool ok = true;
  const size_t n = spec.fields.size();
  if (form == 1) {
    mark_unwritten();
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
      int h = next_element(first);
      if (h < 0) {
        ok = false;
        break;
      }
      if (h == 0) {
        if (spec.fields[i].presence == Presence::Default) continue;
        ok = fail_invalid_length(i, spec);
        break;
      }
      if (!field(i, *this)) {
        ok = false;
        break;
      }
    }
    return end_seq(ok);
  }
  uint64_t seen = 0;
  bool first = true;
  std::string_view key;
  // Fields mostly come in declaration order: look at the one after the
  // last field first.
  size_t next = 0;
  for (;;) {
    size_t k = n;
    bool taken = next < n && take_written_key(first, spec.fields[next].name);
    if (taken) {
      first = false;
      k = next;
    } else {
      int h = next_key_view(first, key);
      if (h < 0) {
        ok = false;
        break;
      }
      if (h == 0) break;
      if (next < n && spec.fields[next].name == key) {
        k = next;
      } else {
        mark_unwritten();
        for (size_t j = 0; j < n; ++j)
          if (spec.fields[j].name == key) {
            k = j;
            break;
          }
      }
      if (k == n) {
        if (spec.deny_unknown) {
          ok = fail_unknown_field(key, spec);
          place_after_key();
          break;
        }
        if (!colon() || !skip_value()) {
          ok = false;
          break;
        }
        continue;
      }
    }
    if (seen & (uint64_t{1} << k)) {
      ok = fail_duplicate_field(spec.fields[k].name);
      if (taken) --pos_;  // the colon, taken with the key, is not the key's
      place_after_key();
      break;
    }
    seen |= uint64_t{1} << k;
    next = k + 1;
    if ((!taken && !colon()) || !field(k, *this)) {
      ok = false;
      break;
    }
  }
  if (next != n) mark_unwritten();
  if (ok) {
    for (size_t k = 0; k < n; ++k) {
      if (spec.fields[k].presence == Presence::Required && !(seen & (uint64_t{1} << k))) {
        ok = fail_missing_field(spec.fields[k].name);
        break;
      }
    }
  }
  return end_map(ok);
}

// ---------------------------------------------------------------------------

template <class F>
bool ContentIn::read_seq(F&& elem, std::string_view expecting) {
  if (v_.kind != Content::Kind::Seq) return invalid_type(expecting);
  for (size_t i = offset_; i < v_.items.size(); ++i) {
    ContentIn in(r_, v_.items[i]);
    if (!elem(in)) return false;
  }
  return true;
}

template <class F>
bool ContentIn::read_map(F&& member, std::string_view expecting) {
  if (v_.kind != Content::Kind::Map) return invalid_type(expecting);
  for (size_t m = 0; m < v_.items.size(); ++m) {
    ContentIn in(r_, v_.items[m]);
    if (!member(std::string(v_.keys[m]), in)) return false;
  }
  return true;
}

template <class F>
bool ContentIn::read_record(const RecordSpec& spec, F&& field) {
  const size_t n = spec.fields.size();
  if (v_.kind == Content::Kind::Seq) {
    size_t avail = v_.items.size() - offset_;
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
      if (used == avail) {
        if (spec.fields[i].presence == Presence::Default) continue;
        return r_.fail_invalid_length(i, spec);
      }
      ContentIn in(r_, v_.items[offset_ + used]);
      ++used;
      if (!field(i, in)) return false;
    }
    if (used < avail) {
      return r_.fail_unpositioned("invalid length " + std::to_string(avail) + ", expected " +
                                  std::to_string(used) +
                                  (used == 1 ? " element in sequence" : " elements in sequence"));
    }
    return true;
  }
  if (v_.kind != Content::Kind::Map) {
    return invalid_type(spec.type_expecting.empty() ? spec.expecting : spec.type_expecting);
  }
  uint64_t seen = 0;
  for (size_t m = 0; m < v_.items.size(); ++m) {
    const std::string& key = v_.keys[m];
    const Content& value = v_.items[m];
    if (has_skip_ && key == skip_key_) continue;
    size_t k = 0;
    while (k < n && spec.fields[k].name != key) ++k;
    if (k == n) {
      if (spec.deny_unknown) return r_.fail_unknown_field(key, spec);
      continue;
    }
    if (seen & (uint64_t{1} << k)) return r_.fail_duplicate_field(spec.fields[k].name);
    seen |= uint64_t{1} << k;
    ContentIn in(r_, value);
    if (!field(k, in)) return false;
  }
  for (size_t k = 0; k < n; ++k) {
    if (spec.fields[k].presence == Presence::Required && !(seen & (uint64_t{1} << k))) {
      return r_.fail_missing_field(spec.fields[k].name);
    }
  }
  return true;
}

template <class F>
bool Reader::read_tuple(size_t n, std::string_view expecting, F&& elem) {
  if (begin_container('[', expecting) < 0) return false;
  bool first = true;
  bool ok = true;
  for (size_t i = 0; i < n; ++i) {
    int h = next_element(first);
    if (h < 0) {
      ok = false;
      break;
    }
    if (h == 0) {
      ok = fail_unpositioned("invalid length " + std::to_string(i) + ", expected " + std::string(expecting));
      break;
    }
    if (!elem(i, *this)) {
      ok = false;
      break;
    }
  }
  return end_seq(ok);
}

template <class F>
bool ContentIn::read_tuple(size_t n, std::string_view expecting, F&& elem) {
  if (v_.kind != Content::Kind::Seq) return invalid_type(expecting);
  size_t avail = v_.items.size() - offset_;
  for (size_t i = 0; i < n; ++i) {
    if (i == avail) {
      return r_.fail_unpositioned("invalid length " + std::to_string(i) + ", expected " + std::string(expecting));
    }
    ContentIn in(r_, v_.items[offset_ + i]);
    if (!elem(i, in)) return false;
  }
  if (avail > n) {
    return r_.fail_unpositioned("invalid length " + std::to_string(avail) + ", expected " + std::to_string(n) +
                                (n == 1 ? " element in sequence" : " elements in sequence"));
  }
  return true;
}

// Reads one whole document with `read(Reader&)`; on success only whitespace
// may follow.  Returns the error when there is one.
template <class F>
bool read_document(std::string_view text, F&& read, Error& error) {
  Reader r(text);
  if (read(r) && r.end()) return true;
  error = r.error();
  return false;
}

}  // namespace nv::json
