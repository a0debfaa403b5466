// Test-only extension: the tokens that the HTML scanners read from a text
// in the data state (read_markup and find_tag_end, with no tree builder
// switching text bodies), as byte offsets into its UTF-8 form, for the
// tests against the html5lib tokenizer corpus.
//
// tokens(html) -> list of tuples:
//   ("Character", begin, end)
//   ("StartTag", name_begin, name_end, attributes, self_closing, end, closed)
//       attributes: [(name_begin, name_end, value_begin, value_end, has_value)]
//   ("EndTag", name_begin, name_end, end, closed)
//   ("Comment", data_begin, data_end, end, closed)
//   ("DOCTYPE", begin, end, closed)
//   ("Nothing", begin, end)
//
// start_tags(html) -> list of (lt, name_end, end, name, foreign): every
// start tag that the tokenizer emits reading `html` as a document, with the
// text bodies that the tree builder has it read (the lexbor judge of the
// tests labels the tags there), as byte offsets, `name` lower-cased,
// `foreign` when the tag made an SVG or MathML element.
//
// tree(html, context=None, first=None) -> str: the elements that the tree
// builder (tree_builder.h) makes of a document, or of a fragment whose context is
// "name", "svg name" or "math name", as the tree-construction tests of
// html5lib-tests write a tree, less its text, comments and DOCTYPE:
//   | <html>
//   |   <body>
//   |     <svg svg>
//   |       xlink href="x"
//   |   <template>
//   |     content
//   |       <p>
// With `first`, the builder reads that document first and is reset (a
// reused builder must build what a new one does).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "html_transform/scan.h"
#include "html_transform/tag_names.h"
#include "html_transform/tree_builder.h"
#include "html_transform/tree_builder_token.h"

namespace {

using namespace nv::html;

Py_ssize_t z(size_t v) { return static_cast<Py_ssize_t>(v); }

bool append(PyObject* list, PyObject* item) {
  if (!item) return false;
  const int rc = PyList_Append(list, item);
  Py_DECREF(item);
  return rc == 0;
}

PyObject* tokens_impl(PyObject*, PyObject* arg) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
  if (!data) return nullptr;
  const std::string_view text(data, static_cast<size_t>(size));
  PyObject* out = PyList_New(0);
  if (!out) return nullptr;
  const auto fail = [&] {
    Py_DECREF(out);
    return nullptr;
  };
  size_t pos = 0, text_begin = 0;
  const auto flush_text = [&](size_t until) {
    bool ok = true;
    if (until > text_begin)
      ok = append(out, Py_BuildValue("(snn)", "Character", z(text_begin), z(until)));
    return ok;
  };
  while (pos < text.size()) {
    const size_t lt = find_byte(text, pos, '<');
    if (lt == std::string_view::npos) break;
    const Markup m = read_markup(text, lt, false);
    if (m.kind == MarkupKind::Text) {
      pos = m.end;
      continue;
    }
    if (!flush_text(lt)) return fail();
    PyObject* item = nullptr;
    size_t end = m.end;
    if (m.kind == MarkupKind::StartTag) {
      std::vector<AttributeSpan> attrs;
      const StartTagScan s = find_tag_end(text, lt, {}, &attrs);
      PyObject* list = PyList_New(0);
      if (!list) return fail();
      for (const AttributeSpan& a : attrs)
        if (!append(list, Py_BuildValue("(nnnnO)", z(a.name.begin), z(a.name.end), z(a.value.begin),
                                        z(a.value.end), a.has_value ? Py_True : Py_False))) {
          Py_DECREF(list);
          return fail();
        }
      item = Py_BuildValue("(snnNOnO)", "StartTag", z(s.tag_name.begin), z(s.tag_name.end), list,
                           s.self_closing ? Py_True : Py_False, z(s.end),
                           s.closed ? Py_True : Py_False);
      end = s.end;
    } else if (m.kind == MarkupKind::EndTag) {
      const StartTagScan s = find_tag_end(text, lt + 1, {});
      item = Py_BuildValue("(snnnO)", "EndTag", z(s.tag_name.begin), z(s.tag_name.end), z(s.end),
                           s.closed ? Py_True : Py_False);
      end = s.end;
    } else if (m.kind == MarkupKind::Comment || m.kind == MarkupKind::BogusComment ||
               m.kind == MarkupKind::CData) {
      item = Py_BuildValue("(snnnO)", "Comment", z(m.data.begin), z(m.data.end), z(m.end),
                           m.closed ? Py_True : Py_False);
    } else if (m.kind == MarkupKind::Doctype) {
      item = Py_BuildValue("(snnO)", "DOCTYPE", z(lt), z(m.end), m.closed ? Py_True : Py_False);
    } else {
      item = Py_BuildValue("(snn)", "Nothing", z(lt), z(m.end));
    }
    if (!append(out, item)) return fail();
    pos = text_begin = end;
  }
  if (!flush_text(text.size())) return fail();
  return out;
}

