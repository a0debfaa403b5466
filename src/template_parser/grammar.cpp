// The template grammar as rule functions over the PEG runtime.
//
// Each rule is one function wrapped by the wrapper of its kind; silent
// rules have no wrapper.  Definitions follow the grammar's notation item by
// item, with one change of method where a definition reads "everything up
// to the first X": such runs are found by a forward search whose answers
// are remembered (peg::ForwardMemo), and a text-container body remembers
// the item boundaries from which it already failed once.  The literal form
// of each of these definitions is kept beside it (GrammarOptions::
// remember_scans = false); tests compare the two on random input.
#include "template_parser/grammar.h"

#include <unordered_map>

#include "base/unicode.h"
#include "base/utf8.h"
#include "peg/search.h"

namespace nv::tpl {
namespace {

using peg::kNone;
using peg::State;

constexpr peg::RuleId id(Rule r) { return static_cast<peg::RuleId>(r); }

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The four text-container families differ only in their rules and name.
struct Family {
  Rule container, start_tag, end_tag, content, text, tag_name;
  std::string_view name;  // lower case
};
constexpr Family kFamilies[4] = {
    {Rule::html_script, Rule::html_script_start_tag, Rule::html_script_end_tag,
     Rule::html_script_content, Rule::html_script_text, Rule::html_script_tag_name, "script"},
    {Rule::html_style, Rule::html_style_start_tag, Rule::html_style_end_tag,
     Rule::html_style_content, Rule::html_style_text, Rule::html_style_tag_name, "style"},
    {Rule::html_textarea, Rule::html_textarea_start_tag, Rule::html_textarea_end_tag,
     Rule::html_textarea_content, Rule::html_textarea_text, Rule::html_textarea_tag_name,
     "textarea"},
    {Rule::html_title, Rule::html_title_start_tag, Rule::html_title_end_tag,
     Rule::html_title_content, Rule::html_title_text, Rule::html_title_tag_name, "title"},
};

struct FamilyMemo {
  // First stop of a body text run at or after p: an end tag of the family,
  // "{{" or "{#" (or the end of the text).
  peg::ForwardMemo text_stops;
  // Body item boundaries from which the container is known to fail.
  std::unordered_map<size_t, peg::ReplayMark> failed_from;
};

class Grammar {
 public:
  Grammar(std::string_view text, const GrammarOptions& options, bool failure_record = true)
      : s_(text),
        text_(text),
        n_(text.size()),
        remember_(options.remember_scans),
        // A run that records failures keeps the compound form, whose inner
        // rules take part in the record.
        expression_pairs_(options.expression_inner_pairs || failure_record),
        comment_end_(options.min_remembered_scan),
        next_gt_(options.min_remembered_scan),
        comment_close_(options.min_remembered_scan),
        dquote_(options.min_remembered_scan),
        squote_(options.min_remembered_scan),
        triple_dquote_(options.min_remembered_scan),
        triple_squote_(options.min_remembered_scan),
        comment_stop_(options.min_remembered_scan),
        raw_end_(options.min_remembered_scan) {
    for (FamilyMemo& m : memo_) m.text_stops = peg::ForwardMemo(options.min_remembered_scan);
    s_.set_failure_record(failure_record);
  }

  State& state() { return s_; }

  // ---- documents (0, 1, 2) ----
  bool EOI() {
    return s_.normal(id(Rule::EOI), [&] { return s_.at_end(); });
  }

  bool template_() {
    return s_.compound(id(Rule::template_), [&] {
      s_.star([&] { return template_element(); });
      return EOI();
    });
  }

