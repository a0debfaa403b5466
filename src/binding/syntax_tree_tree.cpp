// The enumeration classes TemplateElement and Node with their variant
// classes, and the Template class.
//
// Element and node objects are immutable: they never take a borrow, and
// compare and hash by identity.  Their variant classes derive from the
// enumeration class, share its layout and release, and are reached as its
// class attributes.
#include "binding/syntax_tree_support.h"

namespace nv::binding {

using namespace st;
using py::Boxed;
using py::Param;
using py::Signature;
using py::TypeBuilder;

namespace {

using Element = tpl::TemplateElement;
using Node = tpl::Node;

// Checks against the enumeration class and not a variant class, so an element of any payload kind
// fits; the copy needs no borrow because element objects never change. template_new uses it as the
// per-item converter for its `elements` argument.
tpl::TemplateElement extract_template_element(PyObject* obj) {
  return copy_immutable<tpl::TemplateElement>(obj);
}

// ---------------------------------------------------------------- TemplateElement

PyTypeObject* build_template_element() {
  // Py_TPFLAGS_BASETYPE is needed because the variant classes name this class as their base. No
  // constructor slot is set here: element objects come from the variant constructors or from
  // new_template_element_object, which both pick a variant class.
  return TypeBuilder("builtins.TemplateElement", sizeof(Boxed<Element>))
      .doc("", "Represents a single element in a template")
      .flags(Py_TPFLAGS_BASETYPE)
      .slot(Py_tp_repr, fn(repr_immutable<Element>))
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<Element>))
      .build();
}

// The entries are callables, so a variant class is fetched when its entry is invoked, not while
// this list is filled. That matters because the two sides refer to each other:
// build_element_variant itself asks template_element_cell() for its base.
void template_element_attrs(py::AttrSink& out) {
  auto cls = [](py::ClassCell& (*cell)()) {
    // Captures the function pointer by value, since the returned callable outlives the call to
    // `cls`.
    return [cell] { return Ref::borrow(reinterpret_cast<PyObject*>(cell().get())); };
  };
  out.add("Node", cls(template_element_node_cell));
  out.add("Expr", cls(template_element_expr_cell));
  out.add("Text", cls(template_element_text_cell));
  out.add("Foreign", cls(template_element_foreign_cell));
}

// One variant class per payload type.
template <class Payload>
struct ElementVariant;
// Node objects are immutable, so their record is copied without a borrow. The Expr and Text
// variants below go through copy_borrowed instead, which holds a shared borrow for the length of
// the copy.
template <>
struct ElementVariant<Node> {
  static constexpr const char* name = "TemplateElement_Node";
  static constexpr const char* payload_name = "Node";
  static Node extract(PyObject* o) { return copy_immutable<Node>(o); }
  static py::ClassCell& cell() { return template_element_node_cell(); }
};
template <>
struct ElementVariant<tpl::Expr> {
  static constexpr const char* name = "TemplateElement_Expr";
  static tpl::Expr extract(PyObject* o) { return copy_borrowed<tpl::Expr>(o); }
  static py::ClassCell& cell() { return template_element_expr_cell(); }
};
template <>
struct ElementVariant<tpl::Text> {
  static constexpr const char* name = "TemplateElement_Text";
  static tpl::Text extract(PyObject* o) { return copy_borrowed<tpl::Text>(o); }
  static py::ClassCell& cell() { return template_element_text_cell(); }
};
template <>
struct ElementVariant<tpl::ForeignSourcePart> {
  static constexpr const char* name = "TemplateElement_Foreign";
  static tpl::ForeignSourcePart extract(PyObject* o) { return extract_foreign_source_part(o); }
  static py::ClassCell& cell() { return template_element_foreign_cell(); }
};

// Shared by the four variant constructors; the name matches the `_0` getter and the
// `__match_args__` entry.
constexpr Param kPayloadParams[] = {{"_0"}};

// Constructor of a variant class. The argument is converted to the payload type P first, so an
// Expr passed to TemplateElement_Text fails in the extraction and no object is made. The new
// object gets the class the interpreter passed in `type`, and its element holds a P, which is the
// pairing element_payload relies on.
template <class P>
PyObject* element_variant_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    static constexpr Signature sig{ElementVariant<P>::name, "__new__", kPayloadParams};
    Bound<1> a(sig, args, kwargs);
    P payload = py::with_argument("_0", [&] { return ElementVariant<P>::extract(a[0]); });
    return py::new_boxed(type, Element(std::move(payload)));
  });
}

