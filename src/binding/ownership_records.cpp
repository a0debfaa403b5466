// Record building, record-table field access and journal row retirement.
#include <climits>

#include "binding/ownership_storage.h"
#include "ownership/hash.h"

namespace nv::binding::ownership {

using namespace nv::py;

// The caller keeps the borrowed items alive until the call returns. Without a tuple constructor
// they are passed as separate positional arguments.
Ref make_record(PyObject* factory, PyObject* const* items, size_t n, PyObject* tuple_constructor) {
  if (tuple_constructor) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
    for (size_t i = 0; i < n; ++i) {
      // PyTuple_SET_ITEM steals a reference while the caller keeps its own, so each item needs an
      // extra one first.
      Py_INCREF(items[i]);
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), items[i]);
    }
    PyObject* args[] = {factory, tuple.get()};
    return call_vector(tuple_constructor, args, 2);
  }
  return call_vector(factory, items, n);
}

Ref stored_record_object(TableValue& t, size_t r) {
  if (t.objects[r]) return t.objects[r];
  size_t width = static_cast<size_t>(t.width);
  // The fields cannot change during the factory call (the table is held),
  // so borrowed pointers to them stay valid.
  PyObject* small[16];
  std::vector<PyObject*> large;
  PyObject** items = small;
  // Records of up to 16 fields use the stack array; a record of 17 takes the heap vector.
  if (width > 16) {
    large.resize(width);
    items = large.data();
  }
  for (size_t f = 0; f < width; ++f) items[f] = t.field(r, f);
  Ref made = make_record(t.factory.get(), items, width, t.tuple_constructor.get());
  // Stored after the factory has succeeded: if it throws, the slot stays null and the next read
  // tries again.
  t.objects[r] = made;
  return made;
}

void set_stored_field(TableValue& t, size_t r, size_t f, PyObject* value) {
  // In the flat layout a field index that is too large would land in the next record: with width
  // 5, field 5 of record 2 is element 15, which is field 0 of record 3.
  if (r >= t.count || f >= t.width) throw Panic("record field index out of range");
  t.fields[r * t.width + f] = Ref::borrow(value);
  t.objects[r].reset();
}

void append_record(TableValue& t, PyObject* const* items, PyObject* cached_object) {
  size_t width = static_cast<size_t>(t.width);
  // Both reservations come before the first push, so running out of memory cannot leave a record's
  // fields stored without its object slot and count.
  t.fields.reserve(t.fields.size() + width);
  t.objects.reserve(t.count + 1);
  for (size_t f = 0; f < width; ++f) t.fields.push_back(Ref::borrow(items[f]));
  t.objects.push_back(Ref::borrow(cached_object));
  ++t.count;
}

uint64_t to_index(PyObject* obj) {
  if (PyLong_CheckExact(obj)) {
    unsigned long long v = PyLong_AsUnsignedLongLong(obj);
    // 2^64 - 1 is both a valid result and the error value, so the error indicator decides.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyErrSet{};
    return v;
  }
  return to_u64(obj);
}

int64_t to_i64(PyObject* obj) {
  if (PyLong_CheckExact(obj)) {
    long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred()) throw PyErrSet{};
    return v;
  }
  Ref index = Ref::steal(PyNumber_Index(obj));
  long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) throw PyErrSet{};
  return v;
}

size_t check_record_index(size_t count, int64_t index) {
  int64_t n = static_cast<int64_t>(count);
  // With 5 records, -2 becomes 3, while -6 becomes -1 and fails the range test below.
  if (index < 0) index += n;  // count fits: it is a number of stored records
  if (index < 0 || index >= n) raise(PyExc_IndexError, "record index is out of range");
  return static_cast<size_t>(index);
}

bool py_equal(PyObject* left, PyObject* right) {
  // Exact strs cannot redefine equality: compare their texts directly.
  if (PyUnicode_CheckExact(left) && PyUnicode_CheckExact(right))
    return left == right || PyUnicode_Compare(left, right) == 0;
  Ref result = Ref::steal_or_null(PyObject_RichCompare(left, right, Py_EQ));
  if (!result) rethrow_python_error();
  // The comparison may return an object other than a bool, whose truth test can itself run Python
  // code and fail.
  int truth = PyObject_IsTrue(result.get());
  if (truth < 0) rethrow_python_error();
  return truth != 0;
}

// With order 7 and three distinct rows of which the second is in the failed state, the steps get
// 8, null and 9, and reached ends as 9. A failed row uses up no number.
JournalRetirement plan_journal_retirement(const JournalValue& j, std::span<const size_t> rows,
                                          PyObject* order, PyObject* queue_retired,
                                          PyObject* queue_failed) {
  JournalRetirement plan;
  plan.steps.reserve(rows.size());
  plan.reached = Ref::borrow(order);
  Ref one;
  // Rows already advanced earlier in this list: their queue state is then
  // queue_retired, which is what a second retirement compares.  A flag per
  // row when the list is long compared with the journal, else a hash set.
  bool dense = rows.size() * 8 >= j.rows.size();
  // For a journal of 100 rows, 13 listed rows (104 >= 100) use flags and 12 (96) use the set.
  std::vector<uint8_t> advanced_flags(dense ? j.rows.size() : 0, 0);
  nv::ownership::U64Set advanced_set;
  for (size_t row : rows) {
    if (row >= j.rows.size()) throw Panic("journal row index out of range");
    bool advanced = dense ? advanced_flags[row] != 0 : advanced_set.contains(row);
    PyObject* state = advanced ? queue_retired : j.rows[row].queue_state.get();
    if (py_equal(state, queue_failed)) {
      plan.steps.push_back({row, Ref()});
      continue;
    }
    if (!one) one = Ref::steal(PyLong_FromLong(1));
    Ref next = Ref::steal_or_null(PyNumber_Add(plan.reached.get(), one.get()));
    if (!next) rethrow_python_error();
    plan.reached = next;
    plan.steps.push_back({row, std::move(next)});
    if (dense)
      advanced_flags[row] = 1;
    else
      advanced_set.insert(row);
  }
  return plan;
}

void apply_journal_retirement(JournalValue& j, const JournalRetirement& plan, PyObject* retired,
                              PyObject* queue_retired) {
  for (const auto& step : plan.steps) {
    JournalRow& row = j.rows[step.row];
    // Failed rows get this field too, but keep their settle order, queue state and cached queue
    // record.
    row.fields[13] = Ref::borrow(retired);
    row.invocation_record.reset();
    if (!step.settle_order) continue;
    row.settle_order = step.settle_order;
    row.queue_state = Ref::borrow(queue_retired);
    row.queue_record.reset();
  }
}

}  // namespace nv::binding::ownership