  bool template_element() {
    return s_.normal(id(Rule::template_element), [&] {
      if (!s_.failure_record()) return template_element_quick();
      return html_comment() || html_directive() || html_processing_instruction() || html_raw() ||
             html_text_container() || html_tag() || template_expression() ||
             template_comment() || text();
    });
  }
  // The same choice, without the alternatives whose first literal cannot
  // match at this position.  Those fail without a pair, so only their
  // failure records (not kept in this mode) would differ.
  bool template_element_quick() {
    const unsigned char c0 = s_.peek(0);
    const unsigned char c1 = s_.peek(1);
    if (c0 == '<') {
      if (c1 == '!') return html_comment() || html_directive() || text();
      if (c1 == '?') return html_processing_instruction() || text();
      if (c1 == 'n' && html_raw()) return true;
      const unsigned char lower = c1 | 0x20;
      if ((lower == 's' || lower == 't') && container_name_follows() && html_text_container())
        return true;
      return html_tag() || text();
    }
    if (c0 == '{') {
      if (c1 == '{') return template_expression() || text();
      if (c1 == '#') return template_comment() || text();
    }
    return text();
  }

  // Whether a text container's tag name follows the "<" here: only then
  // can one of its start tags match.
  bool container_name_follows() const {
    for (const Family& fam : kFamilies)
      if (s_.at_insensitive(fam.name, 1)) return true;
    return false;
  }

  // ---- markup declarations (3 to 8) ----
  bool html_comment() {
    return s_.normal(id(Rule::html_comment), [&] {
      return s_.literal("<!--") && html_comment_content() && s_.literal("-->");
    });
  }
  bool html_comment_content() {
    return s_.atomic(id(Rule::html_comment_content), [&] {
      skip_to_literal(comment_end_, "-->");
      return true;
    });
  }
  bool html_directive() {
    return s_.atomic(id(Rule::html_directive), [&] {
      return s_.literal("<!") && directive_content() && s_.literal(">");
    });
  }
  bool directive_content() {
    return s_.atomic(id(Rule::directive_content), [&] {
      skip_to_literal(next_gt_, ">");
      return true;
    });
  }
  bool html_processing_instruction() {
    return s_.atomic(id(Rule::html_processing_instruction), [&] {
      return s_.literal("<?") && processing_instruction_content() && s_.literal(">");
    });
  }
  bool processing_instruction_content() {
    return s_.atomic(id(Rule::processing_instruction_content), [&] {
      skip_to_literal(next_gt_, ">");
      return true;
    });
  }

  // ---- the raw element (9 to 13) ----
  bool html_raw() {
    return s_.normal(id(Rule::html_raw), [&] {
      return html_raw_start_tag() && html_raw_content() && html_raw_end_tag();
    });
  }
  bool html_raw_start_tag() {
    return s_.normal(id(Rule::html_raw_start_tag), [&] {
      return s_.literal("<") && html_raw_tag_name() && tag_tail() && s_.literal(">");
    });
  }
  bool html_raw_end_tag() {
    return s_.normal(id(Rule::html_raw_end_tag), [&] {
      return s_.literal("</") && html_raw_tag_name() && tag_tail() && s_.literal(">");
    });
  }
  bool html_raw_tag_name() {
    return s_.atomic(id(Rule::html_raw_tag_name), [&] { return s_.literal("n-raw"); });
  }
  // (!html_raw_end_tag ANY)*.  The end tag can only match where "</n-raw"
  // begins; elsewhere the test fails at its literals without touching the
  // failure record, so only those places are tested.
  bool html_raw_content() {
    return s_.atomic(id(Rule::html_raw_content), [&] {
      if (!remember_) {
        s_.star([&] {
          return s_.seq([&] {
            return s_.not_([&] { return html_raw_end_tag(); }) && s_.any();
          });
        });
        return true;
      }
      const size_t q = s_.pos();
      const size_t stop = raw_end_.find(
          q, n_, n_,
          [&](size_t from, size_t limit) {
            size_t i = from;
            while (i < limit) {
              size_t c = peg::find_literal(text_, "</n-raw", i, limit);
              if (c >= limit) return limit;
              if (end_tag_at(c, [&] { return html_raw_end_tag(); })) return c;
              i = c + 1;
            }
            return limit;
          },
          &s_.stats().bytes_scanned);
      s_.set_pos(stop);
      return true;
    });
  }

