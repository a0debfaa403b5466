/*
 * Tracks borrows of Python objects and creates Python classes on demand. An object's borrow_word
 * is 0 when free, kExclusive while mutably borrowed, and otherwise the number of shared borrows.
 * TypeBuilder collects slots, methods and getters, and build() turns them into a type. ClassCell
 * publishes its type first and installs the class attributes in a second phase, so that code
 * computing an attribute can already use the class; complete_ marks the end of that phase.
 */
#include "binding/runtime/classes.h"

#include <algorithm>

#include "binding/runtime/compat.h"

namespace nv::py {

SharedBorrow::SharedBorrow(PyObject* o) : head_(reinterpret_cast<ObjectHead*>(o)) {
  uint64_t cur = head_->borrow_word.load(std::memory_order_acquire);
  for (;;) {
    if (cur == kExclusive) raise(PyExc_RuntimeError, "Already mutably borrowed");
    // A failed exchange reloads `cur`, so each retry tests the current value again; the loop also
    // absorbs the spurious failures a weak exchange may have.
    if (head_->borrow_word.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel,
                                                 std::memory_order_acquire))
      return;
  }
}

// Takes a shared borrow as the constructor does, but reports a conflict as false without setting a
// Python error. After true, one release() is owed.
bool SharedBorrow::try_acquire(PyObject* o) {
  auto* head = reinterpret_cast<ObjectHead*>(o);
  uint64_t cur = head->borrow_word.load(std::memory_order_acquire);
  for (;;) {
    if (cur == kExclusive) return false;
    if (head->borrow_word.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel,
                                                std::memory_order_acquire))
      return true;
  }
}

void SharedBorrow::release(PyObject* o) {
  // Release order makes the reads done under this borrow happen before the work of an exclusive
  // borrower that later acquires the word.
  reinterpret_cast<ObjectHead*>(o)->borrow_word.fetch_sub(1, std::memory_order_release);
}

ExclusiveBorrow::ExclusiveBorrow(PyObject* o) : head_(reinterpret_cast<ObjectHead*>(o)) {
  uint64_t expected = 0;
  // Succeeds only from 0, so a shared or exclusive borrow makes it fail at once, without waiting.
  // With no loop here, the strong form is needed: a spurious failure would be raised as a
  // conflict.
  if (!head_->borrow_word.compare_exchange_strong(expected, kExclusive, std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
    raise(PyExc_RuntimeError, "Already borrowed");
}

TypeBuilder::TypeBuilder(std::string spec_name, size_t basicsize)
    : spec_name_(std::move(spec_name)), basicsize_(basicsize) {}

TypeBuilder& TypeBuilder::doc(std::string_view signature, std::string_view body) {
  doc_.clear();
  if (!signature.empty()) {
    doc_ += signature;
    // CPython looks for this marker to split the signature, shown as __text_signature__, from the
    // __doc__ text.
    doc_ += "\n--\n\n";
  }
  doc_ += body;
  return *this;
}

TypeBuilder& TypeBuilder::flags(unsigned long f) {
  flags_ |= f;
  return *this;
}

TypeBuilder& TypeBuilder::slot(int id, void* fn) {
  // A later item for the same slot wins.
  for (auto& s : slots_)
    if (s.slot == id) {
      s.pfunc = fn;
      return *this;
    }
  slots_.push_back({id, fn});
  return *this;
}

TypeBuilder& TypeBuilder::getter(const char* name, ::getter fn, const char* doc) {
  // The null setter makes the attribute read-only. Only pointers are kept, so `name` and `doc`
  // must outlive the class.
  getsets_.push_back({name, fn, nullptr, doc, nullptr});
  return *this;
}

TypeBuilder& TypeBuilder::method(const char* name, void* fn, int meth_flags, const char* doc) {
  PyMethodDef def{};
  def.ml_name = name;
  // `fn` is untyped because its C signature varies with meth_flags; the two must agree, or CPython
  // calls it with the wrong arguments.
  def.ml_meth = reinterpret_cast<PyCFunction>(fn);
  def.ml_flags = meth_flags;
  def.ml_doc = doc;
  methods_.push_back(def);
  return *this;
}

TypeBuilder& TypeBuilder::base(PyTypeObject* b) {
  base_ = b;
  return *this;
}

PyTypeObject* TypeBuilder::build() {
  // Tables and names live as long as the class: for the process.
  auto* name = new std::string(spec_name_);
  std::vector<PyType_Slot> slots;
  auto* doc = new std::string(doc_);
  slots.push_back({Py_tp_doc, const_cast<char*>(doc->c_str())});
  for (const auto& s : slots_) slots.push_back(s);
  if (!getsets_.empty()) {
    auto* table = new std::vector<PyGetSetDef>(getsets_);
    // The null entry ends the table. It is added before data() is taken, since push_back may move
    // the storage.
    table->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    slots.push_back({Py_tp_getset, table->data()});
  }
  if (!methods_.empty()) {
    auto* table = new std::vector<PyMethodDef>(methods_);
    table->push_back({nullptr, nullptr, 0, nullptr});
    slots.push_back({Py_tp_methods, table->data()});
  }
  if (base_) slots.push_back({Py_tp_base, base_});
  bool has_new = std::any_of(slots_.begin(), slots_.end(),
                             [](const PyType_Slot& s) { return s.slot == Py_tp_new; });
  unsigned long flags = flags_;
  // Without this flag a class with no Py_tp_new of its own would inherit one; with it, calling the
  // class from Python raises TypeError.
  if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  slots.push_back({0, nullptr});
  auto* slot_table = new std::vector<PyType_Slot>(std::move(slots));
  auto* spec = new PyType_Spec{name->c_str(), static_cast<int>(basicsize_), 0,
                               static_cast<unsigned int>(flags), slot_table->data()};
  PyObject* t = PyType_FromSpec(spec);
  if (!t) throw PyErrSet{};
  return reinterpret_cast<PyTypeObject*>(t);
}

PyTypeObject* ClassCell::obtain() {
  PyTypeObject* t = type_.load(std::memory_order_acquire);
  if (!t) {
    PyTypeObject* made = build_();
    PyTypeObject* expected = nullptr;
    // Several threads may build at once, but only one type is published. On failure `expected`
    // receives the winner's pointer.
    if (type_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      t = made;
    } else {
      Py_DECREF(made);  // another thread stored first; use theirs
      t = expected;
    }
  }
  if (complete_.load(std::memory_order_acquire)) return t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // This thread is already running attrs_ further up its stack, so it gets the type with
    // attributes still unset instead of recursing without end.
    if (std::find(installing_.begin(), installing_.end(), std::this_thread::get_id()) !=
        installing_.end())
      return t;  // a class attribute of ours needs the class itself
    installing_.push_back(std::this_thread::get_id());
  }
  auto done = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    installing_.erase(std::remove(installing_.begin(), installing_.end(),
                                  std::this_thread::get_id()),
                      installing_.end());
  };
  // attrs_ runs without mu_ held, because it may re-enter obtain(), which locks this non-recursive
  // mutex.
  AttrSink sink(name_);
  if (attrs_) {
    try {
      attrs_(sink);
    } catch (...) {
      // If the mark stayed, this thread's next call would look like re-entry and return the
      // incomplete class.
      done();
      throw;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Another thread may have finished while attrs_ ran here; the values gathered by this one are
  // then dropped.
  if (!complete_.load(std::memory_order_acquire)) {
    for (auto& [key, value] : sink.values()) {
      if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(t), key, value.get()) < 0) {
        // complete_ stays false, so a later call runs attrs_ again on the same type.
        installing_.clear();
        throw PyErrSet{};
      }
    }
    complete_.store(true, std::memory_order_release);
  }
  installing_.clear();
  return t;
}

