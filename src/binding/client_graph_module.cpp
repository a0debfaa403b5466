// Submodule client_graph: canonical_json_and_revision.
//
// The walk over the Python value writes straight into one byte buffer; the
// escaping, the member order and the digest are the core's
// (html_transform/canonical_json.h).  The walk keeps its own stack of open
// lists and dictionaries instead of recursing, and refuses nesting deeper
// than the interpreter's recursion limit with RecursionError, so a value
// that contains itself ends cleanly.
#include <cmath>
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

// A member of a dictionary being written: new references to its key and
// value, and the key's code units for ordering.
struct Member {
  Ref key;
  Ref value;
  CodePoints units;
};

// An open list or dictionary.
struct Frame {
  Ref container;
  bool is_dict = false;
  size_t index = 0;      // next item (list) or member (absolute index into members)
  size_t limit = 0;      // list: its length when the walk began; dict: members end
  size_t members_begin = 0;
};

class Walk {
 public:
  explicit Walk(JsonBuffer& out)
      : out_(out), max_depth_(static_cast<size_t>(std::max(Py_GetRecursionLimit(), 1))) {}

  void run(PyObject* root) {
    write_value(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.is_dict)
        step_dict();
      else
        step_list();
    }
  }

 private:
  void write_value(PyObject* obj) {
    if (obj == Py_None) {
      out_.append("null");
    } else if (PyBool_Check(obj)) {
      out_.append(obj == Py_True ? "true" : "false");
    } else if (PyLong_Check(obj)) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
      if (v == -1 && !overflow && PyErr_Occurred()) throw PyErrSet{};
      if (overflow || v < 0 || static_cast<unsigned long long>(v) > html::kMaxClientGraphInteger)
        refuse(kRangeError);
      html::write_json_uint(out_, static_cast<uint64_t>(v));
    } else if (PyFloat_Check(obj)) {
      double v = PyFloat_AS_DOUBLE(obj);
      if (!std::isfinite(v) || v != std::floor(v)) refuse(kNotInteger);
      if (v < 0.0 || v > static_cast<double>(html::kMaxClientGraphInteger)) refuse(kRangeError);
      html::write_json_uint(out_, static_cast<uint64_t>(v));
    } else if (PyUnicode_Check(obj)) {
      write_string(obj);
    } else if (PyList_Check(obj)) {
      open_list(obj);
    } else if (PyDict_Check(obj)) {
      open_dict(obj);
    } else {
      refuse_type(obj);
    }
  }

  [[noreturn]] void refuse_type(PyObject* obj) {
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
    Frame f;
    f.container = Ref::borrow(list);
    f.limit = static_cast<size_t>(PyList_GET_SIZE(list));
    stack_.push_back(std::move(f));
  }

  void step_list() {
    Frame& top = stack_.back();
    Ref item;
    {
      DictIterGuard section(top.container.get());
      size_t now = static_cast<size_t>(PyList_GET_SIZE(top.container.get()));
      if (top.index < now && top.index < top.limit)
        item = Ref::borrow(PyList_GET_ITEM(top.container.get(), static_cast<Py_ssize_t>(top.index)));
    }
    if (!item) {
      out_.push(']');
      stack_.pop_back();
      return;
    }
    if (top.index++ != 0) out_.push(',');
    write_value(item.get());  // may push a frame: `top` is not used after this
  }

  void open_dict(PyObject* dict) {
    enter();
    const size_t begin = members_.size();
    for_each_dict_item(dict, [&](PyObject* key, PyObject* value) {
      if (!PyUnicode_Check(key)) refuse(kKeyNotString);
      members_.push_back(Member{Ref::borrow(key), Ref::borrow(value), units_of(key)});
    });
    const auto first = members_.begin() + static_cast<ptrdiff_t>(begin);
    std::stable_sort(first, members_.end(), [](const Member& a, const Member& b) {
      return html::compare_utf16(a.units, b.units) < 0;
    });
    for (size_t i = begin + 1; i < members_.size(); ++i)
      if (html::compare_utf16(members_[i - 1].units, members_[i].units) == 0) refuse(kKeysCollide);
    out_.push('{');
    Frame f;
    f.container = Ref::borrow(dict);
    f.is_dict = true;
    f.index = begin;
    f.limit = members_.size();
    f.members_begin = begin;
    stack_.push_back(std::move(f));
  }

  void step_dict() {
    Frame& top = stack_.back();
    if (top.index >= top.limit) {
      out_.push('}');
      const size_t begin = top.members_begin;
      stack_.pop_back();
      members_.erase(members_.begin() + static_cast<ptrdiff_t>(begin), members_.end());
      return;
    }
    const size_t at = top.index++;
    if (at != top.members_begin) out_.push(',');
    // The member's references are kept alive by `members_`, which only
    // grows past this frame's range while the value is walked.
    PyObject* key = members_[at].key.get();
    PyObject* value = members_[at].value.get();
    write_string(key);
    out_.push(':');
    write_value(value);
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

  CodePoints units_of(PyObject* s) {
    CodePoints cp = stored(s);
    return needs_encode(s, cp) ? encoded_units(s) : cp;
  }

  void write_string(PyObject* s) {
    CodePoints cp = stored(s);
    if (needs_encode(s, cp)) cp = encoded_units(s);
    html::write_json_string(out_, cp);
  }

  JsonBuffer& out_;
  const size_t max_depth_;
  std::vector<Frame> stack_;
  std::vector<Member> members_;
  // Code units of str subclasses read through `encode`, alive for the call.
  std::vector<std::unique_ptr<std::vector<uint16_t>>> encoded_;
};

constexpr Param kParams[] = {{"value"}};
constexpr Signature kSig{nullptr, "canonical_json_and_revision", kParams};

PyObject* canonical_json_and_revision(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kSig, args, nargs, kwnames, a);
  JsonBuffer out;
  Walk(out).run(a[0]);
  const std::string_view text = out.view();
  Ref json = Ref::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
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
