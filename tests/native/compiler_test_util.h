// Helpers shared by the compiler tests: syntax-tree records cut out of a
// source text by substring, and the Python form of code values.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "template_compiler/code_value.h"
#include "template_compiler/compiler.h"
#include "template_parser/ast.h"

namespace nv::tplc::testing {

using tpl::HtmlAttr;
using tpl::HtmlAttrKind;
using tpl::Node;
using tpl::Template;
using tpl::TemplateElement;
using tpl::Token;

// Cuts syntax-tree records out of a source text and turns compiled results into strings, so that a
// test can compare plain text. A `Src` holds one text: `pos` locates a substring, `tok` makes a
// token from the offsets, and the attribute, tag, node and expression builders rest on these two.
// `elems` and `tmpl` gather the elements into a `Template`, which `program` or `compile_failure`
// consumes. Compile and render errors come back as marked text, while a substring that is not in
// the source throws from `pos`.
inline std::string py(const CodeValue& v) {
  std::string out;
  auto r = render_python_value(out, v);
  if (!r) return "<render error: " + r.error() + ">";
  return out;
}

// Renders the list in one call, so an error replaces the whole result; `py_items` keeps the items
// apart and an error there marks just its own item.
inline std::string py_list(const CodeValueList& v) {
  auto r = render_python_list(v);
  return r ? *r : "<render error: " + r.error() + ">";
}

// Items rendered one by one, separated by " | ".
inline std::string py_items(const CodeValueList& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // The separator goes in front of each item but the first, so one item has none and an empty
    // list gives an empty string.
    if (i) out += " | ";
    out += py(v[i]);
  }
  return out;
}

// Runs both stages, compile then render, and the marker tells which of them failed. The template
// is taken by value and moved into the compiler.
inline std::string program(Template t) {
  auto c = compile_elements(std::move(t));
  if (!c) return "<compile error: " + c.error().message + ">";
  auto r = render_python_program(std::move(*c));
  return r ? *r : "<render error: " + r.error() + ">";
}

// The reverse of `program`: success yields `<compiled>`, so a test that expects an error shows a
// readable mismatch. Each kind other than `Syntax` gets the prefix `value: `.
inline std::string compile_failure(Template t) {
  auto c = compile_elements(std::move(t));
  if (c) return "<compiled>";
  return std::string(c.error().kind == CompileError::Kind::Syntax ? "syntax: " : "value: ") +
         c.error().message;
}

inline Token tok(std::string content, uint64_t start, uint64_t end) {
  return Token{std::move(content), start, end, LineCol{1, start + 1}};
}

// Records cut out of one source text.  Substrings are found by their
// `nth` occurrence (0 = first).
struct Src {
  // The offsets in the records built below are byte positions in this string.
  std::string text;

  explicit Src(std::string t) : text(std::move(t)) {}

  std::pair<uint64_t, uint64_t> pos(std::string_view sub, size_t nth = 0) const {
    size_t at = text.find(sub);
    // Each search resumes one byte after the last hit, so overlapping hits count: in `aaa`, `aa`
    // with `nth` 1 is found at 1.
    for (size_t i = 0; i < nth && at != std::string::npos; ++i) at = text.find(sub, at + 1);
    if (at == std::string::npos) throw std::runtime_error("substring not in source: " + std::string(sub));
    return {at, at + sub.size()};
  }
  // The range is half open and needs `s <= e`: the difference is unsigned, and a reversed range
  // would wrap to a huge length.
  Token tok(uint64_t s, uint64_t e) const {
    return Token{text.substr(s, e - s), s, e, line_col_at(text, s)};
  }
  Token find(std::string_view sub, size_t nth = 0) const {
    auto [s, e] = pos(sub, nth);
    return tok(s, e);
  }

  // An attribute written `key`, `key=value` or `key="value"`; `used` names
  // are looked up inside the value.
  HtmlAttr attr(std::string_view written, HtmlAttrKind kind = HtmlAttrKind::Static,
                std::initializer_list<const char*> used = {}, size_t nth = 0) const {
    auto [s, e] = pos(written, nth);
    HtmlAttr a;
    a.token = tok(s, e);
    a.kind = kind;
    // The first `=` splits the text, and `s` turns local positions into source offsets. For
    // `id="y"` found at 10, `eq` is 2: key 10..12, value 13..16, inner value 14..15.
    size_t eq = written.find('=');
    if (eq == std::string_view::npos) {
      a.key = tok(s, e);
    } else {
      a.key = tok(s, s + eq);
      a.value = tok(s + eq + 1, e);
      uint64_t is = s + eq + 1, ie = e;
      // At least one character must follow the `=`. An opening quote implies that the last
      // character of `written` is the closing one.
      char q = written[eq + 1];
      if (q == '"' || q == '\'') {
        ++is;
        --ie;
        a.quote_char = static_cast<char32_t>(q);
      }
      a.inner_value = tok(is, ie);
      for (const char* u : used) {
        size_t at = text.find(u, is);
        // A name that does not occur inside the value is placed at the value's start, still with
        // its own text as content.
        if (at == std::string::npos || at >= ie) at = is;
        a.used_variables.push_back(Token{u, at, at + std::string_view(u).size(), line_col_at(text, at)});
      }
    }
    return a;
  }

