// The class Journal of the submodule ownership: captured invocations with
// their queue state, read back as records that the caller's factories build.
#include <cstring>

#include "binding/ownership_storage.h"
#include "binding/runtime/registry.h"

namespace nv::binding::ownership {

using namespace nv::py;

namespace {

// Keeps one row per captured invocation and turns rows into Python records on demand. A row is
// added by capture, changed by bind, settle and the retirement methods, and read through
// invocation_record and queue_record, which cache what the caller's factories return. Code that
// changes a row must drop the cached record its change makes stale, as bind and settle do; the two
// setters store the caller's tuple as the cached record instead. Methods that read records also
// take an ExclusiveBorrow, because a read may fill the cache and run a factory.
JournalValue& journal_of(PyObject* self) {
  return cast_checked<JournalValue>(self, journal_cell().get(), "Journal")->value;
}

// A NumPy boolean is accepted through its truth value.  NumPy is never
// imported for this: its scalar type is recognised by name.
bool is_numpy_bool(PyObject* o) {
  // The scalar type is called numpy.bool_ or numpy.bool depending on the NumPy release, so both
  // names are matched.
  const char* name = Py_TYPE(o)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

bool to_selector(PyObject* o) {
  if (PyBool_Check(o)) return o == Py_True;
  if (is_numpy_bool(o)) {
    // The truth test can itself raise, which it reports as a negative number; that error is passed
    // on and not read as true.
    int truth = PyObject_IsTrue(o);
    if (truth < 0) rethrow_python_error();
    return truth != 0;
  }
  return to_bool(o);  // the cast error naming 'bool'
}

[[noreturn]] void row_out_of_range() { raise(PyExc_IndexError, "journal row index is out of range"); }

JournalRow& row_at(JournalValue& j, uint64_t index) {
  // The comparison is made on the full 64-bit value, before the cast to size_t. With 3 rows, 0 to
  // 2 pass and 3 is refused.
  if (index >= j.rows.size()) row_out_of_range();
  return j.rows[static_cast<size_t>(index)];
}

void require_tuple_argument(const char* name, PyObject* o) {
  if (!PyTuple_Check(o)) with_argument(name, [&] { raise_cast_error(o, "tuple"); });
}

// Returns the cached record if the row has one, so repeated reads give the same object until a
// change drops it. The caller must hold the ExclusiveBorrow: the items array has plain pointers
// that stay valid only while the row keeps its references, and the factory may run Python code in
// the meantime.
Ref invocation_record(JournalValue& j, uint64_t index) {
  JournalRow& row = row_at(j, index);
  if (row.invocation_record) return row.invocation_record;
  PyObject* items[JournalRow::kFields];
  for (size_t i = 0; i < JournalRow::kFields; ++i) items[i] = row.fields[i].get();
  Ref made = make_record(j.invocation_factory.get(), items, JournalRow::kFields,
                         j.tuple_constructor.get());
  // The cache is filled only after make_record has returned, so when a factory raises, the next
  // read tries again.
  row.invocation_record = made;
  return made;
}

// Works like invocation_record, but builds six items from the queue state and from fields 0 and 9
// of the invocation. Whoever changes either field must therefore reset queue_record too. Bind and
// settle orders are null until they are set and appear as None.
Ref queue_record(JournalValue& j, uint64_t index) {
  JournalRow& row = row_at(j, index);
  if (row.queue_record) return row.queue_record;
  PyObject* items[6] = {
      row.fields[0].get(),
      row.enqueued_order.get(),
      row.fields[9].get(),
      row.bind_order ? row.bind_order.get() : Py_None,
      row.settle_order ? row.settle_order.get() : Py_None,
      row.queue_state.get(),
  };
  Ref made = make_record(j.queue_factory.get(), items, 6, j.tuple_constructor.get());
  row.queue_record = made;
  return made;
}

// Moves the references out of the vector into the list, which leaves the vector's entries empty.
Ref list_of(std::vector<Ref>& items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
  return list;
}

// ---- constructor, slots ---------------------------------------------------

constexpr Param kNewParams[] = {
    {"invocation_factory"}, {"queue_factory"}, {"active"}, {"enqueued"}, {"rendered"}};
constexpr Signature kNewSig{"Journal", "__new__", kNewParams};

PyObject* journal_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    PyObject* a[5];
    bind_tuple(kNewSig, args, kwargs, a);
    // The value is completed before new_boxed makes the object. The tuple constructor is not a
    // parameter here; set_tuple_constructor supplies it later.
    JournalValue v;
    v.invocation_factory = Ref::borrow(a[0]);
    v.queue_factory = Ref::borrow(a[1]);
    v.active = Ref::borrow(a[2]);
    v.enqueued = Ref::borrow(a[3]);
    v.rendered = Ref::borrow(a[4]);
    return new_boxed(type, std::move(v));
  });
}

