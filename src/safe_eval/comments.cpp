// Comment extraction: a byte scan that knows string literals only well
// enough to skip a `#` inside them.
#include <cstring>

#include "safe_eval/positions.h"
#include "safe_eval/safe_eval.h"

namespace nv::safe_eval {

// Alternates between code, where it looks for the next quote or `#`, and string literals, which it
// skips whole, recording each comment in source order with positions moved from the wrapped text
// to the caller's.
std::vector<Comment> extract_comments(std::string_view w) {
  constexpr uint64_t kPrefix = 2;
  auto rel = [](size_t v) -> uint64_t { return v > kPrefix ? v - kPrefix : 0; };
  std::vector<Comment> out;
  LineColumns lines(w);
  const size_t n = w.size();
  size_t p = 0;
  while (p < n) {
    // Code mode: the next quote or `#`.
    size_t q = p;
    while (q < n && w[q] != '"' && w[q] != '\'' && w[q] != '#') ++q;
    if (q >= n) break;
    if (w[q] == '#') {
      // The line ending stays out of the comment, and the wrapper's own line feed keeps its
      // closing parenthesis out of one on the last line. For `a # b`, the wrapped range 4..7
      // becomes 2..5.
      size_t e = q;
      while (e < n && w[e] != '\n' && w[e] != '\r') ++e;
      Comment c;
      c.token.content.assign(w.substr(q, e - q));
      c.token.start_index = rel(q);
      c.token.end_index = rel(e);
      lines.at(q, c.token.line, c.token.column);
      c.value.content.assign(w.substr(q + 1, e - q - 1));
      c.value.start_index = rel(q + 1);
      c.value.end_index = rel(e);
      lines.at(q + 1, c.value.line, c.value.column);
      // The wrapper's "(\n" adds one line but shifts no column.
      c.token.line = c.token.line > 1 ? c.token.line - 1 : 1;
      c.value.line = c.value.line > 1 ? c.value.line - 1 : 1;
      out.push_back(std::move(c));
      p = e;
      continue;
    }
    // A string: single or triple quoted.
    char quote = w[q];
    // An empty literal such as `''` counts as a single quote that closes at once.
    int count = (q + 2 < n && w[q + 1] == quote && w[q + 2] == quote) ? 3 : 1;
    p = q + count;
    bool closed = false;
    while (p < n) {
      char c = w[p];
      // Skipping the pair keeps an escaped quote from ending the string.
      if (c == '\\' && p + 1 < n) {
        p += 2;
        continue;
      }
      if (c == quote) {
        if (count == 1) {
          ++p;
          closed = true;
          break;
        }
        if (p + 2 < n && w[p + 1] == quote && w[p + 2] == quote) {
          p += 3;
          closed = true;
          break;
        }
      }
      ++p;
    }
    // With no closing quote the rest is all string, so the comments found so far are returned.
    if (!closed) break;
  }
  return out;
}

}  // namespace nv::safe_eval
