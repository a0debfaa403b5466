// The lowering driver: directive rewrite, lowering walk, text merge.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "template_compiler/lowering.h"
#include "template_parser/names.h"

namespace nv::tplc {

using tpl::HtmlAttr;
using tpl::Node;
using tpl::TemplateElement;
using tpl::Token;

CodeValue node_span(const Node& n) {
  if (auto* wb = n.with_body()) return span(wb->start_tag.token.start_index, wb->end_tag.token.end_index);
  const tpl::HtmlStartTag& st = n.self_closing()->start_tag;
  return span(st.token.start_index, st.token.end_index);
}

namespace {

// ---------------------------------------------------------------- pass 1

struct TokenHash {
  size_t operator()(const Token* t) const {
    return std::hash<std::string_view>{}(t->content) ^ (std::hash<uint64_t>{}(t->start_index) << 1);
  }
};
struct TokenEq {
  bool operator()(const Token* a, const Token* b) const { return *a == *b; }
};

bool is_if_directive(std::string_view k) { return k == "n-if" || k == "n-elif" || k == "n-else"; }
bool is_for_directive(std::string_view k) { return k == "n-for" || k == "n-empty"; }

// Wraps a node that carries a control-flow directive as an attribute into
// the structural tag of that directive.  `node` is replaced by the wrapper.
Compiled<Unit> wrap_directive(Node& node) {
  tpl::HtmlStartTag& st = start_tag_of(node);
  size_t di = st.attrs.size();
  for (size_t i = 0; i < st.attrs.size() && di == st.attrs.size(); ++i)
    if (is_if_directive(st.attrs[i].key.content)) di = i;
  for (size_t i = 0; i < st.attrs.size() && di == st.attrs.size(); ++i)
    if (is_for_directive(st.attrs[i].key.content)) di = i;
  if (di == st.attrs.size()) return Unit{};  // the caller checked that one exists

  const std::string directive = st.attrs[di].key.content.str();
  const auto& rules = tpl::BUILTIN_TAG_RULES();
  auto rule = rules.find(std::string_view(directive));
  const std::string prefix = "Unexpected TagRules for control flow tag '" + directive + "': ";
  if (rule == rules.end()) return Err{value_error(prefix + "not found in rules")};
  if (!rule->second.allowed_attrs) return Err{value_error(prefix + "allows any attributes")};
  const auto& groups = *rule->second.allowed_attrs;
  if (groups.size() > 1 || (groups.size() == 1 && groups[0].size() > 1))
    return Err{value_error(prefix + "tag allows multiple attributes, expected at most one")};

  HtmlAttr dattr = std::move(st.attrs[di]);
  st.attrs.erase(st.attrs.begin() + static_cast<ptrdiff_t>(di));

  // The node no longer reads what the directive's value reads.
  std::vector<Token>& used = used_of(node).edit();
  if (!dattr.used_variables.empty() && !used.empty()) {
    std::unordered_set<const Token*, TokenHash, TokenEq> gone;
    for (const Token& t : dattr.used_variables) gone.insert(&t);
    std::erase_if(used, [&](const Token& t) { return gone.count(&t) != 0; });
  }

  std::optional<HtmlAttr> wattr;
  if (groups.size() == 1 && groups[0].size() == 1) {
    const std::string& name = groups[0][0];
    dattr.key.content = name;
    const uint64_t room = std::numeric_limits<uint64_t>::max() - dattr.key.start_index;
    dattr.key.end_index = dattr.key.start_index + std::min<uint64_t>(name.size(), room);
    wattr = std::move(dattr);
  }

  tpl::NodeWithBody w;
  w.start_tag.token = st.token;
  w.start_tag.name = st.name;
  w.start_tag.name.content = directive;
  w.start_tag.is_self_closing = false;
  const Token& end_pos = node.with_body() ? node.with_body()->end_tag.token : st.token;
  w.end_tag.token = Token{"</" + directive + ">", end_pos.start_index, end_pos.end_index, end_pos.line_col};
  w.end_tag.name = Token{directive, end_pos.start_index, end_pos.end_index, end_pos.line_col};
  w.used_variables = used;
  if (wattr) {
    std::vector<Token>& wused = w.used_variables.edit();
    wused.insert(wused.end(), wattr->used_variables.begin(), wattr->used_variables.end());
    w.start_tag.attrs.push_back(std::move(*wattr));
  }
  // A loop's names belong to the loop; under any other directive they stay
  // on the node for the rewrite of its own `n-for`.
  if (directive == "n-for") {
    w.introduced_variables = std::move(introduced_of(node));
    introduced_of(node).clear();
  }
  w.contains_fills = false;
  w.body.elements.push_back(TemplateElement(std::move(node)));
  node = Node(std::move(w));
  return Unit{};
}

Compiled<Unit> rewrite_directives(std::vector<TemplateElement>& elements) {
  const tpl::NameSet& cf = tpl::CONTROL_FLOW_TAG_NAMES();
  for (TemplateElement& e : elements) {
    Node* n = e.node();
    if (!n || tpl::name_set_contains(cf, n->name())) continue;
    bool has = false;
    for (const HtmlAttr& a : n->start_tag().attrs)
      if (tpl::name_set_contains(cf, a.key.content)) {
        has = true;
        break;
      }
    if (!has) continue;
    auto r = wrap_directive(*n);
    if (!r) return r;
  }
  return Unit{};
}

// ---------------------------------------------------------------- pass 3

CodeValueList merge_texts(CodeValueList&& raw) {
  CodeValueList out;
  out.reserve(raw.size());
  bool pending = false;
  CodeValue run;  // the pending Text or Quoted value
  for (CodeValue& v : raw) {
    const bool textual = v.kind == CodeValue::Kind::Text || v.kind == CodeValue::Kind::Quoted;
    if (textual && pending && run.kind == v.kind) {
      run.text.append(v.text);
      continue;
    }
    if (pending) {
      out.push_back(std::move(run));
      pending = false;
    }
    if (textual) {
      run = std::move(v);
      pending = true;
    } else {
      out.push_back(std::move(v));
    }
  }
  if (pending) out.push_back(std::move(run));
  return out;
}

// ---------------------------------------------------------------- pass 2

CodeValue expr_node(tpl::Expr&& e) {
  return call("ExprNode", values(source_name(), span(e.token.start_index, e.token.end_index),
                                 text(e.value.content.str()),
                                 written_name_tuple(e.used_variables)));
}

bool has_prefix_n(std::string_view name) { return name.size() >= 2 && name[0] == 'n' && name[1] == '-'; }

enum class Dispatch { If, For, Raw, Slot, Fill, ComponentRoad, ElementRoad, Component, Element };

Dispatch dispatch_of(std::string_view name) {
  if (name == "n-if") return Dispatch::If;
  if (name == "n-for") return Dispatch::For;
  if (name == "n-raw") return Dispatch::Raw;
  if (name == "n-slot") return Dispatch::Slot;
  if (name == "n-fill") return Dispatch::Fill;
  if (!has_prefix_n(name)) return Dispatch::Element;
  if (name.size() == 11 && ascii_iequals(name.substr(2), "component")) return Dispatch::ComponentRoad;
  if (name.size() == 9 && ascii_iequals(name.substr(2), "element")) return Dispatch::ElementRoad;
  return Dispatch::Component;
}

// How a browser reads the start tags of a list of elements.
using html::Content;

bool is_foreign(Content c) { return c == Content::Svg || c == Content::Math || c == Content::AnnotationXml; }

struct Frame {
  std::vector<TemplateElement> elements;
  Content content = Content::Html;
  size_t next = 0;
  std::optional<std::string> tail;  // appended when the frame is done
  std::optional<tpl::TokenText> written_tail;  // the same end tag as written, if it can stand for it
  bool text = false;                        // a browser reads these elements' tags as text
};

class Walker {
 public:
  explicit Walker(size_t depth) : depth_(depth) {}

