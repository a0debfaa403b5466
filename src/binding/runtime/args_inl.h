// Template bodies of args.h.
#pragma once

namespace nv::py {

// Holds a dict's critical section for the length of an iteration.
class DictIterGuard {
 public:
  explicit DictIterGuard(PyObject* dict) {
#ifdef Py_GIL_DISABLED
    PyCriticalSection_Begin(&cs_, dict);
#else
    (void)dict;
#endif
  }
  ~DictIterGuard() {
#ifdef Py_GIL_DISABLED
    PyCriticalSection_End(&cs_);
#endif
  }
  DictIterGuard(const DictIterGuard&) = delete;
  DictIterGuard& operator=(const DictIterGuard&) = delete;

 private:
#ifdef Py_GIL_DISABLED
  PyCriticalSection cs_;
#endif
};

template <class F>
void for_each_dict_item(PyObject* dict, F&& f) {
  Py_ssize_t expected = PyDict_Size(dict);
  Py_ssize_t remaining = expected;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  for (;;) {
    Ref k, v;
    {
      DictIterGuard cs(dict);
      if (PyDict_Size(dict) != expected)
        raise(PyExc_RuntimeError, "dictionary changed size during iteration");
      if (!PyDict_Next(dict, &pos, &key, &value)) {
        if (remaining != 0) raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
        return;
      }
      if (remaining == 0) raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
      --remaining;
      k = Ref::borrow(key);
      v = Ref::borrow(value);
    }
    // The callback may run Python code; it works on its own references.
    f(k.get(), v.get());
  }
}

}  // namespace nv::py
