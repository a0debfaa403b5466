/*
 * Both functions leave the escaping to append_debug_quoted; quoted() reserves two extra bytes for
 * the quotation marks.
 */
#include "base/quoted.h"

#include "base/debug_quote.h"

namespace nv {

void append_quoted(std::string& out, std::string_view text) { append_debug_quoted(out, text); }

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

}  // namespace nv
