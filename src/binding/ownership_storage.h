// Native values behind `Journal` and `RecordTable` (submodule ownership) and
// the record-level operations shared by their methods and `retire_output`.
//
// Both classes store opaque Python objects.  Every method holds its object's
// borrow word for the whole call (exclusive, except the length query), so
// Python code that a call runs (record factories, the tuple constructor,
// equality tests, additions) cannot change the storage under the call; such
// code gets "Already borrowed" when it uses the same object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "binding/runtime/classes.h"
#include "binding/runtime/py.h"

namespace nv::binding::ownership {

using py::Ref;

// A growable sequence stored in chunks of 1, 2, 4, 8, ... elements:
// appending never moves the elements already stored (a journal of many rows
// grows without copying itself over and over), no more than twice the
// elements stored is ever allocated, and indexing is a bit scan and two
// array lookups.
template <class T>
class Chunked {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return at(i); }
  const T& operator[](size_t i) const { return const_cast<Chunked*>(this)->at(i); }

  // Makes room for `n` elements in all, so that appending up to there
  // allocates nothing (and cannot fail).
  void reserve(size_t n) {
    while (capacity() < n) {
      size_t k = chunks_.size();
      chunks_.push_back(std::make_unique<T[]>(size_t{1} << k));
    }
  }
  T& emplace_back() {
    reserve(size_ + 1);
    return at(size_++);
  }
  void push_back(T value) { emplace_back() = std::move(value); }

  void clear() {
    for (auto& chunk : chunks_) chunk.reset();
    chunks_.clear();
    size_ = 0;
  }
  Chunked() = default;
  Chunked(Chunked&& o) noexcept : chunks_(std::move(o.chunks_)), size_(std::exchange(o.size_, 0)) {}
  Chunked& operator=(Chunked&& o) noexcept {
    chunks_ = std::move(o.chunks_);
    size_ = std::exchange(o.size_, 0);
    return *this;
  }

 private:
  size_t capacity() const { return (size_t{1} << chunks_.size()) - 1; }
  T& at(size_t i) {
    size_t j = i + 1;
    unsigned k = 63u - static_cast<unsigned>(__builtin_clzll(j));
    return chunks_[k][j - (size_t{1} << k)];
  }

  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

// One captured invocation.
struct JournalRow {
  static constexpr size_t kFields = 14;
  Ref fields[kFields];
  Ref enqueued_order;
  Ref queue_state;
  Ref bind_order;         // null while absent
  Ref settle_order;       // null while absent
  Ref invocation_record;  // cached record, null while absent
  Ref queue_record;       // cached record, null while absent
};

struct JournalValue {
  Chunked<JournalRow> rows;
  Ref invocation_factory;
  Ref queue_factory;
  Ref active;
  Ref enqueued;
  Ref rendered;
  Ref tuple_constructor;  // null while absent
};

// A table of fixed-width records, stored flat: record r's fields are
// fields[r * width, (r + 1) * width).
struct TableValue {
  uint64_t width = 0;
  size_t count = 0;
  Chunked<Ref> fields;
  Chunked<Ref> objects;  // cached record object per record, null while absent
  Ref factory;
  Ref tuple_constructor;     // null while absent

  PyObject* field(size_t record, size_t index) const {
    return fields[record * width + index].get();
  }
};

using JournalObject = py::Boxed<JournalValue>;
using TableObject = py::Boxed<TableValue>;

py::ClassCell& journal_cell();
py::ClassCell& record_table_cell();
inline PyTypeObject* record_table_type() { return record_table_cell().get(); }

// factory(*items), or tuple_constructor(factory, items) when one is set.
Ref make_record(PyObject* factory, PyObject* const* items, size_t n, PyObject* tuple_constructor);

// The cached record object of record r (in range), built when absent.
Ref stored_record_object(TableValue& t, size_t r);
// Replaces one field (indexes in range) and drops the cached record object.
void set_stored_field(TableValue& t, size_t r, size_t f, PyObject* value);
// Appends a record from `items` (exactly `width` of them).
void append_record(TableValue& t, PyObject* const* items, PyObject* cached_object);

// Unsigned 64-bit index conversion (OverflowError for negative or too large
// values): to_u64 with a fast path for exact ints.
uint64_t to_index(PyObject* obj);
// Converts a list-like argument (the binding layer's sequence rules) with
// `conv` per item.  The object's length is only a hint, and a capped one: a
// sequence that claims an absurd length cannot make the reservation fail.
template <class T, class Conv>
std::vector<T> sequence_to_vector(PyObject* obj, Conv&& conv) {
  std::vector<T> out;
  py::for_each_sequence_item(
      obj, [&](size_t hint) { out.reserve(std::min<size_t>(hint, size_t{1} << 16)); },
      [&](PyObject* o) { out.push_back(conv(o)); });
  return out;
}

// Signed 64-bit index conversion (OverflowError beyond the range).
int64_t to_i64(PyObject* obj);
// Normalises a possibly negative index; IndexError "record index is out of range".
size_t check_record_index(size_t count, int64_t index);

// Python equality with `left` as the left operand, then its truth value.
bool py_equal(PyObject* left, PyObject* right);

// Retirement of journal rows.  The first pass runs every equality test and
// addition (all the Python code) and records what each listed row gets; the
// second pass writes it and cannot fail.  A failure in the first pass thus
// leaves the journal as it was.
struct JournalRetirement {
  struct Step {
    size_t row;
    Ref settle_order;  // null for a row whose queue state equals queue_failed
  };
  std::vector<Step> steps;
  Ref reached;  // the last order handed out, or the given order
};
// Every row index must be in range (the callers check them first).
JournalRetirement plan_journal_retirement(const JournalValue& j, std::span<const size_t> rows,
                                          PyObject* order, PyObject* queue_retired,
                                          PyObject* queue_failed);
void apply_journal_retirement(JournalValue& j, const JournalRetirement& plan, PyObject* retired,
                              PyObject* queue_retired);

// The body of Journal.retire_output, with the journal held exclusively and
// `tables`, `inputs` and `states` known to be tuples.
Ref retire_output_tables(JournalValue& j, PyObject* tables, PyObject* inputs, PyObject* order,
                         PyObject* states);

}  // namespace nv::binding::ownership
