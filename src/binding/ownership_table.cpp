// The class RecordTable of the submodule ownership: fixed-width records of
// Python objects with cached record objects, and begin_slot_region.
#include "binding/ownership_storage.h"
#include "binding/runtime/registry.h"

namespace nv::binding::ownership {

using namespace nv::py;

namespace {

TableValue& table_of(PyObject* self) {
  return cast_checked<TableValue>(self, record_table_type(), "RecordTable")->value;
}

[[noreturn]] void wrong_width() { raise(PyExc_ValueError, "unexpected stored record width"); }

// A tuple argument of exactly `width` items.
PyObject* record_tuple_argument(const TableValue& t, const char* name, PyObject* value) {
  // Tuple subclasses pass as well, so a named tuple of the right length is accepted. Callers
  // depend on the exact length, because they read width items from it without further checks.
  if (!PyTuple_Check(value)) with_argument(name, [&] { raise_cast_error(value, "tuple"); });
  if (static_cast<uint64_t>(PyTuple_GET_SIZE(value)) != t.width) wrong_width();
  return value;
}

PyObject* const* tuple_items(PyObject* tuple) {
  // A tuple keeps its items in one contiguous array, so this pointer serves as an array of
  // borrowed items for as long as the tuple lives.
  return &PyTuple_GET_ITEM(tuple, 0);
}

int64_t index_argument(PyObject* o) {
  // The conversion may run an __index__ method. Callers already hold the table's borrow by then,
  // so such code cannot change the record count before the range check.
  return with_argument("index", [&] { return to_i64(o); });
}

// ---- constructor, slots ---------------------------------------------------

constexpr Param kNewParams[] = {{"factory"}, {"width"}};
constexpr Signature kNewSig{"RecordTable", "__new__", kNewParams};

PyObject* table_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    PyObject* a[2];
    bind_tuple(kNewSig, args, kwargs, a);
    TableValue v;
    v.width = arg_u64("width", a[1]);
    // The factory is only stored; one that cannot be called shows up when a record object is first
    // built. The table starts empty and without a tuple constructor.
    v.factory = Ref::borrow(a[0]);
    return new_boxed(type, std::move(v));
  });
}

void table_dealloc(PyObject* self) {
  // Untracking comes first so that the collector cannot visit the table while its fields are being
  // destroyed.
  PyObject_GC_UnTrack(self);
  // Records may hold tables that hold tables...: the trashcan keeps a long
  // chain of them from exhausting the C stack.
  Py_TRASHCAN_BEGIN(self, table_dealloc)
  PyTypeObject* tp = Py_TYPE(self);
  // Deallocation has no caller to report an error to, so exceptions must not leave this block.
  guard_unraisable([&] {
    boxed<TableValue>(self)->value.~TableValue();
    if (!tp->tp_free) throw Panic("type without tp_free");
    tp->tp_free(self);
  });
  // The instance holds a reference to its type. It is given up last, because tp_free is read from
  // the type above.
  Py_DECREF(tp);
  Py_TRASHCAN_END
}

int table_traverse(PyObject* self, visitproc visit, void* arg) {
  // While a method holds the table exclusively, nothing is reported. The collector then sees
  // references it cannot account for, takes the contents as reachable and leaves them for a later
  // pass.
  if (!SharedBorrow::try_acquire(self)) return 0;
  // Py_VISIT returns from the function when a visit gives a nonzero result, so the borrow has to
  // be released by a destructor.
  struct Release {
    PyObject* o;
    ~Release() { SharedBorrow::release(o); }
  } release{self};
  const TableValue& t = boxed<TableValue>(self)->value;
  Py_VISIT(t.factory.get());
  Py_VISIT(t.tuple_constructor.get());
  size_t width = static_cast<size_t>(t.width);
  for (size_t r = 0; r < t.count; ++r) {
    for (size_t f = 0; f < width; ++f) Py_VISIT(t.fields[r * width + f].get());
    // Cached record objects are owned by the table as well and can close a cycle, so they are
    // visited along with the fields. Py_VISIT skips null slots.
    Py_VISIT(t.objects[r].get());
  }
  return 0;
}

