// libFuzzer target for the template grammar: runs both start rules on the
// input, renders every failure as the parse driver would, and for valid
// UTF-8 inputs of up to 4 KB checks that remembered scans give the same
// pairs and failures as the literal definitions.  (The grammar reads valid
// UTF-8; on other bytes it only has to stay within the text, and the two
// ways of stepping over a broken sequence may then differ.)
//
// Build and run: tests/fuzz/run.sh grammar [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "template_parser/grammar.h"
#include "template_parser/parse_error.h"

namespace {

using namespace nv::tpl;

void check_same(const nv::Result<GrammarParse, GrammarError>& a,
                const nv::Result<GrammarParse, GrammarError>& b) {
  if (a.ok() != b.ok()) std::abort();
  if (a.ok()) {
    const auto& x = a.value().entries();
    const auto& y = b.value().entries();
    if (x.size() != y.size()) std::abort();
    for (size_t i = 0; i < x.size(); ++i)
      if (x[i].rule != y[i].rule || x[i].start != y[i].start || x[i].end != y[i].end ||
          x[i].next != y[i].next)
        std::abort();
  } else if (!(a.error() == b.error())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = nv::utf8_valid(text);
  for (Rule start : {Rule::template_, Rule::fill_data_pattern}) {
    auto fast = parse_grammar_rule(start, text);
    if (!fast && valid) {
      const GrammarError& e = fast.error();
      ParseError pe = ParseError::syntax_at(
          text, e.position, MessageCause{"Failed to parse template: " + describe_grammar_error(e)});
      if (parse_error_to_diagnostic(pe).message.empty()) std::abort();
    }
    if (size <= 4096) {
      GrammarOptions eager;
      eager.min_remembered_scan = 0;
      auto remembered = parse_grammar_rule(start, text, eager);
      GrammarOptions literal;
      literal.remember_scans = false;
      auto plain = parse_grammar_rule(start, text, literal);
      if (valid) {
        check_same(fast, remembered);
        check_same(fast, plain);
      }
    }
  }
  return 0;
}
