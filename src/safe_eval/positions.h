// Line and column of offsets in a text whose lines end at LF, CR or CR LF.
// Queries in increasing offset order cost O(distance) in total, so mapping
// all tokens of a text is linear.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/utf8.h"

namespace nv::safe_eval {

class LineColumns {
 public:
  explicit LineColumns(std::string_view text) : text_(text) {}

  // (line, column) of `offset`, both 1-based; the column counts characters.
  void at(size_t offset, uint64_t& line, uint64_t& column) {
    if (offset > text_.size()) offset = text_.size();
    if (offset < pos_) {
      pos_ = 0;
      line_ = 1;
      col_ = 1;
    }
    while (pos_ < offset) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '\n' || (c == '\r' && !(pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n'))) {
        ++line_;
        col_ = 1;
        ++pos_;
      } else if (c == '\r') {
        ++pos_;  // the CR of CR LF; the LF ends the line
        ++col_;
      } else {
        size_t n = utf8_seq_len(c);
        pos_ += n;
        ++col_;
      }
    }
    // An offset inside "\r\n" counts the CR as a character of its line.
    line = line_;
    column = col_;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  uint64_t line_ = 1;
  uint64_t col_ = 1;
};

}  // namespace nv::safe_eval
