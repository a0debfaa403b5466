// Remembered forward searches.
//
// Many rules end at "the first position at or after p where X holds" (the
// first "-->", the first closing quote, the first end tag of a raw body).
// A grammar that backtracks asks that question again from other starting
// points, and a plain scan would then read the same stretch of text over and
// over: a parse of n bytes could cost n * n.  `ForwardMemo` remembers each
// answered interval: when the first hit at or after q is a, every start in
// [q, a] has the same answer.  A scan that runs into a remembered interval
// stops there and takes its answer, so no stretch is scanned twice (short
// scans are not remembered; they cost at most a fixed number of bytes each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string_view>

namespace nv::peg {

inline constexpr size_t kNone = SIZE_MAX;

class ForwardMemo {
 public:
  // Scans shorter than this are not worth an entry (by default).
  static constexpr size_t kRememberFrom = 48;

  explicit ForwardMemo(size_t remember_from = kRememberFrom) : remember_from_(remember_from) {}

  // The first hit at or after q.  `scan(from, limit)` must return the first
  // hit in [from, limit), or `limit` when there is none before it; `limit`
  // is at most `end`.  When the scan reaches `end` without a hit the answer
  // is `none` (the caller's "no hit" value: the end of the text, or kNone).
  // `scanned`, when given, is increased by the bytes the scan covered.
  template <class Scan>
  size_t find(size_t q, size_t end, size_t none, Scan&& scan, uint64_t* scanned = nullptr) {
    auto next = intervals_.upper_bound(q);
    if (next != intervals_.begin()) {
      auto prev = std::prev(next);
      if (q <= prev->second) return prev->second;  // prev->first <= q holds
    }
    const bool bounded = next != intervals_.end() && next->first < end;
    const size_t limit = bounded ? next->first : end;
    const size_t h = scan(q, limit);
    if (scanned) *scanned += h - q;
    size_t answer;
    bool merged = false;
    if (h < limit) {
      answer = h;
    } else if (bounded) {
      answer = next->second;
      merged = true;
    } else {
      answer = none;
    }
    if (h - q >= remember_from_ || answer == none) {
      if (merged) intervals_.erase(next);
      intervals_.emplace(q, answer);
    }
    return answer;
  }

  bool empty() const { return intervals_.empty(); }
  size_t size() const { return intervals_.size(); }

 private:
  size_t remember_from_;
  std::map<size_t, size_t> intervals_;  // start -> first hit at or after start
};

// First occurrence of `pattern` (non-empty) starting in [from, limit) of
// `text`, or `limit`.
size_t find_literal(std::string_view text, std::string_view pattern, size_t from, size_t limit);

}  // namespace nv::peg