  // ---- text containers (14 to 38) ----
  bool html_text_container() {
    return s_.normal(id(Rule::html_text_container), [&] {
      return container(0) || container(1) || container(2) || container(3);
    });
  }

  bool container(int f) {
    const Family& fam = kFamilies[f];
    return s_.normal(id(fam.container), [&] {
      const uint64_t effects_before = s_.effect_count();
      if (!container_start_tag(f)) return false;
      std::vector<size_t> boundaries;
      const peg::ReplayMark* known = nullptr;
      container_content(f, boundaries, known);
      if (!known && container_end_tag(f)) return true;
      if (remember_) {
        // Every boundary this attempt passed leads to the same failure.
        peg::ReplayMark mark = s_.mark_since(effects_before);
        if (known) mark.had_effect = mark.had_effect || known->had_effect;
        for (size_t b : boundaries) memo_[f].failed_from.emplace(b, mark);
      }
      return false;
    });
  }
  bool container_start_tag(int f) {
    return s_.normal(id(kFamilies[f].start_tag), [&] {
      return s_.literal("<") && container_tag_name(f) && tag_tail() && s_.literal(">");
    });
  }
  bool container_end_tag(int f) {
    return s_.normal(id(kFamilies[f].end_tag), [&] {
      return s_.literal("</") && container_tag_name(f) && tag_tail() && s_.literal(">");
    });
  }
  bool container_tag_name(int f) {
    return s_.atomic(id(kFamilies[f].tag_name),
                     [&] { return s_.literal_insensitive(kFamilies[f].name); });
  }
  // (template_expression / template_comment / html_*_text)*.  When an item
  // boundary is one from which the container already failed, the body stops
  // there and `known` tells the container to fail without its end tag.
  bool container_content(int f, std::vector<size_t>& boundaries,
                         const peg::ReplayMark*& known) {
    return s_.normal(id(kFamilies[f].content), [&] {
      for (;;) {
        const size_t x = s_.pos();
        if (remember_) {
          auto it = memo_[f].failed_from.find(x);
          if (it != memo_[f].failed_from.end() && s_.can_skip(it->second, x)) {
            known = &it->second;
            break;
          }
          boundaries.push_back(x);
        }
        if (!(template_expression() || template_comment() || container_text(f))) break;
        if (s_.pos() == x) break;
      }
      return true;
    });
  }
  // (!(end tag / "{{" / "{#") ANY)+
  bool container_text(int f) {
    return s_.atomic(id(kFamilies[f].text), [&] {
      if (!remember_) {
        return s_.plus([&] {
          return s_.seq([&] {
            return s_.not_([&] {
                     return container_end_tag(f) || s_.at("{{") || s_.at("{#");
                   }) &&
                   s_.any();
          });
        });
      }
      const size_t q = s_.pos();
      const std::string_view name = kFamilies[f].name;
      const size_t stop = memo_[f].text_stops.find(
          q, n_, n_,
          [&](size_t from, size_t limit) {
            for (size_t i = from; i < limit; ++i) {
              const char c = text_[i];
              if (c == '{') {
                if (i + 1 < n_ && (text_[i + 1] == '{' || text_[i + 1] == '#')) return i;
              } else if (c == '<') {
                if (i + 1 < n_ && text_[i + 1] == '/' && insensitive_at(i + 2, name) &&
                    end_tag_at(i, [&] { return container_end_tag(f); }))
                  return i;
              }
            }
            return limit;
          },
          &s_.stats().bytes_scanned);
      if (stop == q) return false;
      s_.set_pos(stop);
      return true;
    });
  }

