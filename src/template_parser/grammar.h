// The template grammar: 75 rules on the PEG runtime of src/peg, run from
// one of two start rules (`template` and `fill_data_pattern`).
//
// A successful run returns the matched pairs (rule, half-open byte span in
// the parsed text, inner pairs in source order); a failed run returns the
// farthest recorded failure with the rules expected and not allowed there.
// The grammar skips no whitespace implicitly.
//
// Limits: braces nested inside a template expression deeper than
// `kMaxExpressionBraceDepth` stop the run with `kBraceDepthMessage` at the
// brace that goes one level too deep.  Nothing else in the grammar nests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "peg/engine.h"

namespace nv::tpl {

// The rules, numbered 0 to 74; they compare by number.  `template` is a
// C++ keyword, so its enumerator carries a trailing underscore; it prints
// as "template".
enum class Rule : uint8_t {
  EOI = 0,
  template_ = 1,
  template_element = 2,
  html_comment = 3,
  html_comment_content = 4,
  html_directive = 5,
  directive_content = 6,
  html_processing_instruction = 7,
  processing_instruction_content = 8,
  html_raw = 9,
  html_raw_start_tag = 10,
  html_raw_end_tag = 11,
  html_raw_content = 12,
  html_raw_tag_name = 13,
  html_text_container = 14,
  html_script = 15,
  html_script_start_tag = 16,
  html_script_end_tag = 17,
  html_script_content = 18,
  html_script_text = 19,
  html_script_tag_name = 20,
  html_style = 21,
  html_style_start_tag = 22,
  html_style_end_tag = 23,
  html_style_content = 24,
  html_style_text = 25,
  html_style_tag_name = 26,
  html_textarea = 27,
  html_textarea_start_tag = 28,
  html_textarea_end_tag = 29,
  html_textarea_content = 30,
  html_textarea_text = 31,
  html_textarea_tag_name = 32,
  html_title = 33,
  html_title_start_tag = 34,
  html_title_end_tag = 35,
  html_title_content = 36,
  html_title_text = 37,
  html_title_tag_name = 38,
  html_tag = 39,
  html_start_tag = 40,
  html_end_tag = 41,
  html_self_closing_tag = 42,
  html_tag_name = 43,
  html_attribute = 44,
  html_meta_attribute_name = 45,
  html_attribute_name = 46,
  html_attribute_value = 47,
  double_quoted_value = 48,
  single_quoted_value = 49,
  unquoted_value = 50,
  template_expression = 51,
  template_comment = 52,
  template_comment_content = 53,
  text = 54,
  python_expr = 55,
  python_comment = 56,
  python_str_triple_double = 57,
  python_str_triple_single = 58,
  python_str_double = 59,
  python_str_single = 60,
  python_esc = 61,
  python_nested_curly = 62,
  python_other_char = 63,
  fill_data_pattern = 64,
  fill_data_destructure = 65,
  fill_data_item = 66,
  fill_data_rest = 67,
  fill_data_field = 68,
  fill_data_identifier = 69,
  fill_data_ws = 70,
  fill_data_ws_required = 71,
  spacing = 72,
  spacing_with_whitespace = 73,
  WHITESPACE = 74,
};

inline constexpr size_t kRuleCount = 75;

enum class RuleKind : uint8_t { Normal, Atomic, CompoundAtomic, Silent };

// The printed name: lower case with underscores, EOI and WHITESPACE in
// capitals.  Numbers out of range print as "?".
std::string_view rule_name(Rule r);
RuleKind rule_kind(Rule r);
// "a", "a or b", "a, b, or c": the rule list of a syntax error.
std::string enumerate_rules(std::span<const Rule> rules);

inline constexpr size_t kMaxExpressionBraceDepth = 256;
inline constexpr const char* kBraceDepthMessage =
    "braces nested more than 256 levels deep in a template expression";

class PairRange;

// A view of one matched rule.  Views point into the `GrammarParse` that made
// them (its pair storage and its text) and are valid while it lives, also
// after it has been moved.
class GrammarPair {
 public:
  GrammarPair() = default;
  Rule rule() const { return static_cast<Rule>(entries_[index_].rule); }
  size_t start() const { return entries_[index_].start; }
  size_t end() const { return entries_[index_].end; }
  // The pair's text: the slice of the parsed text it covers.
  std::string_view text() const { return input_.substr(start(), end() - start()); }
  // The whole parsed text (the grammar input).
  std::string_view input() const { return input_; }
  PairRange inner() const;
  bool has_inner() const { return entries_[index_].next > index_ + 1; }
  // Position of the pair in the pre-order list of its parse.
  size_t index() const { return index_; }

