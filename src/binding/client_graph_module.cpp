// Submodule client_graph: canonical_json_and_revision.
//
// The walk over the Python value writes straight into one byte buffer; the
// escaping, the member order and the digest are the core's
// (html_transform/canonical_json.h).  The walk keeps its own stack of open
// lists and dictionaries instead of recursing, and refuses nesting deeper
// than the interpreter's recursion limit with RecursionError, so a value
// that contains itself ends cleanly.
//
// References.  On a build with the interpreter lock, nothing but this walk
// runs while it holds the lock, until it calls back into Python code: only
// a str subclass's `encode` (for a string with lone surrogates) and the
// lookup of a refused type's name do.  Until then, every container and
// member it has seen is kept alive by its unchanged parent, so the walk
// borrows them; right before the first call into Python it takes a
// reference to everything it holds and owns from then on.  Free-threaded
// builds always own, since another thread may change a container at any
// time.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "binding/runtime/args.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "html_transform/canonical_json.h"

namespace nv::binding {
namespace {

using namespace nv::py;
using nv::html::CodePoints;
using nv::html::JsonBuffer;

[[noreturn]] void refuse(const char* message) { raise(PyExc_ValueError, message); }

constexpr const char kRangeError[] = "integer is outside the client-graph range";
constexpr const char kNotInteger[] = "number is not a decoded integer";
constexpr const char kKeyNotString[] = "client-graph object keys must be strings";
constexpr const char kKeysCollide[] =
    "client-graph object has two different keys that are written as the same text";
constexpr const char kTooDeep[] = "maximum recursion depth exceeded while encoding a JSON object";

// A member of a dictionary being written: its key and value (references of
// the walk's own once it owns, released when the dictionary is done or the
// walk ends), and the key's code units for ordering.  Plain data, so the
// sort moves it cheaply.
struct Member {
  PyObject* key;
  PyObject* value;
  CodePoints units;
};

// Stable sort of one dictionary's member positions by key: insertion sort
// for the usual handful, a merge sort beyond.  Positions are sorted rather
// than the members themselves, which keeps the moves to single words.
// Returns whether two keys have the same code units.
bool sort_positions(const Member* members, uint32_t* first, uint32_t* last) {
  const auto cmp = [members](uint32_t a, uint32_t b) {
    return html::compare_utf16(members[a].units, members[b].units);
  };
  // An empty dictionary's positions may start at a null pointer, which
  // cannot be stepped past.
  if (last - first < 2) return false;
  if (last - first > 24) {
    std::stable_sort(first, last, [&](uint32_t a, uint32_t b) { return cmp(a, b) < 0; });
    for (uint32_t* i = first + 1; i < last; ++i)
      if (cmp(*(i - 1), *i) == 0) return true;
    return false;
  }
  // An element stops next to the last one not greater than it, so every
  // pair of equal keys ends up side by side and is seen here.
  bool equal_keys = false;
  for (uint32_t* i = first + 1; i < last; ++i) {
    const uint32_t m = *i;
    uint32_t* j = i;
    while (j > first) {
      const int c = cmp(m, *(j - 1));
      if (c >= 0) {
        equal_keys |= c == 0;
        break;
      }
      *j = *(j - 1);
      --j;
    }
    *j = m;
  }
  return equal_keys;
}

// An open list or dictionary.
struct Frame {
  PyObject* container;  // owned only while the walk owns (see above)
  bool is_dict = false;
  size_t index = 0;      // next item (list) or member (absolute index into members)
  size_t limit = 0;      // list: its length when the walk began; dict: members end
  size_t members_begin = 0;
};

// Memory a walk needs, kept per thread between calls (see
// canonical_json_and_revision).  Empty between walks except for capacity.
struct Scratch {
  JsonBuffer out;
  std::vector<Frame> stack;
  std::vector<Member> members;
  std::vector<uint32_t> order;

  // Whether it is small enough to keep for the next call.
  bool worth_keeping() const {
    return out.capacity() <= (size_t{8} << 20) && members.capacity() <= 65536 &&
           stack.capacity() <= 65536;
  }
};

class Walk {
 public:
  explicit Walk(Scratch& scratch)
      : out_(scratch.out),
        max_depth_(static_cast<size_t>(std::max(Py_GetRecursionLimit(), 1))),
        stack_(scratch.stack),
        members_(scratch.members),
        order_(scratch.order) {}

  void run(PyObject* root) {
    write_value(root);
    while (!stack_.empty()) {
      if (stack_.back().is_dict)
        continue_dict();
      else
        continue_list();
    }
  }

