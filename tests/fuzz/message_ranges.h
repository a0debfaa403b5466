// The "byte range N..M" ranges that a parse message names, for the
// harnesses that check them against the text the message is about.
#pragma once

#include <cstdint>
#include <string_view>

namespace fuzz_support {

// Calls `f(n, m, after)` for every "byte range N..M" of `message`, in
// order, `after` being the rest of the message after it.
template <class F>
void for_each_byte_range(std::string_view message, F&& f) {
  static constexpr std::string_view kLead = "byte range ";
  for (size_t at = message.find(kLead); at != std::string_view::npos; at = message.find(kLead, at + 1)) {
    size_t p = at + kLead.size();
    const auto number = [&](uint64_t& v) {
      const size_t from = p;
      v = 0;
      while (p < message.size() && message[p] >= '0' && message[p] <= '9' && p - from < 19)
        v = v * 10 + static_cast<uint64_t>(message[p++] - '0');
      return p > from;
    };
    uint64_t n = 0, m = 0;
    if (!number(n) || message.substr(p, 2) != "..") continue;
    p += 2;
    if (number(m)) f(n, m, message.substr(p));
  }
}

// The message reads as one about `text` (the only text it may quote): every
// range lies within it, the excerpt after a range (": '...'") is the text's
// bytes there (a long one may keep only its first and last 20 bytes around
// "..."), and a ")" is named only when the text has one, so no wrapping
// that the text was read in shows.
inline bool reads_as_text(std::string_view text, std::string_view message) {
  bool ok = true;
  for_each_byte_range(message, [&](uint64_t n, uint64_t m, std::string_view after) {
    if (n > m || m > text.size()) {
      ok = false;
      return;
    }
    if (!after.starts_with(": '")) return;
    after.remove_prefix(3);
    const std::string_view at = text.substr(n, m - n);
    if (after.starts_with(at) && after.substr(at.size()).starts_with("'")) return;
    // The shortened form cuts at character boundaries, within 20 bytes of each end.
    if (at.size() > 50 && after.find("...") != std::string_view::npos) {
      const std::string_view head = after.substr(0, after.find("..."));
      if (head.size() <= 20 && at.starts_with(head)) return;
    }
    ok = false;
  });
  return ok && (message.find("')'") == std::string_view::npos || text.find(')') != std::string_view::npos);
}

}  // namespace fuzz_support
