// Test-only extension: rich resolution over a compiled catalog (rebuilt
// from its artifact JSON) with a replaceable random source, so tests can
// see the markers drawn and make the source fail or collide.
#include <cstring>
#include <ctime>

#include <sys/random.h>

#include "base/digest.h"
#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "i18n/compiled_catalog.h"
#include "i18n/resolve.h"

using namespace nv::py;

namespace {

constexpr Param kRichParams[] = {{"artifact_json"}, {"locale"}, {"message_id"}, {"args_json"},
                                 {"slot_names_json"}, {"source"}};
constexpr Signature kRichSig{nullptr, "rich", kRichParams};

// source: "os" (recording the bytes), "fail", or "zeros".  Returns
// (ok, json or code, message, [markers of the drawn bytes per slot call]).
PyObject* rich(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  bind_fastcall(kRichSig, args, nargs, kwnames, a);
  std::string artifact = to_string(a[0]);
  std::string locale = to_string(a[1]), id = to_string(a[2]), args_json = to_string(a[3]), slots = to_string(a[4]);
  std::string source = to_string(a[5]);
  auto built = nv::i18n::build_compiled_catalog(artifact);
  if (!built) raise(PyExc_ValueError, built.error().message);
  std::vector<std::string> drawn;
  int calls = 0;
  nv::i18n::RandomSource rs = [&](uint8_t* out, size_t n, std::string& error) {
    ++calls;
    if (source == "fail") {
      error = "Resource temporarily unavailable (os error 11)";
      return false;
    }
    if (source == "zeros") {
      std::memset(out, 0, n);
    } else if (!nv::i18n::os_random_bytes(out, n, error)) {
      return false;
    }
    // One entry per marker's 16 bytes (one draw may serve several slots).
    for (size_t at = 0; at < n; at += 16) drawn.push_back(nv::to_hex(out + at, n - at < 16 ? n - at : 16));
    return true;
  };
  // Over the output index, as the module's method runs.
  nv::i18n::OutputIndex index(nv::i18n::catalog_view(built.value()));
  auto r = nv::i18n::resolve_rich_message(nv::i18n::catalog_view(built.value(), &index), locale, id, args_json,
                                          slots, std::nullopt, rs);
  Ref list = Ref::steal(PyList_New(0));
  for (const auto& d : drawn) check(PyList_Append(list.get(), new_str(d).get()) == 0);
  Ref count = new_u64(static_cast<uint64_t>(calls));
  if (!r) {
    return Ref::steal(PyTuple_Pack(5, Py_False, new_str(r.error().code).get(), new_str(r.error().message).get(),
                                   list.get(), count.get()))
        .release();
  }
  return Ref::steal(PyTuple_Pack(5, Py_True, new_str(r.value()).get(), Py_None, list.get(), count.get())).release();
}

constexpr Param kMarkerParams[] = {{"hex"}, {"name"}};
constexpr Signature kMarkerSig{nullptr, "marker", kMarkerParams};

PyObject* marker(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kMarkerSig, args, nargs, kwnames, a);
  std::string hex = to_string(a[0]);
  uint8_t bytes[16] = {};
  for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i) bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return new_str(nv::i18n::make_slot_marker(bytes, to_string(a[1]))).release();
}

// The floor under a resolution call: a method of the same calling
// convention and parameters that binds its arguments and returns None.
constexpr Param kFloorParams[] = {{"locale"}, {"message_id"}, {"args_json", false}, {"attribute", false}};
constexpr Signature kFloorSig{nullptr, "call_floor", kFloorParams};

PyObject* call_floor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  bind_fastcall(kFloorSig, args, nargs, kwnames, a);
  Py_RETURN_NONE;
}

// Nanoseconds that `count` getrandom(2) calls of 16 bytes take, the draw
// that every rich resolution makes.
constexpr Param kGetrandomParams[] = {{"count"}};
constexpr Signature kGetrandomSig{nullptr, "getrandom_ns", kGetrandomParams};

PyObject* getrandom_ns(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kGetrandomSig, args, nargs, kwnames, a);
  uint64_t count = to_u64(a[0]);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) raise(PyExc_OSError, "getrandom");
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  int64_t ns = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
  return new_u64(static_cast<uint64_t>(ns)).release();
}

// Nanoseconds that `count` rich resolutions over the catalog's index take
// with the operating system's source ("os") or a source that writes zeros
// without a system call ("zeros"): the cost around the random draw.
constexpr Param kRichTimeParams[] = {{"artifact_json"}, {"locale"}, {"message_id"}, {"args_json"},
                                     {"slot_names_json"}, {"source"}, {"count"}};
constexpr Signature kRichTimeSig{nullptr, "rich_ns", kRichTimeParams};

PyObject* rich_ns(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[7];
  bind_fastcall(kRichTimeSig, args, nargs, kwnames, a);
  auto built = nv::i18n::build_compiled_catalog(to_string(a[0]));
  if (!built) raise(PyExc_ValueError, built.error().message);
  std::string locale = to_string(a[1]), id = to_string(a[2]), args_json = to_string(a[3]), slots = to_string(a[4]);
  bool zeros = to_string(a[5]) == "zeros";
  uint64_t count = to_u64(a[6]);
  nv::i18n::RandomSource rs = [&](uint8_t* out, size_t n, std::string& error) {
    if (!zeros) return nv::i18n::os_random_bytes(out, n, error);
    std::memset(out, 0, n);
    return true;
  };
  nv::i18n::OutputIndex index(nv::i18n::catalog_view(built.value()));
  auto view = nv::i18n::catalog_view(built.value(), &index);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (uint64_t i = 0; i < count; ++i) {
    auto r = nv::i18n::resolve_rich_message(view, locale, id, args_json, slots, std::nullopt, rs);
    if (!r) raise(PyExc_ValueError, r.error().message);
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  int64_t ns = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
  return new_u64(static_cast<uint64_t>(ns)).release();
}

PyMethodDef g_methods[] = {
    fastcall_def<rich>("rich", nullptr),
    fastcall_def<marker>("marker", nullptr),
    fastcall_def<call_floor>("call_floor", nullptr),
    fastcall_def<rich_ns>("rich_ns", nullptr),
    fastcall_def<getrandom_ns>("getrandom_ns", nullptr),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "_i18n_runtime_probe", nullptr, -1, g_methods};

}  // namespace

PyMODINIT_FUNC PyInit__i18n_runtime_probe() { return PyModule_Create(&g_module); }
