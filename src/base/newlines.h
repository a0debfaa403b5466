// Line breaks written as LF: CRLF and a lone CR each become one LF.
#pragma once

#include <string>
#include <string_view>

namespace nv {

// `text` with its line breaks as LF.  Without a CR that is `text` itself and
// nothing is copied; else the normalized copy is written into `storage`,
// which the returned view then shows.
inline std::string_view newlines_to_lf(std::string_view text, std::string& storage) {
  if (text.find('\r') == std::string_view::npos) return text;
  storage.clear();
  storage.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      storage.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      storage.push_back(text[i]);
    }
  }
  return storage;
}

}  // namespace nv