  Compiled<CodeValueList> run(tpl::Template&& tmpl) {
    auto r = push(std::move(tmpl.elements), Frame{});
    NV_RETURN_IF_ERROR(r);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == f.elements.size()) {
        std::optional<std::string> tail = std::move(f.tail);
        if (rest_is_text_ && f.written_tail) tail = f.written_tail->str();
        stack_.pop_back();
        if (tail) raw_.push_back(text(std::move(*tail)));
        continue;
      }
      // Taken by reference: a push below may move the frame, but moving a
      // vector keeps its buffer, so the element stays where it is.
      TemplateElement& e = f.elements[f.next++];
      auto s = step(std::move(e));  // may push a frame: `f` is stale after this
      NV_RETURN_IF_ERROR(s);
    }
    return merge_texts(std::move(raw_));
  }

 private:
  Compiled<Unit> push(std::vector<TemplateElement>&& elements, Frame&& frame) {
    auto r = rewrite_directives(elements);
    if (!r) return r;
    frame.elements = std::move(elements);
    stack_.push_back(std::move(frame));
    return Unit{};
  }

  // Whether the tags of an element met now are read by a browser as text.
  bool in_text() const { return rest_is_text_ || (!stack_.empty() && stack_.back().text); }

  Content content() const { return stack_.empty() ? Content::Html : stack_.back().content; }