  // ---- tags (39 to 43) ----
  bool html_tag() {
    return s_.normal(id(Rule::html_tag), [&] {
      if (!s_.failure_record()) {
        // Without a failure record, only the forms whose opening can match
        // are tried: "</" opens an end tag only, "<" and a letter a start
        // or self-closing tag only.  (The others would fail at their first
        // literal or name, one level deeper, leaving no pair.)
        if (s_.peek(1) == '/') return html_end_tag();
        return html_start_tag() || html_self_closing_tag();
      }
      return html_start_tag() || html_end_tag() || html_self_closing_tag();
    });
  }
  bool html_start_tag() {
    return s_.compound(id(Rule::html_start_tag), [&] {
      return s_.literal("<") && html_tag_name() && tag_tail() && s_.literal(">");
    });
  }
  bool html_end_tag() {
    return s_.compound(id(Rule::html_end_tag), [&] {
      return s_.literal("</") && html_tag_name() && tag_tail() && s_.literal(">");
    });
  }
  bool html_self_closing_tag() {
    return s_.compound(id(Rule::html_self_closing_tag), [&] {
      return s_.literal("<") && html_tag_name() && tag_tail() && s_.literal("/") &&
             s_.literal(">");
    });
  }
  // (spacing_with_whitespace html_attribute)* spacing*
  bool tag_tail() {
    s_.star([&] {
      if (!spacing_can_start()) return false;
      return s_.seq([&] { return spacing_with_whitespace() && html_attribute(); });
    });
    s_.star([&] { return spacing_can_start() && spacing(); });
    return true;
  }
  // False where neither spacing rule can match: not at white space nor at
  // "{#".  Only a run without a failure record skips the attempt (a failed
  // one leaves no pair); a recording run makes it, for its record.
  bool spacing_can_start() const {
    if (s_.failure_record()) return true;
    const unsigned char c = s_.peek(0);
    return is_ws(c) || (c == '{' && s_.peek(1) == '#');
  }
  // ('a'..'z' / 'A'..'Z') (!(WHITESPACE / "/" / ">" / "{#") ANY)*
  bool html_tag_name() {
    return s_.atomic(id(Rule::html_tag_name), [&] {
      if (s_.at_end() || !is_ascii_letter(s_.peek())) return false;
      size_t i = s_.pos() + 1;
      while (i < n_) {
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        if (is_ws(c) || c == '/' || c == '>' || (c == '{' && i + 1 < n_ && text_[i + 1] == '#'))
          break;
        ++i;  // stops are ASCII, so stepping by bytes keeps to characters
      }
      s_.set_pos(i);
      return true;
    });
  }

  // ---- attributes (44 to 50) ----
  bool html_attribute() {
    return s_.normal(id(Rule::html_attribute), [&] {
      // (Without a failure record, the meta form is tried only where its
      // "#n-" is.)
      const bool meta = (s_.failure_record() || s_.at("#n-")) && html_meta_attribute_name();
      if (!(meta || html_attribute_name())) return false;
      return s_.opt([&] { return html_attribute_value(); });
    });
  }
  // Run of characters up to WHITESPACE, "=", "/", ">", "<" or "{#".
  size_t attribute_name_end(size_t i) const {
    while (i < n_) {
      const unsigned char c = static_cast<unsigned char>(text_[i]);
      if (is_ws(c) || c == '=' || c == '/' || c == '>' || c == '<' ||
          (c == '{' && i + 1 < n_ && text_[i + 1] == '#'))
        break;
      ++i;
    }
    return i;
  }
  bool html_meta_attribute_name() {
    return s_.atomic(id(Rule::html_meta_attribute_name), [&] {
      if (!s_.literal("#n-")) return false;
      s_.set_pos(attribute_name_end(s_.pos()));
      return true;
    });
  }
  bool html_attribute_name() {
    return s_.atomic(id(Rule::html_attribute_name), [&] {
      const size_t e = attribute_name_end(s_.pos());
      if (e == s_.pos()) return false;
      s_.set_pos(e);
      return true;
    });
  }
  // WHITESPACE* "=" WHITESPACE* (double_quoted_value / single_quoted_value / unquoted_value)
  bool html_attribute_value() {
    return s_.normal(id(Rule::html_attribute_value), [&] {
      whitespace_star();
      if (!s_.literal("=")) return false;
      whitespace_star();
      return double_quoted_value() || single_quoted_value() || unquoted_value();
    });
  }
  bool double_quoted_value() {
    return s_.atomic(id(Rule::double_quoted_value), [&] { return quoted(dquote_, "\""); });
  }
  bool single_quoted_value() {
    return s_.atomic(id(Rule::single_quoted_value), [&] { return quoted(squote_, "'"); });
  }
  // q (!q ANY)* q
  bool quoted(peg::ForwardMemo& memo, std::string_view q) {
    if (!s_.literal(q)) return false;
    size_t close = find_from(memo, s_.pos(), q);
    if (close == kNone) return false;
    s_.set_pos(close + q.size());
    return true;
  }
  // (!(WHITESPACE / DQUOTE / "'" / "=" / "<" / ">" / "{#") ANY)+
  bool unquoted_value() {
    return s_.atomic(id(Rule::unquoted_value), [&] {
      size_t i = s_.pos();
      while (i < n_) {
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        if (is_ws(c) || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' ||
            (c == '{' && i + 1 < n_ && text_[i + 1] == '#'))
          break;
        ++i;
      }
      if (i == s_.pos()) return false;
      s_.set_pos(i);
      return true;
    });
  }