  tpl::HtmlStartTag start_tag(std::string_view written, std::vector<HtmlAttr> attrs = {},
                              size_t nth = 0) const {
    auto [s, e] = pos(written, nth);
    tpl::HtmlStartTag st;
    st.token = tok(s, e);
    // Starts behind the `<` and stops at a space, `>` or `/`. For `<div id="y">`, `n` ends at 4
    // and the name is `s + 1` to `s + 4`.
    size_t n = 1;
    while (n < written.size() && written[n] != ' ' && written[n] != '>' && written[n] != '/') ++n;
    st.name = tok(s + 1, s + n);
    st.attrs = std::move(attrs);
    st.is_self_closing = written.size() >= 2 && written.substr(written.size() - 2) == "/>";
    return st;
  }

  tpl::HtmlEndTag end_tag(std::string_view written, size_t nth = 0) const {
    auto [s, e] = pos(written, nth);
    tpl::HtmlEndTag et;
    et.token = tok(s, e);
    // Drops `</` and `>`, so the tag must be written with no space around its name.
    et.name = tok(s + 2, e - 1);
    return et;
  }

  static std::vector<Token> used_of_attrs(const std::vector<HtmlAttr>& attrs) {
    std::vector<Token> used;
    for (const HtmlAttr& a : attrs) used.insert(used.end(), a.used_variables.begin(), a.used_variables.end());
    return used;
  }

  TemplateElement node(std::string_view start, std::vector<HtmlAttr> attrs,
                       std::vector<TemplateElement> body, std::string_view end, size_t nth = 0,
                       size_t end_nth = 0) const {
    tpl::NodeWithBody n;
    n.start_tag = start_tag(start, std::move(attrs), nth);
    n.end_tag = end_tag(end, end_nth);
    // Reads the attributes from the start tag, because `attrs` was moved from two steps earlier.
    n.used_variables = used_of_attrs(n.start_tag.attrs);
    n.body.elements = std::move(body);
    return TemplateElement(Node(std::move(n)));
  }
  TemplateElement self_closing(std::string_view start, std::vector<HtmlAttr> attrs = {},
                               size_t nth = 0) const {
    tpl::NodeSelfClosing n;
    n.start_tag = start_tag(start, std::move(attrs), nth);
    n.used_variables = used_of_attrs(n.start_tag.attrs);
    return TemplateElement(Node(std::move(n)));
  }
  TemplateElement txt(std::string_view sub, size_t nth = 0) const {
    return TemplateElement(tpl::Text{find(sub, nth)});
  }
  // `{{...}}` with the value between the braces.
  TemplateElement expr(std::string_view written, std::initializer_list<const char*> used = {},
                       size_t nth = 0) const {
    auto [s, e] = pos(written, nth);
    tpl::Expr x;
    x.token = tok(s, e);
    // Two braces are cut at each end and the spaces stay: `{{ x }}` gives the value ` x `.
    x.value = tok(s + 2, e - 2);
    for (const char* u : used) {
      // The search begins at the opening braces and its result is used as found, so each name must
      // occur at or after them.
      size_t at = text.find(u, s);
      x.used_variables.push_back(Token{u, at, at + std::string_view(u).size(), line_col_at(text, at)});
    }
    return TemplateElement(std::move(x));
  }
  tpl::ForeignSourcePart part(std::string_view sub, std::string provider, uint64_t ordinal = 0,
                              bool may_control_body = false, size_t nth = 0) const {
    return tpl::ForeignSourcePart{find(sub, nth), std::move(provider), ordinal, may_control_body};
  }
};

inline Template tmpl(std::vector<TemplateElement> elements) {
  Template t;
  t.elements = std::move(elements);
  return t;
}

// Moves each argument into the vector in the order written; an initializer list would copy the
// elements.
template <class... E>
std::vector<TemplateElement> elems(E&&... e) {
  std::vector<TemplateElement> v;
  (v.push_back(std::forward<E>(e)), ...);
  return v;
}

template <class... A>
std::vector<HtmlAttr> attrs(A&&... a) {
  std::vector<HtmlAttr> v;
  (v.push_back(std::forward<A>(a)), ...);
  return v;
}

// The element must hold a node. The reference points into the element, so a test can alter the
// node in place.
inline Node& node_of(TemplateElement& e) { return *e.node(); }

}  // namespace nv::tplc::testing