  // Where the element of `facts` stands and what its contents are, as the
  // tree builder decides them: the content its children are read in, and
  // whether it is an SVG or MathML element (which opens no text body).
  // An element that leaves foreign content ends it for the lists around
  // it too, up to an HTML element or an integration point, as a browser
  // closes the foreign elements there.
  Content place(const ElementFacts& facts, bool* foreign) {
    const html::TagId id = html::id_of(facts.tag);
    const Content here = content();
    const bool html_rules = html::follows_html_rules(here, id);
    if (html_rules || facts.leaves_foreign) {
      if (!html_rules)
        for (size_t i = stack_.size(); i-- > 0 && is_foreign(stack_[i].content);) stack_[i].content = Content::Html;
      *foreign = false;
      if (id == html::TagId::Svg) return Content::Svg;
      if (id == html::TagId::Math) return Content::Math;
      return Content::Html;
    }
    *foreign = true;
    if (here == Content::Svg) return html::is_svg_html_integration_point(id) ? Content::Html : Content::Svg;
    if (html::is_mathml_text_integration_point(id)) return Content::MathText;
    if (id == html::TagId::AnnotationXml) return facts.html_encoding ? Content::Html : Content::AnnotationXml;
    return Content::Math;
  }

  // Appends an element's run; its body becomes the next frame.
  Compiled<Unit> splice(ElementRun&& run) {
    for (CodeValue& v : run.head) raw_.push_back(std::move(v));
    bool foreign = false;
    const Content inside = in_text() ? content() : place(run.facts, &foreign);
    if (foreign) run.text_after = TextAfter::None;
    const bool text_body = in_text() || run.text_after != TextAfter::None;
    if (!in_text() && run.text_after == TextAfter::Rest) rest_is_text_ = true;
    if (run.body) {
      Frame f;
      f.content = inside;
      f.tail = std::move(run.tail);
      f.written_tail = std::move(run.written_tail);
      f.text = text_body;
      return push(std::move(run.body->elements), std::move(f));
    }
    if (run.tail) raw_.push_back(text(rest_is_text_ && run.written_tail ? run.written_tail->str() : std::move(*run.tail)));
    return Unit{};
  }

  Compiled<Unit> take(Compiled<CodeValue>&& r) {
    NV_RETURN_IF_ERROR(r);
    raw_.push_back(std::move(*r));
    return Unit{};
  }

  Compiled<Unit> take_road(Compiled<RoadResult>&& r) {
    NV_RETURN_IF_ERROR(r);
    if (r->value) {
      raw_.push_back(std::move(*r->value));
      return Unit{};
    }
    return splice(std::move(*r->element));
  }

