// libFuzzer target for the template parser: the whole parse (grammar,
// builders, checks, providers, scopes, foreign spans) on arbitrary template
// text.  The first input byte chooses the language and whether the text is
// parsed inside a larger root source with foreign spans (cut from the next
// bytes); the rest is the template.  Every result is checked:
//   - a tree: every token is the root's bytes at its range, with the line and
//     column of its start (walked with a heap stack);
//   - a failure: it renders, and a syntax error lies on a valid root range;
//     a failure of an embedded expression or loop clause names no range
//     past the piece it reports and no ")" that the piece lacks (the
//     wrapping the provider reads the text in never shows);
//   - a broken invariant (InvariantViolation) is a crash;
//   - the used variables equal those of a bottom-up pass over the tree;
//   - every accepted Python expression keeps to its own brackets: read bare,
//     none of its closers is unmatched (the parser reads it inside a
//     wrapping whose parenthesis it may not close);
//   - every accepted Python loop clause fits the comprehension a host
//     evaluates it in, `[(names,) for CLAUSE\n]`: the sandbox refuses
//     nothing in that text;
//   - every excerpt that such a message quotes is the piece's own bytes at
//     the range it names.
//
// Build and run: tests/fuzz/run.sh parse_template [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/nfkc.h"
#include "base/utf8.h"
#include "message_ranges.h"
#include "python_syntax/parser.h"
#include "safe_eval/safe_eval.h"
#include "template_parser/parser.h"
#include "template_parser/parser_internal.h"
#include "template_parser/positions.h"

namespace {

using namespace nv::tpl;

struct Checker {
  std::string_view root;
  nv::LineIndex lines;
  bool python;

  Checker(std::string_view r, TemplateLanguage lang)
      : root(r), lines(r), python(lang == TemplateLanguage::Python) {}

