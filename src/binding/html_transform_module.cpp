// Submodule html_transform: transform_html, mark_html, scan_alpine_html.
#include <optional>
#include <string>
#include <vector>

#include "binding/runtime/args.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "html_transform/alpine_scan.h"
#include "html_transform/mark.h"
#include "html_transform/transform.h"

namespace nv::binding {
namespace {

using namespace nv::py;

// A list of new str objects, one per name.
Ref new_str_list(const std::vector<std::string>& items) {
  // PyList_New leaves every slot null and PyList_SET_ITEM takes over the reference it is given, so
  // each new string is released into its slot. If making a string throws halfway, the Ref drops
  // the list, whose deallocation accepts slots that are still null.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), new_str(items[i]).release());
  return list;
}

// NumPy's boolean scalar, recognised by its type's module and name so that
// NumPy need not be imported.
bool is_numpy_bool(PyObject* obj) {
  // The names are looked up on the type and not on the object, so attributes set on an instance
  // have no say in the answer.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  Ref module = Ref::steal_or_null(PyObject_GetAttrString(type, "__module__"));
  // A failed lookup leaves a Python exception set. It is cleared because a plain "no" is the
  // answer here; the caller goes on to raise its own cast error and must not do so over a pending
  // one.
  if (!module) {
    PyErr_Clear();
    return false;
  }
  // A class may set __module__ to something other than a str, and PyUnicode_CompareWithASCIIString
  // needs a real str, so the type check has to come first.
  if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0)
    return false;
  Ref name = Ref::steal_or_null(PyObject_GetAttrString(type, "__name__"));
  if (!name) {
    PyErr_Clear();
    return false;
  }
  // NumPy has used both names for this scalar type, so either is accepted. The match is on the
  // whole name: a type "bool8" in the same module would give false.
  return PyUnicode_Check(name.get()) &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0);
}

// None or absent gives false; a bool its value; a NumPy boolean its truth
// value; anything else the cast error for the parameter.
bool arg_flag(const char* name, PyObject* obj) {
  // Absent, None and real bools are settled before with_argument is entered, so the usual calls
  // pay nothing for the error handling or for the NumPy name lookups.
  if (!obj || obj == Py_None) return false;
  if (PyBool_Check(obj)) return obj == Py_True;
  return with_argument(name, [&] {
    // Truthiness alone is not enough: an int 1 or a non-empty str is refused here although
    // PyObject_IsTrue would accept it.
    if (!is_numpy_bool(obj)) raise_cast_error(obj, "bool");
    int truth = PyObject_IsTrue(obj);
    // PyObject_IsTrue gives -1 with the Python exception already set, so PyErrSet is thrown to
    // carry that exception out instead of making a new one.
    if (truth < 0) throw PyErrSet{};
    return truth != 0;
  });
}

// The result is a vector of owned strings, so it stays valid whatever later happens to the Python
// sequence it was read from.
std::vector<std::string> arg_strings(const char* name, PyObject* obj) {
  return with_argument(name, [&] { return to_string_vector(obj); });
}

// Unlike arg_strings this hands back a view that owns nothing. It may be used only while the
// argument object is alive, which the caller of a fastcall function ensures until the call
// returns.
std::string_view arg_view(const char* name, PyObject* obj) {
  return with_argument(name, [&] { return str_view(obj); });
}

// transform_html --------------------------------------------------------

constexpr Param kTransformParams[] = {
    {"html"},
    {"root_attributes"},
    {"all_attributes"},
    {"check_end_names", false},
    {"track_added_attributes_for_tags_with_this_attribute", false},
};
constexpr Signature kTransformSig{nullptr, "transform_html", kTransformParams};

