// Test-only extension: exposes the binding runtime's machinery so that the
// Python tests can check its behaviour directly.
#include <stdexcept>

#include "binding/runtime/args.h"
#include "binding/runtime/classes.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/once.h"
#include "binding/runtime/registry.h"

using namespace nv::py;

namespace {

// bind(a, b=None, *, c, d=None): returns the bound values as a tuple, with
// None for parameters not given.
constexpr Param kBindParams[] = {{"a"}, {"b", false}, {"c", true, true}, {"d", false, true}};
// Slots in the bound array follow the order of kBindParams, so a[2] is c. The first flag marks a
// parameter as required and the second as keyword-only.
constexpr Signature kBindSig{nullptr, "bind", kBindParams};

PyObject* bind_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  bind_fastcall(kBindSig, args, nargs, kwnames, a);
  Ref t = Ref::steal(PyTuple_New(4));
  for (int i = 0; i < 4; ++i) {
    // An empty slot marks a parameter that was not given, so bind(1, c=3) yields (1, None, 3,
    // None), the same as passing None explicitly.
    PyObject* v = a[i] ? a[i] : Py_None;
    // PyTuple_SET_ITEM steals a reference, while the bound arguments are only borrowed from the
    // caller, so the tuple needs one of its own.
    Py_INCREF(v);
    PyTuple_SET_ITEM(t.get(), i, v);
  }
  return t.release();
}

constexpr Param kExtractParams[] = {{"kind"}, {"value"}};
constexpr Signature kExtractSig{nullptr, "extract", kExtractParams};

// Runs the converter that kind selects and turns the C++ result back into a Python object, so a
// test sees the value after a full round trip. The value is not touched until a kind matches.
PyObject* extract_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kExtractSig, args, nargs, kwnames, a);
  std::string kind = arg_str("kind", a[0]);
  PyObject* v = a[1];
  if (kind == "str") return new_str(arg_str("value", v)).release();
  if (kind == "bool") return new_bool(arg_bool("value", v)).release();
  if (kind == "u64") return new_u64(arg_u64("value", v)).release();
  // to_u32 takes no argument name, unlike the arg_ helpers, so with_argument supplies it. The
  // result is widened to 64 bits only for the return.
  if (kind == "u32") return new_u64(with_argument("value", [&] { return to_u32(v); })).release();
  if (kind == "strs") {
    auto items = with_argument("value", [&] { return to_string_vector(v); });
    Ref list = Ref::steal(PyList_New(0));
    // PyList_Append takes its own reference, so the temporary string can be dropped at the end of
    // the statement.
    for (auto& s : items) check(PyList_Append(list.get(), new_str(s).get()) == 0);
    return list.release();
  }
  if (kind == "dict") {
    Ref list = Ref::steal(PyList_New(0));
    with_argument("value", [&] {
      require_dict(v);
      for_each_dict_item(v, [&](PyObject* k, PyObject* val) {
        // PyTuple_Pack adds references to both objects, so the pairs stay valid after the walk,
        // whatever happens to the dict.
        Ref pair = Ref::steal(PyTuple_Pack(2, k, val));
        check(PyList_Append(list.get(), pair.get()) == 0);
      });
    });
    return list.release();
  }
  raise(PyExc_ValueError, "unknown kind");
}

// dict_visit(d, fn): calls fn(key, value) for every item while iterating.
PyObject* dict_visit_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 2) raise(PyExc_TypeError, "dict_visit(d, fn)");
  require_dict(args[0]);
  // fn is arbitrary Python code that runs in the middle of the walk, so it can change the very
  // dict being visited. Its result is discarded.
  for_each_dict_item(args[0], [&](PyObject* k, PyObject* v) {
    PyObject* cargs[] = {k, v};
    call_vector(args[1], cargs, 2);
  });
  Py_RETURN_NONE;
}

// One argument throws Panic with that text; any other count, including none, throws a plain C++
// exception. Either one leaves through the guard in the method table.
PyObject* panic_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs == 1) throw Panic(to_string(args[0]));
  throw std::runtime_error("a C++ exception");
}

PyObject* call_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "call(fn)");
  return call_vector(args[0], nullptr, 0).release();
}

// Three one-time cells; once_get(i, creator) fills cell i with creator().
OnceCell g_cells[3];
PyObject* once_get_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 2) raise(PyExc_TypeError, "once_get(index, creator)");
  size_t i = to_usize(args[0]);
  // The bound must match the size of g_cells, and the test has to come before the array is
  // indexed.
  if (i >= 3) raise(PyExc_IndexError, "cell index");
  PyObject* creator = args[1];
  PyObject* v = g_cells[i].get_or_init([&] { return call_vector(creator, nullptr, 0); });
  // The cell keeps its own reference to the stored object, so the caller has to be given a
  // separate one.
  Py_INCREF(v);
  return v;
}