  ~Walk() {
    if (owned_)
      for (Frame& f : stack_) Py_DECREF(f.container);
    stack_.clear();
    release_members(0);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
#ifdef Py_GIL_DISABLED
  static constexpr bool kAlwaysOwned = true;
#else
  static constexpr bool kAlwaysOwned = false;
#endif

  // Takes a reference to every container and member the walk holds, before
  // Python code can run and change them.
  void take_ownership() {
    if (owned_) return;
    for (Frame& f : stack_) Py_INCREF(f.container);
    for (Member& m : members_) {
      Py_INCREF(m.key);
      Py_INCREF(m.value);
    }
    owned_ = true;
  }

  void pop_frame() {
    if (owned_) Py_DECREF(stack_.back().container);
    stack_.pop_back();
  }

  void release_members(size_t from) {
    if (owned_)
      for (size_t i = from; i < members_.size(); ++i) {
        Py_DECREF(members_[i].key);
        Py_DECREF(members_[i].value);
      }
    members_.resize(from);
    if (order_.size() > from) order_.resize(from);
  }

  // Collects a dictionary's members one iteration step at a time, each
  // step inside the dictionary's critical section.  A change of the
  // dictionary between steps (only Python code run by a key's `encode`,
  // or another thread, can make one) fails with RuntimeError.
  void read_members(PyObject* dict) {
    const Py_ssize_t expected = PyDict_GET_SIZE(dict);
    const size_t needed = members_.size() + static_cast<size_t>(expected);
    if (needed > members_.capacity()) members_.reserve(std::max(needed, 2 * members_.capacity()));
    Py_ssize_t pos = 0;
    for (Py_ssize_t seen = 0;; ++seen) {
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      bool more;
      {
        DictIterGuard section(dict);
        if (PyDict_GET_SIZE(dict) != expected)
          raise(PyExc_RuntimeError, "dictionary changed size during iteration");
        more = PyDict_Next(dict, &pos, &key, &value);
        if (more && owned_) {
          Py_INCREF(key);
          Py_INCREF(value);
        }
      }
      if (!more) {
        if (seen != expected) raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
        return;
      }
      // Held by members_ from here on, even if the key is refused.
      if (PyUnicode_CheckExact(key) && PyUnicode_IS_COMPACT_ASCII(key)) {  // the common case
        members_.push_back(Member{
            key, value,
            CodePoints{PyUnicode_DATA(key), static_cast<size_t>(PyUnicode_GET_LENGTH(key)), 1}});
      } else {
        members_.push_back(Member{key, value, CodePoints{}});
      }
      if (seen >= expected) raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
      if (!PyUnicode_Check(key)) refuse(kKeyNotString);
      if (members_.back().units.data == nullptr) set_units(members_.back().units, key);
    }
  }

  // Writes a value, or opens a list or dictionary and returns true (its
  // items are written as the walk goes on).
  [[gnu::always_inline]] bool write_value(PyObject* obj) {
    // The exact built-in types first: the common case, one comparison each.
    PyTypeObject* type = Py_TYPE(obj);
    if (type == &PyUnicode_Type) {
      write_string(obj);
    } else if (type == &PyLong_Type) {
      write_int(obj);
    } else if (type == &PyDict_Type) {
      open_dict(obj);
      return true;
    } else if (type == &PyList_Type) {
      open_list(obj);
      return true;
    } else if (obj == Py_None) {
      out_.append("null");
    } else if (type == &PyBool_Type) {
      out_.append(obj == Py_True ? "true" : "false");
    } else if (type == &PyFloat_Type) {
      write_float(obj);
    } else if (PyLong_Check(obj)) {  // subclasses, in the order of the model
      write_int(obj);
    } else if (PyFloat_Check(obj)) {
      write_float(obj);
    } else if (PyUnicode_Check(obj)) {
      write_string(obj);
    } else if (PyList_Check(obj)) {
      open_list(obj);
      return true;
    } else if (PyDict_Check(obj)) {
      open_dict(obj);
      return true;
    } else {
      refuse_type(obj);
    }
    return false;
  }

  // The value of an int that fits one internal digit, read in place.
  static bool compact_int(PyObject* obj, long long& v) {
    auto* n = reinterpret_cast<PyLongObject*>(obj);
#if PY_VERSION_HEX >= 0x030D0000
    if (!PyUnstable_Long_IsCompact(n)) return false;
    v = static_cast<long long>(PyUnstable_Long_CompactValue(n));
#elif PY_VERSION_HEX >= 0x030C0000
    if (!_PyLong_IsCompact(n)) return false;
    v = static_cast<long long>(_PyLong_CompactValue(n));
#else
    const Py_ssize_t size = Py_SIZE(obj);
    if (size == 0) {
      v = 0;
    } else if (size == 1 || size == -1) {
      v = static_cast<long long>(n->ob_digit[0]) * size;
    } else {
      return false;
    }
#endif
    return true;
  }

  void write_int(PyObject* obj) {
    int overflow = 0;
    long long v;
    if (!compact_int(obj, v)) {
      v = PyLong_AsLongLongAndOverflow(obj, &overflow);
      if (v == -1 && !overflow && PyErr_Occurred()) throw PyErrSet{};
    }
    if (overflow || v < 0 || static_cast<unsigned long long>(v) > html::kMaxClientGraphInteger)
      refuse(kRangeError);
    html::write_json_uint(out_, static_cast<uint64_t>(v));
  }

  void write_float(PyObject* obj) {
    double v = PyFloat_AS_DOUBLE(obj);
    if (!std::isfinite(v) || v != std::floor(v)) refuse(kNotInteger);
    if (v < 0.0 || v > static_cast<double>(html::kMaxClientGraphInteger)) refuse(kRangeError);
    html::write_json_uint(out_, static_cast<uint64_t>(v));
  }

  [[noreturn]] void refuse_type(PyObject* obj) {
    take_ownership();
    Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
    Ref text = Ref::steal(PyObject_Str(name.get()));
    raise(PyExc_ValueError, "unsupported client-graph JSON value " + std::string(str_view(text.get())));
  }

  void enter() {
    if (stack_.size() >= max_depth_) raise(PyExc_RecursionError, kTooDeep);
  }

  void open_list(PyObject* list) {
    enter();
    out_.push('[');
    if (owned_) Py_INCREF(list);
    Frame& f = stack_.emplace_back();
    f.container = list;
    f.is_dict = false;
    f.index = 0;
    f.limit = static_cast<size_t>(PyList_GET_SIZE(list));
    f.members_begin = 0;
  }

  // Writes the items of the innermost list until one opens a container
  // or the list ends.  Each item is read inside the list's critical
  // section, and written after leaving it (with a reference of its own when
  // the walk owns).
  void continue_list() {
    Frame* top = &stack_.back();
    PyObject* list = top->container;
    for (;;) {
      PyObject* item = nullptr;
      {
        DictIterGuard section(list);
        const size_t now = static_cast<size_t>(PyList_GET_SIZE(list));
        if (top->index < now && top->index < top->limit) {
          item = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(top->index));
          if (owned_) Py_INCREF(item);
        }
      }
      if (!item) {
        out_.push(']');
        pop_frame();
        return;
      }
      // A reference taken here is released when the item is done; one
      // taken by take_ownership() inside the item is the frame's own.
      Ref held = owned_ ? Ref::steal(item) : Ref();
      if (top->index++ != 0) out_.push(',');
      if (write_value(item)) return;  // `top` may dangle now: leave at once
    }
  }

