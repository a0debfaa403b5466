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

// A value written without quotes runs, for an HTML tokenizer, up to white
// space or ">": a "/" written straight after it would join the value.
bool is_unquoted(std::string_view written) {
  return written.size() < 2 || (written[0] != '"' && written[0] != '\'') || written.back() != written[0];
}

bool needs_runtime(const std::vector<const HtmlAttr*>& attrs) {
  for (const HtmlAttr* a : attrs) {
    if (a->kind == HtmlAttrKind::Expression || a->kind == HtmlAttrKind::Template) return true;
    if (!a->foreign_parts.empty()) return true;
    if (is_runtime_attribute_name(a->key.content)) return true;
  }
  return false;
}

bool holds_comments(const tpl::HtmlStartTag& st) {
  if (!st.comments.empty()) return true;
  return std::any_of(st.attrs.begin(), st.attrs.end(), [](const HtmlAttr& a) { return !a.comments.empty(); });
}

// The HTML tokenizer's RCDATA, raw-text and script-data elements (noscript
// as a browser that runs scripts reads it), and plaintext.
TextAfter text_after_body(html::TextBody body) {
  switch (body) {
    case html::TextBody::Markup: return TextAfter::None;
    case html::TextBody::PlainText: return TextAfter::Rest;
    case html::TextBody::RcData:
    case html::TextBody::RawText:
    case html::TextBody::ScriptData: return TextAfter::Body;
  }
  return TextAfter::None;
}

}  // namespace

ElementFacts element_facts(const tpl::HtmlStartTag& st) {
  ElementFacts facts;
  facts.tag = html::find_html_tag(st.name.content);
  const auto has = [&](std::string_view key, std::string_view* value = nullptr) {
    for (const HtmlAttr& a : st.attrs)
      if (ascii_iequals(a.key.content, key)) {
        if (value) *value = a.inner_value ? std::string_view(a.inner_value->content) : std::string_view();
        return true;
      }
    return false;
  };
  facts.leaves_foreign = html::leaves_foreign_content(facts.tag, [&](std::string_view key) { return has(key); });
  std::string_view encoding;
  facts.html_encoding = html::id_of(facts.tag) == html::TagId::AnnotationXml && has("encoding", &encoding) &&
                        html::is_html_encoding(encoding);
  return facts;
}

Compiled<ElementRun> compile_element(tpl::Node&& node, TagForm form) {
  tpl::HtmlStartTag& st = start_tag_of(node);
  auto* wb = std::get_if<tpl::NodeWithBody>(&node.v);
  const tpl::TokenText& name = st.name.content;
  ElementRun out;
  out.facts = element_facts(st);
  out.text_after = text_after_body(out.facts.tag ? out.facts.tag->body : html::TextBody::Markup);
  // The end tag as written, kept where it can stand for the element's end
  // (the rebuilt form does not read its text, so it is taken).
  const bool end_as_written = wb && wb->end_tag.comments.empty();
  if (end_as_written) out.written_tail = std::move(wb->end_tag.token.content);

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
    NV_RETURN_IF_ERROR(pieces);
    out.head = std::move(*pieces);
    if (wb) {
      out.body = std::move(wb->body);
      out.tail = (end_as_written ? *out.written_tail : wb->end_tag.token.content).str();
    }
    return out;
  }

  std::vector<const HtmlAttr*> meta, ordinary;
  for (const HtmlAttr& a : st.attrs) (a.kind == HtmlAttrKind::Meta ? meta : ordinary).push_back(&a);
  const bool runtime = needs_runtime(ordinary);

  if (form == TagForm::AsWritten && meta.empty() && !runtime && !holds_comments(st) &&
      (!wb || end_as_written)) {
    out.head = values(text(st.token.content.str()));
    if (wb) {
      out.body = std::move(wb->body);
      out.tail = out.written_tail->str();
    }
    return out;
  }

  const std::string end_text = "</" + name + ">";
  const bool is_void = tpl::is_void_element_name(name);
  Run run;
  run.markup("<");
  run.markup(name);
  // Whether the last markup written is an unquoted value (the key node
  // writes no markup of its own before the tag's end).
  bool after_unquoted_value = false;

  if (runtime) {
    CodeValueList lowered;
    lowered.reserve(ordinary.size());
    std::vector<tpl::Token> used;
    for (const HtmlAttr* a : ordinary) {
      auto r = compile_attribute(*a);
      NV_RETURN_IF_ERROR(r);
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
      after_unquoted_value = false;
      if (!a->inner_value || a->inner_value->content.empty()) continue;
      // The parser writes every valued attribute's value as written; a tree
      // built by hand may lack it.
      if (!a->value)
        return Err{value_error("Internal error: attribute '" + a->key.content +
                               "' has an inner value but no value as written")};
      run.markup("=");
      run.markup(a->value->content);
      after_unquoted_value = is_unquoted(a->value->content);
    }
  }

  for (const HtmlAttr* a : meta) {
    const tpl::TokenText& key = a->key.content;
    if (key == "#n-ignore") {
      run.markup(" data-nuvio-morph=\"ignore\"");
      after_unquoted_value = false;
    } else if (key == "#n-key") {
      if (!a->inner_value || trim_white_space(a->inner_value->content).empty())
        return Err{value_error("Internal error: '#n-key' reached the compiler without its expression value")};
      auto k = build_html_attr_node("ExprHtmlAttr", *a);
      NV_RETURN_IF_ERROR(k);
      run.value(call("ElementKeyNode", values(std::move(*k))));
    } else {
      return Err{value_error("Internal error: unexpected '#n-*' attribute '" + key +
                             "' reached the compiler (the parser accepts only '#n-key' and '#n-ignore')")};
    }
  }

  if (!wb) {
    if (is_void) {
      // `<img src=a.png/>` would read as src="a.png/": the slash stands
      // apart from such a value.
      run.markup(after_unquoted_value ? " />" : "/>");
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
