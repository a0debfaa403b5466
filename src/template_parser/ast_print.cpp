/*
 * Turns syntax-tree records, options and diagnostics into one-line text by appending to a single
 * string. A call_form function opens the outermost value through Call, or by hand where a part
 * must stay raw, and hands field values to the put overloads. put settles scalars, lists,
 * optionals and maps itself and sends a record to write_structural, which writes its fields
 * through Record and so back into put. Node bodies leave this recursion:
 * write_elements_iteratively walks them with a stack of frames, while head and tail helpers write
 * what surrounds each body.
 */
#include "template_parser/ast_print.h"

#include <map>
#include <optional>
#include <vector>

#include "base/debug_quote.h"

namespace nv::tpl {
namespace {

// Values of the structural form that are not records.
void put(std::string& out, const std::string& s) { append_debug_quoted(out, s); }
void put(std::string& out, const TokenText& s) { append_debug_quoted(out, s.view()); }
void put(std::string& out, uint64_t n) { out += std::to_string(n); }
void put(std::string& out, bool b) { out += b ? "true" : "false"; }
void put(std::string& out, char32_t c) { append_debug_quoted_char(out, c); }
void put(std::string& out, const LineCol& lc) {
  out.push_back('(');
  out += std::to_string(lc.line);
  out += ", ";
  out += std::to_string(lc.column);
  out.push_back(')');
}
// Catches types without an overload of their own, including enumerations such as HtmlAttrKind. An
// int, say, matches this template better than the uint64_t overload, so it would go to
// write_structural instead of being widened.
template <class T>
void put(std::string& out, const T& record) {
  write_structural(out, record);
}
// Declared ahead of put_list so that the call inside it can see this overload. For a list of
// string vectors, argument-dependent lookup searches namespace std alone, and without this
// declaration the record template above would be chosen.
template <class T>
void put(std::string& out, const std::vector<T>& items);
template <class T>
void put(std::string& out, const TreeList<T>& items);
// One body for both list types. An empty list prints `[]`, and the numbers 1 and 2 print `[1, 2]`:
// the separator goes in front of each item but the first, so none trails.
template <class List>
void put_list(std::string& out, const List& items) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    put(out, item);
  }
  out.push_back(']');
}
template <class T>
void put(std::string& out, const std::vector<T>& items) {
  put_list(out, items);
}
template <class T>
void put(std::string& out, const TreeList<T>& items) {
  put_list(out, items);
}
// Held inline or on the heap, an optional value prints alike.
template <class Optional>
void put_optional(std::string& out, const Optional& v) {
  if (!v) {
    out += "None";
    return;
  }
  // The wrapper keeps a present but empty value apart from a missing one: a list that is there but
  // holds nothing prints `Some([])`, a missing one `None`.
  out += "Some(";
  put(out, *v);
  out.push_back(')');
}
template <class T>
void put(std::string& out, const std::optional<T>& v) {
  put_optional(out, v);
}
template <class T>
void put(std::string& out, const HeapOptional<T>& v) {
  put_optional(out, v);
}
// Matches maps with the std::less<> comparator; one with the default comparator would fall to the
// record template. std::map iterates in key order, so the text does not depend on the order of
// insertion, and an empty map prints `{}`.
template <class V>
void put(std::string& out, const std::map<std::string, V, std::less<>>& m) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    put(out, k);
    out += ": ";
    put(out, v);
  }
  out.push_back('}');
}

// `Name { a: x, b: y }`
class Record {
 public:
  // The opening text goes out at once and no destructor writes the closing one, so each use must
  // finish with end(). Fields appear in the order of the calls.
  Record(std::string& out, const char* name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  template <class T>
  Record& f(const char* name, const T& v) {
    sep();
    out_ += name;
    out_ += ": ";
    put(out_, v);
    return *this;
  }
  // Starts a field whose value the caller writes itself.
  Record& open(const char* name) {
    sep();
    out_ += name;
    out_ += ": ";
    return *this;
  }
  void end() { out_ += " }"; }

 private:
  void sep() {
    if (!first_) out_ += ", ";
    first_ = false;
  }
  std::string& out_;
  // Belongs to this record alone. A nested record makes its own Record on the same string, so its
  // commas do not disturb the ones here.
  bool first_ = true;
};

// `Name(a=x, b=y)`
class Call {
 public:
  Call(std::string& out, const char* name) : out_(out) {
    out_ += name;
    out_.push_back('(');
  }
  template <class T>
  Call& f(const char* name, const T& v) {
    open(name);
    put(out_, v);
    return *this;
  }
  // Writes `name=` and leaves the value to the caller, who must append it to the same string
  // before the next field. The comma flag is already updated here, so the following f() puts its
  // `, ` after whatever the caller wrote.
  Call& open(const char* name) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_.push_back('=');
    return *this;
  }
  void end() { out_.push_back(')'); }