  Compiled<Unit> step(TemplateElement&& e) {
    switch (e.kind()) {
      case TemplateElement::Kind::Text:
        raw_.push_back(text(e.text()->token.content.str()));
        return Unit{};
      case TemplateElement::Kind::Expr:
        raw_.push_back(expr_node(std::move(*e.expr())));
        return Unit{};
      case TemplateElement::Kind::Foreign:
        raw_.push_back(build_foreign_node(*e.foreign()));
        return Unit{};
      case TemplateElement::Kind::Node: break;
    }
    Node node = std::move(*e.node());
    switch (dispatch_of(node.name())) {
      case Dispatch::If: return group(std::move(node), "IfNode", "n-if");
      case Dispatch::For: return group(std::move(node), "ForNode", "n-for");
      case Dispatch::Raw: return raw_block(std::move(node));
      case Dispatch::Slot: return take(compile_slot_or_fill(std::move(node), "SlotNode", depth_));
      case Dispatch::Fill: return take(compile_slot_or_fill(std::move(node), "FillNode", depth_));
      case Dispatch::ComponentRoad: return take_road(compile_component_road(std::move(node), depth_));
      case Dispatch::ElementRoad: return take_road(compile_element_road(std::move(node), depth_));
      case Dispatch::Component: return take(compile_component(std::move(node), "range", depth_));
      case Dispatch::Element: {
        auto r = compile_element(std::move(node), in_text() ? TagForm::AsWritten : TagForm::Rebuilt);
        NV_RETURN_IF_ERROR(r);
        return splice(std::move(*r));
      }
    }
    return Unit{};
  }

  // Gathers the continuation members that follow `first` among its
  // siblings, then builds the group.
  Compiled<Unit> group(Node&& first, const char* ctor, const char* first_tag) {
    const bool is_if = ctor[0] == 'I';
    auto continues = [&](std::string_view name) {
      return is_if ? (name == "n-elif" || name == "n-else") : name == "n-empty";
    };
    std::vector<Node> members;
    members.push_back(std::move(first));
    std::vector<std::string> held;
    Frame& f = stack_.back();
    while (f.next < f.elements.size()) {
      TemplateElement& nx = f.elements[f.next];
      if (Node* n = nx.node()) {
        if (!continues(n->name())) break;
        members.push_back(std::move(*n));
        held.clear();
        ++f.next;
        continue;
      }
      if (tpl::Text* t = nx.text()) {
        if (!is_unicode_blank(t->token.content)) break;
        held.push_back(t->token.content.str());
        ++f.next;
        continue;
      }
      break;
    }
    auto r = compile_control_flow_group(std::move(members), ctor, first_tag, depth_);
    NV_RETURN_IF_ERROR(r);
    raw_.push_back(std::move(*r));
    for (std::string& w : held) raw_.push_back(text(std::move(w)));
    return Unit{};
  }

  Compiled<Unit> raw_block(Node&& node) {
    auto* wb = std::get_if<tpl::NodeWithBody>(&node.v);
    if (!wb) return Unit{};
    for (TemplateElement& e : wb->body.elements) {
      if (auto* t = e.text()) {
        raw_.push_back(text(t->token.content.str()));
      } else if (auto* p = e.foreign()) {
        raw_.push_back(build_foreign_node(*p));
      } else {
        return Err{value_error("Internal error: parsed Nuvio syntax reached a <n-raw> body")};
      }
    }
    return Unit{};
  }

  size_t depth_;  // level of the list being built
  std::vector<Frame> stack_;
  bool rest_is_text_ = false;  // a plaintext start tag was written
  CodeValueList raw_;
};

}  // namespace

Compiled<CodeValueList> compile_elements_at(tpl::Template&& tmpl, size_t depth) {
  if (depth > kMaxPythonNesting) return Err{value_error(too_deep_message())};
  tpl::Template owned = std::move(tmpl);
  return Walker(depth).run(std::move(owned));
}

Compiled<CodeValueList> compile_body_at(tpl::Template&& body, size_t depth) {
  return compile_elements_at(std::move(body), depth);
}

Compiled<CodeValueList> compile_elements(tpl::Template&& tmpl) {
  return compile_elements_at(std::move(tmpl), 1);
}

}  // namespace nv::tplc
