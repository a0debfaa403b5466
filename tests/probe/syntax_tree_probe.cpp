// Test-only extension: the syntax-tree classes with the native entry points
// that parse_template, compile_template and the formatter call, so the
// Python tests can drive them before those functions exist.  Its classes are
// its own type objects, distinct from those of nuvio_core._native.
#include "binding/runtime/args.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "binding/syntax_tree.h"
#include "template_parser/ast_print.h"

using namespace nv;
using namespace nv::py;

namespace {

// Both an omitted argument (null) and None become an empty optional, whereas 0 becomes an optional
// holding 0.
std::optional<uint64_t> opt_u64(PyObject* o) {
  if (!o || o == Py_None) return std::nullopt;
  return to_u64(o);
}

// make_diagnostic(code, message, start_index=None, end_index=None,
//                 start_line=None, start_column=None, end_line=None, end_column=None)
constexpr Param kDiagParams[] = {{"code"},
                                 {"message"},
                                 {"start_index", false},
                                 {"end_index", false},
                                 {"start_line", false},
                                 {"start_column", false},
                                 {"end_line", false},
                                 {"end_column", false}};
// The six positions are optional and may also be passed by place, so their order here is part of
// the call's interface.
constexpr Signature kDiagSig{nullptr, "make_diagnostic", kDiagParams};

PyObject* make_diagnostic_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  PyObject* a[8];
  bind_fastcall(kDiagSig, args, nargs, kwnames, a);
  // A braced list is evaluated from left to right, so with several bad arguments the first in
  // parameter order is the one reported. The entries must also follow the field order of
  // ParseDiagnostic, because the positions share one type and a swap would still compile.
  tpl::ParseDiagnostic d{arg_str("code", a[0]), arg_str("message", a[1]), opt_u64(a[2]),
                         opt_u64(a[3]),         opt_u64(a[4]),          opt_u64(a[5]),
                         opt_u64(a[6]),         opt_u64(a[7])};
  return binding::make_parse_diagnostic_object(std::move(d)).release();
}

// read_user_rules(user_rules=<omitted>): [(tag, repr of its rules), ...]
constexpr Param kRulesParams[] = {{"user_rules", false}};
constexpr Signature kRulesSig{nullptr, "read_user_rules", kRulesParams};

PyObject* read_user_rules_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kRulesSig, args, nargs, kwnames, a);
  // a[0] is null when the argument was omitted, and it is passed on unchanged so that the
  // extractor itself handles that case.
  tpl::UserTagRules rules = binding::extract_user_tag_rules(a[0]);
  Ref list = Ref::steal(PyList_New(0));
  for (const auto& [tag, r] : rules) {
    Ref name = new_str(tag);
    Ref text = new_str(tpl::call_form(r));
    // The tuple takes its own references, and name and text release theirs at the end of each
    // pass. Pairs appear in the iteration order of the rules container.
    Ref pair = Ref::steal(PyTuple_Pack(2, name.get(), text.get()));
    check(PyList_Append(list.get(), pair.get()) == 0);
  }
  return list.release();
}

// read_options(*, options=<omitted>): None, or the repr of the native copy.
constexpr Param kOptionsParams[] = {{"options", false, true}};
constexpr Signature kOptionsSig{nullptr, "read_options", kOptionsParams};

PyObject* read_options_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kOptionsSig, args, nargs, kwnames, a);
  auto options = binding::extract_parse_options(a[0]);
  // An empty optional is reported as None, which a test can tell apart from the string returned
  // for real options.
  if (!options) Py_RETURN_NONE;
  return new_str(tpl::call_form(*options)).release();
}

// copy_template(template): a new Template from a native copy of the argument.
constexpr Param kCopyParams[] = {{"template"}};
constexpr Signature kCopySig{nullptr, "copy_template", kCopyParams};

PyObject* copy_template_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kCopySig, args, nargs, kwnames, a);
  // Conversion goes from Python objects to a native tree and then back to new objects, so a test
  // can compare the two ends. with_argument ties a conversion error to the parameter name.
  tpl::Template t = with_argument("template", [&] { return binding::extract_template(a[0]); });
  return binding::new_template_object(std::move(t)).release();
}

// deep_template(depth): a chain of `depth` nested <div> nodes around a text.
PyObject* deep_template_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "deep_template(depth)");
  size_t depth = to_usize(args[0]);
  tpl::Template root;
  // The innermost text comes first, and with a depth of 0 it is the whole template.
  root.elements.emplace_back(tpl::Text{tpl::Token{"leaf", 0, 4, {1, 1}}});
  // The tree grows from the inside out: each pass wraps what exists so far in one more div, so
  // depth 2 gives a div holding a div holding the leaf. Building it in a loop keeps this
  // function's own stack use constant, however large the depth.
  for (size_t i = 0; i < depth; ++i) {
    tpl::NodeWithBody n;
    // Offsets are relative to each tag's own text and repeat at every level: in the start tag the
    // name spans 1 to 4, in the end tag 2 to 5. They do not describe positions in one combined
    // source.
    n.start_tag.token = tpl::Token{"<div>", 0, 5, {1, 1}};
    n.start_tag.name = tpl::Token{"div", 1, 4, {1, 2}};
    n.end_tag.token = tpl::Token{"</div>", 0, 6, {1, 1}};
    n.end_tag.name = tpl::Token{"div", 2, 5, {1, 3}};
    n.body = std::move(root);
    // After the move root is valid but its contents are unspecified, so it is replaced by an empty
    // template before the new node is added. Each level then holds exactly one element.
    root = tpl::Template();
    root.elements.emplace_back(tpl::Node(std::move(n)));
  }
  return binding::new_template_object(std::move(root)).release();
}

PyMethodDef g_methods[] = {
    fastcall_def<make_diagnostic_impl>("make_diagnostic", nullptr),
    fastcall_def<read_user_rules_impl>("read_user_rules", nullptr),
    fastcall_def<read_options_impl>("read_options", nullptr),
    fastcall_def<copy_template_impl>("copy_template", nullptr),
    {"deep_template", reinterpret_cast<PyCFunction>(+[](PyObject* s, PyObject* const* a, Py_ssize_t n) {
       // This entry takes no keywords, so the missing fourth parameter is passed as null. The
       // guard stops exceptions here, before they can reach the interpreter.
       return guard([&] { return deep_template_impl(s, a, n, nullptr); });
     }), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_syntax_tree_probe", nullptr, -1, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The interpreter finds this function by name, so the suffix must equal the module name, and the
// symbol must stay exported with C linkage.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__syntax_tree_probe(void) {
  return guard([] {
    Ref m = Ref::steal(PyModule_Create(&g_def));
    binding::add_syntax_tree_classes(m.get());
    // The exception type is published on the module so that tests can name it when they expect a
    // panic.
    check(PyModule_AddObjectRef(m.get(), "PanicException", panic_exception_type()) == 0);
    return m.release();
  });
}
