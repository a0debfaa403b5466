// libFuzzer target for the template grammar: runs both start rules on the
// input, renders every failure as the parse driver would, and for valid
// UTF-8 inputs of up to 4 KB checks that remembered scans give the same
// pairs and failures as the literal definitions, that a run which records
// failures throughout yields what the quick run does, and that a run
// without expression pairs differs from a full one only below
// `python_expr` pairs.  (The grammar reads valid UTF-8; on other bytes it
// only has to stay within the text, and the two ways of stepping over a
// broken sequence may then differ.)
//
// Build and run: tests/fuzz/run.sh grammar [seconds]
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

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

// The pairs with every subtree below a python_expr pair left out, as
// (rule, start, end, subtree size) in pre-order.
std::vector<std::array<uint32_t, 4>> without_expression_inner(const std::vector<nv::peg::PairEntry>& e) {
  std::vector<std::array<uint32_t, 4>> out;
  std::vector<std::pair<size_t, uint32_t>> open;  // out index, end of its subtree in e
  for (uint32_t k = 0; k < e.size();) {
    while (!open.empty() && open.back().second <= k) open.pop_back();
    const bool flat = e[k].rule == static_cast<nv::peg::RuleId>(Rule::python_expr);
    for (auto& o : open) ++out[o.first][3];
    out.push_back({e[k].rule, e[k].start, e[k].end, 1});
    open.emplace_back(out.size() - 1, flat ? k + 1 : e[k].next);
    k = flat ? e[k].next : k + 1;
  }
  return out;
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
      // With work counters the run keeps its failure record throughout.
      nv::peg::Stats stats;
      GrammarOptions counted;
      counted.stats = &stats;
      auto recorded = parse_grammar_rule(start, text, counted);
      GrammarOptions flat;
      flat.expression_inner_pairs = false;
      auto no_inner = parse_grammar_rule(start, text, flat);
      if (valid) {
        check_same(fast, remembered);
        check_same(fast, plain);
        check_same(fast, recorded);
        if (fast.ok() != no_inner.ok()) std::abort();
        if (fast.ok()) {
          if (without_expression_inner(fast.value().entries()) !=
              without_expression_inner(no_inner.value().entries()))
            std::abort();
        } else if (!(fast.error() == no_inner.error())) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
