// libFuzzer target for the template compiler: parses the input as a
// template, compiles and renders it, and checks that the generated body is
// a Python expression (our own expression parser, which has CPython's
// bracket limit, is the oracle).  Then it breaks the parsed tree in ways a
// tree built from Python may be broken (attribute kinds flipped, inner and
// written values dropped, offsets shifted far away) and checks that the
// compiler either succeeds with valid output or fails with a message.
//
// Build and run: tests/fuzz/run.sh compile_template [seconds], or by hand:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/compile_template_fuzz.cpp src/template_compiler/*.cpp src/template_parser/*.cpp \
//     src/peg/*.cpp src/safe_eval/*.cpp src/python_syntax/*.cpp src/base/*.cpp \
//     -lcrypto -licuuc -licui18n -o /tmp/compile_template_fuzz
//   /tmp/compile_template_fuzz -max_total_time=600 -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "python_syntax/parser.h"
#include "template_compiler/code_value.h"
#include "template_compiler/compiler.h"
#include "template_compiler/lowering.h"
#include "template_parser/lang.h"
#include "template_parser/parser.h"

namespace {

using namespace nv;

void check_program(const std::string& prog) {
  const std::string head = "def generate_template():\n    body = ";
  const std::string tail = "\n    return body\n";
  if (prog.compare(0, head.size(), head) != 0) std::abort();
  if (prog.size() < head.size() + tail.size()) std::abort();
  if (prog.compare(prog.size() - tail.size(), tail.size(), tail) != 0) std::abort();
  if (prog.find('\0') != std::string::npos || prog.find('\r') != std::string::npos) std::abort();
  const std::string_view body(prog.data() + head.size(), prog.size() - head.size() - tail.size());
  if (!pysyn::parse_expression(body)) std::abort();
}

void compile_and_check(tpl::Template t) {
  auto c = tplc::compile_elements(std::move(t));
  if (!c) {
    if (c.error().message.empty()) std::abort();
    return;
  }
  auto r = tplc::render_python_program(std::move(*c));
  if (!r) {
    if (r.error() != tplc::too_deep_message()) std::abort();
    return;
  }
  check_program(*r);
}

// A small deterministic stream of choices drawn from the input.
struct Dice {
  std::string_view bytes;
  size_t at = 0;
  unsigned next() { return bytes.empty() ? 0 : static_cast<unsigned char>(bytes[at++ % bytes.size()]); }
};

void break_tokens(tpl::Token& t, Dice& d) {
  switch (d.next() % 8) {
    case 0: t.start_index += 1000; break;
    case 1: t.end_index = ~uint64_t{0} - (d.next() % 4); break;
    case 2: t.start_index = ~uint64_t{0} - 1; break;
    case 3: std::swap(t.start_index, t.end_index); break;
    default: break;
  }
}

void break_tree(tpl::Template& t, Dice& d, int depth) {
  if (depth > 64) return;
  for (tpl::TemplateElement& e : t.elements) {
    auto* n = e.node();
    if (!n) continue;
    tpl::HtmlStartTag& st = tplc::start_tag_of(*n);
    for (tpl::HtmlAttr& a : st.attrs) {
      unsigned c = d.next();
      if (c & 1) a.kind = static_cast<tpl::HtmlAttrKind>(d.next() % 4);
      if (c & 2) a.inner_value.reset();
      if (c & 4) a.value.reset();
      if (a.inner_value && (c & 8)) break_tokens(*a.inner_value, d);
      for (tpl::ForeignSourcePart& p : a.foreign_parts) break_tokens(p.token, d);
    }
    for (tpl::ForeignSourcePart& p : st.foreign_parts) break_tokens(p.token, d);
    if (d.next() % 16 == 0) break_tokens(st.token, d);
    if (auto* wb = std::get_if<tpl::NodeWithBody>(&n->v)) break_tree(wb->body, d, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!utf8_valid(text)) return 0;
  auto parsed = tpl::parse_template_source(text, tpl::python_language());
  if (!parsed) return 0;
  compile_and_check(parsed.value());
  Dice dice{text};
  tpl::Template broken = parsed.value();
  break_tree(broken, dice, 0);
  compile_and_check(std::move(broken));
  return 0;
}