  // ---- template expressions (51, 55 to 63) ----
  bool template_expression() {
    return s_.compound(id(Rule::template_expression), [&] {
      if (!s_.literal("{{")) return false;
      whitespace_star();
      if (!python_expr()) return false;
      whitespace_star();
      return s_.literal("}}");
    });
  }
  bool python_expr() {
    auto body = [&] {
      s_.star([&] {
        // Without pairs (and so without a failure record), a run of bytes
        // that can start no other item is a run of python_other_char
        // matches: it is taken at once.  (Nesting cannot reach the depth
        // limit here: braces stop far below it.)
        if (!expression_pairs_ && skip_plain_expression_bytes()) return true;
        return python_comment() || python_str_triple_double() || python_str_triple_single() ||
               python_str_double() || python_str_single() || python_nested_curly() ||
               python_other_char();
      });
      return true;
    };
    if (expression_pairs_) return s_.compound(id(Rule::python_expr), body);
    // The same match without inner pairs.  The outer expression is always
    // reached from the compound `template_expression`, where the atomic
    // wrapper yields its pair just as the compound one does; its body, nested
    // expressions included, then runs in atomic mode and yields nothing.
    // Every rule call and its depth stay.
    return s_.atomic(id(Rule::python_expr), body);
  }
  // "#" (!("\r" / "\n" / "}}") ANY)*
  bool python_comment() {
    return s_.atomic(id(Rule::python_comment), [&] {
      if (!s_.literal("#")) return false;
      if (!remember_) {
        while (!s_.at("\r") && !s_.at("\n") && !s_.at("}}") && s_.any()) {
        }
        return true;
      }
      const size_t stop = comment_stop_.find(
          s_.pos(), n_, n_,
          [&](size_t from, size_t limit) {
            for (size_t i = from; i < limit; ++i) {
              const char c = text_[i];
              if (c == '\r' || c == '\n' || (c == '}' && i + 1 < n_ && text_[i + 1] == '}'))
                return i;
            }
            return limit;
          },
          &s_.stats().bytes_scanned);
      s_.set_pos(stop);
      return true;
    });
  }
  bool python_str_triple_double() {
    return s_.atomic(id(Rule::python_str_triple_double),
                     [&] { return quoted(triple_dquote_, "\"\"\""); });
  }
  bool python_str_triple_single() {
    return s_.atomic(id(Rule::python_str_triple_single),
                     [&] { return quoted(triple_squote_, "'''"); });
  }
  bool python_str_double() {
    return s_.atomic(id(Rule::python_str_double), [&] { return python_string('"', dead_dq_); });
  }
  bool python_str_single() {
    return s_.atomic(id(Rule::python_str_single), [&] { return python_string('\'', dead_sq_); });
  }
  // q (python_esc / !q ANY)* q, where python_esc (silent) is "\\" ANY.
  // The scan is a walk from landing point to landing point; a walk that
  // reaches the end of the text marks every point it landed on, so that a
  // later walk from another opening quote stops as soon as it joins one.
  bool python_string(char q, std::vector<bool>& dead) {
    if (s_.peek() != static_cast<unsigned char>(q) || s_.at_end()) return false;
    const size_t first = s_.pos() + 1;
    auto step = [&](size_t i) -> size_t {  // next landing point, or kNone at the close
      if (text_[i] == '\\' && i + 1 < n_) return s_.next_char(i + 1);
      if (text_[i] == q) return kNone;
      return s_.next_char(i);
    };
    size_t i = first;
    const bool use_dead = remember_ && !dead.empty();
    while (i < n_) {
      if (use_dead && dead[i]) {
        i = n_;
        break;
      }
      const size_t nx = step(i);
      if (nx == kNone) break;
      i = nx;
    }
    if (i < n_) {  // at the closing quote
      s_.stats().bytes_scanned += i - first;
      s_.set_pos(i + 1);
      return true;
    }
    if (remember_) {
      if (dead.empty()) dead.assign(n_ + 1, false);
      for (size_t j = first; j < n_ && !dead[j];) {
        dead[j] = true;
        j = step(j);
      }
    }
    s_.stats().bytes_scanned += n_ - first;
    return false;
  }
  // "{" python_expr "}" (silent)
  bool python_nested_curly() {
    return s_.seq([&] {
      if (!s_.at("{")) return false;
      if (brace_depth_ >= kMaxExpressionBraceDepth) {
        s_.abort(s_.pos(), kBraceDepthMessage);
        return false;
      }
      s_.literal("{");
      ++brace_depth_;
      const bool ok = python_expr();
      --brace_depth_;
      return ok && s_.literal("}");
    });
  }
  bool skip_plain_expression_bytes() {
    size_t i = s_.pos();
    while (i < n_) {
      const char c = text_[i];
      if (c == '#' || c == '"' || c == '\'' || c == '{' || c == '}') break;
      ++i;
    }
    if (i == s_.pos()) return false;
    s_.set_pos(i);
    return true;
  }
  // !"}" !"{" ANY
  bool python_other_char() {
    return s_.normal(id(Rule::python_other_char), [&] {
      const unsigned char c = s_.peek();
      if (s_.at_end() || c == '}' || c == '{') return false;
      return s_.any();
    });
  }