  void open_dict(PyObject* dict) {
    enter();
    const size_t begin = members_.size();
    read_members(dict);
    const size_t end = members_.size();
    if (end > UINT32_MAX) raise(PyExc_MemoryError, "client-graph value is too large");
    order_.resize(end);
    for (size_t i = begin; i < end; ++i) order_[i] = static_cast<uint32_t>(i);
    if (sort_positions(members_.data(), order_.data() + begin, order_.data() + end))
      refuse(kKeysCollide);
    out_.push('{');
    if (owned_) Py_INCREF(dict);
    Frame& f = stack_.emplace_back();
    f.container = dict;
    f.is_dict = true;
    f.index = begin;
    f.limit = end;
    f.members_begin = begin;
  }

  // Writes the members of the innermost dictionary in order until a value
  // opens a container or the dictionary ends.
  void continue_dict() {
    for (;;) {
      Frame& top = stack_.back();
      if (top.index >= top.limit) {
        out_.push('}');
        const size_t begin = top.members_begin;
        pop_frame();
        release_members(begin);
        return;
      }
      const size_t at = top.index++;
      if (at != top.members_begin) out_.push(',');
      // members_ holds both; it only grows past this dictionary's range
      // while the value is walked.
      const Member& m = members_[order_[at]];
      PyObject* key = m.key;
      PyObject* value = m.value;
      write_string(key);
      out_.push(':');
      if (write_value(value)) return;
    }
  }

  // A string as the interpreter stores it.
  static CodePoints stored(PyObject* s) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(s) < 0) throw PyErrSet{};
#endif
    return CodePoints{PyUnicode_DATA(s), static_cast<size_t>(PyUnicode_GET_LENGTH(s)),
                      static_cast<uint8_t>(PyUnicode_KIND(s))};
  }

