/*
 * Turns the raw arguments of a Python call into C++ values and raises Python errors with fixed
 * texts when they do not fit. Binding comes first: positionals fill the leading slots of `out`,
 * keywords are matched by name into the rest, and required slots that are still null are reported
 * last. The slots hold borrowed references, so the call's arguments must outlive their use.
 * Extraction is a separate step that works on one object at a time; its messages name no parameter
 * until wrap_argument_error adds the name.
 */
#include "binding/runtime/args.h"

#include <climits>

#include "binding/runtime/compat.h"

namespace nv::py {
namespace {

// The separators depend on the total: two names give `'a' and 'b'`, three give `'a', 'b', and
// 'c'`.
void push_parameter_list(std::string& msg, const std::vector<const char*>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      if (names.size() > 2) msg.push_back(',');
      msg += (i == names.size() - 1) ? " and " : " ";
    }
    msg.push_back('\'');
    msg += names[i];
    msg.push_back('\'');
  }
}

[[noreturn]] void type_error(const std::string& msg) { raise(PyExc_TypeError, msg); }

// The count also serves as an index: callers treat the first n params as the positional ones, so
// keyword-only entries must come last in a signature.
size_t positional_count(const Signature& sig) {
  size_t n = 0;
  for (const Param& p : sig.params)
    if (!p.keyword_only) ++n;
  return n;
}

[[noreturn]] void too_many_positional(const Signature& sig, size_t given) {
  size_t max = positional_count(sig);
  size_t required = 0;
  // Ends one past the last required positional. With `a` required and `b` optional, three
  // arguments give "takes from 1 to 2 positional arguments but 3 were given".
  for (size_t i = 0; i < max; ++i)
    if (sig.params[i].required) required = i + 1;
  const char* was = given == 1 ? "was" : "were";
  std::string msg = sig.full_name();
  if (required != max)
    msg += " takes from " + std::to_string(required) + " to " + std::to_string(max) +
           " positional arguments but " + std::to_string(given) + " " + was + " given";
  else
    msg += " takes " + std::to_string(max) + " positional arguments but " +
           std::to_string(given) + " " + was + " given";
  type_error(msg);
}

void keyword(const Signature& sig, PyObject* name, PyObject* value, PyObject** out) {
  Py_ssize_t n = 0;
  const char* kw = PyUnicode_AsUTF8AndSize(name, &n);
  if (!kw) throw PyErrSet{};
  std::string_view key(kw, static_cast<size_t>(n));
  for (size_t i = 0; i < sig.params.size(); ++i) {
    if (key == sig.params[i].name) {
      // A filled slot means the parameter was already given. This relies on the binders clearing
      // `out` and storing the positionals before any keyword.
      if (out[i])
        type_error(sig.full_name() + " got multiple values for argument '" +
                   sig.params[i].name + "'");
      out[i] = value;
      return;
    }
  }
  type_error(sig.full_name() + " got an unexpected keyword argument '" + std::string(key) + "'");
}

void check_missing(const Signature& sig, PyObject** out, size_t nargs) {
  std::vector<const char*> missing;
  size_t npos = positional_count(sig);
  // Slots below nargs were filled by position, so the scan starts there. Missing positionals throw
  // first, so keyword-only ones are reported only when no positional is missing.
  for (size_t i = nargs; i < npos; ++i)
    if (sig.params[i].required && !out[i]) missing.push_back(sig.params[i].name);
  if (!missing.empty()) {
    std::string msg = sig.full_name() + " missing " + std::to_string(missing.size()) +
                      " required positional argument" + (missing.size() == 1 ? "" : "s") + ": ";
    push_parameter_list(msg, missing);
    type_error(msg);
  }
  for (size_t i = npos; i < sig.params.size(); ++i)
    if (sig.params[i].required && !out[i]) missing.push_back(sig.params[i].name);
  if (!missing.empty()) {
    std::string msg = sig.full_name() + " missing " + std::to_string(missing.size()) +
                      " required keyword argument" + (missing.size() == 1 ? "" : "s") + ": ";
    push_parameter_list(msg, missing);
    type_error(msg);
  }
}

}  // namespace