void journal_dealloc(PyObject* self) {
  // Untracking comes first, so that the collector cannot traverse the journal while its value is
  // being destroyed.
  PyObject_GC_UnTrack(self);
  // Journals may hold journals and tables that hold journals...: the
  // trashcan keeps a long chain of them from exhausting the C stack.
  Py_TRASHCAN_BEGIN(self, journal_dealloc)
  PyTypeObject* tp = Py_TYPE(self);
  // A deallocator has no way to return an error, so failures are kept from leaving this block.
  guard_unraisable([&] {
    boxed<JournalValue>(self)->value.~JournalValue();
    if (!tp->tp_free) throw Panic("type without tp_free");
    tp->tp_free(self);
  });
  // An instance of a heap type owns a reference to its type. It is given up last, because tp_free
  // is read from the type.
  Py_DECREF(tp);
  Py_TRASHCAN_END
}

int journal_traverse(PyObject* self, visitproc visit, void* arg) {
  // A journal held exclusively by a running call may be mid-change: visit
  // nothing (the collector then treats what it holds as reachable).
  if (!SharedBorrow::try_acquire(self)) return 0;
  // Py_VISIT returns from the function as soon as the visitor gives a nonzero result, so the
  // borrow is released by a destructor and not by a call at the end.
  struct Release {
    PyObject* o;
    ~Release() { SharedBorrow::release(o); }
  } release{self};
  const JournalValue& j = boxed<JournalValue>(self)->value;
  Py_VISIT(j.invocation_factory.get());
  Py_VISIT(j.queue_factory.get());
  Py_VISIT(j.active.get());
  Py_VISIT(j.enqueued.get());
  Py_VISIT(j.rendered.get());
  Py_VISIT(j.tuple_constructor.get());
  for (size_t i = 0; i < j.rows.size(); ++i) {
    const JournalRow& row = j.rows[i];
    for (const Ref& f : row.fields) Py_VISIT(f.get());
    Py_VISIT(row.queue_state.get());
    Py_VISIT(row.enqueued_order.get());
    Py_VISIT(row.bind_order.get());
    Py_VISIT(row.settle_order.get());
    Py_VISIT(row.invocation_record.get());
    Py_VISIT(row.queue_record.get());
  }
  return 0;
}

int journal_clear(PyObject* self) {
  return guard_status(-1, [&] {
    JournalValue& j = journal_of(self);
    ExclusiveBorrow borrow(self);
    // Take everything out first, leave a consistent empty journal, and only
    // then release the old objects (whose finalisers may run Python code).
    auto rows = std::move(j.rows);
    Ref old[] = {std::move(j.invocation_factory), std::move(j.queue_factory), std::move(j.active),
                 std::move(j.enqueued), std::move(j.rendered), std::move(j.tuple_constructor)};
    // These five are set to None so that later calls on a cleared journal find real objects. The
    // tuple constructor stays empty, which is also how set_tuple_constructor stores None.
    j.invocation_factory = none();
    j.queue_factory = none();
    j.active = none();
    j.enqueued = none();
    j.rendered = none();
    rows.clear();
    for (Ref& r : old) r.reset();
    return 0;
  });
}

Py_ssize_t journal_length(PyObject* self) {
  return guard_status<Py_ssize_t>(-1, [&] {
    JournalValue& j = journal_of(self);
    SharedBorrow borrow(self);
    return static_cast<Py_ssize_t>(j.rows.size());
  });
}

// ---- methods --------------------------------------------------------------

constexpr Param kSetTupleConstructorParams[] = {{"constructor"}};
constexpr Signature kSetTupleConstructorSig{"Journal", "set_tuple_constructor",
                                            kSetTupleConstructorParams};

PyObject* set_tuple_constructor(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kSetTupleConstructorSig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  ExclusiveBorrow borrow(self);
  // The old constructor is held here until the new one is in place, since dropping it may run
  // Python code.
  Ref old = std::move(j.tuple_constructor);
  j.tuple_constructor = a[0] == Py_None ? Ref() : Ref::borrow(a[0]);
  old.reset();
  Py_RETURN_NONE;
}