// Common end of the getter, the subscript and the sequence access. Each call converts the payload
// into a new Python object, so two reads of `_0` give two distinct objects; for a Node payload,
// which compares by identity, `e._0 == e._0` is therefore False. Callers must run it inside
// py::guard, as it can throw.
template <class P>
Ref element_payload(PyObject* self) {
  const Element& e = py::boxed<Element>(self)->value;
  const P* payload = e.payload<P>();
  // The class of the object and the kind of its element must agree. element_variant_new and
  // new_template_element_object both keep that rule, so a null payload here means a broken
  // invariant and not bad user input.
  if (!payload)
    throw py::Panic(std::string("entered unreachable code: wrong variant found in a ") +
                    ElementVariant<P>::name + " object");
  return to_py(*payload);
}

template <class P>
PyObject* element_get_0(PyObject* self, void*) {
  return py::guard([&] { return element_payload<P>(self).release(); });
}

// Serves `e[key]`: `e[0]` gives the payload and `e[1]` raises IndexError. The index is unsigned,
// so a negative key is not counted from the end as it would be in a tuple.
template <class P>
PyObject* element_subscript(PyObject* self, PyObject* key) {
  return py::guard([&] {
    uint64_t idx = py::arg_u64("idx", key);
    if (idx != 0) py::raise(PyExc_IndexError, "tuple index out of range");
    return element_payload<P>(self).release();
  });
}

// Sequence-protocol access, which also makes the object iterable, as no iterator slot is set.
// Unpacking `payload, = e` asks for item 0, gets the payload, then asks for item 1, where the
// IndexError ends the iteration; another exception type would escape to the caller.
// PySequence_GetItem adds the length to a negative index before calling this slot, so -1 arrives
// as 0.
template <class P>
PyObject* element_item(PyObject* self, Py_ssize_t i) {
  return py::guard([&] {
    Ref key = py::new_i64(i);
    uint64_t idx = py::arg_u64("idx", key.get());
    if (idx != 0) py::raise(PyExc_IndexError, "tuple index out of range");
    return element_payload<P>(self).release();
  });
}

// Fills both the mapping and the sequence length slot, and must agree with the index checks above,
// which accept 0 alone.
Py_ssize_t length_one(PyObject*) { return 1; }

// Builds the class for one payload type. The instance size is that of the base class, because the
// payload lives inside the Element record whatever its kind. The repr is inherited from the base,
// so only construction and payload access are added here.
template <class P>
PyTypeObject* build_element_variant() {
  PyTypeObject* base = template_element_cell().get();
  std::string spec_name = std::string("builtins.") + ElementVariant<P>::name;
  std::string sig = std::string(ElementVariant<P>::name) + "(_0)";
  return TypeBuilder(spec_name, sizeof(Boxed<Element>))
      .doc(sig, "")
      .getter("_0", element_get_0<P>)
      .slot(Py_tp_new, fn(element_variant_new<P>))
      .slot(Py_mp_length, fn(length_one))
      .slot(Py_sq_length, fn(length_one))
      .slot(Py_mp_subscript, fn(element_subscript<P>))
      .slot(Py_sq_item, fn(element_item<P>))
      .base(base)
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<Element>))
      .build();
}

// Builds the tuple in the order given, which is the order positional patterns use.
// PyTuple_SET_ITEM takes over the reference, hence the release() on each new string.
Ref match_args(std::initializer_list<const char*> names) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  Py_ssize_t i = 0;
  for (const char* n : names) PyTuple_SET_ITEM(t.get(), i++, py::new_str(n).release());
  return t;
}

// Lets `case TemplateElement.Expr(x)` bind x: the one positional pattern is looked up as the
// attribute `_0`.
void payload_match_args(py::AttrSink& out) {
  out.add("__match_args__", [] { return match_args({"_0"}); });
}

// ---------------------------------------------------------------- Node

PyObject* node_name(PyObject* self, void*) {
  return py::guard(
      [&] { return py::new_str(py::boxed<Node>(self)->value.name()).release(); });
}

