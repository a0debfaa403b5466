// Journal.retire_output: reads the journal and the four record tables into
// the retirement library's entries, lets the library plan the retirement,
// and writes the plan back.
//
// Everything that can fail or run Python code (the strict reads, equality
// tests, set methods, the numbering of retired rows by Python addition and
// the result objects) happens before the first write, so a refused call
// leaves the journal and the tables as they were.
#include <optional>

#include "binding/ownership_storage.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/once.h"
#include "ownership/retirement.h"

namespace nv::binding::ownership {

using namespace nv::py;
using nv::ownership::Handle;
using nv::ownership::HandleSet;
using nv::ownership::U64Map;
using nv::ownership::U64Set;

namespace {

[[noreturn]] void unsupported(const char* message) {
  raise(unsupported_retirement_type(), message);
}

// The exact type test refuses bool and other int subclasses, so no overridden conversion runs
// here. Negative values and values from 2^64 up set a Python error, which is cleared and replaced
// by the retirement error.
uint64_t read_exact_u64(PyObject* o) {
  if (!PyLong_CheckExact(o)) unsupported("relationship IDs and orders require exact int values");
  unsigned long long v = PyLong_AsUnsignedLongLong(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    unsupported("relationship IDs and orders must fit u64");
  }
  return v;
}

std::optional<uint64_t> read_optional_exact_u64(PyObject* o) {
  if (o == Py_None) return std::nullopt;
  return read_exact_u64(o);
}

// Turns relationship ID strings into handles 0, 1, 2, ... in the order in
// which their texts are first met.  Equal texts share a handle; a handle
// stands for the first str object met with its text.
class RelationshipIdInterner {
 public:
  // Finds the handle of a text by linear probing, or adds the text under the next free number.
  // With "a", "b", "a" given to an empty interner, the handles are 0, 1, 0, and handle 0 keeps the
  // first "a" object.
  Handle intern(PyObject* o) {
    if (!PyUnicode_CheckExact(o)) unsupported("relationship IDs require exact str values");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (!text) {
      PyErr_Clear();
      unsupported("relationship ID is not representable as UTF-8");
    }
    std::string_view view(text, static_cast<size_t>(size));
    // The str's own hash: cached in the object and seeded per process.
    Py_hash_t h = PyObject_Hash(o);
    if (h == -1) throw PyErrSet{};
    uint64_t hash = static_cast<uint64_t>(h);
    // Keeps the slots at most half full, so the probe below meets a free slot and ends. The first
    // call makes 64 slots; the call that finds 32 texts stored (66 > 64) doubles them, even if its
    // own text is already known.
    if ((texts_.size() + 1) * 2 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = slot_of(hash);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) {
        Handle handle = texts_.size();
        // This reference keeps the str alive, and with it the UTF-8 buffer that the stored view
        // points into.
        strings_.push_back(Ref::borrow(o));
        texts_.push_back(view);
        hashes_.push_back(hash);
        s = Slot{hash, handle, true};
        return handle;
      }
      // Comparing hashes first avoids most text comparisons; the same object then matches without
      // reading its text.
      if (s.hash == hash && (strings_[s.handle].get() == o || texts_[s.handle] == view))
        return s.handle;
    }
  }

  std::optional<Handle> intern_optional(PyObject* o) {
    if (o == Py_None) return std::nullopt;
    return intern(o);
  }

  PyObject* object(Handle h) const { return strings_[h].get(); }

  // A new Python set of the str objects of `handles`.
  Ref to_set(const HandleSet& handles) const {
    Ref set = Ref::steal(PySet_New(nullptr));
    // PySet_Add takes its own reference, so the set stays valid after the interner is gone.
    for (Handle h : handles.items()) check(PySet_Add(set.get(), object(h)) == 0);
    return set;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    Handle handle = 0;
    bool used = false;
  };

  size_t slot_of(uint64_t hash) const {
    // The mask works as a remainder because the slot count is a power of two: 64, then doubled.
    return static_cast<size_t>(nv::ownership::detail::mix64(hash ^ seed_)) & (slots_.size() - 1);
  }