constexpr Param kCaptureParams[] = {{"values"}, {"enqueued_order"}};
constexpr Signature kCaptureSig{"Journal", "capture", kCaptureParams};

// Appends a row and returns its index, which is the row count before the call, so the first
// capture returns 0. The caller supplies fields 0 to 11; field 12 starts as an empty tuple that
// bind extends, and field 13 is the journal's active object.
PyObject* capture(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kCaptureSig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  ExclusiveBorrow borrow(self);
  PyObject* values = a[0];
  require_tuple_argument("values", values);
  if (PyTuple_GET_SIZE(values) != 12)
    raise(PyExc_ValueError, "capture requires twelve invocation fields");
  // Both objects are made before the row is added because their allocation can fail. After
  // emplace_back only references are copied or moved, so no half-filled row is left behind.
  Ref index = new_u64(j.rows.size());
  Ref empty = Ref::steal(PyTuple_New(0));
  JournalRow& row = j.rows.emplace_back();
  for (Py_ssize_t i = 0; i < 12; ++i) row.fields[i] = Ref::borrow(PyTuple_GET_ITEM(values, i));
  row.fields[12] = std::move(empty);
  row.fields[13] = j.active;
  row.enqueued_order = Ref::borrow(a[1]);
  row.queue_state = j.enqueued;
  return index.release();
}

constexpr Param kBindParams[] = {{"index"}, {"class_id"}, {"render_id"}, {"order"}, {"selector"}};
constexpr Signature kBindSig{"Journal", "bind", kBindParams};

// Has two modes. With a true selector it only appends render_id to field 12 and ignores class_id
// and order. Otherwise it stores class_id in field 6, render_id in field 9 and the bind order, and
// moves the queue state to rendered. Both modes return field 2 of the row.
PyObject* bind(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  bind_fastcall(kBindSig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  ExclusiveBorrow borrow(self);
  // The index and selector are converted before the row is looked up, so a bad argument leaves the
  // row as it was.
  uint64_t index = with_argument("index", [&] { return to_index(a[0]); });
  bool selector = with_argument("selector", [&] { return to_selector(a[4]); });
  JournalRow& row = row_at(j, index);
  PyObject* render_id = a[2];
  if (selector) {
    PyObject* old = row.fields[12].get();
    // Field 12 starts as a tuple, but set_invocation can put another kind of object there.
    if (!PyTuple_Check(old)) raise_cast_error(old, "tuple");
    Py_ssize_t n = PyTuple_GET_SIZE(old);
    // Tuples are immutable and the old one may already be part of a record given out, so a longer
    // copy is made: (r1, r2) becomes a tuple of size 3 with the new id at position 2.
    Ref grown = Ref::steal(PyTuple_New(n + 1));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyTuple_GET_ITEM(old, i);
      // The item is borrowed from the old tuple and PyTuple_SET_ITEM takes over a reference, so
      // one is added for the new tuple.
      Py_INCREF(item);
      PyTuple_SET_ITEM(grown.get(), i, item);
    }
    Py_INCREF(render_id);
    PyTuple_SET_ITEM(grown.get(), n, render_id);
    row.fields[12] = std::move(grown);
    // The queue record stays valid here, as it does not contain field 12.
    row.invocation_record.reset();
  } else {
    row.fields[6] = Ref::borrow(a[1]);
    row.fields[9] = Ref::borrow(render_id);
    row.bind_order = Ref::borrow(a[3]);
    row.queue_state = j.rendered;
    // Field 9 is part of both records, so both caches go.
    row.queue_record.reset();
    row.invocation_record.reset();
  }
  return Ref(row.fields[2]).release();
}

constexpr Param kSettleParams[] = {{"index"}, {"order"}, {"state"}};
constexpr Signature kSettleSig{"Journal", "settle", kSettleParams};

PyObject* settle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  bind_fastcall(kSettleSig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  ExclusiveBorrow borrow(self);
  uint64_t index = with_argument("index", [&] { return to_index(a[0]); });
  JournalRow& row = row_at(j, index);
  row.settle_order = Ref::borrow(a[1]);
  row.queue_state = Ref::borrow(a[2]);
  // The settle order and queue state are not among the invocation fields, so only the queue record
  // becomes stale.
  row.queue_record.reset();
  Py_RETURN_NONE;
}