std::string Signature::full_name() const {
  if (cls) return std::string(cls) + "." + func + "()";
  return std::string(func) + "()";
}

void bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs_raw,
                   PyObject* kwnames, PyObject** out) {
  // The raw count can carry the vectorcall offset flag in its top bit, which PyVectorcall_NARGS
  // strips.
  size_t nargs = static_cast<size_t>(PyVectorcall_NARGS(nargs_raw));
  for (size_t i = 0; i < sig.params.size(); ++i) out[i] = nullptr;
  size_t npos = positional_count(sig);
  // Must come before the copy: `out` has one slot per parameter, and surplus arguments would land
  // in keyword-only slots or past the end.
  if (nargs > npos) too_many_positional(sig, nargs);
  for (size_t i = 0; i < nargs; ++i) out[i] = args[i];
  // Keyword values follow the positionals in `args`, in kwnames order: f(1, b=2) has nargs 1 and
  // the value of b at args[1].
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k)
      keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + static_cast<size_t>(k)], out);
  }
  check_missing(sig, out, nargs);
}

void bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  size_t nargs = static_cast<size_t>(PyTuple_GET_SIZE(args));
  for (size_t i = 0; i < sig.params.size(); ++i) out[i] = nullptr;
  size_t npos = positional_count(sig);
  if (nargs > npos) too_many_positional(sig, nargs);
  for (size_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(kwargs, &pos, &k, &v)) keyword(sig, k, v, out);
  }
  check_missing(sig, out, nargs);
}

void wrap_argument_error(const char* name) {
  if (!PyErr_Occurred()) return;
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* exc = fetch_raised_exception();
  // Subclasses of TypeError pass the match above but are put back unchanged, since rebuilding them
  // would lose their type.
  if (Py_TYPE(exc) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    restore_raised_exception(exc);
    return;
  }
  PyObject* cause = PyException_GetCause(exc);  // new reference or null
  PyObject* text = PyObject_Str(exc);
  Py_DECREF(exc);
  // If a step from here on fails, the error it raised stays pending in place of the original.
  if (!text) {
    Py_XDECREF(cause);
    return;
  }
  PyObject* msg = PyUnicode_FromFormat("argument '%s': %U", name, text);
  Py_DECREF(text);
  if (!msg) {
    Py_XDECREF(cause);
    return;
  }
  PyObject* fresh = PyObject_CallOneArg(PyExc_TypeError, msg);
  Py_DECREF(msg);
  if (!fresh) {
    Py_XDECREF(cause);
    return;
  }
  PyException_SetCause(fresh, cause);  // steals cause (may be null)
  restore_raised_exception(fresh);
}

void raise_cast_error(PyObject* obj, const char* target) {
  raise(PyExc_TypeError, "'" + type_qualname(obj) + "' object cannot be cast as '" + target + "'");
}

std::string_view str_view(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_cast_error(obj, "str");
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(obj, &n);
  // Reached for a str with no UTF-8 form, such as one holding a lone surrogate.
  if (!u) throw PyErrSet{};
  return {u, static_cast<size_t>(n)};
}

std::string to_string(PyObject* obj) { return std::string(str_view(obj)); }

// Does no truth testing: 1 or an empty list is a cast error.
bool to_bool(PyObject* obj) {
  if (!PyBool_Check(obj)) raise_cast_error(obj, "bool");
  return obj == Py_True;
}

uint64_t to_u64(PyObject* obj) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // 2^64-1 is both a valid value and the error result, so only a pending error tells them apart.
  // Negative and larger ints fail here with OverflowError.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrSet{};
  return v;
}

uint32_t to_u32(PyObject* obj) {
  uint64_t v = to_u64(obj);
  // 4294967295 passes and 4294967296 is refused, so the cast below drops no bits.
  if (v > UINT32_MAX) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<uint32_t>(v);
}

size_t to_usize(PyObject* obj) { return static_cast<size_t>(to_u64(obj)); }

std::vector<std::string> to_string_vector(PyObject* obj) {
  return to_vector<std::string>(obj, [](PyObject* o) { return to_string(o); });
}

}  // namespace nv::py