  void grow() {
    // Setting the low bit makes the seed nonzero, so zero can mean "not chosen yet" and the seed
    // stays the same across later growth.
    if (seed_ == 0) seed_ = nv::ownership::detail::fresh_seed(this) | 1;
    size_t cap = slots_.empty() ? 64 : slots_.size() * 2;
    // The table must have its new size before the loop, since slot_of takes its mask from
    // slots_.size().
    slots_.assign(cap, Slot{});
    size_t mask = cap - 1;
    // Handles are positions in texts_, so they survive growth; only their slots are found again,
    // from the stored hashes.
    for (Handle h = 0; h < texts_.size(); ++h) {
      size_t i = slot_of(hashes_[h]);
      while (slots_[i].used) i = (i + 1) & mask;
      slots_[i] = Slot{hashes_[h], h, true};
    }
  }

  // strings_, texts_ and hashes_ run in parallel, indexed by handle, and must grow together.
  std::vector<Ref> strings_;
  std::vector<std::string_view> texts_;  // UTF-8 held by the str objects above
  std::vector<uint64_t> hashes_;
  std::vector<Slot> slots_;
  uint64_t seed_ = 0;
};

void require_set(PyObject* o) {
  // Accepts set subclasses but not frozenset.
  if (!PySet_Check(o)) raise_cast_error(o, "set");
}

// Iterates through the object's own iteration (a set subclass may have one).
template <class F>
void for_each_item(PyObject* iterable, F&& f) {
  Ref it = Ref::steal_or_null(PyObject_GetIter(iterable));
  if (!it) rethrow_python_error();
  for (;;) {
    PyObject* raw = PyIter_Next(it.get());
    if (!raw) {
      if (PyErr_Occurred()) rethrow_python_error();
      return;
    }
    Ref item = Ref::steal(raw);
    // The item is borrowed by the callback and released after it, so a callback that keeps it must
    // take its own reference, as intern does.
    f(item.get());
  }
}

OnceCell g_copy_name;
OnceCell g_difference_name;

Ref call_method(PyObject* self, OnceCell& cell, const char* name, PyObject* arg = nullptr) {
  PyObject* method = interned(cell, name);
  PyObject* r = arg ? PyObject_CallMethodOneArg(self, method, arg)
                    : PyObject_CallMethodNoArgs(self, method);
  if (!r) rethrow_python_error();
  return Ref::steal(r);
}

// The exclusive borrows of the tables given, released in reverse order.
class TableHolds {
 public:
  // Succeeds only when the borrow word is 0, so a table in use by another call, or given twice in
  // the same tuple, is refused.
  void take(PyObject* table) {
    uint64_t expected = 0;
    if (!head(table)->borrow_word.compare_exchange_strong(
            expected, kExclusive, std::memory_order_acq_rel, std::memory_order_acquire))
      raise(PyExc_RuntimeError, "Already borrowed");
    // Recorded after the exchange has succeeded; otherwise the destructor would clear a borrow
    // that belongs to someone else.
    held_[count_++] = table;
  }
  void give_back_last() { head(held_[--count_])->borrow_word.store(0, std::memory_order_release); }
  ~TableHolds() {
    while (count_ != 0) give_back_last();
  }

 private:
  static ObjectHead* head(PyObject* o) { return reinterpret_cast<ObjectHead*>(o); }
  PyObject* held_[4] = {};
  size_t count_ = 0;
};

struct PreparedFillRebind {
  size_t fill;
  PyObject* owner;  // held by the interner
  Ref outlet_payload;
};

struct PreparedRegionRebind {
  size_t region;
  PyObject* owner;  // held by the interner
};

}  // namespace