 private:
  friend class PairRange;
  friend class GrammarParse;
  GrammarPair(const peg::PairEntry* entries, std::string_view input, size_t index)
      : entries_(entries), input_(input), index_(index) {}
  const peg::PairEntry* entries_ = nullptr;
  std::string_view input_;
  size_t index_ = 0;
};

// Siblings in source order.
class PairRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = GrammarPair;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = GrammarPair;
    iterator() = default;
    GrammarPair operator*() const { return GrammarPair(entries_, input_, index_); }
    iterator& operator++() {
      index_ = entries_[index_].next;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return index_ == o.index_; }

   private:
    friend class PairRange;
    iterator(const peg::PairEntry* e, std::string_view in, size_t i)
        : entries_(e), input_(in), index_(i) {}
    const peg::PairEntry* entries_ = nullptr;
    std::string_view input_;
    size_t index_ = 0;
  };

  PairRange() = default;
  iterator begin() const { return iterator(entries_, input_, first_); }
  iterator end() const { return iterator(entries_, input_, last_); }
  bool empty() const { return first_ == last_; }
  size_t size() const;
  GrammarPair front() const { return GrammarPair(entries_, input_, first_); }
  std::vector<GrammarPair> to_vector() const;

 private:
  friend class GrammarPair;
  friend class GrammarParse;
  PairRange(const peg::PairEntry* e, std::string_view in, size_t first, size_t last)
      : entries_(e), input_(in), first_(first), last_(last) {}
  const peg::PairEntry* entries_ = nullptr;
  std::string_view input_;
  size_t first_ = 0;
  size_t last_ = 0;
};

inline PairRange GrammarPair::inner() const {
  return PairRange(entries_, input_, index_ + 1, entries_[index_].next);
}

// The pairs of a successful run.  It refers to the parsed text, which the
// caller keeps alive.
class GrammarParse {
 public:
  GrammarParse(std::string_view text, std::vector<peg::PairEntry> entries)
      : text_(text), entries_(std::move(entries)) {}
  std::string_view text() const { return text_; }
  // The top-level pairs (one, for both start rules).
  PairRange pairs() const { return PairRange(entries_.data(), text_, 0, entries_.size()); }
  // Every pair in pre-order (a pair, then its inner pairs).
  const std::vector<peg::PairEntry>& entries() const { return entries_; }
  GrammarPair at(size_t index) const { return GrammarPair(entries_.data(), text_, index); }

 private:
  std::string_view text_;
  std::vector<peg::PairEntry> entries_;
};

// A failed run.
struct GrammarError {
  size_t position = 0;          // byte offset of the farthest recorded failure
  std::vector<Rule> expected;   // sorted by number, no repeats
  std::vector<Rule> unexpected; // sorted by number, no repeats
  // Set when a limit stopped the run (then both lists are empty and the
  // message describes the limit).
  std::string limit_message;
  bool operator==(const GrammarError&) const = default;
};

// The runtime's description of a failure: "unexpected {}; expected {}",
// "unexpected {}", "expected {}" or "unknown parsing error" (or the limit's
// message).
std::string describe_grammar_error(const GrammarError& e);
std::string describe_rule_mismatch(std::span<const Rule> expected, std::span<const Rule> unexpected);

struct GrammarOptions {
  // Remember forward scans and failed container bodies so that no stretch
  // is parsed again from other starting points.  Off: every rule follows its
  // definition literally (the reference behaviour that tests compare with;
  // quadratic on adversarial input).
  bool remember_scans = true;
  // Forward scans shorter than this many bytes are not remembered (each
  // costs at most that much again); tests lower it to exercise the memos.
  size_t min_remembered_scan = 48;
  // Yield the inner pairs of `python_expr` (its comments, strings, nested
  // braces and single characters).  Off: a `python_expr` pair has no inner
  // pairs; the text it matches and every other pair stay the same.  The
  // template parser reads an expression from its text alone and turns this
  // off, which saves about one pair per byte of every expression.
  bool expression_inner_pairs = true;
  // When given, receives the run's work counters.
  peg::Stats* stats = nullptr;
};

// Runs the grammar from `start` (`Rule::template_` or
// `Rule::fill_data_pattern`; any other rule gives an error whose limit
// message says so) over `text`, which should be valid UTF-8.
Result<GrammarParse, GrammarError> parse_grammar_rule(Rule start, std::string_view text,
                                                      const GrammarOptions& options = {});

}  // namespace nv::tpl