  // ---- template comments and text (52 to 54) ----
  bool template_comment() {
    return s_.atomic(id(Rule::template_comment), [&] {
      return s_.literal("{#") && template_comment_content() && s_.literal("#}");
    });
  }
  bool template_comment_content() {
    return s_.atomic(id(Rule::template_comment_content), [&] {
      skip_to_literal(comment_close_, "#}");
      return true;
    });
  }
  // (!("<" ('a'..'z' / 'A'..'Z' / "/" / "!" / "?")) !"{{" !"{#" ANY)+
  bool text() {
    return s_.atomic(id(Rule::text), [&] {
      size_t i = s_.pos();
      while (i < n_) {
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        if (c == '<' && i + 1 < n_) {
          const unsigned char d = static_cast<unsigned char>(text_[i + 1]);
          if (is_ascii_letter(d) || d == '/' || d == '!' || d == '?') break;
        } else if (c == '{' && i + 1 < n_ && (text_[i + 1] == '{' || text_[i + 1] == '#')) {
          break;
        }
        ++i;  // stops are ASCII
      }
      if (i == s_.pos()) return false;
      s_.set_pos(i);
      return true;
    });
  }

  // ---- fill-data patterns (64 to 71) ----
  bool fill_data_pattern() {
    return s_.compound(id(Rule::fill_data_pattern), [&] {
      if (!s_.start_of_input()) return false;
      fill_data_ws();
      if (!(fill_data_destructure() || fill_data_identifier())) return false;
      fill_data_ws();
      return EOI();
    });
  }
  // "{" ws item (ws "," ws item)* ws ","? ws "}"
  bool fill_data_destructure() {
    return s_.normal(id(Rule::fill_data_destructure), [&] {
      if (!s_.literal("{")) return false;
      fill_data_ws();
      if (!fill_data_item()) return false;
      s_.star([&] {
        return s_.seq([&] {
          fill_data_ws();
          if (!s_.literal(",")) return false;
          fill_data_ws();
          return fill_data_item();
        });
      });
      fill_data_ws();
      s_.opt([&] { return s_.literal(","); });
      fill_data_ws();
      return s_.literal("}");
    });
  }
  bool fill_data_item() {
    return s_.normal(id(Rule::fill_data_item), [&] { return fill_data_rest() || fill_data_field(); });
  }
  bool fill_data_rest() {
    return s_.normal(id(Rule::fill_data_rest), [&] {
      if (!s_.literal("**")) return false;
      fill_data_ws();
      return fill_data_identifier();
    });
  }
  // identifier (ws_required "as" ws_required identifier)?
  bool fill_data_field() {
    return s_.normal(id(Rule::fill_data_field), [&] {
      if (!fill_data_identifier()) return false;
      return s_.opt([&] {
        return s_.seq([&] {
          return fill_data_ws_required() && s_.literal("as") && fill_data_ws_required() &&
                 fill_data_identifier();
        });
      });
    });
  }
  // ("_" / XID_Start) ("_" / XID_Continue)*
  bool fill_data_identifier() {
    return s_.atomic(id(Rule::fill_data_identifier), [&] {
      size_t i = s_.pos();
      if (i >= n_) return false;
      size_t j = i;
      char32_t cp = decode_utf8(text_, j);
      if (cp != U'_' && !is_xid_start(cp)) return false;
      i = j;
      while (i < n_) {
        j = i;
        cp = decode_utf8(text_, j);
        if (cp != U'_' && !is_xid_continue(cp)) break;
        i = j;
      }
      s_.set_pos(i);
      return true;
    });
  }
  // WHITESPACE* and WHITESPACE+ (silent)
  void fill_data_ws() { whitespace_star(); }
  bool fill_data_ws_required() {
    if (!whitespace()) return false;
    whitespace_star();
    return true;
  }