 private:
  std::string& out_;
  bool first_ = true;
};

// A node with a body is written in two halves around its body.
void write_with_body_head(std::string& out, const NodeWithBody& n) {
  // Stops right after `body: `, so a complete template text must follow before the tail, which
  // starts with a comma. Record does not fit here, because the walker can have several such nodes
  // open at once and finishes each of them much later.
  out += "WithBody { start_tag: ";
  put(out, n.start_tag);
  out += ", end_tag: ";
  put(out, n.end_tag);
  out += ", body: ";
}
// Needs the same node as the matching head. The last ` }` closes the `WithBody {` opened there;
// the `)` of a surrounding `Node(` is left to the caller.
void write_with_body_tail(std::string& out, const NodeWithBody& n) {
  out += ", used_variables: ";
  put(out, n.used_variables);
  out += ", introduced_variables: ";
  put(out, n.introduced_variables);
  out += ", comments: ";
  put(out, n.comments);
  out += ", contains_fills: ";
  put(out, n.contains_fills);
  out += " }";
}

void write_self_closing(std::string& out, const NodeSelfClosing& n) {
  Record(out, "SelfClosing")
      .f("start_tag", n.start_tag)
      .f("used_variables", n.used_variables)
      .f("introduced_variables", n.introduced_variables)
      .f("comments", n.comments)
      .f("contains_fills", n.contains_fills)
      .end();
}

// An element whose payload holds no template.
void write_flat_element(std::string& out, const TemplateElement& e) {
  if (const Node* n = e.node()) {
    out += "Node(";
    // std::get throws std::bad_variant_access for a node with a body, so callers ask with_body_of
    // first and come here when it returns null.
    write_self_closing(out, std::get<NodeSelfClosing>(n->v));
  } else if (const Expr* x = e.expr()) {
    out += "Expr(";
    put(out, *x);
  } else if (const Text* t = e.text()) {
    out += "Text(";
    put(out, *t);
  } else {
    // Reached by elimination: an element that is no node, expression or text has to carry a
    // foreign payload, because the pointer is dereferenced without a test.
    out += "Foreign(";
    put(out, *e.foreign());
  }
  out.push_back(')');
}

// Null stands both for an element that is not a node and for a node without a body. Either way the
// element can be written in one go by write_flat_element.
const NodeWithBody* with_body_of(const TemplateElement& e) {
  if (const Node* n = e.node()) return n->with_body();
  return nullptr;
}

// Begins with the `]` that ends the element list, so the caller must already have written
// `Template { elements: [` and the elements.
void write_template_rest(std::string& out, const Template& t) {
  out += "], comments: ";
  put(out, t.comments);
  out += ", used_variables: ";
  put(out, t.used_variables);
  out += ", slots: ";
  put(out, t.slots);
  out += " }";
}

// One list of elements, `[...]` without the brackets, with every nested body
// written through the same heap stack.
struct Frame {
  // Borrowed from the tree being printed, which has to stay in place and unchanged until the walk
  // ends.
  const Template* t;
  // Index of the first element not yet started. It is already past a node whose body sits on the
  // frame above.
  size_t next;
  const NodeWithBody* owner;  // the node whose body this is, or null
};