constexpr Param kRetireManyParams[] = {
    {"indexes"}, {"order"}, {"retired"}, {"queue_retired"}, {"queue_failed"}};
constexpr Signature kRetireManySig{"Journal", "retire_many", kRetireManyParams};

// Works in two steps: plan_journal_retirement takes the order and the two queue states, then
// apply_journal_retirement takes the plan with retired and queue_retired. If planning throws, the
// second step is not reached. The caller receives the plan's reached object.
PyObject* retire_many(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  PyObject* a[5];
  bind_fastcall(kRetireManySig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  ExclusiveBorrow borrow(self);
  std::vector<size_t> rows = with_argument("indexes", [&] {
    return sequence_to_vector<size_t>(a[0], [](PyObject* o) { return static_cast<size_t>(to_index(o)); });
  });
  // Every index is checked before any row changes.
  for (size_t r : rows)
    if (r >= j.rows.size()) row_out_of_range();
  JournalRetirement plan = plan_journal_retirement(j, rows, a[1], a[3], a[4]);
  apply_journal_retirement(j, plan, a[2], a[3]);
  return plan.reached.release();
}

constexpr Param kRetireOutputParams[] = {{"tables"}, {"inputs"}, {"order"}, {"states"}};
constexpr Signature kRetireOutputSig{"Journal", "retire_output", kRetireOutputParams};

PyObject* retire_output(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  PyObject* a[4];
  bind_fastcall(kRetireOutputSig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  ExclusiveBorrow borrow(self);
  // All three tuple checks come before the tables are touched. The order is passed on unchecked.
  require_tuple_argument("tables", a[0]);
  require_tuple_argument("inputs", a[1]);
  require_tuple_argument("states", a[3]);
  return retire_output_tables(j, a[0], a[1], a[2], a[3]).release();
}

constexpr Param kIndexParams[] = {{"index"}};
constexpr Signature kInvocationSig{"Journal", "invocation", kIndexParams};
constexpr Signature kQueueSig{"Journal", "queue", kIndexParams};

PyObject* invocation(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kInvocationSig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  // Exclusive although this is a read: the first call for a row stores the record, and the factory
  // must not change the journal while it runs.
  ExclusiveBorrow borrow(self);
  uint64_t index = with_argument("index", [&] { return to_index(a[0]); });
  return invocation_record(j, index).release();
}

PyObject* queue(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kQueueSig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  ExclusiveBorrow borrow(self);
  uint64_t index = with_argument("index", [&] { return to_index(a[0]); });
  return queue_record(j, index).release();
}

// The template parameter selects the record function, so invocations and queues share this body.
// The borrow is held for the whole loop, so the number of rows cannot change under it. If a
// factory raises part way, no list is returned, but the records already made stay cached.
template <Ref (*Record)(JournalValue&, uint64_t)>
PyObject* all_records(PyObject* self, PyObject*) {
  return guard([&] {
    JournalValue& j = journal_of(self);
    ExclusiveBorrow borrow(self);
    // Records gather in a vector first, so no Python list with empty slots exists while factories
    // run.
    std::vector<Ref> records;
    records.reserve(j.rows.size());
    for (size_t i = 0; i < j.rows.size(); ++i) records.push_back(Record(j, i));
    return list_of(records).release();
  });
}

constexpr Param kSetValueParams[] = {{"index"}, {"value"}};
constexpr Signature kSetInvocationSig{"Journal", "set_invocation", kSetValueParams};
constexpr Signature kSetQueueSig{"Journal", "set_queue", kSetValueParams};

PyObject* set_invocation(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kSetInvocationSig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  ExclusiveBorrow borrow(self);
  uint64_t index = with_argument("index", [&] { return to_index(a[0]); });
  PyObject* value = a[1];
  // PyTuple_Check also accepts subclasses, so a named tuple passes.
  if (!PyTuple_Check(value)) raise_cast_error(value, "tuple");
  if (PyTuple_GET_SIZE(value) != 14) raise(PyExc_ValueError, "invocation requires fourteen fields");
  JournalRow& row = row_at(j, index);
  // All fourteen fields are replaced, including the two that capture fills itself (12 + 2 = 14).
  for (Py_ssize_t i = 0; i < 14; ++i) row.fields[i] = Ref::borrow(PyTuple_GET_ITEM(value, i));
  // The caller's own tuple becomes the cached record, so invocation returns that very object,
  // without calling the factory, until the cache is dropped.
  row.invocation_record = Ref::borrow(value);
  // The queue record contains fields 0 and 9, which have just been replaced.
  row.queue_record.reset();
  Py_RETURN_NONE;
}

PyObject* set_queue(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kSetQueueSig, args, nargs, kwnames, a);
  JournalValue& j = journal_of(self);
  ExclusiveBorrow borrow(self);
  uint64_t index = with_argument("index", [&] { return to_index(a[0]); });
  PyObject* value = a[1];
  if (!PyTuple_Check(value)) raise_cast_error(value, "tuple");
  if (PyTuple_GET_SIZE(value) != 6) raise(PyExc_ValueError, "queue requires six fields");
  JournalRow& row = row_at(j, index);
  // Reverses what queue_record does: None in the tuple becomes an empty reference in the row.
  auto optional = [](PyObject* o) { return o == Py_None ? Ref() : Ref::borrow(o); };
  row.enqueued_order = Ref::borrow(PyTuple_GET_ITEM(value, 1));
  row.bind_order = optional(PyTuple_GET_ITEM(value, 3));
  row.settle_order = optional(PyTuple_GET_ITEM(value, 4));
  row.queue_state = Ref::borrow(PyTuple_GET_ITEM(value, 5));
  row.queue_record = Ref::borrow(value);
  Py_RETURN_NONE;
}

// Gives the type builder an untyped pointer to the fastcall_entry wrapper of Impl. The functions
// registered this way have no guard of their own, unlike all_records.
template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
void* entry() {
  return reinterpret_cast<void*>(&fastcall_entry<Impl>);
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// The GC flag, the traverse and clear slots and the untracking in journal_dealloc belong together.
// A journal can be part of a reference cycle through its factories, fields or records, and the
// collector needs traverse to find such a cycle and clear to break it.
PyTypeObject* build_journal() {
  return TypeBuilder("nuvio_core._ownership.Journal", sizeof(JournalObject))
      .doc("Journal(invocation_factory, queue_factory, active, enqueued, rendered)", "")
      .flags(Py_TPFLAGS_HAVE_GC)
      .slot(Py_tp_new, reinterpret_cast<void*>(journal_new))
      .slot(Py_tp_traverse, reinterpret_cast<void*>(journal_traverse))
      .slot(Py_tp_clear, reinterpret_cast<void*>(journal_clear))
      .slot(Py_mp_length, reinterpret_cast<void*>(journal_length))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(journal_dealloc))
      .method("set_tuple_constructor", entry<set_tuple_constructor>(), kFast,
              "set_tuple_constructor($self, constructor)\n--\n\n")
      .method("capture", entry<capture>(), kFast, "capture($self, values, enqueued_order)\n--\n\n")
      .method("bind", entry<bind>(), kFast,
              "bind($self, index, class_id, render_id, order, selector)\n--\n\n")
      .method("settle", entry<settle>(), kFast, "settle($self, index, order, state)\n--\n\n")
      .method("retire_many", entry<retire_many>(), kFast,
              "retire_many($self, indexes, order, retired, queue_retired, queue_failed)\n--\n\n")
      .method("retire_output", entry<retire_output>(), kFast,
              "retire_output($self, tables, inputs, order, states)\n--\n\n")
      .method("invocation", entry<invocation>(), kFast, "invocation($self, index)\n--\n\n")
      .method("queue", entry<queue>(), kFast, "queue($self, index)\n--\n\n")
      .method("invocations", reinterpret_cast<void*>(&all_records<invocation_record>),
              METH_NOARGS, "invocations($self)\n--\n\n")
      .method("queues", reinterpret_cast<void*>(&all_records<queue_record>), METH_NOARGS,
              "queues($self)\n--\n\n")
      .method("set_invocation", entry<set_invocation>(), kFast,
              "set_invocation($self, index, value)\n--\n\n")
      .method("set_queue", entry<set_queue>(), kFast, "set_queue($self, index, value)\n--\n\n")
      .build();
}

}  // namespace

ClassCell& journal_cell() {
  // The static cell is set up on the first call; journal_of checks objects against the type it
  // holds.
  static ClassCell cell("Journal", build_journal);
  return cell;
}

}  // namespace nv::binding::ownership
