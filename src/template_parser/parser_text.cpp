// Text helpers of the parser: blank texts, trimming, ASCII case folding.
#include "base/utf8.h"
#include "template_parser/parser_internal.h"

namespace nv::tpl {

std::string_view trim_white_space(std::string_view text, size_t* lead) {
  const std::string_view trimmed = nv::trim_white_space(text);
  if (lead) *lead = static_cast<size_t>(trimmed.data() - text.data());
  return trimmed;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace nv::tpl