// Must stay subclassable for the two variant classes. As with elements, no constructor slot is set
// on the enumeration class itself.
PyTypeObject* build_node() {
  return TypeBuilder("builtins.Node", sizeof(Boxed<Node>))
      .doc("",
           "Represents a node in the template tree (AST version)\n\n"
           "A node can be:\n"
           "- An HTML element: `<div>...</div>`, `<img/>`\n"
           "- A component: `<n-MyComp>...</n-MyComp>`, `<n-img/>`")
      .flags(Py_TPFLAGS_BASETYPE)
      .getter("name", node_name, "Get the name of the node")
      .slot(Py_tp_repr, fn(repr_immutable<Node>))
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<Node>))
      .build();
}

// Deferred lookups again: both variant builders fetch node_cell() as their base.
void node_attrs(py::AttrSink& out) {
  out.add("WithBody",
          [] { return Ref::borrow(reinterpret_cast<PyObject*>(node_with_body_cell().get())); });
  out.add("SelfClosing", [] {
    return Ref::borrow(reinterpret_cast<PyObject*>(node_self_closing_cell().get()));
  });
}

// Used for the panic message in node_field. Any type other than NodeWithBody falls into the second
// branch, so a third node variant would need its own case here.
template <class V>
constexpr const char* node_variant_name() {
  if constexpr (std::is_same_v<V, tpl::NodeWithBody>)
    return "Node_WithBody";
  else
    return "Node_SelfClosing";
}

// Getter for one field of variant V, with no borrow since nodes are immutable. The value is
// converted anew on each read: `node.comments` is a fresh list, and appending to it leaves the
// node unchanged.
template <class V, auto Member>
PyObject* node_field(PyObject* self, void*) {
  return py::guard([&] {
    // Yields null when the record holds the other variant, which would mean that the object's
    // class and its record disagree.
    const V* v = std::get_if<V>(&py::boxed<Node>(self)->value.v);
    if (!v)
      throw py::Panic(std::string("entered unreachable code: wrong variant found in a ") +
                      node_variant_name<V>() + " object");
    return to_py(v->*Member).release();
  });
}

// The position of each name is the index that node_with_body_new reads, from a[0] for start_tag to
// a[6] for contains_fills. Reordering the names means changing those indexes, the doc signature
// and with_body_match_args too.
constexpr Param kWithBodyParams[] = {{"start_tag"},      {"end_tag"},
                                     {"body"},           {"used_variables"},
                                     {"introduced_variables"}, {"comments"},
                                     {"contains_fills"}};
constexpr Signature kWithBodySig{"Node_WithBody", "__new__", kWithBodyParams};
// Without end_tag and body the later positions move up: used_variables is a[1] here but a[3] in
// the list above.
constexpr Param kSelfClosingParams[] = {{"start_tag"}, {"used_variables"},
                                        {"introduced_variables"}, {"comments"},
                                        {"contains_fills"}};
constexpr Signature kSelfClosingSig{"Node_SelfClosing", "__new__", kSelfClosingParams};

// Converts the arguments from left to right into a local record, and boxes it only after the last
// one succeeds, so a failing argument leaves no half-filled node. The record holds copies, so
// later changes to the Python lists passed in do not reach the node.
PyObject* node_with_body_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    // The 7 must equal the number of entries in kWithBodyParams, as binding writes one pointer per
    // parameter into this array.
    Bound<7> a(kWithBodySig, args, kwargs);
    tpl::NodeWithBody n;
    n.start_tag =
        py::with_argument("start_tag", [&] { return copy_borrowed<tpl::HtmlStartTag>(a[0]); });
    n.end_tag = py::with_argument("end_tag", [&] { return copy_borrowed<tpl::HtmlEndTag>(a[1]); });
    n.body = py::with_argument("body", [&] { return extract_template(a[2]); });
    n.used_variables =
        py::with_argument("used_variables", [&] { return extract_token_list(a[3]); });
    n.introduced_variables =
        py::with_argument("introduced_variables", [&] { return extract_token_list(a[4]); });
    n.comments = py::with_argument("comments", [&] { return extract_comment_list(a[5]); });
    n.contains_fills = py::arg_bool("contains_fills", a[6]);
    return py::new_boxed(type, Node(std::move(n)));
  });
}

// Same scheme as node_with_body_new with five parameters; the array size and the indexes follow
// kSelfClosingParams.
PyObject* node_self_closing_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<5> a(kSelfClosingSig, args, kwargs);
    tpl::NodeSelfClosing n;
    n.start_tag =
        py::with_argument("start_tag", [&] { return copy_borrowed<tpl::HtmlStartTag>(a[0]); });
    n.used_variables =
        py::with_argument("used_variables", [&] { return extract_token_list(a[1]); });
    n.introduced_variables =
        py::with_argument("introduced_variables", [&] { return extract_token_list(a[2]); });
    n.comments = py::with_argument("comments", [&] { return extract_comment_list(a[3]); });
    n.contains_fills = py::arg_bool("contains_fills", a[4]);
    return py::new_boxed(type, Node(std::move(n)));
  });
}

