// Class objects built from PyType_Spec records, the object layout shared by
// every module class, and the borrow word.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/runtime/args.h"
#include "binding/runtime/py.h"

namespace nv::py {

// Layout of every module object: header, borrow word, native value.
struct ObjectHead {
  PyObject ob_base;
  std::atomic<uint64_t> borrow_word;
};

template <class T>
struct Boxed {
  ObjectHead head;
  T value;
};

template <class T>
inline Boxed<T>* boxed(PyObject* o) {
  return reinterpret_cast<Boxed<T>*>(o);
}

inline constexpr uint64_t kExclusive = ~uint64_t{0};

// Shared borrow of an object's native value for the length of a scope.
class SharedBorrow {
 public:
  explicit SharedBorrow(PyObject* o);
  ~SharedBorrow() { head_->borrow_word.fetch_sub(1, std::memory_order_release); }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  // Non-throwing attempt (comparisons): false when exclusively borrowed.
  static bool try_acquire(PyObject* o);
  static void release(PyObject* o);

 private:
  ObjectHead* head_;
};

// Exclusive borrow; fails at once with "Already borrowed".
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(PyObject* o);
  ~ExclusiveBorrow() { head_->borrow_word.store(0, std::memory_order_release); }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  ObjectHead* head_;
};

// True when `o` is an instance of `type` or of a subtype.
inline bool is_instance_of(PyObject* o, PyTypeObject* type) {
  return Py_TYPE(o) == type || PyType_IsSubtype(Py_TYPE(o), type);
}

// Checks the class; throws the cast error naming `class_name` otherwise.
template <class T>
Boxed<T>* cast_checked(PyObject* o, PyTypeObject* type, const char* class_name) {
  if (!is_instance_of(o, type)) raise_cast_error(o, class_name);
  return boxed<T>(o);
}

// Allocates an instance of `type` holding `value` (moved in).
template <class T>
PyObject* new_boxed(PyTypeObject* type, T&& value) {
  using V = std::decay_t<T>;
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) throw PyErrSet{};
  auto* b = boxed<V>(o);
  new (&b->head.borrow_word) std::atomic<uint64_t>(0);
  new (&b->value) V(std::forward<T>(value));
  return o;
}

// Release entry points.
template <class T>
void dealloc_plain(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  guard_unraisable([&] {
    boxed<T>(self)->value.~T();
    if (!tp->tp_free) throw Panic("type without tp_free");
    tp->tp_free(self);
  });
  Py_DECREF(tp);
}

template <class T>
void dealloc_gc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  dealloc_plain<T>(self);
}

// Builds a PyType_Spec piece by piece.  Strings and tables handed to the
// interpreter are kept alive for the life of the process (class objects are
// never released).
class TypeBuilder {
 public:
  // `spec_name`: "builtins.Token" style; `basicsize`: sizeof(Boxed<T>).
  TypeBuilder(std::string spec_name, size_t basicsize);

  // Docstring: the text-signature line (or empty) and the body.
  TypeBuilder& doc(std::string_view signature, std::string_view body);
  TypeBuilder& flags(unsigned long f);
  TypeBuilder& slot(int id, void* fn);
  TypeBuilder& getter(const char* name, getter fn, const char* doc = nullptr);
  TypeBuilder& method(const char* name, void* fn, int meth_flags, const char* doc);
  TypeBuilder& base(PyTypeObject* base);

  // Returns a new reference to the class, or throws PyErrSet.
  PyTypeObject* build();

 private:
  std::string spec_name_;
  size_t basicsize_;
  unsigned long flags_ = Py_TPFLAGS_DEFAULT;
  std::vector<PyType_Slot> slots_;
  std::vector<PyGetSetDef> getsets_;
  std::vector<PyMethodDef> methods_;
  std::string doc_;
  PyTypeObject* base_ = nullptr;
};

// Collects a class's attributes in order.  A failing computation becomes
// RuntimeError "An error occurred while initializing `Class.attr`" with the
// failure as its cause.
class AttrSink {
 public:
  explicit AttrSink(const char* class_name) : class_name_(class_name) {}
  template <class F>
  void add(const char* name, F&& compute) {
    try {
      values_.emplace_back(name, compute());
    } catch (const PyErrSet&) {
      fail(name);
    }
  }
  std::vector<std::pair<const char*, Ref>>& values() { return values_; }

 private:
  [[noreturn]] void fail(const char* name);
  const char* class_name_;
  std::vector<std::pair<const char*, Ref>> values_;
};

// A class's process-wide cell: the class object and its class attributes.
class ClassCell {
 public:
  using Build = PyTypeObject* (*)();
  using Attrs = void (*)(AttrSink& out);

  ClassCell(const char* class_name, Build build, Attrs attrs = nullptr)
      : name_(class_name), build_(build), attrs_(attrs) {}

  // Fallible form (registration): RuntimeError "An error occurred while
  // initializing class X" on failure.
  PyTypeObject* get_checked();
  // Infallible form: a failure is reported to the unraisable hook and the
  // call ends with PanicException "failed to create type object for `X`".
  PyTypeObject* get() {
    if (complete_.load(std::memory_order_acquire)) return type_.load(std::memory_order_relaxed);
    return get_slow();
  }
  const char* name() const { return name_; }

 private:
  PyTypeObject* get_slow();
  PyTypeObject* obtain();  // throws PyErrSet with the raw failure

  const char* name_;
  Build build_;
  Attrs attrs_;
  std::atomic<PyTypeObject*> type_{nullptr};
  std::atomic<bool> complete_{false};
  std::mutex mu_;
  std::vector<std::thread::id> installing_;
};

// Signature-line helpers for methods: "name($self, a, b)\n--\n\n".
std::string method_doc(std::string_view signature, std::string_view body = {});

}  // namespace nv::py
