#include "template_parser/ast.h"

#include <utility>

namespace nv::tpl {

const char* html_attr_kind_name(HtmlAttrKind kind) {
  switch (kind) {
    case HtmlAttrKind::Static: return "Static";
    case HtmlAttrKind::Expression: return "Expression";
    case HtmlAttrKind::Template: return "Template";
    case HtmlAttrKind::Meta: return "Meta";
  }
  return nullptr;
}

namespace {

NodeWithBody* with_body(TemplateElement& e) {
  if (auto* n = e.node()) return std::get_if<NodeWithBody>(&n->v);
  return nullptr;
}
const NodeWithBody* with_body(const TemplateElement& e) {
  if (auto* n = e.node()) return std::get_if<NodeWithBody>(&n->v);
  return nullptr;
}

// Every field of a node with a body except the body itself, copied into a
// node built in place (a node is large: moving it around costs as much as
// copying its flat fields).
void copy_without_body(const NodeWithBody& n, NodeWithBody& out) {
  out.start_tag = n.start_tag;
  out.end_tag = n.end_tag;
  out.used_variables = n.used_variables;
  out.introduced_variables = n.introduced_variables;
  out.comments = n.comments;
  out.contains_fills = n.contains_fills;
}

bool equal_without_body(const NodeWithBody& a, const NodeWithBody& b) {
  return a.start_tag == b.start_tag && a.end_tag == b.end_tag &&
         a.used_variables == b.used_variables &&
         a.introduced_variables == b.introduced_variables && a.comments == b.comments &&
         a.contains_fills == b.contains_fills;
}

bool equal_flat_fields(const Template& a, const Template& b) {
  return a.elements.size() == b.elements.size() && a.comments == b.comments &&
         a.used_variables == b.used_variables && a.slots == b.slots;
}

}  // namespace

Template::Template() = default;

// The copy walks the tree with a heap stack: each level's elements are copied
// with their nodes' bodies left empty, and the bodies are queued.  The
// destination vectors are reserved up front, so the queued pointers into them
// stay valid.
Template::Template(const Template& other)
    : comments(other.comments), used_variables(other.used_variables), slots(other.slots) {
  std::vector<std::pair<const Template*, Template*>> work;
  work.emplace_back(&other, this);
  bool root = true;
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    if (!root) {
      dst->comments = src->comments;
      dst->used_variables = src->used_variables;
      dst->slots = src->slots;
    }
    root = false;
    dst->elements.reserve(src->elements.size());
    for (const TemplateElement& e : src->elements) {
      if (const NodeWithBody* wb = with_body(e)) {
        // A default element is a node with a body, empty.
        NodeWithBody* copy = with_body(dst->elements.emplace_back());
        copy_without_body(*wb, *copy);
        if (!wb->body.elements.empty() || !wb->body.comments.empty() ||
            !wb->body.used_variables.empty() || !wb->body.slots.empty())
          work.emplace_back(&wb->body, &copy->body);
      } else {
        dst->elements.push_back(e);  // holds no template: a flat copy
      }
    }
  }
}

Template& Template::operator=(const Template& other) {
  if (this != &other) {
    Template copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Nested bodies are emptied into a heap list before their owners go, so no
// destructor below this one finds more than an empty body.
Template::~Template() {
  std::vector<std::vector<TemplateElement>> pending;
  auto detach = [&pending](std::vector<TemplateElement>& elements) {
    for (TemplateElement& e : elements)
      if (NodeWithBody* wb = with_body(e))
        if (!wb->body.elements.empty()) pending.push_back(std::move(wb->body.elements));
  };
  detach(elements);
  while (!pending.empty()) {
    std::vector<TemplateElement> batch = std::move(pending.back());
    pending.pop_back();
    detach(batch);
  }
}

bool operator==(const Template& a, const Template& b) {
  std::vector<std::pair<const Template*, const Template*>> work;
  work.emplace_back(&a, &b);
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (!equal_flat_fields(*x, *y)) return false;
    for (size_t i = 0; i < x->elements.size(); ++i) {
      const TemplateElement& ex = x->elements[i];
      const TemplateElement& ey = y->elements[i];
      if (ex.v.index() != ey.v.index()) return false;
      const NodeWithBody* nx = with_body(ex);
      const NodeWithBody* ny = with_body(ey);
      if (nx || ny) {
        if (!nx || !ny || !equal_without_body(*nx, *ny)) return false;
        work.emplace_back(&nx->body, &ny->body);
      } else if (!(ex == ey)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace nv::tpl
