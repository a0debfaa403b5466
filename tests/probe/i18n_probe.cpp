// Test-only extension: reads a named translation document kind and writes
// it back (or returns the reader's error text), and computes the revisions
// of registries, link units and compile results.  Other translation cores
// add their kinds as rows of `kKinds` and their functions to `g_methods`.
#include <chrono>
#include <optional>
#include <string>

#include "base/quoted.h"
#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "i18n/diagnostic.h"
#include "i18n/fluent_json.h"
#include "i18n/link_unit.h"
#include "i18n/profiles.h"
#include "i18n/request.h"
#include "i18n/result.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace nv::py;
using namespace nv::i18n;
using nv::json::Error;
using nv::json::Reader;

namespace {

// Builds a new tuple from owned references, usually temporaries made by new_str in the call's
// braces. The caller's Refs keep their own references and drop them after the call, so the tuple
// needs one of its own for each item.
Ref tuple(std::initializer_list<Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const Ref& r : items) {
    PyObject* o = r.get();
    // PyTuple_SET_ITEM takes over a reference without adding one. Without this increment the item
    // would be released twice, once by the Ref in the list and once by the tuple.
    Py_INCREF(o);
    PyTuple_SET_ITEM(t.get(), i++, o);
  }
  return t;
}

// A text argument given as str or as bytes (bytes reach the reader as they
// are, malformed UTF-8 included).
std::string_view text_arg(PyObject* o) {
  // The view borrows the bytes object's buffer and copies nothing, so it holds only while the
  // argument object is alive. The length comes from the object, so embedded zero bytes stay part
  // of the text.
  if (PyBytes_Check(o)) return std::string_view(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
  return str_view(o);
}

// Reads one value of a kind and writes it back.
using RoundTrip = bool (*)(Reader& r, std::string& out);

// Turns a reader and writer pair into one function with the RoundTrip signature. The pair are
// template arguments, not captured state, so each instantiation is a plain function whose address
// fits in a kKinds row. When the read fails, nothing has been appended to the output.
template <class T, bool (*ReadFn)(Reader&, T&), void (*WriteFn)(const T&, std::string&)>
bool simple(Reader& r, std::string& out) {
  T v{};
  if (!ReadFn(r, v)) return false;
  WriteFn(v, out);
  return true;
}

// The write_ functions from here to write_result give the writers the exact form `void(const T&,
// std::string&)` that simple demands of its third template argument. write_result also adapts a
// writer that returns its text instead of appending it.
void write_registry(const FormatRegistrySpec& v, std::string& out) { write_format_profiles(v, out); }
void write_manifest(const Manifest& v, std::string& out) { write_manifest_entries(v, out); }
void write_iface(const ParameterInterface& v, std::string& out) { write_parameter_interface(v, out); }
void write_maps(const std::vector<SourceMapEntry>& v, std::string& out) { write_source_map_entries(v, out); }
void write_diags(const std::vector<CompilerDiagnostic>& v, std::string& out) { write_compiler_diagnostics(v, out); }
void write_stats(const CompileStats& v, std::string& out) { write_compile_stats(v, out); }
void write_result(const CompileResult& v, std::string& out) { out += write_compile_result(v); }

bool rt_link_unit(Reader& r, std::string& out) {
  LinkUnit u;
  if (!read_link_unit_value(r, u)) return false;
  // A writer failure is raised, not returned as false: roundtrip_impl takes false for a failed
  // read and would answer "err" with the reader's error text, although the read had succeeded.
  if (!write_link_unit_json(u, out)) raise(PyExc_RuntimeError, "source-range invariant broken");
  return true;
}

bool rt_messages(Reader& r, std::string& out) {
  std::map<std::string, nv::fluent::Message, std::less<>> m;
  nv::fluent::TextPieces store;
  if (!read_message_map(r, m, store)) return false;
  out += '{';
  bool first = true;
  // The map iterates in key order, so the output is sorted whatever order the input had: members
  // "b" then "a" are written as "a" then "b". An input comes back unchanged only if its keys were
  // sorted already.
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    nv::json::write_string(out, k);
    out += ':';
    if (!write_fluent_message(out, v)) raise(PyExc_RuntimeError, "source-range invariant broken");
  }
  out += '}';
  return true;
}

// Works as rt_messages does, but for terms: the members come out in key order, and a writer
// failure raises.
bool rt_terms(Reader& r, std::string& out) {
  std::map<std::string, nv::fluent::Term, std::less<>> m;
  nv::fluent::TextPieces store;
  if (!read_term_map(r, m, store)) return false;
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    nv::json::write_string(out, k);
    out += ':';
    if (!write_fluent_term(out, v)) raise(PyExc_RuntimeError, "source-range invariant broken");
  }
  out += '}';
  return true;
}