// The tree the sink is told of.
class DomSink final : public TreeSink {
 public:
  struct Node {
    Namespace ns = Namespace::Html;
    std::string name;
    std::vector<TokenAttribute> attributes;
    uint32_t parent = kNone;
    std::vector<uint32_t> children;
  };
  std::vector<Node> nodes{1};  // 0: the document
  std::vector<uint32_t> top;   // children of the document

  void element(uint32_t serial, Namespace ns, std::string_view name,
               const std::vector<TokenAttribute>& attributes) override {
    if (nodes.size() <= serial) nodes.resize(serial + 1);
    Node& n = nodes[serial];
    n.ns = ns;
    n.name = std::string(name);
    n.attributes = attributes;
  }
  void insert(uint32_t parent, uint32_t child, uint32_t before) override {
    detach(child);
    std::vector<uint32_t>& list = parent == kDocument ? top : nodes[parent].children;
    auto at = before == kNone ? list.end() : std::find(list.begin(), list.end(), before);
    list.insert(at, child);
    nodes[child].parent = parent == kDocument ? 0 : parent;
  }
  void move_children(uint32_t from, uint32_t to) override {
    std::vector<uint32_t> moved = std::move(nodes[from].children);
    nodes[from].children.clear();
    for (uint32_t c : moved) {
      nodes[c].parent = to;
      nodes[to].children.push_back(c);
    }
  }
  void detach(uint32_t child) override {
    Node& c = nodes[child];
    if (c.parent == kNone) return;
    std::vector<uint32_t>& list = c.parent == 0 ? top : nodes[c.parent].children;
    list.erase(std::find(list.begin(), list.end(), child));
    c.parent = kNone;
  }
  void add_attributes(uint32_t serial, const std::vector<TokenAttribute>& attributes) override {
    Node& n = nodes[serial];
    for (const TokenAttribute& a : attributes) {
      bool present = false;
      for (const TokenAttribute& b : n.attributes) present |= a.name == b.name;
      if (!present) n.attributes.push_back(a);
    }
  }

  // An option that leaves the stack and is its select's selected option
  // (the last one with a selected attribute, else the first) gives copies
  // of its children to the select's first selectedcontent element.
  void popped(uint32_t serial) override {
    const Node& n = nodes[serial];
    if (n.ns != Namespace::Html || n.name != "option") return;
    uint32_t select = n.parent;
    while (select != kNone && select != 0 && !is(select, "select")) select = nodes[select].parent;
    if (select == kNone || select == 0 || has(select, "multiple")) return;
    uint32_t content = kNone, first = kNone, chosen = kNone;
    walk(select, [&](uint32_t d) {
      if (is(d, "selectedcontent") && content == kNone) content = d;
      if (is(d, "option")) {
        if (first == kNone) first = d;
        if (has(d, "selected")) chosen = d;
      }
    });
    if (chosen == kNone) chosen = first;
    if (content == kNone || chosen != serial) return;
    for (uint32_t c : nodes[content].children) nodes[c].parent = kNone;
    nodes[content].children.clear();
    for (uint32_t c : nodes[serial].children) {
      const uint32_t copy = clone(c);
      nodes[copy].parent = content;
      nodes[content].children.push_back(copy);
    }
  }
  bool is(uint32_t node, std::string_view name) const {
    return nodes[node].ns == Namespace::Html && nodes[node].name == name;
  }
  bool has(uint32_t node, std::string_view attribute) const {
    for (const TokenAttribute& a : nodes[node].attributes)
      if (a.name == attribute) return true;
    return false;
  }
  template <typename F>
  void walk(uint32_t node, F&& f) const {
    for (uint32_t c : nodes[node].children) {
      f(c);
      walk(c, f);
    }
  }
  uint32_t clone(uint32_t node) {
    const uint32_t copy = static_cast<uint32_t>(nodes.size());
    nodes.push_back(nodes[node]);
    nodes[copy].children.clear();
    for (uint32_t c : std::vector<uint32_t>(nodes[node].children)) {
      const uint32_t k = clone(c);
      nodes[k].parent = copy;
      nodes[copy].children.push_back(k);
    }
    return copy;
  }

  void dump(uint32_t node, int depth, std::string& out) const {
    const Node& n = nodes[node];
    line(depth, out);
    out += '<';
    if (n.ns == Namespace::Svg) out += "svg ";
    if (n.ns == Namespace::MathMl) out += "math ";
    out += n.name;
    out += ">\n";
    std::vector<const TokenAttribute*> sorted;
    for (const TokenAttribute& a : n.attributes) sorted.push_back(&a);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
    for (const TokenAttribute* a : sorted) {
      line(depth + 1, out);
      out += a->name + "=\"" + a->value + "\"\n";
    }
    int inner = depth + 1;
    if (n.ns == Namespace::Html && n.name == "template") {
      line(depth + 1, out);
      out += "content\n";
      inner = depth + 2;
    }
    for (uint32_t c : n.children) dump(c, inner, out);
  }
  static void line(int depth, std::string& out) {
    out += "| ";
    out.append(static_cast<size_t>(depth) * 2, ' ');
  }
};

// Feeds the tree builder the tokens of `text`, as the tokenizer reads
// them; `body` is how it starts.
struct EmittedTag {
  size_t lt, name_end, end;
  bool foreign;
};