// Converts the arguments, runs the core transform, then builds the (html, captured) tuple. Errors
// met on the way leave as C++ exceptions, so the Ref locals are what frees half-built results.
PyObject* transform_html(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The slots follow the order of kTransformParams, so the array size and the indexes below must
  // change together with that table: a[3] is check_end_names and a[4] the tracked attribute.
  PyObject* a[5];
  bind_fastcall(kTransformSig, args, nargs, kwnames, a);
  const std::string_view html = arg_view("html", a[0]);
  // The local variable html does not get in the way of the namespace html: a name before :: is
  // looked up among namespaces and types only.
  html::TransformOptions options;
  options.root_attributes = arg_strings("root_attributes", a[1]);
  options.all_attributes = arg_strings("all_attributes", a[2]);
  options.check_end_names = arg_flag("check_end_names", a[3]);
  // When the argument is absent or None, options.tracked keeps its default, so None and leaving it
  // out mean the same.
  if (PyObject* t = a[4]; t && t != Py_None)
    options.tracked = arg_str("track_added_attributes_for_tags_with_this_attribute", t);

  auto result = html::transform_html(html, options);
  // The core reports unreadable HTML as an error value and not as an exception. It has to be
  // tested before result is dereferenced below.
  if (!result) raise(PyExc_ValueError, result.error().message());

  Ref text = new_str(result->html);
  // The dict is made even when nothing was captured, so callers get a dict in every successful
  // result.
  Ref captured = Ref::steal(PyDict_New());
  if (!result->captured.empty()) {
    // The name list for root elements is put together only when there is something to report. Root
    // names come first: with root ['data-root'] and all ['data-all'], a root element is reported
    // with ['data-root', 'data-all'] and any other with ['data-all'].
    std::vector<std::string> root_names = options.root_attributes;
    root_names.insert(root_names.end(), options.all_attributes.begin(), options.all_attributes.end());
    for (const auto& entry : result->captured) {
      // When two elements carry the same tracked value, the later entry replaces the list of the
      // earlier one, while the key keeps its first position in the dict.
      Ref key = new_str(entry.value);
      // Each entry gets a list of its own, so a caller that changes one list does not change
      // another.
      Ref names = new_str_list(entry.root ? root_names : options.all_attributes);
      check(PyDict_SetItem(captured.get(), key.get(), names.get()) == 0);
    }
  }
  // PyTuple_Pack takes references of its own, so the two Refs still release theirs. If it fails,
  // it returns null with the exception set, which is what a method must return on error.
  return PyTuple_Pack(2, text.get(), captured.get());
}