bool rt_source_range(Reader& r, std::string& out) {
  nv::fluent::TextPieces store;
  nv::fluent::SourceRangeText t;
  if (!read_source_range_text(r, t, store)) return false;
  write_source_range_text(out, t);
  return true;
}

bool rt_packages(Reader& r, std::string& out) {
  std::vector<PackageSpec> ps;
  if (!read_package_spec(r, ps)) return false;
  out += '[';
  // One ObjectState spans the whole loop, which writes no commas itself, unlike the other lists
  // here. Separating one package from the next is left to the state and write_package_specs, so
  // the state must not be created anew for each package.
  nv::json::ObjectState a{out};
  for (const auto& p : ps) write_package_specs(a, p);
  out += ']';
  return true;
}

// The request has no writer of its own; this test rendering writes every
// field in declaration order with the document writers.
bool rt_request(Reader& r, std::string& out) {
  using nv::json::write_string;
  CompileRequest q;
  if (!read_compile_request_value(r, q)) return false;
  out += "{\"schema_version\":";
  nv::json::write_u64(out, q.schema_version);
  // Appends a JSON array of strings. It serves both the active locales and each fallback's value;
  // an empty vector gives `[]`, and two items "en" and "de" give `["en","de"]`.
  auto list = [&](const std::vector<std::string>& l) {
    out += '[';
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out += ',';
      write_string(out, l[i]);
    }
    out += ']';
  };
  out += ",\"active_locales\":";
  list(q.active_locales);
  out += ",\"fallbacks\":{";
  bool first = true;
  for (const auto& [k, v] : q.fallbacks) {
    if (!first) out += ',';
    first = false;
    write_string(out, k);
    out += ':';
    list(v);
  }
  out += "},\"packages\":[";
  nv::json::ObjectState pa{out};
  for (const auto& p : q.packages) write_package_specs(pa, p);
  out += "],\"catalogs\":[";
  for (size_t i = 0; i < q.catalogs.size(); ++i) {
    const CatalogSpec& c = q.catalogs[i];
    if (i) out += ',';
    out += "{\"path\":";
    write_string(out, c.path);
    out += ",\"package\":";
    write_string(out, c.package);
    out += ",\"layer\":";
    write_string(out, c.layer);
    out += ",\"precedence\":";
    nv::json::write_i64(out, c.precedence);
    out += ",\"locale\":";
    write_string(out, c.locale);
    out += ",\"source\":";
    write_string(out, c.source);
    out += ",\"missing_param_type\":";
    write_missing_param_type(out, c.missing_param_type);
    out += '}';
  }
  out += "],\"link_units\":[";
  for (size_t i = 0; i < q.link_units.size(); ++i) {
    const LinkUnitInput& l = q.link_units[i];
    if (i) out += ',';
    // The artifact is itself JSON text but is written as a string, so its quotes come out escaped
    // and it is not nested as an object.
    out += "{\"artifact_json\":";
    write_string(out, l.artifact_json);
    out += ",\"layer\":";
    write_string(out, l.layer);
    out += ",\"precedence\":";
    nv::json::write_i64(out, l.precedence);
    out += '}';
  }
  out += "],\"formats\":";
  write_format_profiles(q.formats, out);
  out += '}';
  return true;
}

struct Kind {
  const char* name;
  RoundTrip roundtrip;
};

// roundtrip_impl searches this table from the top for an exact name match, so each name should
// appear once; a later row with the same name would never be reached.
const Kind kKinds[] = {
    {"request", rt_request},
    {"packages", rt_packages},
    {"registry", simple<FormatRegistrySpec, read_format_profiles, write_registry>},
    {"link_unit", rt_link_unit},
    {"messages", rt_messages},
    {"terms", rt_terms},
    {"source_range", rt_source_range},
    {"result", simple<CompileResult, read_compile_result_value, write_result>},
    {"manifest", simple<Manifest, read_manifest, write_manifest>},
    {"interface", simple<ParameterInterface, read_parameter_interface, write_iface>},
    {"source_maps", simple<std::vector<SourceMapEntry>, read_source_map_entries, write_maps>},
    {"diagnostics", simple<std::vector<CompilerDiagnostic>, read_compiler_diagnostics, write_diags>},
    {"stats", simple<CompileStats, read_compile_stats, write_stats>},
};