// The top list has no frame; its position is kept in top_next. Take a node with the body [text t],
// followed by text u. The first pass writes the node's head and pushes its body, the second writes
// t, the third finds the body used up and writes the node's closing, the fourth writes `, ` and u,
// and the fifth returns.
void write_elements_iteratively(std::string& out, const std::vector<TemplateElement>& top) {
  std::vector<Frame> stack;
  size_t top_next = 0;
  for (;;) {
    // Both references are taken anew on each pass, since a push or pop changes which list is
    // current and a push may move the frames in memory.
    const std::vector<TemplateElement>& els = stack.empty() ? top : stack.back().t->elements;
    size_t& next = stack.empty() ? top_next : stack.back().next;
    if (next < els.size()) {
      const TemplateElement& e = els[next];
      if (next != 0) out += ", ";
      // Advance before anything is pushed. push_back may reallocate the stack and leave `next`
      // dangling, and the parent must resume at the following sibling once this body is done.
      ++next;
      if (const NodeWithBody* wb = with_body_of(e)) {
        out += "Node(";
        write_with_body_head(out, *wb);
        out += "Template { elements: [";
        stack.push_back({&wb->body, 0, wb});
      } else {
        write_flat_element(out, e);
      }
      continue;
    }
    if (stack.empty()) return;
    // Copied out, because pop_back destroys the frame that back() refers to.
    Frame done = stack.back();
    stack.pop_back();
    // Closes from the inside out: the body's list and its remaining fields, then the owner's
    // fields after `body`, then the `Node(` opened before the push. The owner is not null here, as
    // the push above sets it.
    write_template_rest(out, *done.t);
    write_with_body_tail(out, *done.owner);
    out.push_back(')');
  }
}

void write_body_template(std::string& out, const Template& t) {
  out += "Template { elements: [";
  // Bodies nested below this template are handled inside this one call, so the call depth does not
  // grow with the depth of the tree.
  write_elements_iteratively(out, t.elements);
  write_template_rest(out, t);
}

}  // namespace

// ---- structural forms ----

void write_structural(std::string& out, const Token& v) {
  // Here the content is quoted and escaped through put, unlike in the Token call form. Apart from
  // Node and Template, a record that has both forms lists the same fields in the same order in
  // each, so a new field has to go into both functions.
  Record(out, "Token")
      .f("content", v.content)
      .f("start_index", v.start_index)
      .f("end_index", v.end_index)
      .f("line_col", v.line_col)
      .end();
}

void write_structural(std::string& out, const Comment& v) {
  Record(out, "Comment").f("token", v.token).f("value", v.value).end();
}

void write_structural(std::string& out, const Expr& v) {
  Record(out, "Expr")
      .f("token", v.token)
      .f("value", v.value)
      .f("used_variables", v.used_variables)
      .f("comments", v.comments)
      .end();
}

void write_structural(std::string& out, const Text& v) {
  Record(out, "Text").f("token", v.token).end();
}

void write_structural(std::string& out, const TemplateElement& v) {
  // Nodes with a body are caught first, since write_flat_element can take only the self-closing
  // ones.
  if (const NodeWithBody* wb = with_body_of(v)) {
    out += "Node(";
    write_with_body_head(out, *wb);
    write_body_template(out, wb->body);
    write_with_body_tail(out, *wb);
    out.push_back(')');
    return;
  }
  write_flat_element(out, v);
}

void write_structural(std::string& out, const Node& v) {
  if (const NodeWithBody* wb = v.with_body()) {
    write_with_body_head(out, *wb);
    write_body_template(out, wb->body);
    write_with_body_tail(out, *wb);
    return;
  }
  write_self_closing(out, std::get<NodeSelfClosing>(v.v));
}

void write_structural(std::string& out, const HtmlStartTag& v) {
  Record(out, "HtmlStartTag")
      .f("token", v.token)
      .f("name", v.name)
      .f("attrs", v.attrs)
      .f("is_self_closing", v.is_self_closing)
      .f("comments", v.comments)
      .f("foreign_parts", v.foreign_parts)
      .end();
}

void write_structural(std::string& out, const HtmlEndTag& v) {
  Record(out, "HtmlEndTag").f("token", v.token).f("name", v.name).f("comments", v.comments).end();
}

void write_structural(std::string& out, const HtmlAttr& v) {
  Record(out, "HtmlAttr")
      .f("token", v.token)
      .f("key", v.key)
      .f("value", v.value)
      .f("inner_value", v.inner_value)
      .f("quote_char", v.quote_char)
      .f("kind", v.kind)
      .f("comments", v.comments)
      .f("used_variables", v.used_variables)
      .f("fill_data_pattern", v.fill_data_pattern)
      .f("foreign_parts", v.foreign_parts)
      .end();
}

