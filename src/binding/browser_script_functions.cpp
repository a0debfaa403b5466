// template_parser: the browser-script analyses.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "base/utf8.h"
#include "binding/submodules.h"
#include "browser_script/analysis.h"

namespace nv::binding {
namespace {

using namespace nv::py;
using browser::FreeIdentifier;

// Names may come from string literals holding lone surrogates, kept in the
// generalized UTF-8 form; they become the same lone surrogates in Python.
Ref new_name(std::string_view s) {
  return Ref::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
}

// PyList_New leaves the slots null, so each one must be filled with set_list before the list
// reaches Python code.
Ref new_list(size_t n) { return Ref::steal(PyList_New(static_cast<Py_ssize_t>(n))); }

// Steals `item` into slot `i` of a new list or tuple.
void set_list(PyObject* list, size_t i, Ref item) { PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item.release()); }

// Builds a tuple and hands each reference over to its slot. The comma fold runs left to right, so
// i++ fills the slots in argument order. Items are taken by value and released, so a Ref held in a
// variable is passed with std::move and is empty afterwards.
template <class... R>
Ref tuple_of(R... items) {
  Ref t = Ref::steal(PyTuple_New(sizeof...(R)));
  Py_ssize_t i = 0;
  (PyTuple_SET_ITEM(t.get(), i++, items.release()), ...);
  return t;
}

// Each identifier becomes a tuple (name, start, end), in the order of the vector.
Ref free_identifiers(const std::vector<FreeIdentifier>& ids) {
  Ref list = new_list(ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
    set_list(list.get(), i, tuple_of(new_name(ids[i].name), new_u64(ids[i].start), new_u64(ids[i].end)));
  return list;
}

// Each write becomes (name, name start, name end, value start, value end). Two bindings share this
// form, so a change to it shows in both results.
Ref scope_writes(const std::vector<browser::ScopeWrite>& writes) {
  Ref list = new_list(writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    const auto& w = writes[i];
    set_list(list.get(), i,
             tuple_of(new_name(w.name), new_u64(w.name_start), new_u64(w.name_end), new_u64(w.value_start),
                      new_u64(w.value_end)));
  }
  return list;
}

// The mode as a debug-quoted string: quotation marks, backslashes and
// control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    // Decoding moves pos past the character, so [start, pos) is its source bytes. In the switch,
    // `continue` goes on to the next character, while `break` only leaves the switch and falls
    // through to the control character test.
    char32_t cp = decode_utf8(s, pos);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
      continue;
    }
    // Copies the source bytes instead of encoding cp again, so a byte that decoded to U+FFFD as
    // malformed is kept as it was.
    out.append(s.substr(start, pos - start));
  }
  out += "\"";
  return out;
}

// The bindings below read their string arguments through this helper, which ties each conversion
// to the parameter's name; that name should match the one in the Param list.
std::string_view input_arg(const char* name, PyObject* obj) {
  return with_argument(name, [&] { return str_view(obj); });
}

// The position in this list is the slot in the array that bind_fastcall fills: input is a[0] and
// mode is a[1]. A new parameter also needs a larger array in the function that uses the signature.
constexpr Param kSourceParams[] = {{"input"}, {"mode"}};
constexpr Signature kSourceSig{nullptr, "analyze_browser_source", kSourceParams};

PyObject* analyze_browser_source_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kSourceSig, args, nargs, kwnames, a);
  std::string_view input = input_arg("input", a[0]);
  std::string_view mode_text = input_arg("mode", a[1]);
  std::optional<browser::BrowserMode> mode = browser::browser_mode(mode_text);
  // An unknown mode ends the call with a ValueError before any analysis. The code below
  // dereferences `mode`, so it depends on raise() not returning.
  if (!mode) raise(PyExc_ValueError, "unknown browser analysis mode: " + quoted(mode_text));
  browser::BrowserAnalysis r = browser::analyze_browser_source(input, *mode);
  // Returns (ok, identifiers). A false `ok` from the analysis is passed on as a value, not raised
  // as an exception. release() gives the new reference to the interpreter, which owns a method's
  // result.
  return tuple_of(new_bool(r.ok), free_identifiers(r.identifiers)).release();
}

