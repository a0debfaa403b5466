// libFuzzer harness for the Python expression library and the sandbox.
//
// Beyond "no crash, no hang, no sanitizer report", it checks that:
// - the rendering of every accepted expression parses again to the same
//   tree (comparable form), and the sandbox's output is accepted by the
//   sandbox again;
// - for valid UTF-8 input, every message and rendering is valid UTF-8 (the
//   binding turns them into Python strings);
// - the analysis-only entry agrees with the full rewrite.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "python_syntax/parser.h"
#include "python_syntax/writer.h"
#include "safe_eval/safe_eval.h"

namespace {

[[noreturn]] void die(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\ninput: %.*s\ndetail: %.*s\n", what,
               static_cast<int>(input.size()), input.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = nv::utf8_valid(text);

  auto parsed = nv::pysyn::parse_expression(text);
  if (parsed) {
    std::string out = nv::pysyn::render_expression(parsed.value()->root);
    if (valid && !nv::utf8_valid(out)) die("rendering is not UTF-8", text, out);
    auto again = nv::pysyn::parse_expression(out);
    if (!again) die("rendering does not parse", text, out + "\n" + nv::pysyn::describe(again.error()));
    if (nv::pysyn::comparable_form(again.value()->root) != nv::pysyn::comparable_form(parsed.value()->root))
      die("rendering changes the tree", text, out);
    (void)nv::pysyn::debug_render(parsed.value()->root);
    (void)nv::pysyn::comparable_form(parsed.value()->root);
  }

  auto r = nv::safe_eval::safe_eval(text);
  if (r) {
    const std::string& out = r.value();
    if (valid && !nv::utf8_valid(out)) die("sandbox output is not UTF-8", text, out);
    auto again = nv::safe_eval::safe_eval(out);
    if (!again) die("sandbox output is refused by the sandbox", text, out + "\n" + again.error());
  } else if (valid && !nv::utf8_valid(r.error())) {
    die("message is not UTF-8", text, r.error());
  }
  std::string wrapped = "(\n" + std::string(text) + "\n)";
  (void)nv::safe_eval::extract_comments(wrapped);

  // The analysis-only entry (the template parser's) decides as the full
  // rewrite does, with the same message or the same names and comments.
  auto full = nv::safe_eval::transform_expression(text);
  auto only = nv::safe_eval::analyze_expression(text);
  if (full.ok() != only.ok()) die("analysis and rewrite decide differently", text, "");
  if (!full.ok() && full.error() != only.error())
    die("analysis refuses with another message", text, full.error() + "\n" + only.error());
  if (full.ok() && (full.value().used_variables != only.value().used_variables ||
                    full.value().comments != only.value().comments))
    die("analysis reports other names or comments", text, "");
  return 0;
}
