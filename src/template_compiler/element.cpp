// HTML element lowering: markup that needs no evaluation becomes text, the
// attributes that do become one ElementAttrsNode, and `#n-key` / `#n-ignore`
// act on the element.
#include <algorithm>

#include "template_compiler/lowering.h"
#include "template_parser/names.h"

namespace nv::tplc {

using tpl::HtmlAttr;
using tpl::HtmlAttrKind;

namespace {

// Collects an element's values, joining adjacent markup texts as it goes
// (the driver's merge would join them anyway).
class Run {
 public:
  void markup(std::string_view s) {
    pending_.append(s);
    has_pending_ = true;
  }
  void value(CodeValue v) {
    flush();
    out_.push_back(std::move(v));
  }
  CodeValueList finish() {
    flush();
    return std::move(out_);
  }

 private:
  void flush() {
    if (!has_pending_) return;
    out_.push_back(text(std::move(pending_)));
    pending_.clear();
    has_pending_ = false;
  }
  CodeValueList out_;
  std::string pending_;
  bool has_pending_ = false;
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Attribute names that the browser-side runtime reads.
bool is_runtime_attribute_name(std::string_view key) {
  if (key.size() >= 3 && (starts_with(key, "@n-") || starts_with(key, ":n-") || starts_with(key, "$n-")))
    return true;
  return key.size() >= 9 && ascii_iequals(key.substr(0, 9), "data-nev-");
}

bool needs_runtime(const std::vector<const HtmlAttr*>& attrs) {
  for (const HtmlAttr* a : attrs) {
    if (a->kind == HtmlAttrKind::Expression || a->kind == HtmlAttrKind::Template) return true;
    if (!a->foreign_parts.empty()) return true;
    if (is_runtime_attribute_name(a->key.content)) return true;
  }
  return false;
}

}  // namespace

Compiled<ElementRun> compile_element(tpl::Node&& node) {
  tpl::HtmlStartTag& st = start_tag_of(node);
  auto* wb = std::get_if<tpl::NodeWithBody>(&node.v);
  const tpl::TokenText& name = st.name.content;

  // A start tag that holds foreign source of its own is written as its
  // source text around those parts.
  if (!st.foreign_parts.empty() && !starts_with(name, "n-")) {
    std::vector<tpl::ForeignSourcePart> parts = st.foreign_parts;
    for (const HtmlAttr& a : st.attrs) parts.insert(parts.end(), a.foreign_parts.begin(), a.foreign_parts.end());
    if (parts.size() >= 2)
      std::stable_sort(parts.begin(), parts.end(), [](const auto& x, const auto& y) {
        return x.token.start_index < y.token.start_index;
      });
    auto pieces = compile_attribute_parts(st.token, parts);
    if (!pieces) return Err{std::move(pieces.error())};
    ElementRun run;
    run.head = std::move(*pieces);
    if (wb) {
      run.body = std::move(wb->body);
      run.tail = std::move(wb->end_tag.token.content);
    }
    return run;
  }

  const std::string end_text = "</" + name + ">";
  const bool is_void = tpl::is_void_element_name(name);
  Run run;
  run.markup("<");
  run.markup(name);

  std::vector<const HtmlAttr*> meta, ordinary;
  for (const HtmlAttr& a : st.attrs) (a.kind == HtmlAttrKind::Meta ? meta : ordinary).push_back(&a);

  if (needs_runtime(ordinary)) {
    CodeValueList lowered;
    lowered.reserve(ordinary.size());
    std::vector<tpl::Token> used;
    for (const HtmlAttr* a : ordinary) {
      auto r = compile_attribute(*a);
      if (!r) return Err{std::move(r.error())};
      lowered.push_back(std::move(*r));
      used.insert(used.end(), a->used_variables.begin(), a->used_variables.end());
    }
    run.value(call("ElementAttrsNode",
                   values(source_name(), span(st.token.start_index, st.token.end_index),
                          tuple(std::move(lowered)), name_tuple(normalize_name_list(used)))));
  } else {
    for (const HtmlAttr* a : ordinary) {
      run.markup(" ");
      run.markup(a->key.content);
      if (!a->inner_value || a->inner_value->content.empty()) continue;
      // The parser writes every valued attribute's value as written; a tree
      // built by hand may lack it.
      if (!a->value)
        return Err{value_error("Internal error: attribute '" + a->key.content +
                               "' has an inner value but no value as written")};
      run.markup("=");
      run.markup(a->value->content);
    }
  }

  for (const HtmlAttr* a : meta) {
    const tpl::TokenText& key = a->key.content;
    if (key == "#n-ignore") {
      run.markup(" data-nuvio-morph=\"ignore\"");
    } else if (key == "#n-key") {
      if (!a->inner_value || trim_unicode_white_space(a->inner_value->content).empty())
        return Err{value_error("Internal error: '#n-key' reached the compiler without its expression value")};
      auto k = build_html_attr_node("ExprHtmlAttr", *a);
      if (!k) return Err{std::move(k.error())};
      run.value(call("ElementKeyNode", values(std::move(*k))));
    } else {
      return Err{value_error("Internal error: unexpected '#n-*' attribute '" + key +
                             "' reached the compiler (the parser accepts only '#n-key' and '#n-ignore')")};
    }
  }

  ElementRun out;
  if (!wb) {
    if (is_void) {
      run.markup("/>");
    } else {
      run.markup(">");
      run.markup(end_text);
    }
    out.head = run.finish();
    return out;
  }
  run.markup(">");
  out.head = run.finish();
  out.body = std::move(wb->body);
  out.tail = end_text;
  return out;
}

}  // namespace nv::tplc