// The three component functions take the same single argument, so they share one list and differ
// only in the name in their signatures.
constexpr Param kInputParams[] = {{"input"}};
constexpr Signature kWritesSig{nullptr, "analyze_component_scope_writes", kInputParams};
constexpr Signature kFactsSig{nullptr, "analyze_component_source", kInputParams};
constexpr Signature kMembersSig{nullptr, "analyze_component_members", kInputParams};

PyObject* analyze_component_scope_writes_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                              PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kWritesSig, args, nargs, kwnames, a);
  std::string_view input = input_arg("input", a[0]);
  // This is the same collection that analyze_component_source runs; here only the writes are
  // returned. A caller that also needs the `ok` flag gets it from that function.
  browser::ComponentSourceFacts facts = browser::collect_component_scope_writes(input);
  return scope_writes(facts.writes).release();
}

PyObject* analyze_component_source_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kFactsSig, args, nargs, kwnames, a);
  std::string_view input = input_arg("input", a[0]);
  browser::ComponentSourceFacts facts = browser::collect_component_scope_writes(input);
  // Each member becomes (key, local, local start, local end, references), where references is a
  // list of (start, end) pairs.
  Ref members = new_list(facts.members.size());
  for (size_t i = 0; i < facts.members.size(); ++i) {
    const auto& m = facts.members[i];
    // The inner list is filled completely before it is moved into the member's tuple; after that
    // move `refs` is empty.
    Ref refs = new_list(m.references.size());
    for (size_t j = 0; j < m.references.size(); ++j)
      set_list(refs.get(), j, tuple_of(new_u64(m.references[j].start), new_u64(m.references[j].end)));
    set_list(members.get(), i,
             tuple_of(new_name(m.key), new_name(m.local), new_u64(m.local_start), new_u64(m.local_end),
                      std::move(refs)));
  }
  // The result is (ok, free identifiers, members, writes). Python callers unpack by position, so
  // the order here is part of the interface.
  return tuple_of(new_bool(facts.ok), free_identifiers(facts.free_identifiers), std::move(members),
                  scope_writes(facts.writes))
      .release();
}

PyObject* analyze_component_members_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kMembersSig, args, nargs, kwnames, a);
  std::string_view input = input_arg("input", a[0]);
  browser::MemberProof proof = browser::analyze_component_members(input);
  Ref list = new_list(proof.accesses.size());
  for (size_t i = 0; i < proof.accesses.size(); ++i) {
    const auto& x = proof.accesses[i];
    // Each access becomes (key, property, object start, object end, property start, property end),
    // and the list is returned together with the `ok` flag.
    set_list(list.get(), i,
             tuple_of(new_name(x.key), new_name(x.property), new_u64(x.object_start), new_u64(x.object_end),
                      new_u64(x.property_start), new_u64(x.property_end)));
  }
  return tuple_of(new_bool(proof.ok), std::move(list)).release();
}

// In each docstring, the part up to the "--" line is the signature that CPython exposes as
// __text_signature__, so it must keep that layout and should name the same parameters as the Param
// lists above.
PyMethodDef g_defs[] = {
    fastcall_def<analyze_browser_source_impl>(
        "analyze_browser_source",
        "analyze_browser_source(input, mode)\n--\n\n"
        "Parse one Alpine expression/statement and return exact free identifier ranges."),
    fastcall_def<analyze_component_scope_writes_impl>(
        "analyze_component_scope_writes",
        "analyze_component_scope_writes(input)\n--\n\n"
        "Return direct synchronous `$component` scope writes and their source ranges."),
    fastcall_def<analyze_component_source_impl>(
        "analyze_component_source",
        "analyze_component_source(input)\n--\n\n"
        "Return detached source facts for runtime `$component` initializers."),
    fastcall_def<analyze_component_members_impl>(
        "analyze_component_members",
        "analyze_component_members(input)\n--\n\n"
        "Return proven context members and their exact authored UTF-8 byte ranges."),
};

}  // namespace

void add_browser_script_functions(PyObject* m) {
  // The loop takes references because CPython function objects keep a pointer to their
  // PyMethodDef: &def must point into g_defs, which has static storage, and not at a copy that
  // ends with the loop.
  for (PyMethodDef& def : g_defs) add_function(m, &def);
}

}  // namespace nv::binding
