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

}  // namespace nv::tpl
