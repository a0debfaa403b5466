// Lines and columns of byte offsets into one text, as the diagnostics and
// the source maps of a compile count them (1-based; a column counts
// characters): a line index for offsets asked in any order, and a sweep
// for offsets asked in ascending order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "i18n/catalog/catalog_diagnostic.h"

namespace nv::i18n::compile {

class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin; p < end;) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (nl == nullptr) break;
      p = static_cast<const char*>(nl) + 1;
      starts_.push_back(static_cast<uint64_t>(p - begin));
    }
  }
  SourceLineColumn at(uint64_t offset) {
    if (offset > text_.size()) offset = text_.size();
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    size_t line = static_cast<size_t>(it - starts_.begin());
    uint64_t from = starts_[line - 1];
    if (offset - from <= 2 * kStep) return SourceLineColumn{line, leads(from, offset) + 1};
    return SourceLineColumn{line, leads_before(offset) - leads_before(from) + 1};
  }

 private:
  // Columns on a long line (one message with thousands of placeables, a
  // bundle entry written on one line) are counted from the nearest mark,
  // so that asking for every position on the line stays linear.
  static constexpr uint64_t kStep = 128;

  // The characters (bytes that start one) in [from, to).
  uint64_t leads(uint64_t from, uint64_t to) const {
    uint64_t n = 0;
    for (uint64_t i = from; i < to; ++i)
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++n;
    return n;
  }
  // The characters before `offset`; the marks are made on first use.
  uint64_t leads_before(uint64_t offset) {
    if (marks_.empty()) {
      marks_.reserve(text_.size() / kStep + 1);
      uint64_t n = 0;
      for (uint64_t at = 0; at <= text_.size(); at += kStep) {
        marks_.push_back(n);
        n += leads(at, std::min<uint64_t>(at + kStep, text_.size()));
      }
    }
    uint64_t k = offset / kStep;
    return marks_[k] + leads(k * kStep, offset);
  }

  std::string_view text_;
  std::vector<uint64_t> starts_;
  // marks_[k]: the characters before byte k * kStep.
  std::vector<uint64_t> marks_;
};

// Lines and columns of offsets into one text asked in ascending order, as
// LineIndex gives them, found by stepping from the offset asked before: a
// run of such questions reads the text once.  An offset before the last
// one is asked of the text's LineIndex.
class LineSweep {
 public:
  // `index` holds the text's LineIndex, made when first needed.
  LineSweep(std::string_view text, std::unique_ptr<LineIndex>& index) : text_(text), index_(index) {}
  SourceLineColumn at(uint64_t offset) {
    if (offset > text_.size()) offset = text_.size();
    if (offset < at_) {
      if (!index_) index_ = std::make_unique<LineIndex>(text_);
      return index_->at(offset);
    }
    const char* p = text_.data() + at_;
    const char* end = text_.data() + offset;
    while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      ++line_;
      chars_ = 0;
      p = static_cast<const char*>(nl) + 1;
    }
    for (; p < end; ++p)
      if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++chars_;
    at_ = offset;
    return SourceLineColumn{line_, chars_ + 1};
  }

 private:
  std::string_view text_;
  std::unique_ptr<LineIndex>& index_;
  uint64_t at_ = 0;
  uint64_t line_ = 1;
  uint64_t chars_ = 0;  // characters from the start of the line to `at_`
};

}  // namespace nv::i18n::compile