  // A str subclass holding lone surrogates is read through its own
  // `encode` method; an exact str is read directly, which gives the same
  // units.
  static bool needs_encode(PyObject* s, CodePoints cp) {
    return !PyUnicode_CheckExact(s) && html::has_surrogates(cp);
  }

  CodePoints encoded_units(PyObject* s) {
    take_ownership();
    Ref self = Ref::borrow(s);  // the string itself may be a borrowed list item
    Ref bytes = Ref::steal(PyObject_CallMethod(s, "encode", "ss", "utf-16-be", "surrogatepass"));
    if (!PyBytes_Check(bytes.get())) raise_cast_error(bytes.get(), "bytes");
    const auto* b = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytes.get()));
    const size_t n = static_cast<size_t>(PyBytes_GET_SIZE(bytes.get()));
    if (n % 2 != 0)
      raise(PyExc_ValueError, "encode() of a client-graph string gave an odd number of UTF-16 bytes");
    auto units = std::make_unique<std::vector<uint16_t>>(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
      (*units)[i] = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    CodePoints cp{units->data(), units->size(), 2};
    encoded_.push_back(std::move(units));
    return cp;
  }

  // Fills in the key's code units field by field (the member was just
  // written; a whole-struct copy would wait on those stores).
  void set_units(CodePoints& units, PyObject* s) {
    if (PyUnicode_IS_COMPACT_ASCII(s)) {
      units.data = PyUnicode_DATA(s);
      units.length = static_cast<size_t>(PyUnicode_GET_LENGTH(s));
      units.width = 1;
      return;
    }
    CodePoints cp = stored(s);
    if (needs_encode(s, cp)) cp = encoded_units(s);
    units.data = cp.data;
    units.length = cp.length;
    units.width = cp.width;
  }

  void write_string(PyObject* s) {
    if (PyUnicode_IS_COMPACT_ASCII(s)) {
      html::write_json_ascii(out_, static_cast<const char*>(PyUnicode_DATA(s)),
                             static_cast<size_t>(PyUnicode_GET_LENGTH(s)));
      return;
    }
    CodePoints cp = stored(s);
    if (needs_encode(s, cp)) cp = encoded_units(s);
    html::write_json_string(out_, cp);
  }

  JsonBuffer& out_;
  const size_t max_depth_;
  bool owned_ = kAlwaysOwned;
  std::vector<Frame>& stack_;
  std::vector<Member>& members_;
  // For each open dictionary's range of members_, the positions in key order.
  std::vector<uint32_t>& order_;
  // Code units of str subclasses read through `encode`, alive for the call.
  std::vector<std::unique_ptr<std::vector<uint16_t>>> encoded_;
};

thread_local std::unique_ptr<Scratch> t_scratch;

constexpr Param kParams[] = {{"value"}};
constexpr Signature kSig{nullptr, "canonical_json_and_revision", kParams};

PyObject* canonical_json_and_revision(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kSig, args, nargs, kwnames, a);
  // The buffers of the walk are per-thread scratch memory, reused from
  // call to call so that a steady stream of graphs does not allocate and
  // fault in fresh pages each time.  A nested call (from a str subclass's
  // encode) finds the slot empty and uses scratch of its own.
  std::unique_ptr<Scratch> scratch = std::move(t_scratch);
  if (!scratch) scratch = std::make_unique<Scratch>();
  scratch->out.clear();
  struct GiveBack {
    std::unique_ptr<Scratch>& scratch;
    ~GiveBack() {
      if (!t_scratch && scratch->worth_keeping()) t_scratch = std::move(scratch);
    }
  } give_back{scratch};
  JsonBuffer& out = scratch->out;
  Walk(*scratch).run(a[0]);
  const std::string_view text = out.view();
  Ref json;
  if (out.ascii_only()) {
    json = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127));
    std::memcpy(PyUnicode_DATA(json.get()), text.data(), text.size());
  } else {
    json = Ref::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
  }
  Ref revision = new_str(html::revision_of(text));
  return PyTuple_Pack(2, json.get(), revision.get());
}

PyMethodDef g_canonical_json_and_revision = fastcall_def<canonical_json_and_revision>(
    "canonical_json_and_revision",
    "canonical_json_and_revision(value)\n--\n\n"
    "Canonicalize one strict client-graph JSON value and hash those exact bytes.");

}  // namespace

void fill_client_graph(PyObject* m) { add_function(m, &g_canonical_json_and_revision); }

}  // namespace nv::binding
