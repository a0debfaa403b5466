// i18n module functions: canonicalize_locale and locale_direction.
#include "binding/runtime/args.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "locale/locale_id.h"

namespace nv::binding {
namespace {

using namespace nv::py;

// Offers two locale helpers as plain module functions, each taking one text value. Both bind the
// argument, view its text, call the locale core and turn a core error into ValueError. The
// definitions at the end tie each function to its name and docstring, and add_locale_functions
// puts them on the module.
const char kLocaleDirectionDoc[] =
    "locale_direction(value)\n"
    "--\n"
    "\n"
    "Return the writing direction derived from a canonical locale's likely script.";

const char kCanonicalizeLocaleDoc[] =
    "canonicalize_locale(value)\n"
    "--\n"
    "\n"
    "Parse a strict Unicode BCP 47 locale identifier and apply CLDR aliases.";

constexpr Param kParams[] = {{"value"}};
// The class name is null because these are module functions, not methods.
constexpr Signature kDirectionSig{nullptr, "locale_direction", kParams};
constexpr Signature kCanonicalSig{nullptr, "canonicalize_locale", kParams};

PyObject* locale_direction_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kDirectionSig, args, nargs, kwnames, a);
  std::string_view value = with_argument("value", [&] { return str_view(a[0]); });
  auto r = nv::locale::locale_direction(value);
  if (!r) raise(PyExc_ValueError, r.error());
  // Success can still carry a null direction, which becomes None; this test must precede new_str,
  // which needs real text.
  if (!r.value()) Py_RETURN_NONE;
  return new_str(r.value()).release();
}

PyObject* canonicalize_locale_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kCanonicalSig, args, nargs, kwnames, a);
  std::string_view value = with_argument("value", [&] { return str_view(a[0]); });
  auto r = nv::locale::canonicalize_locale(value);
  if (!r) raise(PyExc_ValueError, r.error());
  return new_str(r.value()).release();
}

// CPython keeps a pointer to the PyMethodDef, so these must outlive the function objects and
// cannot be locals.
PyMethodDef g_locale_direction_def = fastcall_def<locale_direction_impl>("locale_direction", kLocaleDirectionDoc);
PyMethodDef g_canonicalize_locale_def =
    fastcall_def<canonicalize_locale_impl>("canonicalize_locale", kCanonicalizeLocaleDoc);

}  // namespace

void add_locale_functions(PyObject* m) {
  add_function(m, &g_canonicalize_locale_def);
  add_function(m, &g_locale_direction_def);
}

}  // namespace nv::binding
