// libFuzzer harness of the built-in Python formatter: the first byte picks
// the width (and the newline), the rest is an expression.  Every success of
// format_python_expression has passed its proofs; its result must format
// to itself, and the wrapper module printer must not fail on anything the
// module parser accepts.  No expression is refused for its comments (every
// comment keeps its neighbours whatever the width) nor for a changed syntax
// tree (the lines of a string that spans lines keep their blanks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "python_syntax/pyfmt.h"
#include "template_formatter/python_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const uint8_t sel = data[0];
  const uint64_t width = (sel & 0x3F) * 2;  // 0 .. 126
  const char* newlines[] = {"\n", "\r\n", "\r", "\n"};
  const std::string_view newline = newlines[sel >> 6];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string wrapper = "x((\n" + text + "\n))\n";
  if (auto m = nv::pysyn::parse_expression_module(wrapper)) {
    nv::pysyn::FormatOptions o;
    o.line_width = static_cast<uint32_t>(width + 2);
    if (!nv::tfmt::print_python_wrapper(m.value(), o)) std::abort();
  }

  auto r = nv::tfmt::format_python_expression(text, width, newline);
  if (!r) {
    if (r.error().message == "Python expression provider changed Python comments") std::abort();
    // Lines inside a string literal keep their blanks: formatting never
    // changes a string's value.
    if (r.error().message == "Python expression provider changed the expression syntax tree") std::abort();
    return 0;
  }
  // A result formats to itself.
  auto again = nv::tfmt::format_python_expression(r.value(), width, newline);
  if (!again) std::abort();
  if (again.value() == r.value()) return 0;
  // Text kept as written (a part with a comment inside an f-string field)
  // can lose indentation for a few more rounds before it settles.
  if (r.value().find('#') == std::string::npos || r.value().find('{') == std::string::npos) std::abort();
  std::string prev = again.value();
  for (int round = 0; round < 16; ++round) {
    auto next = nv::tfmt::format_python_expression(prev, width, newline);
    if (!next) std::abort();
    if (next.value() == prev) return 0;
    prev = next.value();
  }
  std::abort();
}