  // ---- whitespace inside tags (72 to 74) ----
  bool spacing() {
    return s_.compound(id(Rule::spacing), [&] { return whitespace() || comment_here(); });
  }
  // A template comment, tried only where one can start when no failure is
  // recorded (a failed attempt then leaves no trace).
  bool comment_here() {
    if (!s_.failure_record() && !s_.at("{#")) return false;
    return template_comment();
  }
  // (template_comment* WHITESPACE template_comment*)+
  bool spacing_with_whitespace() {
    return s_.compound(id(Rule::spacing_with_whitespace), [&] {
      if (!s_.failure_record()) {
        // The greedy repetition takes the longest run of white space and
        // comments, and matches when the run holds some white space.
        return s_.seq([&] {
          bool any_ws = false;
          for (;;) {
            if (whitespace()) {
              any_ws = true;
            } else if (!comment_here()) {
              break;
            }
          }
          return any_ws;
        });
      }
      return s_.plus([&] {
        return s_.seq([&] {
          s_.star([&] { return template_comment(); });
          if (!whitespace()) return false;
          s_.star([&] { return template_comment(); });
          return true;
        });
      });
    });
  }
  // WHITESPACE: silent, matched atomically; it calls no rule, so the mode
  // change it makes is not observable.
  bool whitespace() {
    if (s_.at_end() || !is_ws(s_.peek())) return false;
    s_.set_pos(s_.pos() + 1);
    return true;
  }
  void whitespace_star() {
    while (whitespace()) {
    }
  }