// roundtrip(kind, text) -> ("ok", written) | ("err", reader error text)
PyObject* roundtrip_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 2) raise(PyExc_TypeError, "roundtrip(kind, text)");
  std::string_view kind = str_view(args[0]);
  std::string_view text = text_arg(args[1]);
  for (const Kind& k : kKinds) {
    if (kind != k.name) continue;
    std::string out;
    Error e;
    // The callback reads and writes in one go, so `out` may hold text even if the document is then
    // rejected. It is therefore used only when `ok` is true. A rejected text is a normal result
    // for the caller, while an unknown kind raises.
    bool ok = nv::json::read_document(text, [&](Reader& r) { return k.roundtrip(r, out); }, e);
    if (!ok) return tuple({new_str("err"), new_str(e.text())}).release();
    return tuple({new_str("ok"), new_str(out)}).release();
  }
  raise(PyExc_ValueError, "unknown kind");
}

// compile_registry(text) -> ("ok", formats revision, canonical text)
//   | ("err", code, message) | ("read_err", reader error text)
PyObject* compile_registry_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "compile_registry(text)");
  FormatRegistrySpec reg;
  Error e;
  if (!nv::json::read_document(text_arg(args[0]), [&](Reader& r) { return read_format_profiles(r, reg); }, e)) {
    return tuple({new_str("read_err"), new_str(e.text())}).release();
  }
  // The canonical text must be taken before the next statement, which moves `reg` into the compile
  // step and leaves nothing dependable to write from.
  std::string canonical = format_profiles_json_text(reg);
  auto c = compile_format_profiles(std::move(reg));
  if (!c) return tuple({new_str("err"), new_str(c.error().code), new_str(c.error().message)}).release();
  return tuple({new_str("ok"), new_str(c.value().formats_revision), new_str(canonical)}).release();
}

// link_unit_revision(text) -> the revision recomputed from the records read
PyObject* link_unit_revision_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "link_unit_revision(text)");
  LinkUnit u;
  Error e;
  if (!read_link_unit(text_arg(args[0]), u, e)) raise(PyExc_ValueError, e.text());
  // The revision is computed afresh from the packages and catalogs just read, so a test can
  // compare it with the one the document states.
  return new_str(link_unit_revision(u.packages, u.catalogs)).release();
}

// result_revision(text) -> (revision input, revision) recomputed from the records read
PyObject* result_revision_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "result_revision(text)");
  CompileResult res;
  Error e;
  if (!read_compile_result(text_arg(args[0]), res, e)) raise(PyExc_ValueError, e.text());
  // The text that goes into the revision is returned beside the revision, so when two results
  // differ a test can see which record caused it.
  std::string input = write_result_revision_input(res.compiler_version, res.artifacts, res.manifest,
                                                  res.source_maps, res.diagnostics, res.formats,
                                                  res.formats_revision);
  return tuple({new_str(input), new_str(compile_result_revision(res))}).release();
}

// None becomes an empty optional, which keeps an absent position distinct from position 0. opt_str
// does the same for an absent text and the empty string, and copies the characters so that the
// result does not depend on the Python object.
std::optional<uint64_t> opt_u64(PyObject* o) {
  if (o == Py_None) return std::nullopt;
  return to_u64(o);
}
std::optional<std::string> opt_str(PyObject* o) {
  if (o == Py_None) return std::nullopt;
  return std::string(str_view(o));
}

// error_document(code, message, path, start, end, line, column, message_id,
//                related) -> the diagnostic_json text; related is a list of
// (message, path, start, end, line, column) tuples.
PyObject* error_document_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 9) raise(PyExc_TypeError, "error_document(code, message, path, start, end, line, column, message_id, related)");
  I18nDiagnostic d;
  d.code = str_view(args[0]);
  d.message = str_view(args[1]);
  d.path = opt_str(args[2]);
  d.start = opt_u64(args[3]);
  d.end = opt_u64(args[4]);
  d.line = opt_u64(args[5]);
  d.column = opt_u64(args[6]);
  d.message_id = opt_str(args[7]);
  // PySequence_Fast returns a new reference, or null with a TypeError set, which the check below
  // turns into a failure. The items read in the loop are borrowed from `seq`, so it has to stay
  // alive until the loop ends. With no related locations the caller passes an empty sequence, not
  // None.
  Ref seq = Ref::steal(PySequence_Fast(args[8], "related must be a sequence"));
  check(seq.get() != nullptr);
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* t = PySequence_Fast_GET_ITEM(seq.get(), i);
    // PyTuple_GET_ITEM checks neither type nor bounds, so this test must come before the reads
    // below. A list of six values is refused too.
    if (!PyTuple_Check(t) || PyTuple_GET_SIZE(t) != 6) raise(PyExc_TypeError, "related entries are 6-tuples");
    RelatedLocation r;
    r.message = str_view(PyTuple_GET_ITEM(t, 0));
    r.path = str_view(PyTuple_GET_ITEM(t, 1));
    r.start = to_u64(PyTuple_GET_ITEM(t, 2));
    r.end = to_u64(PyTuple_GET_ITEM(t, 3));
    r.line = to_u64(PyTuple_GET_ITEM(t, 4));
    r.column = to_u64(PyTuple_GET_ITEM(t, 5));
    d.related.push_back(std::move(r));
  }
  return new_str(write_error_document(d)).release();
}