// A class with a borrow word: Box(), box.shared(fn), box.exclusive(fn),
// box.word().
struct BoxValue {
  int unused = 0;
};
ClassCell& box_cell();

constexpr Param kNewParams[] = {{"x", false}};
constexpr Signature kNewSig{"Box", "__new__", kNewParams};

PyObject* box_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    PyObject* a[1];
    // Binding only checks the call here: x is accepted but not stored, so Box() and Box(5) start
    // out alike.
    bind_tuple(kNewSig, args, kwargs, a);
    return new_boxed(type, BoxValue{});
  });
}

PyObject* box_shared(PyObject* self, PyObject* fn) {
  return guard([&] {
    // The borrow is declared before the call and ends after the result is computed, also when fn
    // throws. While it is held, fn can call back into the same box, which is how nested borrows
    // are exercised.
    SharedBorrow b(self);
    return call_vector(fn, nullptr, 0).release();
  });
}
PyObject* box_exclusive(PyObject* self, PyObject* fn) {
  return guard([&] {
    ExclusiveBorrow b(self);
    return call_vector(fn, nullptr, 0).release();
  });
}
PyObject* box_word(PyObject* self, PyObject*) {
  return guard([&] {
    // Reads the word without taking a borrow, so calling word() from inside shared or exclusive
    // shows the state while that borrow is held. The cast relies on ObjectHead sitting at the
    // start of the instance.
    return new_u64(reinterpret_cast<ObjectHead*>(self)->borrow_word.load()).release();
  });
}

// The instance size, box_new and the dealloc slot must all agree on BoxValue as the payload type.
PyTypeObject* build_box() {
  return TypeBuilder("_runtime_probe.Box", sizeof(Boxed<BoxValue>))
      .doc("Box(x=None)", "A probe object with a borrow word.")
      .slot(Py_tp_new, reinterpret_cast<void*>(box_new))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(dealloc_plain<BoxValue>))
      .method("shared", reinterpret_cast<void*>(box_shared), METH_O, "shared($self, fn)\n--\n\n")
      .method("exclusive", reinterpret_cast<void*>(box_exclusive), METH_O,
              "exclusive($self, fn)\n--\n\n")
      .method("word", reinterpret_cast<void*>(box_word), METH_NOARGS, "word($self)\n--\n\n")
      .build();
}
ClassCell& box_cell() {
  static ClassCell cell("Box", build_box);
  return cell;
}

PyMethodDef g_methods[] = {
    fastcall_def<bind_impl>("bind", "bind(a, b=None, *, c, d=None)\n--\n\n"),
    fastcall_def<extract_impl>("extract", "extract(kind, value)\n--\n\n"),
    {"dict_visit", reinterpret_cast<PyCFunction>(+[](PyObject* s, PyObject* const* a, Py_ssize_t n) {
       // METH_FASTCALL without keywords passes three arguments, so the lambda fills the fourth
       // with null. The guard keeps C++ exceptions from unwinding into the interpreter's C frames.
       return guard([&] { return dict_visit_impl(s, a, n, nullptr); });
     }), METH_FASTCALL, nullptr},
    {"panic", reinterpret_cast<PyCFunction>(+[](PyObject* s, PyObject* const* a, Py_ssize_t n) {
       return guard([&] { return panic_impl(s, a, n, nullptr); });
     }), METH_FASTCALL, nullptr},
    {"call", reinterpret_cast<PyCFunction>(+[](PyObject* s, PyObject* const* a, Py_ssize_t n) {
       return guard([&] { return call_impl(s, a, n, nullptr); });
     }), METH_FASTCALL, nullptr},
    {"once_get", reinterpret_cast<PyCFunction>(+[](PyObject* s, PyObject* const* a, Py_ssize_t n) {
       return guard([&] { return once_get_impl(s, a, n, nullptr); });
     }), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the module keeps its state in globals, as g_cells and the class cell
// do.
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_runtime_probe", nullptr, -1, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__runtime_probe(void) {
  return guard([] {
    Ref m = Ref::steal(PyModule_Create(&g_def));
    add_class(m.get(), box_cell());
    // PyModule_AddObjectRef does not steal the reference. If a step fails by throwing, m drops the
    // half-built module on the way out.
    check(PyModule_AddObjectRef(m.get(), "PanicException", panic_exception_type()) == 0);
    return m.release();
  });
}
