#include "base/ascii.h"
#include "html_transform/scan.h"

#include <cstring>

namespace nv::html {
namespace {

constexpr std::string_view kVoidElements[] = {
    "area", "base", "br", "col", "embed", "hr", "img",
    "input", "link", "meta", "param", "source", "track", "wbr",
};
constexpr std::string_view kRawTextElements[] = {"script", "style", "textarea", "title"};

// The names above are lower case, so only the candidate needs folding.
bool equals_lower(std::string_view candidate, std::string_view lower) {
  if (candidate.size() != lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(candidate[i])) !=
        static_cast<unsigned char>(lower[i]))
      return false;
  return true;
}

inline bool is_tag_name_stop(unsigned char c) { return is_space(c) || c == '/' || c == '>'; }
inline bool is_attr_name_stop(unsigned char c) {
  return is_space(c) || c == '/' || c == '=' || c == '>';
}
inline bool is_unquoted_value_stop(unsigned char c) { return is_space(c) || c == '>'; }

}  // namespace

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return nv::ascii_iequals(a, b);
}

bool is_void_element(std::string_view name) {
  if (name.size() < 2 || name.size() > 6) return false;
  for (std::string_view v : kVoidElements)
    if (equals_lower(name, v)) return true;
  return false;
}

bool is_raw_text_element(std::string_view name) {
  if (name.size() < 5 || name.size() > 8) return false;
  for (std::string_view v : kRawTextElements)
    if (equals_lower(name, v)) return true;
  return false;
}

size_t find_byte(std::string_view text, size_t from, char c) {
  if (from >= text.size()) return std::string_view::npos;
  const void* p = std::memchr(text.data() + from, c, text.size() - from);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : std::string_view::npos;
}

size_t find_bytes(std::string_view text, size_t from, std::string_view needle) {
  if (from > text.size()) return std::string_view::npos;
  return text.find(needle, from);
}

StartTagScan find_tag_end(std::string_view text, size_t start, std::string_view wanted) {
  const size_t n = text.size();
  const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  StartTagScan scan;
  size_t i = start + 1;
  while (i < n && !is_tag_name_stop(at(i))) ++i;
  scan.tag_name = {start + 1, i};
  if (i >= n) {
    scan.end = scan.insert_at = n;
    return scan;
  }
  for (;;) {
    // Between attributes: whitespace and stray slashes until a name or the
    // end of the tag.
    scan.insert_at = i;
    for (;;) {
      if (i >= n) {
        scan.end = n;
        return scan;
      }
      unsigned char c = at(i);
      if (c == '>') {
        scan.end = i + 1;
        return scan;
      }
      if (c == '/') {
        if (i + 1 < n && at(i + 1) == '>') {
          scan.end = i + 2;
          scan.self_closing = true;
          return scan;
        }
        ++i;
        continue;
      }
      if (is_space(c)) {
        ++i;
        continue;
      }
      break;
    }
    // Attribute name; empty only when it starts with "=".
    const size_t name_begin = i;
    while (i < n && !is_attr_name_stop(at(i))) ++i;
    const size_t name_end = i;
    std::string_view name = text.substr(name_begin, name_end - name_begin);
    if (is_framework_attribute(name)) scan.has_framework_attribute = true;

    ByteRange value{name_end, name_end};
    size_t next = name_end;
    if (name_end >= n) {
      value = {n, n};
      next = n;
    } else {
      size_t j = name_end;
      while (j < n && is_space(at(j))) ++j;
      if (j < n && at(j) == '=') {
        ++j;
        while (j < n && is_space(at(j))) ++j;
        if (j >= n) {
          value = {n, n};
          next = n;
        } else if (at(j) == '"' || at(j) == '\'') {
          size_t close = find_byte(text, j + 1, text[j]);
          if (close == std::string_view::npos) {
            value = {j + 1, n};
            next = n;
          } else {
            value = {j + 1, close};
            next = close + 1;
          }
        } else {
          size_t k = j;
          while (k < n && !is_unquoted_value_stop(at(k))) ++k;
          value = {j, k};
          next = k;
        }
      }
    }
    if (name.size() == wanted.size() && equals_ignore_ascii_case(name, wanted))
      scan.wanted_value = value;
    i = next;
    if (i >= n) {
      scan.end = scan.insert_at = n;
      return scan;
    }
  }
}

std::optional<size_t> find_raw_text_end(std::string_view text, size_t from, std::string_view name) {
  if (!is_raw_text_element(name)) return std::nullopt;
  const size_t n = text.size();
  const size_t len = name.size();
  if (from + 2 + len > n) return n;
  size_t i = from;
  while (i + 2 + len <= n) {
    size_t lt = find_byte(text, i, '<');
    if (lt == std::string_view::npos || lt + 2 + len > n) return n;
    if (text[lt + 1] == '/' && equals_ignore_ascii_case(text.substr(lt + 2, len), name)) {
      size_t j = lt + 2 + len;
      if (j == n) return n;
      unsigned char c = static_cast<unsigned char>(text[j]);
      if (is_space(c) || c == '/' || c == '>') {
        size_t gt = find_byte(text, j, '>');
        return gt == std::string_view::npos ? n : gt + 1;
      }
    }
    i = lt + 1;
  }
  return n;
}

}  // namespace nv::html
