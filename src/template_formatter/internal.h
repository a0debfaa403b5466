// Helpers shared by the formatter's source files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "template_formatter/formatter.h"

namespace nv::tfmt {

// Whether two texts of `n` bytes, sizeof(Word) <= n <= 2 * sizeof(Word),
// are equal: a load from each end covers every byte.
template <class Word>
inline bool ends_equal(const char* p, const char* q, size_t n) {
  Word x0, y0, x1, y1;
  std::memcpy(&x0, p, sizeof(Word));
  std::memcpy(&y0, q, sizeof(Word));
  std::memcpy(&x1, p + n - sizeof(Word), sizeof(Word));
  std::memcpy(&y1, q + n - sizeof(Word), sizeof(Word));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

std::vector<std::string_view> split_lines(std::string_view normalized);
// Appends the lines of formatted Python `text` (line breaks as line feeds;
// a final line feed starts no line) to `out`, joined with `newline`, each
// line after the first (and the first too when `indent_first`) indented by
// `indent` spaces, except a line that begins inside a value (a string
// literal, the literal text of an f- or t-string, a t-string's field, an
// f-string field written with `=`: pysyn::line_feeds_inside_literals): its
// blanks belong to the value, so it stays as it is.
void append_python_lines(std::string& out, std::string_view text, uint64_t indent,
                         std::string_view newline, bool indent_first);
// The same, with the lines that begin inside a value given: `in_literal`
// holds, for each line feed of `text`, whether it lies inside one (for a
// text that is read inside a context of its own, such as a loop clause).
void append_python_lines(std::string& out, std::string_view text, uint64_t indent,
                         std::string_view newline, bool indent_first,
                         const std::vector<bool>& in_literal);
std::string_view trim_unicode(std::string_view s);
// (Inline: the walk asks these for nearly every token and gap.)
inline bool is_ascii_ws(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
inline bool all_ascii_ws(std::string_view s) {
  for (char c : s)
    if (!is_ascii_ws(c)) return false;
  return true;
}
// a == b, byte for byte.  Token checks compare many short texts; for those
// eight-byte words (the last one overlapping the one before) beat the
// library call.
inline bool same_text(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 64) return a == b;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, q + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, p + n - 8, 8);
    std::memcpy(&y, q + n - 8, 8);
    return x == y;
  }
  // Shorter: two overlapping loads of four or two bytes cover the text.
  if (n >= 4) return ends_equal<uint32_t>(p, q, n);
  if (n >= 2) return ends_equal<uint16_t>(p, q, n);
  return n == 0 || p[0] == q[0];
}
std::string_view trim_ascii_ws(std::string_view s);
bool ascii_ieq(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);
// start <= end <= size, both on character boundaries.
inline bool valid_slice(std::string_view text, uint64_t start, uint64_t end) {
  return start <= end && end <= text.size() && is_char_boundary(text, start) &&
         is_char_boundary(text, end);
}

// The bytes of `tree.text_owner` when they equal `text` (checked once per
// pass), else null.  Against such an owner, `borrowed_at` proves a token's
// text equal to its span without reading it.
inline const char* owner_matching(const tpl::Template& tree, std::string_view text) {
  const std::string* o = tree.text_owner.get();
  if (!o || o->size() != text.size()) return nullptr;
  if (o->data() != text.data() && std::memcmp(o->data(), text.data(), text.size()) != 0) return nullptr;
  return o->data();
}
// Whether `t`'s text refers to `owner`'s bytes at exactly the token's span
// (null `owner`: never).  It says nothing of the span's bounds: the caller
// checks them too.  (Addresses as integers: no pointer is formed past the
// owner for a span that lies outside it.)
inline bool borrowed_at(const char* owner, const tpl::Token& t) {
  return owner && t.content.is_borrowed() &&
         reinterpret_cast<uintptr_t>(t.content.data()) - reinterpret_cast<uintptr_t>(owner) ==
             t.start_index &&
         t.content.size() == t.end_index - t.start_index;
}

// std::stable_sort, skipped when the range is in order already (most lists
// the walk and the projection sort arrive in order, and the sort would still
// allocate its buffer).  The result is the same either way.
template <class It, class Less>
void stable_sort_in_place(It first, It last, Less less) {
  if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

// Whether start..end lies inside one of `spans` (ordered by start): the
// last span starting at or before `start`, and any earlier one still
// reaching over it.
inline bool inside_any_span(const std::vector<ByteRange>& spans, uint64_t start, uint64_t end) {
  auto k = std::upper_bound(spans.begin(), spans.end(), start,
                            [](uint64_t v, const ByteRange& s) { return v < s.first; });
  while (k != spans.begin()) {
    --k;
    if (k->first <= start && end <= k->second) return true;
    if (k->second <= start) return false;
  }
  return false;
}

// Bodies and attribute templates nest at most this deep in one walk (the
// parser's element nesting bound, with room for attribute templates).
inline constexpr uint32_t kMaxWalkDepth = 600;

// While one is alive on a thread, the embedded-Python steps of that thread
// keep their results (see python_format.cpp); scopes nest.
struct PythonFormatMemo;
struct PythonProjectionMemo;
class PythonFormatMemoScope {
 public:
  // With `projections`, each expression the steps read is also projected
  // there from that same read (the contract projections of the call then
  // find it instead of reading the text again).
  explicit PythonFormatMemoScope(PythonProjectionMemo* projections = nullptr);
  ~PythonFormatMemoScope();
  PythonFormatMemoScope(const PythonFormatMemoScope&) = delete;
  PythonFormatMemoScope& operator=(const PythonFormatMemoScope&) = delete;

 private:
  PythonFormatMemo* saved_;
  PythonFormatMemo* memo_;
};

}  // namespace nv::tfmt

namespace nv::tfmt {

// Queries over a list of protected ranges that grows while they are asked.
// The ranges seen so far are kept in a few sorted runs whose sizes are
// distinct powers of two (a new range is a run of one; two runs of equal
// size merge), each run with the running maximum of its ends and its sorted
// Disabled ends.  A range is merged O(log n) times and a query looks at
// O(log n) runs, so n appends and queries cost about n log^2 n.
class ProtectedIndex {
 public:
  explicit ProtectedIndex(const std::vector<ProtectedRange>& ranges) : ranges_(ranges) {}
  // Some range overlaps [s, e) (range start < e and s < range end).
  bool overlaps(uint64_t s, uint64_t e);
  // Some range contains [s, e) (range start <= s, range end >= e).
  bool contains(uint64_t s, uint64_t e);
  // Some range has start <= p < end, or ends at p and is Disabled.
  bool touches_edge(uint64_t p);
  bool empty() const { return ranges_.empty(); }

 private:
  struct Run {
    std::vector<ProtectedRange> ranges;  // sorted by start
    std::vector<uint64_t> max_ends;      // max end of ranges[0..i]
    std::vector<uint64_t> disabled_ends; // sorted
    // The largest end among ranges with start <= bound (strict: < bound).
    bool max_end_before(uint64_t bound, bool strict, uint64_t& out) const;
    void finish();
  };
  void refresh();
  const std::vector<ProtectedRange>& ranges_;
  size_t indexed_ = 0;
  std::vector<Run> runs_;  // runs_[k] holds 2^k ranges or none
};

}  // namespace nv::tfmt