// Replaces the pending error with a RuntimeError naming the class and attribute, and keeps the old
// one as its cause.
void AttrSink::fail(const char* name) {
  PyObject* cause = fetch_raised_exception();
  Ref msg = Ref::steal_or_null(PyUnicode_FromFormat(
      "An error occurred while initializing `%s.%s`", class_name_, name));
  if (!msg) throw PyErrSet{};
  PyObject* err = PyObject_CallOneArg(PyExc_RuntimeError, msg.get());
  if (!err) throw PyErrSet{};
  if (cause) PyException_SetCause(err, cause);
  restore_raised_exception(err);
  throw PyErrSet{};
}

PyTypeObject* ClassCell::get_checked() {
  // A relaxed load is enough for type_: it was stored before complete_, and the acquire load of
  // complete_ makes it visible.
  if (complete_.load(std::memory_order_acquire)) return type_.load(std::memory_order_relaxed);
  try {
    return obtain();
  } catch (const PyErrSet&) {
    PyObject* cause = fetch_raised_exception();
    Ref msg = Ref::steal_or_null(
        PyUnicode_FromFormat("An error occurred while initializing class %s", name_));
    if (!msg) throw PyErrSet{};
    PyObject* err = PyObject_CallOneArg(PyExc_RuntimeError, msg.get());
    if (!err) throw PyErrSet{};
    if (cause) PyException_SetCause(err, cause);
    restore_raised_exception(err);
    // Rethrows the same PyErrSet, but the pending Python error is now the RuntimeError.
    throw;
  }
}

PyTypeObject* ClassCell::get_slow() {
  try {
    return obtain();
  } catch (const PyErrSet&) {
    // Reports the Python error and clears it, as the Panic carries only the class name.
    PyErr_WriteUnraisable(nullptr);
    throw Panic(std::string("failed to create type object for `") + name_ + "`");
  }
}

// Unlike TypeBuilder::doc, this adds the marker even when the signature is empty.
std::string method_doc(std::string_view signature, std::string_view body) {
  std::string d(signature);
  d += "\n--\n\n";
  d += body;
  return d;
}

}  // namespace nv::py