Ref retire_output_tables(JournalValue& j, PyObject* tables, PyObject* inputs, PyObject* order,
                         PyObject* states) {
  // The sizes must be checked first, because PyTuple_GET_ITEM does no range check.
  if (PyTuple_GET_SIZE(tables) != 4 || PyTuple_GET_SIZE(inputs) != 5 ||
      PyTuple_GET_SIZE(states) != 5)
    raise(PyExc_ValueError, "retirement needs four tables, five inputs and five states");

  TableHolds holds;
  TableValue* t[4];
  // Widths of the link, edge, fill and region tables, in the order of the tuple. The field numbers
  // used below depend on them.
  static constexpr uint64_t kWidths[4] = {8, 5, 13, 11};
  for (Py_ssize_t k = 0; k < 4; ++k) {
    PyObject* item = PyTuple_GET_ITEM(tables, k);
    t[k] = &cast_checked<TableValue>(item, record_table_type(), "RecordTable")->value;
    // The type check comes before this line because taking the borrow treats the object as an
    // ObjectHead.
    holds.take(item);
    if (t[k]->width != kWidths[k]) {
      // Gives back the table of the wrong width; the destructor of holds releases those taken
      // before it.
      holds.give_back_last();
      raise(PyExc_ValueError, "unexpected ownership table width");
    }
  }
  TableValue& links = *t[0];
  TableValue& edges = *t[1];
  TableValue& fills = *t[2];
  TableValue& regions = *t[3];

  // The value is dropped: this only checks the type and range. The numbering later adds to the
  // Python object itself.
  read_exact_u64(order);
  PyObject* captured_state = PyTuple_GET_ITEM(states, 0);
  PyObject* retired = PyTuple_GET_ITEM(states, 1);
  PyObject* queue_retired = PyTuple_GET_ITEM(states, 2);
  PyObject* queue_failed = PyTuple_GET_ITEM(states, 3);
  PyObject* retired_region = PyTuple_GET_ITEM(states, 4);

  // Must outlive the writes: the rebinds below hold borrowed str pointers that this object keeps
  // alive.
  RelationshipIdInterner ids;

  // Inputs.
  Handle output_id = ids.intern(PyTuple_GET_ITEM(inputs, 0));
  uint64_t cutoff = read_exact_u64(PyTuple_GET_ITEM(inputs, 1));
  PyObject* extra_requested = PyTuple_GET_ITEM(inputs, 2);
  require_set(extra_requested);
  // Checks the requested IDs and gives them handles here, before the table rows are read; the
  // handles themselves are looked up again further down.
  for_each_item(extra_requested, [&](PyObject* o) { ids.intern(o); });
  PyObject* kept_set = PyTuple_GET_ITEM(inputs, 3);
  require_set(kept_set);
  HandleSet kept_ids;
  for_each_item(kept_set, [&](PyObject* o) { kept_ids.insert(ids.intern(o)); });
  PyObject* kept_region_set = PyTuple_GET_ITEM(inputs, 4);
  require_set(kept_region_set);
  U64Set kept_region_ids;
  for_each_item(kept_region_set, [&](PyObject* o) { kept_region_ids.insert(read_exact_u64(o)); });

  // Entries, in reading order (which fixes the handles).
  nv::ownership::OwnershipTables ot;
  ot.invocations.reserve(j.rows.size());
  for (size_t k = 0; k < j.rows.size(); ++k) {
    const JournalRow& row = j.rows[k];
    nv::ownership::InvocationEntry e;
    e.invocation_id = read_exact_u64(row.fields[0].get());
    e.order = read_exact_u64(row.fields[1].get());
    e.owner_id = ids.intern(row.fields[2].get());
    e.render_id = ids.intern_optional(row.fields[9].get());
    e.region_id = read_optional_exact_u64(row.fields[10].get());
    PyObject* selectors = row.fields[12].get();
    if (!PyTuple_Check(selectors)) raise_cast_error(selectors, "tuple");
    // The selectors of all rows share one flat array, and each row keeps a half-open range of it.
    // If row 0 has two selectors and row 1 none, their ranges are [0, 2) and [2, 2).
    e.selector_begin = ot.selector_render_ids.size();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(selectors); ++i)
      ot.selector_render_ids.push_back(ids.intern(PyTuple_GET_ITEM(selectors, i)));
    e.selector_end = ot.selector_render_ids.size();
    ot.invocations.push_back(e);
  }
  ot.links.reserve(links.count);
  for (size_t r = 0; r < links.count; ++r) {
    nv::ownership::LinkEntry e;
    e.order = read_exact_u64(links.field(r, 0));
    e.id = ids.intern(links.field(r, 1));
    e.link_id = ids.intern_optional(links.field(r, 5));
    // Runs Python equality with the stored state on the left, against the journal's own active
    // object rather than one of the given states.
    e.active = py_equal(links.field(r, 7), j.active.get());
    ot.links.push_back(e);
  }
  ot.edges.reserve(edges.count);
  for (size_t r = 0; r < edges.count; ++r) {
    nv::ownership::EdgeEntry e;
    e.order = read_exact_u64(edges.field(r, 0));
    e.invocation_id = read_exact_u64(edges.field(r, 1));
    e.child_id = ids.intern(edges.field(r, 2));
    e.parent_id = ids.intern(edges.field(r, 3));
    ot.edges.push_back(e);
  }
  ot.fills.reserve(fills.count);
  for (size_t r = 0; r < fills.count; ++r) {
    // The slot name does not enter the entry; it is checked here because the result list hands it
    // out for rebound fills.
    if (!PyUnicode_CheckExact(fills.field(r, 3))) unsupported("slot names require exact str values");
    nv::ownership::FillEntry e;
    e.fill_id = read_exact_u64(fills.field(r, 0));
    e.order = read_exact_u64(fills.field(r, 1));
    e.owner_id = ids.intern_optional(fills.field(r, 5));
    e.outlet_id = ids.intern_optional(fills.field(r, 9));
    ot.fills.push_back(e);
  }
  ot.regions.reserve(regions.count);
  for (size_t r = 0; r < regions.count; ++r) {
    nv::ownership::RegionEntry e;
    e.region_id = read_exact_u64(regions.field(r, 0));
    e.order = read_exact_u64(regions.field(r, 1));
    e.fill_id = read_exact_u64(regions.field(r, 2));
    e.outlet_id = ids.intern_optional(regions.field(r, 3));
    e.parent_region_id = read_optional_exact_u64(regions.field(r, 7));
    e.captured = py_equal(regions.field(r, 10), captured_state);
    ot.regions.push_back(e);
  }

  // Runs on the complete entries before any planning; a returned message becomes a ValueError
  // while the tables are still unchanged.
  if (auto duplicate = nv::ownership::index_ownership_tables(ot))
    raise(PyExc_ValueError, *duplicate);

  // kept_region_ids is moved from here and must not be read afterwards, while kept_ids is passed
  // again to the planning call.
  nv::ownership::ExpandedSets expanded = nv::ownership::expand_retirement_sets(
      ot, output_id, cutoff, kept_ids, std::move(kept_region_ids));

  // Further outputs: the requested ones that are neither alive nor owned by
  // the output, through the set's own methods.  (Copying and subtracting
  // from an empty plain set is skipped: it cannot yield anything.)
  std::vector<Handle> extra_output_ids;
  // An empty set subclass does not take the shortcut, since its own copy or difference could still
  // return items.
  if (!(PySet_CheckExact(extra_requested) && PySet_GET_SIZE(extra_requested) == 0)) {
    Ref candidates = call_method(extra_requested, g_copy_name, "copy");
    Ref live = ids.to_set(expanded.live_ids);
    candidates = call_method(candidates.get(), g_difference_name, "difference", live.get());
    Ref owned = ids.to_set(expanded.output_ids);
    candidates = call_method(candidates.get(), g_difference_name, "difference", owned.get());
    // An overridden difference may return something other than a set, so the type is tested again
    // before iterating.
    require_set(candidates.get());
    for_each_item(candidates.get(), [&](PyObject* o) { extra_output_ids.push_back(ids.intern(o)); });
  }

  nv::ownership::RetirementPlan plan = nv::ownership::plan_retirement(
      ot, output_id, cutoff, kept_ids, expanded, std::move(extra_output_ids));

  // Retired rows are numbered in the iteration order of the Python set of
  // their invocation IDs.
  std::vector<size_t> numbered;
  if (!plan.invocations.empty()) {
    Ref id_set = Ref::steal(PySet_New(nullptr));
    U64Map<size_t> row_by_id;
    row_by_id.reserve(plan.invocations.size());
    for (size_t p : plan.invocations) {
      uint64_t id = ot.invocations[p].invocation_id;
      // new_u64 makes exact ints, so the set hashes and compares them without running Python code
      // of the caller.
      check(PySet_Add(id_set.get(), new_u64(id).get()) == 0);
      row_by_id.assign(id, p);
    }
    numbered.reserve(plan.invocations.size());
    // The iteration order may differ from the plan's: a small CPython set of 3 and 10 yields 10
    // first, as 10 falls in slot 2 of 8 and 3 in slot 3. With order 5 and neither row failed, ID
    // 10 then gets 6 and ID 3 gets 7.
    for_each_item(id_set.get(), [&](PyObject* o) {
      const size_t* row = row_by_id.find(PyLong_AsUnsignedLongLong(o));
      if (!row) throw Panic("retired invocation ID without a row");
      numbered.push_back(*row);
    });
  }

  // Rebinds and result objects, prepared before anything is written.
  Ref rebound = Ref::steal(PyList_New(static_cast<Py_ssize_t>(plan.fill_rebinds.size())));
  std::vector<PreparedFillRebind> fill_rebinds;
  fill_rebinds.reserve(plan.fill_rebinds.size());
  for (size_t k = 0; k < plan.fill_rebinds.size(); ++k) {
    const auto& fr = plan.fill_rebinds[k];
    PyObject* owner = ids.object(fr.owner_id);
    // Takes field 2 of the link when the plan names one, else None.
    Ref payload = Ref::borrow(fr.link_index ? links.field(*fr.link_index, 2) : Py_None);
    Ref entry = Ref::steal(
        PyTuple_Pack(3, owner, fills.field(fr.fill_index, 3), fills.field(fr.fill_index, 0)));
    // PyList_SET_ITEM steals the reference, hence release(). Entry k of the result belongs to
    // rebind k of the plan.
    PyList_SET_ITEM(rebound.get(), static_cast<Py_ssize_t>(k), entry.release());
    fill_rebinds.push_back({fr.fill_index, owner, std::move(payload)});
  }
  std::vector<PreparedRegionRebind> region_rebinds;
  region_rebinds.reserve(plan.region_rebinds.size());
  for (const auto& rr : plan.region_rebinds)
    region_rebinds.push_back({rr.region_index, ids.object(rr.owner_id)});

  // Runs the last equality tests and additions. The result tuple follows at once, so that it too
  // exists before the first write.
  JournalRetirement rows = plan_journal_retirement(j, numbered, order, queue_retired, queue_failed);
  Ref result = Ref::steal(PyTuple_Pack(3, rebound.get(), rows.reached.get(),
                                       plan.region_rebinds.empty() ? Py_False : Py_True));

  // Writes; none of them can fail.
  apply_journal_retirement(j, rows, retired, queue_retired);
  for (size_t r : plan.links) set_stored_field(links, r, 7, retired);
  for (size_t r : plan.edges) set_stored_field(edges, r, 4, retired);
  // Rebinding sets the fill's state in field 12 to active. The loop over plan.fills comes later,
  // so a fill in both lists ends as retired.
  for (const auto& fr : fill_rebinds) {
    set_stored_field(fills, fr.fill, 9, fr.owner);
    set_stored_field(fills, fr.fill, 10, fr.outlet_payload.get());
    set_stored_field(fills, fr.fill, 12, j.active.get());
  }
  for (const auto& rr : region_rebinds) {
    // A region without a parent ID in field 7 repeats its outlet ID in field 8, as
    // begin_slot_region stores it, so both fields change together. With a parent, field 8 is left
    // alone.
    if (regions.field(rr.region, 7) == Py_None) set_stored_field(regions, rr.region, 8, rr.owner);
    set_stored_field(regions, rr.region, 3, rr.owner);
  }
  for (size_t r : plan.fills) set_stored_field(fills, r, 12, retired);
  // Comes after the rebinds, which do not touch the state in field 10.
  for (size_t r : plan.regions) set_stored_field(regions, r, 10, retired_region);
  return result;
}

}  // namespace nv::binding::ownership