// The function object keeps a pointer to this definition, so it must have static storage. The doc
// text opens with a signature closed by "--" and a blank line, the form from which CPython derives
// __text_signature__; a new parameter has to be added there too.
PyMethodDef g_transform_html = fastcall_def<transform_html>(
    "transform_html",
    "transform_html(html, root_attributes, all_attributes, *, check_end_names=False, "
    "track_added_attributes_for_tags_with_this_attribute=None)\n--\n\n"
    "Transform given HTML string.\n"
    "\n"
    "Reads the HTML as a stream of markup events, delimited as a browser's HTML\n"
    "tokenizer delimits them, and writes every event back, adding empty\n"
    "attributes (name=\"\") to start tags on the way:\n"
    "\n"
    "- every name in `root_attributes` goes onto each root-level element: one\n"
    "  that a browser's tree puts straight into its html, head or body element\n"
    "  where none of those above it came from a start tag of the text (the\n"
    "  top-level elements of a fragment, wherever the browser's rules move\n"
    "  them), and a written <html> (or, with no <html> written, a written\n"
    "  <head> or <body>); what a written html, head or body holds is not\n"
    "  root-level;\n"
    "- every name in `all_attributes` goes onto every element.\n"
    "\n"
    "Void elements (br, img, input, ...) are written as empty-element tags\n"
    "(unless the \"/\" would join an unquoted value) and their end tags are\n"
    "dropped; </br> is written as the br element a browser makes of it, and\n"
    "a </p> with no p to close as the empty p element it makes (with the\n"
    "added attributes before it; such a </p> closes nothing); the\n"
    "text bodies of script, style, textarea, title and the like are copied\n"
    "untouched, where a browser reads them as text.\n"
    "\n"
    "Args:\n"
    "    html: the HTML text.\n"
    "    root_attributes: names added to root-level elements.\n"
    "    all_attributes: names added to every element.\n"
    "    check_end_names: when true, every end tag must repeat the name of the\n"
    "        innermost open start tag exactly (letter case included).\n"
    "    track_added_attributes_for_tags_with_this_attribute: when given, each\n"
    "        element that carries this attribute (with a quoted value) is\n"
    "        reported: its value maps to the list of names added to it.\n"
    "\n"
    "Returns:\n"
    "    A tuple (html, captured): the transformed HTML and a dict from the\n"
    "    tracked attribute's value to the list of attribute names added to\n"
    "    that element (empty when tracking is off).\n"
    "\n"
    "Raises:\n"
    "    ValueError: the HTML cannot be read (an unclosed tag, comment, CDATA\n"
    "        section, DOCTYPE or processing instruction, an end tag with no\n"
    "        open element, or a mismatched end tag when checking is on).\n"
    "\n"
    "Example:\n"
    "    >>> transform_html('<div data-id=\"7\"><p>hi</p></div>', ['data-root'],\n"
    "    ...                ['data-all'],\n"
    "    ...                track_added_attributes_for_tags_with_this_attribute='data-id')\n"
    "    ('<div data-id=\"7\" data-root=\"\" data-all=\"\"><p data-all=\"\">hi</p></div>', "
    "{'7': ['data-root', 'data-all']})");

// mark_html -------------------------------------------------------------

constexpr Param kMarkParams[] = {{"html"}, {"root_attributes"}, {"placeholder_attr"}};
constexpr Signature kMarkSig{nullptr, "mark_html", kMarkParams};

PyObject* mark_html(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  bind_fastcall(kMarkSig, args, nargs, kwnames, a);
  const std::string_view html = arg_view("html", a[0]);
  // Converted once and used twice: the core splices these names, and the result reports them for
  // placeholders at root level.
  const std::vector<std::string> root_attributes = arg_strings("root_attributes", a[1]);
  const std::string_view placeholder_attr = arg_view("placeholder_attr", a[2]);

  // The result is a plain value with no error to test, unlike that of transform_html.
  html::MarkResult result = html::mark_html(html, root_attributes, placeholder_attr);

  Ref segments = Ref::steal(PyList_New(static_cast<Py_ssize_t>(result.segments.size())));
  for (size_t i = 0; i < result.segments.size(); ++i)
    PyList_SET_ITEM(segments.get(), static_cast<Py_ssize_t>(i), new_str(result.segments[i]).release());
  Ref placeholders = Ref::steal(PyList_New(static_cast<Py_ssize_t>(result.placeholders.size())));
  // Being a const vector like root_attributes, this lets the conditional below pick one of the two
  // by reference. With a temporary empty vector there, every root placeholder would copy the whole
  // name list.
  static const std::vector<std::string> kNone;
  for (size_t i = 0; i < result.placeholders.size(); ++i) {
    const html::Placeholder& ph = result.placeholders[i];
    Ref id = new_str(ph.id);
    Ref text = new_str(ph.placeholder_html);
    // A placeholder below root level gets a new empty list and not None, so the third tuple entry
    // is a list in both cases.
    Ref added = new_str_list(ph.root ? root_attributes : kNone);
    PyObject* tuple = PyTuple_Pack(3, id.get(), text.get(), added.get());
    // PyList_SET_ITEM does no checking, so a failed tuple has to be caught before a null could be
    // stored in the returned list.
    check(tuple != nullptr);
    // The list takes over the only reference to the tuple, which is why it is held as a raw
    // pointer and not released here.
    PyList_SET_ITEM(placeholders.get(), static_cast<Py_ssize_t>(i), tuple);
  }
  return PyTuple_Pack(2, segments.get(), placeholders.get());
}