// Every getter names a member of NodeWithBody, so this class must only be given to nodes holding
// that alternative. `name` and the repr come from the base class.
PyTypeObject* build_node_with_body() {
  using V = tpl::NodeWithBody;
  PyTypeObject* base = node_cell().get();
  return TypeBuilder("builtins.Node_WithBody", sizeof(Boxed<Node>))
      .doc("Node_WithBody(start_tag, end_tag, body, used_variables, introduced_variables, "
           "comments, contains_fills)",
           "")
      .getter("start_tag", node_field<V, &V::start_tag>)
      .getter("end_tag", node_field<V, &V::end_tag>)
      .getter("body", node_field<V, &V::body>)
      .getter("used_variables", node_field<V, &V::used_variables>)
      .getter("introduced_variables", node_field<V, &V::introduced_variables>)
      .getter("comments", node_field<V, &V::comments>)
      .getter("contains_fills", node_field<V, &V::contains_fills>)
      .slot(Py_tp_new, fn(node_with_body_new))
      .base(base)
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<Node>))
      .build();
}

// Has no `end_tag` or `body` getter, so reading either on a self-closing node raises
// AttributeError instead of giving None.
PyTypeObject* build_node_self_closing() {
  using V = tpl::NodeSelfClosing;
  PyTypeObject* base = node_cell().get();
  return TypeBuilder("builtins.Node_SelfClosing", sizeof(Boxed<Node>))
      .doc("Node_SelfClosing(start_tag, used_variables, introduced_variables, comments, "
           "contains_fills)",
           "")
      .getter("start_tag", node_field<V, &V::start_tag>)
      .getter("used_variables", node_field<V, &V::used_variables>)
      .getter("introduced_variables", node_field<V, &V::introduced_variables>)
      .getter("comments", node_field<V, &V::comments>)
      .getter("contains_fills", node_field<V, &V::contains_fills>)
      .slot(Py_tp_new, fn(node_self_closing_new))
      .base(base)
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<Node>))
      .build();
}

// Same order as the constructor parameters, so a positional pattern mirrors the call that builds
// the node.
void with_body_match_args(py::AttrSink& out) {
  out.add("__match_args__", [] {
    return match_args({"start_tag", "end_tag", "body", "used_variables", "introduced_variables",
                       "comments", "contains_fills"});
  });
}

// For example, `case Node.SelfClosing(tag, used)` binds start_tag and used_variables.
void self_closing_match_args(py::AttrSink& out) {
  out.add("__match_args__", [] {
    return match_args(
        {"start_tag", "used_variables", "introduced_variables", "comments", "contains_fills"});
  });
}

// ---------------------------------------------------------------- Template

constexpr Param kTemplateParams[] = {{"elements"}, {"comments"}, {"used_variables"}, {"slots"}};
constexpr Signature kTemplateSig{"Template", "__new__", kTemplateParams};

// Builds a template from four sequences, boxing it only once all of them have converted.
PyObject* template_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<4> a(kTemplateSig, args, kwargs);
    tpl::Template t;
    // Each item must already be an element object: a bare Node does not derive from
    // TemplateElement and has to be wrapped as `TemplateElement.Node(node)` first.
    t.elements = py::with_argument("elements", [&] {
      return py::to_vector<Element>(a[0], extract_template_element);
    });
    t.comments = py::with_argument("comments", [&] { return extract_comment_list(a[1]); });
    t.used_variables =
        py::with_argument("used_variables", [&] { return extract_token_list(a[2]); });
    // Takes a separate shared borrow on each slot object while that item is copied.
    t.slots = py::with_argument("slots", [&] {
      return py::to_vector<tpl::StaticNamedSlot>(a[3], copy_borrowed<tpl::StaticNamedSlot>);
    });
    return py::new_boxed(type, std::move(t));
  });
}

