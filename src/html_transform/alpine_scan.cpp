#include "html_transform/alpine_scan.h"

#include "html_transform/scan.h"

namespace nv::html {
namespace {

constexpr size_t npos = std::string_view::npos;

// Just past the first `close` at or after `from`, or npos.
size_t past(std::string_view text, size_t from, std::string_view close) {
  size_t at = find_bytes(text, from, close);
  return at == npos ? npos : at + close.size();
}

}  // namespace

bool has_framework_attributes(std::string_view text) {
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    size_t p = find_byte(text, pos, '<');
    if (p == npos) return false;
    const std::string_view tail = text.substr(p);
    size_t next;
    if (tail.starts_with("<!--")) {
      next = past(text, p + 4, "-->");
    } else if (tail.starts_with("<![CDATA[")) {
      next = past(text, p + 9, "]]>");
    } else if (tail.size() >= 2 && (tail[1] == '!' || tail[1] == '?' || tail[1] == '/')) {
      next = past(text, p + 1, ">");
    } else if (tail.size() >= 2 && is_ascii_letter(static_cast<unsigned char>(tail[1]))) {
      const StartTagScan scan = find_tag_end(text, p, {});
      if (scan.has_framework_attribute) return true;
      next = scan.end;
      const std::string_view name = scan.tag_name.in(text);
      if (!scan.self_closing && !is_void_element(name))
        if (auto raw_end = find_raw_text_end(text, scan.end, name)) next = *raw_end;
    } else {
      next = p + 1;
    }
    if (next == npos) return false;
    pos = next;
  }
  return false;
}

}  // namespace nv::html