void write_structural(std::string& out, HtmlAttrKind v) {
  // A value without a name falls back to its number: if 200 has no name, it prints as
  // `HtmlAttrKind(200)`.
  const char* name = html_attr_kind_name(v);
  if (name) {
    out += name;
  } else {
    // Not producible by the constructors; printed rather than trusted.
    out += "HtmlAttrKind(" + std::to_string(static_cast<unsigned>(v)) + ")";
  }
}

void write_structural(std::string& out, const FillDataPattern& v) {
  Record(out, "FillDataPattern")
      .f("token", v.token)
      .f("whole", v.whole)
      .f("fields", v.fields)
      .f("rest", v.rest)
      .end();
}

void write_structural(std::string& out, const FillDataField& v) {
  Record(out, "FillDataField").f("source", v.source).f("target", v.target).end();
}

void write_structural(std::string& out, const Template& v) { write_body_template(out, v); }

void write_structural(std::string& out, const StaticNamedSlot& v) {
  Record(out, "StaticNamedSlot").f("token", v.token).f("required", v.required).end();
}

void write_structural(std::string& out, const ForeignSourcePart& v) {
  Record(out, "ForeignSourcePart")
      .f("token", v.token)
      .f("provider", v.provider)
      .f("ordinal", v.ordinal)
      .f("may_control_body", v.may_control_body)
      .end();
}

void write_structural(std::string& out, const ForeignSpan& v) {
  Record(out, "ForeignSpan")
      .f("start_byte", v.start_byte)
      .f("end_byte", v.end_byte)
      .f("provider", v.provider)
      .f("ordinal", v.ordinal)
      .f("may_control_body", v.may_control_body)
      .end();
}

// ---- call forms ----

std::string call_form(const Token& v) {
  // Spelled out by hand, because Call::f would send the content through put and quote it. Here it
  // stands between plain single quotes without escaping, so a quote inside the content appears as
  // it is.
  std::string out = "Token(content='";
  append_utf8_lossy(out, v.content);
  out += "', start_index=";
  put(out, v.start_index);
  out += ", end_index=";
  put(out, v.end_index);
  out += ", line_col=";
  put(out, v.line_col);
  out.push_back(')');
  return out;
}

std::string call_form(const Comment& v) {
  std::string out;
  Call(out, "Comment").f("token", v.token).f("value", v.value).end();
  return out;
}

std::string call_form(const Expr& v) {
  std::string out;
  Call(out, "Expr")
      .f("token", v.token)
      .f("value", v.value)
      .f("used_variables", v.used_variables)
      .f("comments", v.comments)
      .end();
  return out;
}

std::string call_form(const Text& v) {
  std::string out;
  Call(out, "Text").f("token", v.token).end();
  return out;
}

std::string call_form(const TemplateElement& v) {
  std::string out = "TemplateElement::";
  // The structural element form is `Variant(payload)`; the call form puts
  // the enumeration's name in front.
  write_structural(out, v);
  return out;
}

std::string call_form(const Node& v) {
  std::string out;
  if (const NodeWithBody* wb = v.with_body()) {
    // Named rather than a temporary, because it holds the comma flag across the body: the f()
    // after the body still has to start with `, `.
    Call c(out, "Node::WithBody");
    c.f("start_tag", wb->start_tag).f("end_tag", wb->end_tag);
    c.open("body");
    // Goes straight into `out`, in structural form, so a call form reads `body=Template { ... }`.
    write_body_template(out, wb->body);
    c.f("used_variables", wb->used_variables)
        .f("introduced_variables", wb->introduced_variables)
        .f("comments", wb->comments)
        .end();
    return out;
  }
  // Cannot throw here: a node has a body or is self-closing, and with_body() has just returned
  // null.
  const NodeSelfClosing& sc = std::get<NodeSelfClosing>(v.v);
  Call(out, "Node::SelfClosing")
      .f("start_tag", sc.start_tag)
      .f("used_variables", sc.used_variables)
      .f("introduced_variables", sc.introduced_variables)
      .f("comments", sc.comments)
      .end();
  return out;
}

