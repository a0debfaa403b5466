#include "peg/engine.h"

namespace nv::peg {

State::State(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {
  if (text.size() > kMaxTextBytes) {
    abort(0, "texts longer than " + std::to_string(kMaxTextBytes) + " bytes are not supported");
    return;
  }
  // Typical templates yield somewhat under one pair per two bytes; reserving
  // that much up front saves the copies of a growing queue.
  queue_.reserve(text.size() / 2 + 8);
}

void State::record(RuleId r, size_t p, size_t pos_len, size_t neg_len) {
  // Sizes noted when the rule started (zero unless it started at the
  // recorded position), and the sizes now.
  const size_t before = pos_len + neg_len;
  const size_t now = p == attempt_pos_ ? pos_attempts_.size() + neg_attempts_.size() : 0;
  if (p >= attempt_pos_) ++effects_;
  // Exactly one failure recorded by the inner rules at p: it stands for r.
  if (now > before && now - before == 1) return;
  if (p == attempt_pos_) {
    pos_attempts_.resize(std::min(pos_len, pos_attempts_.size()));
    neg_attempts_.resize(std::min(neg_len, neg_attempts_.size()));
  }
  if (p > attempt_pos_) {
    pos_attempts_.clear();
    neg_attempts_.clear();
    attempt_pos_ = p;
  }
  if (p == attempt_pos_) {
    (lookahead_ == Lookahead::Negative ? neg_attempts_ : pos_attempts_).push_back(r);
  }
}

namespace {
std::vector<RuleId> sorted_unique(std::vector<RuleId> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}
}  // namespace

Failure State::failure() const {
  Failure f;
  if (aborted_) {
    f.position = abort_pos_;
    f.limit_message = abort_message_;
    return f;
  }
  f.position = attempt_pos_;
  f.expected = sorted_unique(pos_attempts_);
  f.unexpected = sorted_unique(neg_attempts_);
  return f;
}

std::vector<PairEntry> State::pairs() const {
  // A pair's pre-order index is its parent's plus one plus the sizes of its
  // earlier siblings, which are exactly the post-order entries between the
  // parent's first entry and its own.  Walking the post-order list from the
  // end visits every pair after its parent; a stack holds the ancestors
  // with their pre-order indexes.
  const size_t n = queue_.size();
  std::vector<PairEntry> out(n);
  struct Open {
    uint32_t first;  // the ancestor's first post-order entry
    uint32_t at;     // its pre-order index
  };
  std::vector<Open> ancestors;
  for (size_t k = n; k-- > 0;) {
    const PostEntry& e = queue_[k];
    while (!ancestors.empty() && ancestors.back().first > k) ancestors.pop_back();
    // The earlier top-level pairs fill [0, first).
    const uint32_t at = ancestors.empty()
                            ? e.first
                            : ancestors.back().at + 1 + (e.first - ancestors.back().first);
    const uint32_t size = static_cast<uint32_t>(k) - e.first + 1;
    out[at] = PairEntry{e.start, e.end, at + size, e.rule};
    if (size > 1) ancestors.push_back(Open{e.first, at});
  }
  return out;
}

std::string State::depth_message() const {
  return "grammar rules nested deeper than " + std::to_string(max_depth_) + " levels";
}

}  // namespace nv::peg
