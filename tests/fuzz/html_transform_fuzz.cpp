// libFuzzer target for the HTML scanners: marking, re-serialisation and the
// framework-attribute scan over arbitrary bytes.  Beyond "no crash", it
// checks that marking loses nothing (segments joined with their
// placeholders give back the input, less the spliced attributes), that
// every captured element is accounted for in the output, and that whether
// the re-serialisation reads the input does not depend on the attributes
// it adds.
//
// Build and run: tests/fuzz/run.sh html_transform [seconds]
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html_transform/alpine_scan.h"
#include "html_transform/mark.h"
#include "html_transform/transform.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string without(std::string text, std::string_view piece) {
  for (size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);

  const auto marked = nv::html::mark_html(html, {"zq9"}, "data-ph");
  check(marked.segments.size() == marked.placeholders.size() + 1);
  if (html.find(" zq9=\"\"") == std::string_view::npos) {
    std::string joined = marked.segments[0];
    for (size_t i = 0; i < marked.placeholders.size(); ++i) {
      joined += marked.placeholders[i].placeholder_html;
      joined += marked.segments[i + 1];
    }
    check(without(joined, " zq9=\"\"") == html);
  }

  for (bool check_end_names : {false, true}) {
    nv::html::TransformOptions options;
    options.root_attributes = {"r"};
    options.all_attributes = {"a"};
    options.tracked = std::string("a");
    options.check_end_names = check_end_names;
    auto out = nv::html::transform_html(html, options);
    if (out) check(out.value().html.size() >= out.value().captured.size());
    // Whether the input is read, and the first error, never depend on the
    // attributes added.
    nv::html::TransformOptions bare;
    bare.check_end_names = check_end_names;
    auto plain = nv::html::transform_html(html, bare);
    check(bool(out) == bool(plain));
    if (!out) check(out.error().message() == plain.error().message());
  }

  (void)nv::html::has_framework_attributes(html);
  return 0;
}