std::string call_form(const HtmlStartTag& v) {
  std::string out;
  Call(out, "HtmlStartTag")
      .f("token", v.token)
      .f("name", v.name)
      .f("attrs", v.attrs)
      .f("is_self_closing", v.is_self_closing)
      .f("comments", v.comments)
      .f("foreign_parts", v.foreign_parts)
      .end();
  return out;
}

std::string call_form(const HtmlEndTag& v) {
  std::string out;
  Call(out, "HtmlEndTag").f("token", v.token).f("name", v.name).f("comments", v.comments).end();
  return out;
}

std::string call_form(const HtmlAttr& v) {
  std::string out;
  Call(out, "HtmlAttr")
      .f("token", v.token)
      .f("key", v.key)
      .f("value", v.value)
      .f("inner_value", v.inner_value)
      .f("quote_char", v.quote_char)
      .f("kind", v.kind)
      .f("comments", v.comments)
      .f("used_variables", v.used_variables)
      .f("fill_data_pattern", v.fill_data_pattern)
      .f("foreign_parts", v.foreign_parts)
      .end();
  return out;
}

std::string call_form(HtmlAttrKind v) {
  std::string out = "HtmlAttrKind::";
  write_structural(out, v);
  return out;
}

std::string call_form(const FillDataPattern& v) {
  std::string out;
  Call(out, "FillDataPattern")
      .f("token", v.token)
      .f("whole", v.whole)
      .f("fields", v.fields)
      .f("rest", v.rest)
      .end();
  return out;
}

std::string call_form(const FillDataField& v) {
  std::string out;
  Call(out, "FillDataField").f("source", v.source).f("target", v.target).end();
  return out;
}

std::string call_form(const Template& v) {
  std::string out;
  Call c(out, "Template");
  c.open("elements");
  // The walker writes neither bracket. The elements come out in structural form, as `Text(...)`,
  // without the `TemplateElement::` that the call form of a single element puts in front.
  out.push_back('[');
  write_elements_iteratively(out, v.elements);
  out.push_back(']');
  c.f("used_variables", v.used_variables).f("slots", v.slots).end();
  return out;
}

std::string call_form(const StaticNamedSlot& v) {
  std::string out;
  Call(out, "StaticNamedSlot").f("token", v.token).f("required", v.required).end();
  return out;
}

std::string call_form(const ForeignSourcePart& v) {
  std::string out;
  Call(out, "ForeignSourcePart")
      .f("token", v.token)
      .f("provider", v.provider)
      .f("ordinal", v.ordinal)
      .f("may_control_body", v.may_control_body)
      .end();
  return out;
}

std::string call_form(const ForeignSpan& v) {
  std::string out;
  Call(out, "ForeignSpan")
      .f("start_byte", v.start_byte)
      .f("end_byte", v.end_byte)
      .f("provider", v.provider)
      .f("ordinal", v.ordinal)
      .f("may_control_body", v.may_control_body)
      .end();
  return out;
}

// Parse options, tag rules and diagnostics have a call form but no write_structural, so they can
// be printed as the outermost value but not as a field of another record.
std::string call_form(const ParseOptions& v) {
  std::string out;
  Call(out, "ParseOptions")
      .f("foreign_spans", v.foreign_spans)
      .f("source_offset", v.source_offset)
      .f("root_source", v.root_source)
      .end();
  return out;
}

std::string call_form(const TagRules& v) {
  std::string out;
  // The text of each field follows from the member's declared type through put, so a change of
  // type changes the output: a member made optional, for instance, gains `Some(...)`.
  Call(out, "TagRules")
      .f("allowed_attrs", v.allowed_attrs)
      .f("required_attrs", v.required_attrs)
      .f("allowed_slots", v.allowed_slots)
      .f("required_slots", v.required_slots)
      .f("slot_data_fields", v.slot_data_fields)
      .end();
  return out;
}

std::string call_form(const ParseDiagnostic& v) {
  std::string out;
  // Start and end are printed as separate numbers, not as the `(line, column)` pair used for a
  // token's line_col.
  Call(out, "ParseDiagnostic")
      .f("code", v.code)
      .f("start_index", v.start_index)
      .f("end_index", v.end_index)
      .f("start_line", v.start_line)
      .f("start_column", v.start_column)
      .f("end_line", v.end_line)
      .f("end_column", v.end_column)
      .end();
  return out;
}

}  // namespace nv::tpl
