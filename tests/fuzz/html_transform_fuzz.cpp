// libFuzzer target for the HTML scanners: marking, re-serialisation and the
// framework-attribute scan over arbitrary bytes.  Beyond "no crash", it
// checks that marking loses nothing (segments joined with their
// placeholders give back the input, less the spliced attributes and the p
// start tags spliced before a root-level "</p>" that makes a p), that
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

// Whether `marked` is `html` with `added` spliced into tags and, before
// some end tags named p (in either case), a start tag of the same name
// holding `added`: the p element that a browser makes of a "</p>" with no
// p to close, marked as a root-level element.  `html` does not contain
// `added`.  An attribute goes where a tag's name or last attribute ends:
// before its ">", "/", whitespace or the end of the input, or right after
// a quoted value (another attribute may follow it at once), never into
// text or a name.
bool only_spliced(std::string_view marked, std::string_view html, std::string_view added) {
  size_t i = 0, j = 0;
  while (i < marked.size()) {
    const std::string_view rest = marked.substr(i);
    if (rest.starts_with(added)) {
      if (j < html.size() && std::string_view(">/ \t\n\f\r").find(html[j]) == std::string_view::npos &&
          (j == 0 || (html[j - 1] != '"' && html[j - 1] != '\'')))
        return false;
      i += added.size();
      continue;
    }
    if (rest.size() > added.size() + 4 && rest[0] == '<' && (rest[1] == 'p' || rest[1] == 'P') &&
        rest.substr(2).starts_with(added) && rest[2 + added.size()] == '>' &&
        rest.substr(3 + added.size()).starts_with(std::string{'<', '/', rest[1]}) &&
        html.substr(j).starts_with("</")) {
      i += 3 + added.size();
      continue;
    }
    if (j >= html.size() || marked[i] != html[j]) return false;
    ++i;
    ++j;
  }
  return j == html.size();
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
    check(only_spliced(joined, html, " zq9=\"\""));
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
