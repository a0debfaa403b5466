// Submodule template_formatter: format_template and TemplateFormatError.
#include <optional>
#include <string_view>

#include "binding/runtime/args.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "binding/syntax_tree.h"
#include "python_syntax/pyfmt.h"
#include "template_formatter/formatter.h"

namespace nv::binding {

using namespace nv::py;

// Raises the TemplateFormatError of a formatter failure: the message as its
// only argument, then `code`, `message`, `range` and `diagnostic` set in
// this order.  An error while decorating the exception is raised instead.
[[noreturn]] void raise_template_format_error(const tfmt::FormatError& error) {
  // The type comes from the same call that fill_template_formatter publishes, so `except
  // TemplateFormatError` catches what is raised here.
  PyObject* type = template_format_error_type();
  Ref message = new_str(error.message);
  Ref exception = Ref::steal(PyObject_CallOneArg(type, message.get()));
  // A failed set leaves Python's own error pending and throws PyErrSet; the half-decorated
  // exception is then dropped by its Ref.
  auto set = [&](const char* name, const Ref& value) {
    if (PyObject_SetAttrString(exception.get(), name, value.get()) < 0) throw PyErrSet{};
  };
  set("code", new_str(error.code()));
  set("message", message);
  // PyTuple_Pack takes its own references, unlike PyTuple_SET_ITEM, so start and end stay owned by
  // their Refs. An error without a range still gets the attribute, set to None.
  if (error.range) {
    Ref start = new_u64(error.range->first);
    Ref end = new_u64(error.range->second);
    set("range", Ref::steal(PyTuple_Pack(2, start.get(), end.get())));
  } else {
    set("range", none());
  }
  if (error.diagnostic) {
    Ref diagnostic = make_parse_diagnostic_object(*error.diagnostic);
    // The reference is released into the call, which hands its ownership over; the Ref must not be
    // used afterwards.
    set_diagnostic_attribute(exception.get(), diagnostic.release());
  } else {
    set("diagnostic", none());
  }
  // PyErr_SetObject takes its own reference, so the local Ref can be dropped as PyErrSet unwinds.
  PyErr_SetObject(type, exception.get());
  throw PyErrSet{};
}

namespace {

const char kFormatTemplateDoc[] =
    "format_template(source, *, options=None)\n"
    "--\n"
    "\n"
    "Format authored Nuvio template text without app discovery or global state.\n"
    "\n"
    "Raises `TemplateFormatError` with a stable `code`, optional UTF-8 byte\n"
    "`range`, and optional parser `diagnostic` when the formatter refuses the\n"
    "input.";

// The flags make options optional and keyword-only, matching the `*` in the doc string's
// signature.
constexpr Param kFormatParams[] = {{"source"}, {"options", false, true}};
constexpr Signature kFormatSig{nullptr, "format_template", kFormatParams};

PyObject* format_template_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kFormatSig, args, nargs, kwnames, a);
  const std::string_view source = with_argument("source", [&] { return str_view(a[0]); });
  // Passed on without a test, so extract_parse_options has to cope with an omitted argument as
  // well as None.
  const std::optional<tpl::ParseOptions> options = extract_parse_options(a[1]);
  // Missing options mean a default ParseOptions, so there is one path through the formatter.
  // parse_template differs: there, missing options select another parser entry.
  auto result = tfmt::format_template_source(source, options ? *options : tpl::ParseOptions{});
  if (!result) raise_template_format_error(result.error());
  return new_str(result.value()).release();
}

PyMethodDef g_format_template_def =
    fastcall_def<format_template_impl>("format_template", kFormatTemplateDoc);

const char kPythonExpressionProviderDoc[] =
    "python_expression_provider()\n"
    "--\n"
    "\n"
    "Return the pinned identity of the built-in Python expression formatter.";

constexpr Signature kProviderSig{nullptr, "python_expression_provider", {}};

PyObject* python_expression_provider_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                          PyObject* kwnames) {
  // There are no parameters and so no slots to fill, hence the null output array. The call is
  // still needed to check what was passed against the empty signature.
  bind_fastcall(kProviderSig, args, nargs, kwnames, nullptr);
  return new_str(pysyn::python_format_identity()).release();
}

PyMethodDef g_python_expression_provider_def = fastcall_def<python_expression_provider_impl>(
    "python_expression_provider", kPythonExpressionProviderDoc);

}  // namespace

// Runs once the caller has a module object to fill; each step adds to m under the public name.
void fill_template_formatter(PyObject* m) {
  // Registration order: format_template, python_expression_provider,
  // prepare_embedded_format, finish_embedded_format, _EmbeddedFormatPlan,
  // TemplateFormatError.
  add_function(m, &g_format_template_def);
  add_function(m, &g_python_expression_provider_def);
  add_embedded_format_items(m);  // prepare, finish and _EmbeddedFormatPlan
  // Published last, and by the accessor rather than a second definition, so there is a single
  // exception type.
  add_exception(m, "TemplateFormatError", template_format_error_type());
}

}  // namespace nv::binding
