// A runtime for parsing-expression grammars written as hand-made rule
// functions.
//
// A grammar is a set of C++ functions over one `State`.  Each rule body is
// wrapped by exactly one of the rule-kind wrappers:
//
//   normal(r, body)    yields a pair for r, runs in the caller's mode;
//   atomic(r, body)    yields a pair for r, then runs its body in atomic
//                      mode (the wrapper sees the caller's mode);
//   compound(r, body)  switches to compound mode first, then wraps (so the
//                      wrapper itself always runs in compound mode);
//   silent rules       have no wrapper at all: their body is called directly.
//
// A rule yields a pair only outside lookaheads and when the mode at its
// wrapper is not atomic.  While the parse runs, pairs are kept in one queue
// in pre-order: a yielding rule adds its entry when it starts and completes
// it (end and extent) when it succeeds, so its inner pairs follow it; a
// failed rule or sequence truncates the queue back to where it began, its
// own entry included.  The queue is the result as it stands.
//
// Every wrapper whose mode is not atomic takes part in failure recording:
// the farthest position at which a rule failed (or, under a negative
// lookahead, matched) and the rules recorded there.  The steps are those of
// the classic pair-queue PEG runtimes: an inner rule that alone recorded a
// failure at the same position stands for its caller; otherwise the caller
// replaces what its inner rules recorded there.
//
// Invariant of every primitive, combinator and wrapper: on failure the
// position is where it was before the call and no pair was added.
//
// Nesting is bounded: a wrapper nested deeper than the state's depth limit,
// or a grammar that calls `abort`, stops the whole parse; every later rule
// fails at once and the parse reports the limit instead of a mismatch.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace nv::peg {

using RuleId = uint8_t;

enum class Mode : uint8_t { NonAtomic, Compound, Atomic };
enum class Lookahead : uint8_t { None, Positive, Negative };

// One matched rule.  The pairs of its subtree follow it directly in the
// queue; `next` is the index just past them (its next sibling, if any).
// Offsets and indexes are 32-bit: a text longer than kMaxTextBytes, or a
// parse with more than kMaxPairs pairs, stops with a limit instead.
struct PairEntry {
  uint32_t start;
  uint32_t end;
  uint32_t next;
  RuleId rule;
};

inline constexpr size_t kMaxTextBytes = UINT32_MAX;
inline constexpr size_t kMaxPairs = UINT32_MAX;

// The failure record, as the parse left it.
struct Failure {
  size_t position = 0;
  std::vector<RuleId> expected;    // sorted by rule number, no repeats
  std::vector<RuleId> unexpected;  // sorted by rule number, no repeats
  std::string limit_message;       // non-empty when a nesting limit stopped the parse
};

// Work counters, for tests and benchmarks that check growth.
struct Stats {
  uint64_t rule_calls = 0;
  uint64_t bytes_scanned = 0;  // bytes examined by the grammar's forward scans
};

// Where the failure record stood after a stretch of parsing that a memo
// will later skip (see `State::can_skip`).
struct ReplayMark {
  bool had_effect = false;
  size_t attempt_pos = 0;
};

class State {
 public:
  static constexpr size_t kDefaultMaxDepth = 1024;

  explicit State(std::string_view text, size_t max_depth = kDefaultMaxDepth);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // ---- position and text ----
  std::string_view text() const { return text_; }
  size_t size() const { return text_.size(); }
  size_t pos() const { return pos_; }
  // Moves the position; used by scans that find their end directly and by
  // tests that probe another position.  `p` must be a character boundary.
  void set_pos(size_t p) { pos_ = p; }
  bool at_end() const { return pos_ >= text_.size(); }
  // Byte at pos + k, or 0 past the end.
  unsigned char peek(size_t k = 0) const {
    size_t i = pos_ + k;
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
  }
  Mode mode() const { return mode_; }
  // The failure record is kept unless switched off here (before the parse
  // starts).  It never steers a rule, so a run without it yields the same
  // pairs; only a failed run needs it, to say what was expected.
  void set_failure_record(bool on) { track_failures_ = on; }
  bool failure_record() const { return track_failures_; }
  Lookahead lookahead() const { return lookahead_; }
  bool aborted() const { return aborted_; }

  // ---- primitives (consume nothing on failure) ----
  bool start_of_input() const { return pos_ == 0; }