int table_clear(PyObject* self) {
  return guard_status(-1, [&] {
    TableValue& t = table_of(self);
    ExclusiveBorrow borrow(self);
    // Everything is moved out before any reference is dropped, because dropping one can run Python
    // code. By then the table is already a consistent empty one, and the borrow is still held.
    auto fields = std::move(t.fields);
    auto objects = std::move(t.objects);
    Ref factory = std::move(t.factory);
    Ref constructor = std::move(t.tuple_constructor);
    t.count = 0;
    // None stands in for the factory, so the member still holds an object if the table is used
    // after clearing. An absent tuple constructor is simply null.
    t.factory = none();
    fields.clear();
    objects.clear();
    factory.reset();
    constructor.reset();
    return 0;
  });
}

Py_ssize_t table_length(PyObject* self) {
  return guard_status<Py_ssize_t>(-1, [&] {
    TableValue& t = table_of(self);
    // A shared borrow is enough because nothing is written. It can coexist with other readers,
    // such as begin_slot_region reading this table as its fills.
    SharedBorrow borrow(self);
    return static_cast<Py_ssize_t>(t.count);
  });
}

// The caller must hold the exclusive borrow: even a read may build the record object, run the
// factory and write the cache. The result is a new reference.
PyObject* read_item(PyObject* self, int64_t index) {
  TableValue& t = table_of(self);
  size_t r = check_record_index(t.count, index);
  return stored_record_object(t, r).release();
}

PyObject* table_subscript(PyObject* self, PyObject* key) {
  return guard([&] {
    // Checks the type before the borrow treats self as one of our objects.
    table_of(self);
    ExclusiveBorrow borrow(self);
    return read_item(self, index_argument(key));
  });
}

PyObject* table_item(PyObject* self, Py_ssize_t index) {
  return guard([&] {
    table_of(self);
    ExclusiveBorrow borrow(self);
    return read_item(self, static_cast<int64_t>(index));
  });
}

[[noreturn]] void cannot_delete() { raise(PyExc_NotImplementedError, "can't delete item"); }

void assign_item(PyObject* self, int64_t index, PyObject* value) {
  TableValue& t = table_of(self);
  // The value's shape is checked before the index, so a tuple of the wrong length raises
  // ValueError even when the index is out of range too.
  record_tuple_argument(t, "value", value);
  size_t r = check_record_index(t.count, index);
  size_t width = static_cast<size_t>(t.width);
  PyObject* const* items = tuple_items(value);
  // Swap the new record in, then let the old references go.
  std::vector<Ref> old;
  // Room for all the old fields and the old record object is allocated before the first change, so
  // no push can fail halfway through the swap.
  old.reserve(width + 1);
  for (size_t f = 0; f < width; ++f) {
    old.push_back(std::move(t.fields[r * width + f]));
    t.fields[r * width + f] = Ref::borrow(items[f]);
  }
  old.push_back(std::move(t.objects[r]));
  // The assigned tuple itself becomes the cached object, so the next read returns it without
  // calling the factory.
  t.objects[r] = Ref::borrow(value);
}

int table_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  return guard_status(-1, [&] {
    // Python calls this slot with a null value for a del statement.
    if (!value) cannot_delete();
    table_of(self);
    ExclusiveBorrow borrow(self);
    assign_item(self, index_argument(key), value);
    return 0;
  });
}

int table_ass_item(PyObject* self, Py_ssize_t index, PyObject* value) {
  return guard_status(-1, [&] {
    if (!value) cannot_delete();
    table_of(self);
    ExclusiveBorrow borrow(self);
    assign_item(self, static_cast<int64_t>(index), value);
    return 0;
  });
}