PyObject* layout_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "layout(source)");
  return new_str(diagnostic_layout(str_view(args[0]))).release();
}

PyObject* quoted_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "quoted(text)");
  return new_str(nv::quoted(str_view(args[0]))).release();
}

// Exposes the JSON string writer alone. It supplies the surrounding quotes itself, so the text ab
// comes back as four characters.
PyObject* write_string_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 1) raise(PyExc_TypeError, "write_string(text)");
  std::string out;
  nv::json::write_string(out, str_view(args[0]));
  return new_str(out).release();
}

// bench(kind, text, rounds) -> (best read seconds, best write seconds):
// "link_unit" or "result", the records read once more for each write.
PyObject* bench_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
  if (nargs != 3) raise(PyExc_TypeError, "bench(kind, text, rounds)");
  std::string_view kind = str_view(args[0]);
  std::string_view text = text_arg(args[1]);
  uint64_t rounds = to_u64(args[2]);
  using clock = std::chrono::steady_clock;
  // The starting values are larger than any real timing, so the first round replaces them. With
  // zero rounds they are returned as they are.
  double best_read = 1e30, best_write = 1e30;
  bool unit = kind == "link_unit";
  // The kind is checked before the loop, so a wrong one raises even when no rounds are asked for.
  if (!unit && kind != "result") raise(PyExc_ValueError, "unknown kind");
  for (uint64_t i = 0; i < rounds; ++i) {
    // The records are new in each round, so no round gains from storage that an earlier one
    // allocated. They are destroyed after the last clock reading, which keeps their release out of
    // both timings.
    Error e;
    LinkUnit u;
    CompileResult res;
    auto t0 = clock::now();
    bool ok = unit ? read_link_unit(text, u, e) : read_compile_result(text, res, e);
    auto t1 = clock::now();
    if (!ok) raise(PyExc_ValueError, e.text());
    std::string out;
    if (unit) {
      write_link_unit_json(u, out);
    } else {
      out = write_compile_result(res);
    }
    auto t2 = clock::now();
    // Only the lengths are compared, outside the timed span. A text with, say, one extra space
    // after a colon is longer than what the writer produces and is refused, since the read and the
    // write would then cover different amounts of text.
    if (out.size() != text.size()) raise(PyExc_ValueError, "the text is not in written form");
    // The minimum is kept, not the mean, because interruptions by other work can only make a round
    // slower.
    best_read = std::min(best_read, std::chrono::duration<double>(t1 - t0).count());
    best_write = std::min(best_write, std::chrono::duration<double>(t2 - t1).count());
  }
  return tuple({Ref::steal(PyFloat_FromDouble(best_read)), Ref::steal(PyFloat_FromDouble(best_write))}).release();
}

// The implementation is a template argument, so fastcall_def can build a separate entry point for
// each function and the table rows need only the Python name.
template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyMethodDef def(const char* name) { return fastcall_def<Impl>(name, nullptr); }

// Python reads the rows until it meets the null name, so new functions go above the last row. The
// module's functions keep pointers into this table, which is why it has static storage.
PyMethodDef g_methods[] = {
    def<roundtrip_impl>("roundtrip"),
    def<compile_registry_impl>("compile_registry"),
    def<link_unit_revision_impl>("link_unit_revision"),
    def<result_revision_impl>("result_revision"),
    def<error_document_impl>("error_document"),
    def<layout_impl>("layout"),
    def<quoted_impl>("quoted"),
    def<write_string_impl>("write_string"),
    def<bench_impl>("bench"),
    {nullptr, nullptr, 0, nullptr},
};

// The size 0 after the null docstring declares that the module keeps no state of its own.
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_i18n_probe", nullptr, 0, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The import system looks up `PyInit_` followed by the module name; the name starts with an
// underscore, hence the two in a row. C linkage keeps the symbol unmangled, and the attribute
// exports it even in a build that hides symbols by default.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__i18n_probe(void) {
  return PyModule_Create(&g_def);
}