void build(std::string_view text, TreeBuilder& tb, TextBody body,
           std::vector<EmittedTag>* emitted = nullptr) {
  const size_t n = text.size();
  size_t pos = 0;
  // A fragment whose context element holds text: no end tag ends it (no
  // start tag came from this tokenizer).
  if (body != TextBody::Markup) pos = n;
  while (pos < n) {
    const size_t lt = find_byte(text, pos, '<');
    if (lt == std::string_view::npos) {
      tb.text(text.substr(pos));
      break;
    }
    tb.text(text.substr(pos, lt - pos));
    const Markup m = read_markup(text, lt, tb.foreign_content());
    pos = m.end;
    switch (m.kind) {
      case MarkupKind::StartTag: {
        const StartTagScan scan = find_tag_end(text, lt, {});
        if (!scan.closed) return tb.finish();  // dropped at the end of the input
        const StartTagOutcome out = tb.start_tag(text, scan, find_html_tag(text, scan.tag_name));
        if (emitted) emitted->push_back(EmittedTag{lt, scan.tag_name.end, scan.end, out.foreign});
        pos = scan.end;
        if (out.body == TextBody::PlainText) {
          tb.text(text.substr(scan.end));  // characters to the end, by the rules of the mode
          pos = n;
        } else if (out.body != TextBody::Markup) {
          const RawTextEnd r = find_raw_text_body(text, scan.end, scan.tag_name.in(text), out.body);
          if (r.body_end < n && find_tag_end(text, r.body_end + 1, {}).closed) tb.text_body_end();
          pos = r.end;
        }
        break;
      }
      case MarkupKind::EndTag: {
        const StartTagScan scan = find_tag_end(text, lt + 1, {});
        if (!scan.closed) return tb.finish();
        tb.end_tag(text, scan, find_html_tag(text, scan.tag_name));
        pos = scan.end;
        break;
      }
      case MarkupKind::Text:
        tb.text(text.substr(lt, m.end - lt));
        break;
      case MarkupKind::Comment:
      case MarkupKind::BogusComment:
        tb.comment();
        break;
      case MarkupKind::Doctype:
        tb.doctype(m.data.in(text), m.closed);
        break;
      case MarkupKind::CData:
        tb.cdata(m.data.in(text));
        break;
      case MarkupKind::Nothing:
        break;
    }
  }
  tb.finish();
}

PyObject* tree_impl(PyObject*, PyObject* args) {
  PyObject* html = nullptr;
  const char* context = nullptr;
  PyObject* first = nullptr;
  if (!PyArg_ParseTuple(args, "U|zU", &html, &context, &first)) return nullptr;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(html, &size);
  if (!data) return nullptr;
  const std::string_view text(data, static_cast<size_t>(size));
  DomSink sink;
  DomSink before;
  TreeBuilder tb(first ? &before : &sink);
  if (first) {
    // The builder reads `first` as a document, then is reset.
    Py_ssize_t first_size = 0;
    const char* first_data = PyUnicode_AsUTF8AndSize(first, &first_size);
    if (!first_data) return nullptr;
    build(std::string_view(first_data, static_cast<size_t>(first_size)), tb, TextBody::Markup);
    tb.reset(&sink);
  }
  TextBody body = TextBody::Markup;
  if (context) {
    std::string_view c(context);
    Namespace ns = Namespace::Html;
    if (c.starts_with("svg ")) {
      ns = Namespace::Svg;
      c.remove_prefix(4);
    } else if (c.starts_with("math ")) {
      ns = Namespace::MathMl;
      c.remove_prefix(5);
    }
    body = tb.start_fragment(ns, c);
  }
  build(text, tb, body);
  std::string out;
  for (uint32_t c : sink.top) {
    // A fragment is the html element's children.
    if (context) {
      for (uint32_t k : sink.nodes[c].children) sink.dump(k, 0, out);
    } else {
      sink.dump(c, 0, out);
    }
  }
  if (!out.empty()) out.pop_back();
  return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject* start_tags_impl(PyObject*, PyObject* arg) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
  if (!data) return nullptr;
  const std::string_view text(data, static_cast<size_t>(size));
  TreeBuilder tb;
  std::vector<EmittedTag> emitted;
  build(text, tb, TextBody::Markup, &emitted);
  PyObject* out = PyList_New(0);
  if (!out) return nullptr;
  for (const EmittedTag& t : emitted) {
    const std::string name = tokenizer_name(text.substr(t.lt + 1, t.name_end - t.lt - 1));
    if (!append(out, Py_BuildValue("(nnns#O)", z(t.lt), z(t.name_end), z(t.end), name.data(),
                                   static_cast<Py_ssize_t>(name.size()),
                                   t.foreign ? Py_True : Py_False))) {
      Py_DECREF(out);
      return nullptr;
    }
  }
  return out;
}

PyMethodDef g_methods[] = {
    {"start_tags", start_tags_impl, METH_O, nullptr},
    {"tokens", tokens_impl, METH_O, nullptr},
    {"tree", tree_impl, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_html_probe", nullptr, 0, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__html_probe(void) {
  return PyModule_Create(&g_def);
}
