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

std::string State::depth_message() const {
  return "grammar rules nested deeper than " + std::to_string(max_depth_) + " levels";
}

}  // namespace nv::peg