 private:
  // Position of the first `pat` at or after `from`, or kNone.
  size_t find_from(peg::ForwardMemo& memo, size_t from, std::string_view pat) {
    if (!remember_) {
      for (size_t i = from; i < n_; i = s_.next_char(i))
        if (text_.compare(i, pat.size(), pat) == 0) return i;
      return kNone;
    }
    return memo.find(
        from, n_, kNone,
        [&](size_t a, size_t limit) { return peg::find_literal(text_, pat, a, limit); },
        &s_.stats().bytes_scanned);
  }
  // (!pat ANY)*: moves to the first `pat` at or after the position, or to
  // the end of the text.
  void skip_to_literal(peg::ForwardMemo& memo, std::string_view pat) {
    const size_t at = find_from(memo, s_.pos(), pat);
    s_.set_pos(at == kNone ? n_ : at);
  }
  bool insensitive_at(size_t i, std::string_view lower) const {
    if (i > n_ || n_ - i < lower.size()) return false;
    for (size_t k = 0; k < lower.size(); ++k) {
      unsigned char c = static_cast<unsigned char>(text_[i + k]);
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      if (c != static_cast<unsigned char>(lower[k])) return false;
    }
    return true;
  }
  // Runs the negative lookahead of a body scan at `at` (the state the
  // literal definition would be in there) and reports whether the end tag
  // matched.  The position is put back.
  template <class F>
  bool end_tag_at(size_t at, F&& end_tag) {
    const size_t saved = s_.pos();
    s_.set_pos(at);
    const bool no_end = s_.not_(end_tag);
    s_.set_pos(saved);
    return !no_end && !s_.aborted();
  }

  State s_;
  std::string_view text_;
  size_t n_;
  bool remember_;
  bool expression_pairs_;
  size_t brace_depth_ = 0;

  peg::ForwardMemo comment_end_;    // "-->"
  peg::ForwardMemo next_gt_;        // ">"
  peg::ForwardMemo comment_close_;  // "#}"
  peg::ForwardMemo dquote_;         // '"'
  peg::ForwardMemo squote_;         // "'"
  peg::ForwardMemo triple_dquote_;  // '"""'
  peg::ForwardMemo triple_squote_;  // "'''"
  peg::ForwardMemo comment_stop_;   // "\r", "\n" or "}}"
  peg::ForwardMemo raw_end_;        // first complete raw end tag
  FamilyMemo memo_[4];
  std::vector<bool> dead_dq_, dead_sq_;
};

}  // namespace

Result<GrammarParse, GrammarError> parse_grammar_rule(Rule start, std::string_view text,
                                                      const GrammarOptions& options) {
  if (start != Rule::template_ && start != Rule::fill_data_pattern) {
    GrammarError e;
    e.limit_message = "rule " + std::string(rule_name(start)) + " cannot start a parse";
    return Err{std::move(e)};
  }
  // Most runs succeed, and only a failed run needs the failure record: the
  // first run keeps none, and a failed one is run again with it.  (With
  // work counters asked for, one run with the record, as the counters have
  // always described.)
  if (!options.stats) {
    Grammar quick(text, options, false);
    const bool ok = start == Rule::template_ ? quick.template_() : quick.fill_data_pattern();
    if (ok && !quick.state().aborted()) return GrammarParse(text, quick.state().take_pairs());
  }
  Grammar g(text, options);
  const bool ok = start == Rule::template_ ? g.template_() : g.fill_data_pattern();
  State& s = g.state();
  if (options.stats) *options.stats = s.stats();
  if (ok && !s.aborted()) return GrammarParse(text, s.take_pairs());
  peg::Failure f = s.failure();
  GrammarError e;
  e.position = f.position;
  for (peg::RuleId r : f.expected) e.expected.push_back(static_cast<Rule>(r));
  for (peg::RuleId r : f.unexpected) e.unexpected.push_back(static_cast<Rule>(r));
  e.limit_message = std::move(f.limit_message);
  return Err{std::move(e)};
}

}  // namespace nv::tpl