  bool literal(std::string_view s) {
    if (text_.size() - pos_ < s.size()) return false;
    if (std::memcmp(text_.data() + pos_, s.data(), s.size()) != 0) return false;
    pos_ += s.size();
    return true;
  }
  // Is `s` at the current position?  Consumes nothing.
  bool at(std::string_view s) const {
    return text_.size() - pos_ >= s.size() &&
           std::memcmp(text_.data() + pos_, s.data(), s.size()) == 0;
  }
  // ASCII letters compared without case, other bytes exactly; `lower` is
  // written in lower case.  The match ends on a character boundary.
  bool literal_insensitive(std::string_view lower) {
    if (!at_insensitive(lower)) return false;
    pos_ += lower.size();
    return true;
  }
  bool at_insensitive(std::string_view lower, size_t k = 0) const {
    size_t p = pos_ + k;
    if (p > text_.size() || text_.size() - p < lower.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text_[p + i]);
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      if (c != static_cast<unsigned char>(lower[i])) return false;
    }
    return is_char_boundary(text_, p + lower.size());
  }
  // One character (one to four bytes); fails at the end of the text.
  bool any() {
    if (pos_ >= text_.size()) return false;
    pos_ = next_char(pos_);
    return true;
  }
  // One byte in [lo, hi] (ASCII ranges only).
  bool byte_range(unsigned char lo, unsigned char hi) {
    unsigned char c = peek();
    if (pos_ >= text_.size() || c < lo || c > hi) return false;
    ++pos_;
    return true;
  }
  // Offset just past the character that starts at `p` (clamped to the end).
  size_t next_char(size_t p) const {
    size_t n = utf8_seq_len(static_cast<unsigned char>(text_[p]));
    return std::min(p + n, text_.size());
  }

  // ---- combinators ----
  // a b ...: on failure the position returns and the pairs since are dropped.
  template <class F>
  bool seq(F&& f) {
    const size_t p = pos_;
    const size_t q = queue_.size();
    if (f()) return true;
    pos_ = p;
    truncate(q);
    return false;
  }
  // e? (e must restore itself on failure, as every rule and seq does).
  template <class F>
  bool opt(F&& f) {
    f();
    return true;
  }
  // e* : greedy; a repetition that fails ends the loop.  A repetition that
  // consumed nothing also ends it (the grammar never repeats such items, and
  // repeating one could never make progress).
  template <class F>
  bool star(F&& f) {
    for (;;) {
      const size_t p = pos_;
      if (!f() || pos_ == p) break;
    }
    return true;
  }
  // e+
  template <class F>
  bool plus(F&& f) {
    if (!f()) return false;
    return star(f);
  }
  // !e: a test only; succeeds exactly when e fails.
  template <class F>
  bool not_(F&& f) {
    if (aborted_) return false;
    const Lookahead saved = lookahead_;
    lookahead_ = saved == Lookahead::Negative ? Lookahead::Positive : Lookahead::Negative;
    const size_t p = pos_;
    const bool ok = f();
    pos_ = p;
    lookahead_ = saved;
    return !ok && !aborted_;
  }
  // &e: a test only; succeeds exactly when e matches.
  template <class F>
  bool and_(F&& f) {
    if (aborted_) return false;
    const Lookahead saved = lookahead_;
    if (saved == Lookahead::None) lookahead_ = Lookahead::Positive;
    const size_t p = pos_;
    const bool ok = f();
    pos_ = p;
    lookahead_ = saved;
    return ok && !aborted_;
  }

  // ---- rule wrappers ----
  template <class F>
  bool normal(RuleId r, F&& body) {
    return rule(r, body);
  }
  template <class F>
  bool atomic(RuleId r, F&& body) {
    return rule(r, [&] {
      const Mode saved = mode_;
      mode_ = Mode::Atomic;
      const bool ok = body();
      mode_ = saved;
      return ok;
    });
  }
  template <class F>
  bool compound(RuleId r, F&& body) {
    const Mode saved = mode_;
    mode_ = Mode::Compound;
    const bool ok = rule(r, body);
    mode_ = saved;
    return ok;
  }
  // Runs `body` in atomic mode without a rule of its own (a silent rule
  // that is matched atomically).
  template <class F>
  bool in_atomic_mode(F&& body) {
    const Mode saved = mode_;
    mode_ = Mode::Atomic;
    const bool ok = body();
    mode_ = saved;
    return ok;
  }

  // Stops the parse: every rule fails from now on, and the result reports
  // `message` at `position` instead of a mismatch.
  void abort(size_t position, std::string message) {
    if (aborted_) return;
    aborted_ = true;
    abort_pos_ = position;
    abort_message_ = std::move(message);
  }

  // ---- memo support ----
  // A grammar may remember the outcome of a stretch of parsing that depends
  // only on where it starts and skip it when it meets that start again.
  // Skipping changes no pair (the grammar only skips stretches whose pairs
  // are dropped) and, as argued below, no recorded failure.
  //
  // After the stretch first ran, the recorded position is at least the
  // farthest position M at which the stretch recorded anything, and the rules
  // it recorded at M are still listed there (they can only disappear when
  // the position moves on).  Running it again would only record the same
  // rules at M again, or nothing at all when the record has moved beyond M.
  // The one exception is a stretch from x that recorded only at x itself
  // while the record still stands at x: a rule that encloses the stretch and
  // also starts at x would count those entries.  `can_skip` refuses exactly
  // that case.
  uint64_t effect_count() const { return effects_; }
  ReplayMark mark_since(uint64_t effects_before) const {
    return ReplayMark{effects_ != effects_before, attempt_pos_};
  }
  bool can_skip(const ReplayMark& m, size_t from) const {
    return !m.had_effect || attempt_pos_ != from || m.attempt_pos != from;
  }

  // ---- results ----
  // The pairs of a finished parse, in pre-order (a pair, then its inner
  // pairs).  (While rules are still running, their entries are incomplete.)
  std::vector<PairEntry> pairs() const { return queue_; }
  // The same, taken out of the state.
  std::vector<PairEntry> take_pairs() { return std::move(queue_); }
  size_t pair_count() const { return queue_.size(); }
  Failure failure() const;
  Stats& stats() { return stats_; }
  const Stats& stats() const { return stats_; }
  size_t attempt_pos() const { return attempt_pos_; }

 private:
  template <class F>
  bool rule(RuleId r, F&& body) {
    if (aborted_) return false;
    if (depth_ >= max_depth_) {
      abort(pos_, depth_message());
      return false;
    }
    ++depth_;
    ++stats_.rule_calls;
    const size_t p = pos_;
    const bool yield = lookahead_ == Lookahead::None && mode_ != Mode::Atomic;
    const bool track = track_failures_ && mode_ != Mode::Atomic;
    const size_t qi = queue_.size();
    size_t pos_len = 0, neg_len = 0;
    if (track && p == attempt_pos_) {
      pos_len = pos_attempts_.size();
      neg_len = neg_attempts_.size();
    }
    if (yield) {
      if (qi >= kMaxPairs) {
        --depth_;
        abort(p, "more than " + std::to_string(kMaxPairs) + " grammar pairs");
        return false;
      }
      queue_.push_back(PairEntry{static_cast<uint32_t>(p), 0, 0, r});
    }
    const bool ok = body();
    --depth_;
    if (ok && !aborted_) {
      if (track && lookahead_ == Lookahead::Negative && p >= attempt_pos_)
        record(r, p, pos_len, neg_len);
      if (yield) {
        PairEntry& e = queue_[qi];
        e.end = static_cast<uint32_t>(pos_);
        e.next = static_cast<uint32_t>(queue_.size());
      }
      return true;
    }
    // Recording at a position before the recorded one changes nothing.
    if (track && lookahead_ != Lookahead::Negative && p >= attempt_pos_)
      record(r, p, pos_len, neg_len);
    truncate(qi);
    pos_ = p;
    return false;
  }

  void truncate(size_t q) {
    // (Entries are trivial: dropping the tail only moves the end, inline.)
    if (queue_.size() > q) queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(q), queue_.end());
  }
  void record(RuleId r, size_t p, size_t pos_len, size_t neg_len);
  std::string depth_message() const;

  std::string_view text_;
  size_t pos_ = 0;
  Mode mode_ = Mode::NonAtomic;
  Lookahead lookahead_ = Lookahead::None;
  bool track_failures_ = true;
  std::vector<PairEntry> queue_;

  size_t attempt_pos_ = 0;
  std::vector<RuleId> pos_attempts_;
  std::vector<RuleId> neg_attempts_;
  uint64_t effects_ = 0;

  size_t depth_ = 0;
  size_t max_depth_;
  bool aborted_ = false;
  size_t abort_pos_ = 0;
  std::string abort_message_;

  Stats stats_;
};

}  // namespace nv::peg