PyObject* table_iter(PyObject* self) {
  return guard([&] {
    TableValue& t = table_of(self);
    ExclusiveBorrow borrow(self);
    // Build every record object first; a failure keeps those built so far.
    for (size_t r = 0; r < t.count; ++r) stored_record_object(t, r);
    // The list is made after the factories have run, so no Python code runs while its slots are
    // still empty. The iterator walks this snapshot: records appended or replaced later do not
    // show up in it.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(t.count)));
    for (size_t r = 0; r < t.count; ++r)
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), Ref(t.objects[r]).release());
    return Ref::steal(PyObject_GetIter(list.get())).release();
  });
}

// ---- methods --------------------------------------------------------------

constexpr Param kSetTupleConstructorParams[] = {{"constructor"}};
constexpr Signature kSetTupleConstructorSig{"RecordTable", "set_tuple_constructor",
                                            kSetTupleConstructorParams};

PyObject* set_tuple_constructor(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kSetTupleConstructorSig, args, nargs, kwnames, a);
  TableValue& t = table_of(self);
  ExclusiveBorrow borrow(self);
  // The old constructor is dropped after the new one is in place, since its destruction can run
  // Python code. Record objects already cached are kept; the change affects those built from now
  // on.
  Ref old = std::move(t.tuple_constructor);
  t.tuple_constructor = a[0] == Py_None ? Ref() : Ref::borrow(a[0]);
  old.reset();
  Py_RETURN_NONE;
}

constexpr Param kAppendParams[] = {{"value"}};
constexpr Signature kAppendSig{"RecordTable", "append", kAppendParams};

PyObject* append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kAppendSig, args, nargs, kwnames, a);
  TableValue& t = table_of(self);
  ExclusiveBorrow borrow(self);
  PyObject* value = record_tuple_argument(t, "value", a[0]);
  // The tuple is stored as the cached object, so reading the record back gives this very tuple,
  // not one made by the factory.
  append_record(t, tuple_items(value), value);
  Py_RETURN_NONE;
}

constexpr Param kAppendValuesParams[] = {{"values"}};
constexpr Signature kAppendValuesSig{"RecordTable", "append_values", kAppendValuesParams};

PyObject* append_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kAppendValuesSig, args, nargs, kwnames, a);
  TableValue& t = table_of(self);
  ExclusiveBorrow borrow(self);
  PyObject* values = record_tuple_argument(t, "values", a[0]);
  // Without a cached object, the first read builds one through the factory. That is the difference
  // from append.
  append_record(t, tuple_items(values), nullptr);
  Py_RETURN_NONE;
}

constexpr Param kPatchParams[] = {{"index"}, {"fields"}};
constexpr Signature kPatchSig{"RecordTable", "patch", kPatchParams};

PyObject* patch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kPatchSig, args, nargs, kwnames, a);
  TableValue& t = table_of(self);
  ExclusiveBorrow borrow(self);
  // Both arguments are converted before the index is checked or anything is written, as their
  // conversion can run Python code and fail.
  int64_t index = index_argument(a[0]);
  struct Pair {
    uint64_t field;
    // Owned, because the sequence may produce its items on the fly and drop them before the
    // writes.
    Ref value;
  };
  std::vector<Pair> pairs = with_argument("fields", [&] {
    return sequence_to_vector<Pair>(a[1], [](PyObject* item) {
      if (!PyTuple_Check(item)) raise_cast_error(item, "tuple");
      Py_ssize_t n = PyTuple_GET_SIZE(item);
      if (n != 2)
        raise(PyExc_ValueError, "expected tuple of length 2, but got tuple of length " +
                                    std::to_string(n));
      return Pair{to_u64(PyTuple_GET_ITEM(item, 0)), Ref::borrow(PyTuple_GET_ITEM(item, 1))};
    });
  });
  size_t r = check_record_index(t.count, index);
  // All field numbers are checked before the first write, so one bad pair leaves the whole record
  // unchanged.
  for (const Pair& p : pairs)
    if (p.field >= t.width) raise(PyExc_IndexError, "field index is out of range");
  // Pairs are applied in order, so the last one wins for a repeated field. With 3 records,
  // patch(-1, [(2, x), (2, y)]) leaves y in field 2 of record 2. An empty list writes nothing and
  // keeps the cached object.
  for (const Pair& p : pairs) set_stored_field(t, r, static_cast<size_t>(p.field), p.value.get());
  Py_RETURN_NONE;
}

