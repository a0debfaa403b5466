// Text helpers of the parser: blank texts, trimming, ASCII case folding.
#include "base/unicode.h"
#include "base/utf8.h"
#include "template_parser/parser_internal.h"

namespace nv::tpl {
namespace {

bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_white_space(std::string_view text, size_t* lead) {
  size_t a = 0;
  while (a < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[a]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      ++a;
      continue;
    }
    size_t p = a;
    if (!is_white_space(decode_utf8(text, p))) break;
    a = p;
  }
  size_t b = text.size();
  while (b > a) {
    const unsigned char c = static_cast<unsigned char>(text[b - 1]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      --b;
      continue;
    }
    size_t p = b;
    if (!is_white_space(decode_utf8_before(text, p))) break;
    b = p;
  }
  if (lead) *lead = a;
  return text.substr(a, b - a);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace nv::tpl