PyMethodDef g_mark_html = fastcall_def<mark_html>(
    "mark_html",
    "mark_html(html, root_attributes, placeholder_attr)\n--\n\n"
    "Splice attributes onto root-level tags and split the HTML around child\n"
    "placeholder elements, in a single scan.\n"
    "\n"
    "This is the serializer's fast path over rendered HTML. Each name in\n"
    "`root_attributes` is spliced as an empty attribute (name=\"\") onto every\n"
    "start tag that stands at depth 0, at root level as a browser's tree puts\n"
    "it (as transform_html reads it), onto the p element a browser makes of a\n"
    "root-level </p> with no p to close, and onto a root-level </br>, written\n"
    "as the br element a browser makes of it.\n"
    "A placeholder is a <template> element\n"
    "that carries `placeholder_attr` and whose body is empty or whitespace;\n"
    "the text is cut around each one so that the caller can join in the\n"
    "child's HTML without scanning again.\n"
    "\n"
    "Every other byte is copied verbatim: nothing is re-serialised, markup is\n"
    "delimited as a browser's HTML tokenizer delimits it, and markup that does\n"
    "not parse is treated as text, so the call never fails on its content.\n"
    "\n"
    "Args:\n"
    "    html: the rendered HTML (str).\n"
    "    root_attributes: a sequence of attribute names (str).\n"
    "    placeholder_attr: the attribute that marks placeholders (str).\n"
    "\n"
    "Returns:\n"
    "    A tuple (segments, placeholders): `segments` is a list of str with\n"
    "    one more entry than `placeholders`, a list of tuples\n"
    "    (id, placeholder_html, added_attributes). The marked HTML is\n"
    "    segments[0] + placeholders[0][1] + segments[1] + ... + segments[-1].\n"
    "    `id` is the placeholder attribute's raw value; `added_attributes`\n"
    "    lists the root attributes spliced into a root-level placeholder.\n"
    "\n"
    "Example:\n"
    "    >>> mark_html('<div><template data-slot=\"a\"></template></div><p>x</p>',\n"
    "    ...           ['data-root'], 'data-slot')\n"
    "    (['<div data-root=\"\">', '</div><p data-root=\"\">x</p>'], "
    "[('a', '<template data-slot=\"a\"></template>', [])])");

// scan_alpine_html ------------------------------------------------------

constexpr Param kScanParams[] = {{"html_fragments"}};
constexpr Signature kScanSig{nullptr, "scan_alpine_html", kScanParams};

PyObject* scan_alpine_html(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kScanSig, args, nargs, kwnames, a);
  const std::vector<std::string> fragments = arg_strings("html_fragments", a[0]);
  // One byte per fragment, at the same index as the fragment. The whole scan finishes before the
  // first object of the result is made.
  std::vector<uint8_t> flags(fragments.size());
  // A single scanner object serves the whole batch, in list order.
  html::FrameworkAttributeScan scan;
  for (size_t i = 0; i < fragments.size(); ++i) flags[i] = scan(fragments[i]) ? 1 : 0;
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(flags.size())));
  // The flags become real Python bools in input order, so three fragments give three bools and an
  // empty batch an empty list.
  for (size_t i = 0; i < flags.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), new_bool(flags[i] != 0).release());
  return list.release();
}

PyMethodDef g_scan_alpine_html = fastcall_def<scan_alpine_html>(
    "scan_alpine_html",
    "scan_alpine_html(html_fragments)\n--\n\n"
    "Find actual Alpine attributes in a batch of HTML fragments.");

}  // namespace

// Registers the functions through pointers to the static definitions above, so a new function
// needs both a definition and a line here.
void fill_html_transform(PyObject* m) {
  add_function(m, &g_transform_html);
  add_function(m, &g_mark_html);
  add_function(m, &g_scan_alpine_html);
}

}  // namespace nv::binding