// ---- begin_slot_region ----------------------------------------------------

constexpr Param kBeginSlotRegionParams[] = {{"fills"}, {"fill_index"}, {"parent_index"}, {"ids"},
                                            {"site"},  {"active"},     {"captured"}};
constexpr Signature kBeginSlotRegionSig{"RecordTable", "begin_slot_region",
                                        kBeginSlotRegionParams};

// The region table's exclusive borrow and the fill table's shared one,
// given back in this order.
class RegionBorrows {
 public:
  // If this throws, the destructor does not run, so a borrow held by another call is not cleared.
  explicit RegionBorrows(PyObject* regions) : regions_(regions) {
    uint64_t expected = 0;
    if (!head(regions)->borrow_word.compare_exchange_strong(
            expected, kExclusive, std::memory_order_acq_rel, std::memory_order_acquire))
      raise(PyExc_RuntimeError, "Already borrowed");
  }
  void share_fills(PyObject* fills) {
    // Fails when the same table is given as regions and fills, since the constructor already holds
    // it exclusively.
    if (!SharedBorrow::try_acquire(fills)) raise(PyExc_RuntimeError, "Already mutably borrowed");
    // Set after the borrow has been taken, so the destructor releases only what was acquired.
    fills_ = fills;
  }
  ~RegionBorrows() {
    head(regions_)->borrow_word.store(0, std::memory_order_release);
    if (fills_) SharedBorrow::release(fills_);
  }
  RegionBorrows(const RegionBorrows&) = delete;
  RegionBorrows& operator=(const RegionBorrows&) = delete;

 private:
  static ObjectHead* head(PyObject* o) { return reinterpret_cast<ObjectHead*>(o); }
  PyObject* regions_;
  PyObject* fills_ = nullptr;
};

// Appends a region row built from one fill row and returns its index, or returns None and appends
// nothing when the fill's state does not equal active. Both borrows last to the end, which keeps
// the borrowed field pointers valid while the equality test runs Python code.
PyObject* begin_slot_region(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  PyObject* a[7];
  bind_fastcall(kBeginSlotRegionSig, args, nargs, kwnames, a);
  TableValue& regions = table_of(self);
  RegionBorrows borrows(self);
  PyObject* fills_obj = a[0];
  TableValue& fills = with_argument("fills", [&]() -> TableValue& {
    return cast_checked<TableValue>(fills_obj, record_table_type(), "RecordTable")->value;
  });
  borrows.share_fills(fills_obj);
  int64_t fill_index = with_argument("fill_index", [&] { return to_i64(a[1]); });
  bool has_parent = a[2] != Py_None;
  int64_t parent_index =
      has_parent ? with_argument("parent_index", [&] { return to_i64(a[2]); }) : 0;
  PyObject* ids = a[3];
  if (!PyTuple_Check(ids)) with_argument("ids", [&] { raise_cast_error(ids, "tuple"); });
  PyObject* site = a[4];
  if (site != Py_None && !PyTuple_Check(site))
    with_argument("site", [&] { raise_cast_error(site, "tuple"); });
  PyObject* active = a[5];
  PyObject* captured = a[6];

  // These are the widths that retire_output_tables also requires. The field numbers below are
  // valid only for them.
  if (regions.width != 11 || fills.width != 13)
    raise(PyExc_ValueError, "expected region and logical fill tables");
  if (PyTuple_GET_SIZE(ids) != 4 || (site != Py_None && PyTuple_GET_SIZE(site) != 2))
    raise(PyExc_ValueError, "unexpected region IDs or outlet fields");
  size_t fill = check_record_index(fills.count, fill_index);
  if (!py_equal(fills.field(fill, 12), active)) Py_RETURN_NONE;

  // A given site replaces both outlet values; otherwise they come from fields 9 and 11 of the
  // fill.
  PyObject* outlet0 = site != Py_None ? PyTuple_GET_ITEM(site, 0) : fills.field(fill, 9);
  PyObject* outlet1 = site != Py_None ? PyTuple_GET_ITEM(site, 1) : fills.field(fill, 11);
  PyObject* field8 = outlet0;
  // With a parent, field 8 of the new row is copied from field 5 of the parent's row; without one
  // it repeats the outlet value stored in field 3. The parent index may be negative and is
  // range-checked like the fill index.
  if (has_parent) field8 = regions.field(check_record_index(regions.count, parent_index), 5);
  // Exactly as many items as the region width checked above, since append_record reads that many.
  // The fourth ID goes to field 7, which retirement reads as the parent region ID, and captured
  // goes to field 10, the state.
  PyObject* items[11] = {
      PyTuple_GET_ITEM(ids, 0), PyTuple_GET_ITEM(ids, 1), PyTuple_GET_ITEM(ids, 2),
      outlet0,                  outlet1,                  fills.field(fill, 5),
      fills.field(fill, 7),     PyTuple_GET_ITEM(ids, 3), field8,
      Py_None,                  captured,
  };
  // Made before the append, so a failure here adds no row. With 3 regions stored, the new row has
  // index 3, which is the count before the append.
  Ref index = new_u64(regions.count);
  append_record(regions, items, nullptr);
  return index.release();
}

