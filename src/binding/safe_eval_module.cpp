// Submodule safe_eval: the function safe_eval.
#include "binding/runtime/args.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "safe_eval/safe_eval.h"

namespace nv::binding {
namespace {

using namespace nv::py;

// CPython takes the leading "safe_eval(source)" line, up to the "--" marker and blank line, as
// __text_signature__ and shows the rest as __doc__. The line must start with the function's own
// name for this to work.
const char kSafeEvalDoc[] =
    "safe_eval(source)\n"
    "--\n"
    "\n"
    "Transform a Python expression string to make it safe for evaluation.\n"
    "\n"
    "This function takes a Python expression string and transforms it into safe code\n"
    "by wrapping potentially unsafe operations (like variable access, function calls,\n"
    "attribute access, etc.) with sandboxed function calls.\n"
    "\n"
    "**Args:**\n"
    "\n"
    "- source (str): The Python expression string to transform.\n"
    "\n"
    "**Returns:**\n"
    "\n"
    "- str: The transformed Python expression as a string.\n"
    "\n"
    "**Raises:**\n"
    "\n"
    "- SyntaxError: If the input is not valid Python syntax or contains forbidden constructs.\n"
    "\n"
    "**Examples:**\n"
    "\n"
    "    >>> safe_eval(\"my_var + 1\")\n"
    "    'variable(\"my_var\") + 1'\n"
    "\n"
    "    >>> safe_eval(\"lambda x: x + my_var\")\n"
    "    'lambda x: x + variable(\"my_var\")'\n"
    "\n"
    "**Transformations:**\n"
    "\n"
    "The following transformations are applied to make expressions safe for evaluation:\n"
    "\n"
    "1. **Variable access** - `my_var` \xE2\x86\x92 `variable(\"my_var\")`\n"
    "2. **Function calls** - `foo(1, 2, a=3, *args, **kwargs)` \xE2\x86\x92 `call(foo, 1, 2, a=x, *args, **kwargs)`\n"
    "3. **Attribute access** - `obj.attr` \xE2\x86\x92 `attribute(obj, \"attr\")`\n"
    "4. **Subscript access** - `obj[key]` \xE2\x86\x92 `subscript(obj, key)`\n"
    "5. **Walrus operator** - `(x := value)` \xE2\x86\x92 `assign(\"x\", value)`\n"
    "\n"
    "Because of the changes above, we also need to transform:\n"
    "\n"
    "6. **Slice notation** - `obj[1:10:2]` \xE2\x86\x92 `subscript(obj, slice(1, 10, 2))`\n"
    "   - Because slice syntax is valid only inside square brackets.\n"
    "7. **F-strings** - `f\"Hello {price!r:.2f}\"` \xE2\x86\x92 `format(\"Hello {}\", (variable(\"price\"), \"r\", \".2f\"))`\n"
    "   - To avoid issues with quote escaping and enable error reporting\n"
    "8. **T-strings** - `t\"Hello {name!r:>10}\"` \xE2\x86\x92 `template(\"Hello \", interpolation(variable(\"name\"), \"expr\", \"r\", \">10\"))`\n"
    "   - To avoid issues with quote escaping";

// The number of entries must match the size of the array a in safe_eval_impl, which receives one
// bound argument per parameter.
constexpr Param kParams[] = {{"source"}};
constexpr Signature kSig{nullptr, "safe_eval", kParams};

// Runs inside the guard of fastcall_entry, so each helper may throw and the caller sees a Python
// error. The module object passed as self is not used.
PyObject* safe_eval_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kSig, args, nargs, kwnames, a);
  // The view owns no text; the caller of a fast call keeps its arguments alive until the call
  // returns, which covers the use below.
  std::string_view source = with_argument("source", [&] { return str_view(a[0]); });
  // The digit limit is the interpreter's setting at this moment: it can be
  // changed at any time, and the rewritten text is compiled under it.
  nv::safe_eval::HostLimits limits;
  // After sys.set_int_max_str_digits(0) this is 0, meaning no limit.
  limits.int_max_str_digits = int_max_str_digits();
  auto result = nv::safe_eval::safe_eval(source, limits);
  // A rejected expression comes back as a value, not as a C++ exception, and its text becomes the
  // SyntaxError message. raise does not return, so value() is read only on success.
  if (!result) raise(PyExc_SyntaxError, result.error());
  // release() hands the reference to the interpreter; without it the Ref would drop the new string
  // before the caller got it.
  return new_str(result.value()).release();
}

// Has static storage because the function object made by add_function points to this record for as
// long as it lives.
PyMethodDef g_safe_eval_def = fastcall_def<safe_eval_impl>("safe_eval", kSafeEvalDoc);

}  // namespace

void fill_safe_eval(PyObject* m) { add_function(m, &g_safe_eval_def); }

}  // namespace nv::binding