// Unlike elements and nodes, templates are read under a shared borrow and compare by value. Two
// templates with equal records are equal even though the node objects read from them are not. The
// list getters build a new list on each read.
PyTypeObject* build_template() {
  using T = tpl::Template;
  return TypeBuilder("builtins.Template", sizeof(Boxed<T>))
      .doc("Template(elements, comments, used_variables, slots)",
           "Represents a complete parsed template")
      .getter("elements", get_field<T, &T::elements>, "The elements in the template")
      .getter("comments", get_field<T, &T::comments>,
              "All comments found in the template at any nesting level.")
      .getter("used_variables", get_field<T, &T::used_variables>,
              "Context variables that this Template needs (used variables from all tags and "
              "expressions)")
      .getter("slots", get_field<T, &T::slots>,
              "All slots defined by `<n-slot>` tags (with static names) found in the template "
              "(at any nesting level)")
      .slot(Py_tp_new, fn(template_new))
      .slot(Py_tp_repr, fn(repr_borrowed<T>))
      .slot(Py_tp_richcompare, fn(richcompare_value<T>))
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<T>))
      .build();
}

}  // namespace

// ---------------------------------------------------------------- public

py::Ref new_template_element_object(tpl::TemplateElement v) {
  // Stays null if the kind matches none of the cases, which the check after the switch turns into
  // a panic instead of a null dereference.
  py::ClassCell* cell = nullptr;
  // Picks the class from the payload kind, which keeps class and record in agreement for elements
  // that come from native code.
  switch (v.kind()) {
    case Element::Kind::Node: cell = &template_element_node_cell(); break;
    case Element::Kind::Expr: cell = &template_element_expr_cell(); break;
    case Element::Kind::Text: cell = &template_element_text_cell(); break;
    case Element::Kind::Foreign: cell = &template_element_foreign_cell(); break;
  }
  if (!cell) throw py::Panic("template element of an unknown variant");
  // The kind was read before this point because the record is moved from here.
  return Ref::steal(py::new_boxed(cell->get(), std::move(v)));
}

// The native counterpart of the two node constructors: the class follows the alternative held, and
// is chosen before the record is moved into the object.
py::Ref new_node_object(tpl::Node v) {
  py::ClassCell& cell = v.with_body() ? node_with_body_cell() : node_self_closing_cell();
  return Ref::steal(py::new_boxed(cell.get(), std::move(v)));
}

py::Ref new_template_object(tpl::Template v) { return wrap(std::move(v)); }

// Returns a copy made under a shared borrow, so the caller's template is independent of the Python
// object. node_with_body_new uses it for `body`.
tpl::Template extract_template(PyObject* obj) { return copy_borrowed<tpl::Template>(obj); }

// The cell is a function-local static, created on the first call, so the cell functions can call
// each other without depending on the initialization order of globals. The same holds for the
// cells below.
py::ClassCell& template_element_cell() {
  static py::ClassCell cell("TemplateElement", build_template_element, template_element_attrs);
  return cell;
}
// The four variant cells differ only in name and payload type; they share payload_match_args
// because each has the single field `_0`.
py::ClassCell& template_element_node_cell() {
  static py::ClassCell cell("TemplateElement_Node", build_element_variant<Node>,
                            payload_match_args);
  return cell;
}
py::ClassCell& template_element_expr_cell() {
  static py::ClassCell cell("TemplateElement_Expr", build_element_variant<tpl::Expr>,
                            payload_match_args);
  return cell;
}
py::ClassCell& template_element_text_cell() {
  static py::ClassCell cell("TemplateElement_Text", build_element_variant<tpl::Text>,
                            payload_match_args);
  return cell;
}
py::ClassCell& template_element_foreign_cell() {
  static py::ClassCell cell("TemplateElement_Foreign",
                            build_element_variant<tpl::ForeignSourcePart>, payload_match_args);
  return cell;
}
py::ClassCell& node_cell() {
  static py::ClassCell cell("Node", build_node, node_attrs);
  return cell;
}
// The builder and the match-args function must describe the same variant, as the names in
// `__match_args__` are looked up as getters on this class.
py::ClassCell& node_with_body_cell() {
  static py::ClassCell cell("Node_WithBody", build_node_with_body, with_body_match_args);
  return cell;
}
py::ClassCell& node_self_closing_cell() {
  static py::ClassCell cell("Node_SelfClosing", build_node_self_closing, self_closing_match_args);
  return cell;
}
// Takes no attribute function: Template has no variant classes to expose and sets no
// `__match_args__`, so it supports keyword patterns such as `Template(elements=e)` but not
// positional ones.
py::ClassCell& template_cell() {
  static py::ClassCell cell("Template", build_template);
  return cell;
}

}  // namespace nv::binding