  void token(const Token& t) const {
    if (t.start_index > t.end_index || t.end_index > root.size()) std::abort();
    if (root.substr(t.start_index, t.end_index - t.start_index) != t.content) std::abort();
    if (!(lines.at(t.start_index) == t.line_col)) std::abort();
  }
  void tokens(const std::vector<Token>& ts) const {
    for (const Token& t : ts) token(t);
  }
  void comments(const std::vector<Comment>& cs) const {
    for (const Comment& c : cs) {
      token(c.token);
      token(c.value);
    }
  }
  static void own_brackets(std::string_view text) {
    const nv::pysyn::TokenizeResult t = nv::pysyn::tokenize(text);
    if (t.failed && t.error.description.rfind("unmatched '", 0) == 0) std::abort();
  }
  void attrs(const std::vector<HtmlAttr>& as) const {
    for (const HtmlAttr& a : as) {
      if (python && a.inner_value && (a.kind == HtmlAttrKind::Expression || a.kind == HtmlAttrKind::Meta))
        own_brackets(std::string_view(a.inner_value->content));
      token(a.token);
      token(a.key);
      if (a.value) token(*a.value);
      if (a.inner_value) token(*a.inner_value);
      comments(a.comments);
      tokens(a.used_variables);
      for (const ForeignSourcePart& p : a.foreign_parts) token(p.token);
      if (a.fill_data_pattern) {
        token(a.fill_data_pattern->token);
        if (a.fill_data_pattern->whole) token(*a.fill_data_pattern->whole);
        if (a.fill_data_pattern->rest) token(*a.fill_data_pattern->rest);
        for (const FillDataField& f : a.fill_data_pattern->fields) {
          token(f.source);
          token(f.target);
        }
      }
    }
  }
  void start_tag(const HtmlStartTag& s) const {
    token(s.token);
    token(s.name);
    attrs(s.attrs);
    comments(s.comments);
    for (const ForeignSourcePart& p : s.foreign_parts) token(p.token);
  }
  // A clause the parser accepted, in the host's comprehension (the names as
  // the compiler hands them to the host, each once; its targets bound as
  // the host binds them, starred items too): the sandbox refuses nothing.
  static void host_loop(const Node& n) {
    const HtmlStartTag& s = n.start_tag();
    const HtmlAttr* loop = nullptr;
    for (const HtmlAttr& a : s.attrs) {
      const std::string_view key(a.key.content), tag(s.name.content);
      const bool is_loop = key == "n-for" || (tag == "n-for" && key == "each");
      if (!is_loop || a.kind != HtmlAttrKind::Expression || !a.inner_value) continue;
      if (loop) return;  // of several, the last one binds: not judged here
      loop = &a;
    }
    if (!loop) return;
    const std::vector<Token>& names =
        n.with_body() ? n.with_body()->introduced_variables : n.self_closing()->introduced_variables;
    std::string host = "[(";
    std::unordered_set<std::string> seen;
    for (const Token& t : names) {
      std::string name = nv::nfkc(std::string_view(t.content));
      if (seen.insert(name).second) host += name + ", ";
    }
    host += ") for " + std::string(loop->inner_value->content) + "\n]";
    nv::safe_eval::Surroundings around;
    around.host_comprehension = true;
    if (!nv::safe_eval::analyze_expression(host, {}, around)) std::abort();
  }
  void tree(const Template& root_template) const {
    std::vector<const Template*> stack{&root_template};
    while (!stack.empty()) {
      const Template* t = stack.back();
      stack.pop_back();
      comments(t->comments);
      tokens(t->used_variables);
      for (const StaticNamedSlot& s : t->slots) {
        if (s.token.content != "default") token(s.token);
      }
      for (const TemplateElement& e : t->elements) {
        if (const Text* x = e.text()) token(x->token);
        if (const ForeignSourcePart* f = e.foreign()) token(f->token);
        if (const Expr* x = e.expr()) {
          if (python) own_brackets(std::string_view(x->value.content));
          token(x->token);
          token(x->value);
          tokens(x->used_variables);
          comments(x->comments);
        }
        if (const Node* n = e.node()) {
          start_tag(n->start_tag());
          if (python) host_loop(*n);
          if (const NodeWithBody* b = n->with_body()) {
            token(b->end_tag.token);
            token(b->end_tag.name);
            comments(b->end_tag.comments);
            tokens(b->used_variables);
            tokens(b->introduced_variables);
            comments(b->comments);
            stack.push_back(&b->body);
          } else {
            tokens(n->self_closing()->used_variables);
            tokens(n->self_closing()->introduced_variables);
            comments(n->self_closing()->comments);
          }
        }
      }
    }
  }
  // The used variables the parser finished node by node are what the
  // bottom-up pass over the whole tree gives.
  static void used_variables(const Template& t) {
    Template again = t;
    recompute_used_variables(again);
    if (!(again == t)) std::abort();
  }
  void failure(const ParseError& e) const {
    const ParseDiagnostic d = parse_error_to_diagnostic(e);
    if (d.message.empty()) std::abort();
    if (e.is_syntax()) {
      const auto& s = e.syntax();
      if (s.start > s.end || s.end > root.size()) std::abort();
      // The piece reported holds the expression text, from its start.
      const auto* cause = std::get_if<MessageCause>(&s.cause);
      if (cause && (cause->message.rfind("Failed to parse expression: ", 0) == 0 ||
                    cause->message.rfind("Failed to parse 'each' attribute: ", 0) == 0) &&
          !fuzz_support::reads_as_text(root.substr(s.start, s.end - s.start), cause->message))
        std::abort();
    }
  }
};

const TemplateLanguage kLanguages[] = {TemplateLanguage::Python, TemplateLanguage::Python,
                                       TemplateLanguage::Python, TemplateLanguage::Php,
                                       TemplateLanguage::JavaScript, TemplateLanguage::Go,
                                       TemplateLanguage::Rust, TemplateLanguage::Python};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!nv::utf8_valid(text)) return 0;
  UserTagRules rules;
  if (flags & 0x40) {
    TagRules r;
    r.required_slots = {"header"};
    r.allowed_slots = std::vector<std::string>{"header", "footer", "default"};
    r.slot_data_fields["header"] = {"item"};
    rules["n-card"] = r;
  }
  const TemplateLanguage lang = kLanguages[flags & 7];
  try {
    if (!(flags & 0x08)) {
      const LanguageHandle provider = language_provider(lang);
      auto r = parse_template_source(text, *provider, &rules);
      Checker c(text, lang);
      if (r) {
        c.tree(r.value());
        Checker::used_variables(r.value());
      }
      else
        c.failure(r.error());
      return 0;
    }
    // Inside a root source, with spans at character boundaries taken from
    // the text's own structure: every run between a '[' and the next ']'.
    ParseOptions options;
    const std::string prefix = (flags & 0x10) ? "\xC3\xA9\r\nhost " : "";
    options.source_offset = prefix.size();
    options.root_source = prefix + std::string(text) + "\n";
    uint64_t ordinal = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '[') continue;
      const size_t j = text.find(']', i + 1);
      if (j == std::string_view::npos) break;
      ForeignSpan s;
      s.start_byte = prefix.size() + i;
      s.end_byte = prefix.size() + j + 1;
      s.provider = (flags & 0x20) ? "js" : "p";
      s.ordinal = ordinal++;
      s.may_control_body = (ordinal & 1) != 0;
      options.foreign_spans.push_back(std::move(s));
      i = j;
    }
    auto r = parse_template_with_options(text, lang, &rules, options);
    Checker c(*options.root_source, lang);
    if (r) {
      c.tree(r.value());
      Checker::used_variables(r.value());
    }
    else
      c.failure(r.error());
  } catch (const InvariantViolation&) {
    std::abort();
  }
  return 0;
}