template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
void* entry() {
  // Method bodies such as append have no guard of their own, unlike the slot functions, so they
  // are registered through fastcall_entry.
  return reinterpret_cast<void*>(&fastcall_entry<Impl>);
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyTypeObject* build_record_table() {
  // The GC flag goes with the traverse and clear slots, and table_dealloc must untrack because of
  // it. Subscripting and the sequence item slots lead to the same helpers, read_item and
  // assign_item.
  return TypeBuilder("nuvio_core._ownership.RecordTable", sizeof(TableObject))
      .doc("RecordTable(factory, width)", "")
      .flags(Py_TPFLAGS_HAVE_GC)
      .slot(Py_tp_new, reinterpret_cast<void*>(table_new))
      .slot(Py_tp_traverse, reinterpret_cast<void*>(table_traverse))
      .slot(Py_tp_clear, reinterpret_cast<void*>(table_clear))
      .slot(Py_sq_length, reinterpret_cast<void*>(table_length))
      .slot(Py_mp_subscript, reinterpret_cast<void*>(table_subscript))
      .slot(Py_sq_item, reinterpret_cast<void*>(table_item))
      .slot(Py_mp_ass_subscript, reinterpret_cast<void*>(table_ass_subscript))
      .slot(Py_sq_ass_item, reinterpret_cast<void*>(table_ass_item))
      .slot(Py_tp_iter, reinterpret_cast<void*>(table_iter))
      .slot(Py_tp_dealloc, reinterpret_cast<void*>(table_dealloc))
      .method("set_tuple_constructor", entry<set_tuple_constructor>(), kFast,
              "set_tuple_constructor($self, constructor)\n--\n\n")
      .method("append", entry<append>(), kFast, "append($self, value)\n--\n\n")
      .method("append_values", entry<append_values>(), kFast,
              "append_values($self, values)\n--\n\n")
      .method("patch", entry<patch>(), kFast, "patch($self, index, fields)\n--\n\n")
      .method("begin_slot_region", entry<begin_slot_region>(), kFast,
              "begin_slot_region($self, fills, fill_index, parent_index, ids, site, active, "
              "captured)\n--\n\nResolve and append one active fill placement without exporting "
              "source rows.")
      .build();
}

}  // namespace

ClassCell& record_table_cell() {
  // A function-local static is constructed on the first call, so callers do not depend on the
  // initialisation order of globals.
  static ClassCell cell("RecordTable", build_record_table);
  return cell;
}

}  // namespace nv::binding::ownership
