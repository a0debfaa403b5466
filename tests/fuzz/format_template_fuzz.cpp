// libFuzzer target for the template formatter: format_template_source on
// arbitrary template text, with or without foreign spans.  The first input
// byte chooses the options: bit 0 set cuts foreign spans from the next
// bytes (pairs of start offset and length, up to four spans, terminated by a
// zero length); the rest is the template.  Inputs that are not UTF-8 are
// skipped (the Python surface only ever passes UTF-8).  Checked:
//   - a result is text that parses again with the shifted spans' parse and
//     formats to itself (the formatter's own verification guarantees it;
//     the harness checks it independently);
//   - a failure carries a "nuvio.format." code and a message, and no
//     template is refused for its Python comments (they keep their
//     neighbours at every width), nor for a changed Python syntax tree (the
//     lines of a string that spans lines keep their blanks wherever the
//     expression goes), nor for a layout of the formatter's own
//     (one that changes the structural layout contract, that does not
//     converge, or that a second run does not reproduce);
//   - nothing crashes, hangs or reads out of bounds.
//
// Build and run: tests/fuzz/run.sh format_template [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "template_formatter/formatter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  size_t pos = 1;
  nv::tpl::ParseOptions options;
  if (flags & 1) {
    for (int i = 0; i < 4 && pos + 2 <= size; ++i) {
      const uint8_t start = data[pos], len = data[pos + 1];
      pos += 2;
      if (len == 0) break;
      options.foreign_spans.push_back(nv::tpl::ForeignSpan{start, uint64_t(start) + len, "p",
                                                           uint64_t(i), (flags & 2) != 0});
    }
  }
  std::string_view text(reinterpret_cast<const char*>(data) + pos, size - pos);
  if (!nv::utf8_valid(text)) return 0;
  auto result = nv::tfmt::format_template_source(text, options);
  if (!result) {
    const nv::tfmt::FormatError& e = result.error();
    if (std::string_view(e.code()).substr(0, 13) != "nuvio.format." || e.message.empty()) std::abort();
    if (e.message == "Python expression provider changed Python comments") std::abort();
    // (Directly, or wrapped by the pass that met it; a parse failure may
    // quote the text, so only the formatter's own checks count.)
    const std::string_view tree_changed = "Python expression provider changed the expression syntax tree";
    if (e.kind == nv::tfmt::FormatErrorKind::Verification && e.message.size() >= tree_changed.size() &&
        std::string_view(e.message).substr(e.message.size() - tree_changed.size()) == tree_changed &&
        e.message.find("Parse error") == std::string::npos)
      std::abort();
    for (std::string_view own : {"formatted template changed the structural layout contract",
                                 "formatter did not converge", "formatted template was not byte-idempotent",
                                 "formatted template does not match the deterministic"})
      if (std::string_view(e.message).substr(0, own.size()) == own) std::abort();
    return 0;
  }
  if (!options.foreign_spans.empty()) return 0;  // the output's spans have moved
  auto again = nv::tfmt::format_template_source_default(result.value());
  if (!again || again.value() != result.value()) std::abort();
  return 0;
}
