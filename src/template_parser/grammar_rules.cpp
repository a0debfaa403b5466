// Rule names, kinds and the rendering of rule lists.
#include <string>

#include "template_parser/grammar.h"

namespace nv::tpl {
namespace {

// Indexed by the numeric value of Rule, so the entries must stay in enum order; inserting a rule
// in the middle means shifting this table, kRuleKinds and the enum together. The array bound
// catches an extra entry at compile time, but a missing one only leaves an empty name at the end.
// Entry 1 is "template", without the enumerator's trailing underscore.
constexpr std::string_view kRuleNames[kRuleCount] = {
    "EOI",
    "template",
    "template_element",
    "html_comment",
    "html_comment_content",
    "html_directive",
    "directive_content",
    "html_processing_instruction",
    "processing_instruction_content",
    "html_raw",
    "html_raw_start_tag",
    "html_raw_end_tag",
    "html_raw_content",
    "html_raw_tag_name",
    "html_text_container",
    "html_script",
    "html_script_start_tag",
    "html_script_end_tag",
    "html_script_content",
    "html_script_text",
    "html_script_tag_name",
    "html_style",
    "html_style_start_tag",
    "html_style_end_tag",
    "html_style_content",
    "html_style_text",
    "html_style_tag_name",
    "html_textarea",
    "html_textarea_start_tag",
    "html_textarea_end_tag",
    "html_textarea_content",
    "html_textarea_text",
    "html_textarea_tag_name",
    "html_title",
    "html_title_start_tag",
    "html_title_end_tag",
    "html_title_content",
    "html_title_text",
    "html_title_tag_name",
    "html_tag",
    "html_start_tag",
    "html_end_tag",
    "html_self_closing_tag",
    "html_tag_name",
    "html_attribute",
    "html_meta_attribute_name",
    "html_attribute_name",
    "html_attribute_value",
    "double_quoted_value",
    "single_quoted_value",
    "unquoted_value",
    "template_expression",
    "template_comment",
    "template_comment_content",
    "text",
    "python_expr",
    "python_comment",
    "python_str_triple_double",
    "python_str_triple_single",
    "python_str_double",
    "python_str_single",
    "python_esc",
    "python_nested_curly",
    "python_other_char",
    "fill_data_pattern",
    "fill_data_destructure",
    "fill_data_item",
    "fill_data_rest",
    "fill_data_field",
    "fill_data_identifier",
    "fill_data_ws",
    "fill_data_ws_required",
    "spacing",
    "spacing_with_whitespace",
    "WHITESPACE",
};

// Parallel to kRuleNames: entry i is the kind of rule number i, so entries 61 and 62 make
// python_esc and python_nested_curly Silent. A missing entry would not fail to compile; the last
// slot would become Normal, the enumerator with value zero.
constexpr RuleKind kRuleKinds[kRuleCount] = {
    RuleKind::Normal,
    RuleKind::CompoundAtomic,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Normal,
    RuleKind::CompoundAtomic,
    RuleKind::CompoundAtomic,
    RuleKind::CompoundAtomic,
    RuleKind::Atomic,
    RuleKind::Normal,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Normal,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::CompoundAtomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::CompoundAtomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Atomic,
    RuleKind::Silent,
    RuleKind::Silent,
    RuleKind::Normal,
    RuleKind::CompoundAtomic,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Normal,
    RuleKind::Atomic,
    RuleKind::Silent,
    RuleKind::Silent,
    RuleKind::CompoundAtomic,
    RuleKind::CompoundAtomic,
    RuleKind::Silent,
};

}  // namespace

std::string_view rule_name(Rule r) {
  size_t i = static_cast<size_t>(r);
  // Rule is stored in a uint8_t, so a cast can produce values up to 255; the bound check keeps
  // those from reading past the table.
  return i < kRuleCount ? kRuleNames[i] : std::string_view("?");
}

RuleKind rule_kind(Rule r) {
  size_t i = static_cast<size_t>(r);
  // An out-of-range number yields Normal, which a caller cannot tell from the kind of a real rule.
  return i < kRuleCount ? kRuleKinds[i] : RuleKind::Normal;
}

std::string enumerate_rules(std::span<const Rule> rules) {
  std::string out;
  const size_t n = rules.size();
  if (n == 0) return out;
  if (n == 1) return std::string(rule_name(rules[0]));
  // Two names are joined without a comma, so they cannot go through the loop below, which would
  // give "a, or b".
  if (n == 2) {
    out.append(rule_name(rules[0]));
    out.append(" or ");
    out.append(rule_name(rules[1]));
    return out;
  }
  // Here n is at least 3. The loop stops before the last name, which gets its own separator: for
  // a, b, c it writes "a", then ", b", and the lines after it add ", or c".
  for (size_t i = 0; i + 1 < n; ++i) {
    if (i) out.append(", ");
    out.append(rule_name(rules[i]));
  }
  out.append(", or ");
  out.append(rule_name(rules[n - 1]));
  return out;
}

// Both parameters have the same type, so swapped arguments would compile and reverse the meaning.
// The output also names them in the opposite order: expected {text} with unexpected {EOI} gives
// "unexpected EOI; expected text".
std::string describe_rule_mismatch(std::span<const Rule> expected, std::span<const Rule> unexpected) {
  if (!unexpected.empty() && !expected.empty())
    return "unexpected " + enumerate_rules(unexpected) + "; expected " + enumerate_rules(expected);
  if (!unexpected.empty()) return "unexpected " + enumerate_rules(unexpected);
  if (!expected.empty()) return "expected " + enumerate_rules(expected);
  return "unknown parsing error";
}

std::string describe_grammar_error(const GrammarError& e) {
  // This has to come first: a run stopped by a limit leaves both lists empty and would otherwise
  // be described as "unknown parsing error".
  if (!e.limit_message.empty()) return e.limit_message;
  return describe_rule_mismatch(e.expected, e.unexpected);
}

size_t PairRange::size() const {
  size_t n = 0;
  // Counts siblings only, because next jumps over a pair's whole subtree in the pre-order list.
  // With next values 3, 2, 3, 4 for entries 0 to 3, the range 0 to 4 visits entries 0 and 3 and
  // the size is 2. The cost grows with the number of siblings, so avoid calling it on each step of
  // a loop.
  for (size_t i = first_; i < last_; i = entries_[i].next) ++n;
  return n;
}

std::vector<GrammarPair> PairRange::to_vector() const {
  std::vector<GrammarPair> out;
  // The iterator stops on equality with last_, so the next links must land exactly on it. The
  // copies are still views: the vector does not keep the parse or its text alive.
  for (GrammarPair p : *this) out.push_back(p);
  return out;
}

}  // namespace nv::tpl
