// Helpers shared by the grammar tests: a compact text form of pair trees.
#pragma once

#include <string>

#include "template_parser/grammar.h"

namespace nv::tpl::testing {

// rule@start..end, with inner pairs in parentheses, siblings separated by a
// space: "template@0..1(template_element@0..1(text@0..1) EOI@1..1)".
inline void append_tree(const GrammarPair& p, std::string& out) {
  out += rule_name(p.rule());
  out += '@';
  out += std::to_string(p.start());
  out += "..";
  out += std::to_string(p.end());
  if (!p.has_inner()) return;
  out += "(";
  bool first = true;
  for (GrammarPair c : p.inner()) {
    if (!first) out += " ";
    first = false;
    append_tree(c, out);
  }
  out += ")";
}

inline std::string tree(const GrammarParse& parse) {
  std::string out;
  for (GrammarPair p : parse.pairs()) {
    if (!out.empty()) out += " ";
    append_tree(p, out);
  }
  return out;
}

// "ok: <tree>" or "error @<pos>: <description>".
inline std::string outcome(Rule start, std::string_view text, const GrammarOptions& options = {}) {
  auto r = parse_grammar_rule(start, text, options);
  if (r) return "ok: " + tree(r.value());
  return "error @" + std::to_string(r.error().position) + ": " + describe_grammar_error(r.error());
}

}  // namespace nv::tpl::testing
