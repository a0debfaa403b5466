// template_formatter: the embedded-format protocol, prepare_embedded_format
// and finish_embedded_format, with the plan class _EmbeddedFormatPlan.
//
// A plan never changes after it is built, so it has no borrow: its getters
// and finish_embedded_format read it after the class check alone.
#include <optional>
#include <string>
#include <vector>

#include "binding/runtime/args.h"
#include "binding/runtime/classes.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "template_formatter/embedded_plan.h"

namespace nv::binding {
namespace {

using namespace nv::py;
using tfmt::EmbeddedFormatPlan;

// PyList_New leaves the n slots null, so a caller must fill each one with PyList_SET_ITEM before
// the list reaches Python code.
Ref new_list(size_t n) { return Ref::steal(PyList_New(static_cast<Py_ssize_t>(n))); }

// An initializer_list gives const access to its items, so each Ref is copied and the copy released
// into the tuple, because PyTuple_SET_ITEM steals a reference. The caller's own Refs keep theirs
// and drop them as usual.
Ref tuple_of(std::initializer_list<Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t k = 0;
  for (const Ref& item : items) PyTuple_SET_ITEM(t.get(), k++, Ref(item).release());
  return t;
}

// ---------------------------------------------------------------- the class

PyTypeObject* build_embedded_format_plan();

// The cell is built on the first call. The class check, new_boxed in prepare and the registration
// go through this one cell, so a plan made by prepare is of the class that finish checks for.
ClassCell& embedded_format_plan_cell() {
  static ClassCell cell("_EmbeddedFormatPlan", build_embedded_format_plan);
  return cell;
}

// The reference points into the Python object, so it is valid only while the caller keeps obj
// alive. An object of another class is refused by the checked cast before its value is touched.
const EmbeddedFormatPlan& borrow_embedded_format_plan(PyObject* obj) {
  return cast_checked<EmbeddedFormatPlan>(obj, embedded_format_plan_cell().get(),
                                          "_EmbeddedFormatPlan")
      ->value;
}

// Unsupported becomes None, so Python code tests for None and not for a special name.
Ref language_name(tfmt::EmbeddedLanguage language) {
  switch (language) {
    case tfmt::EmbeddedLanguage::JavaScript: return new_str("javascript");
    case tfmt::EmbeddedLanguage::Css: return new_str("css");
    case tfmt::EmbeddedLanguage::Unsupported: return none();
  }
  // Reached only by a value that no case names.
  return none();
}

// Each notice becomes (code, message, region id, language). The order is the contract with Python
// callers, who get a plain tuple without field names.
Ref embedded_notice_tuples(const std::vector<tfmt::EmbeddedNotice>& notices) {
  Ref list = new_list(notices.size());
  for (size_t k = 0; k < notices.size(); ++k) {
    const tfmt::EmbeddedNotice& n = notices[k];
    // A notice without a region id gives None in the third place, so the tuple has four items
    // either way.
    Ref region = n.region_id ? new_str(*n.region_id) : none();
    Ref t = tuple_of({new_str(n.code), new_str(n.message), region, language_name(n.language)});
    // PyList_SET_ITEM steals the reference, hence release(); keeping ownership in t as well would
    // drop the tuple twice.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), t.release());
  }
  return list;
}

// Each request becomes eight items: id, language, region kind, text, normalized text, (start,
// end), indent and newline. The span is a nested tuple, so a region from 40 to 52 appears as (40,
// 52) in the sixth place.
Ref embedded_request_tuples(const std::vector<tfmt::EmbeddedRegion>& requests) {
  Ref list = new_list(requests.size());
  for (size_t k = 0; k < requests.size(); ++k) {
    const tfmt::EmbeddedRegion& r = requests[k];
    Ref span = tuple_of({new_u64(r.start), new_u64(r.end)});
    Ref t = tuple_of({new_str(r.id), language_name(r.language),
                      new_str(tfmt::region_kind_name(r.region_kind)), new_str(r.text),
                      new_str(r.normalized_text), span, new_u64(r.indent), new_str(r.newline)});
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), t.release());
  }
  return list;
}

// The getters run their bodies inside guard, since a C++ exception must not unwind through the
// interpreter's C frames.
PyObject* get_id(PyObject* self, void*) {
  return guard([&] { return new_str(borrow_embedded_format_plan(self).id).release(); });
}
PyObject* get_formatted_source(PyObject* self, void*) {
  return guard(
      [&] { return new_str(borrow_embedded_format_plan(self).formatted_source).release(); });
}
// A new list is built on each read, so a caller that changes the returned list does not change the
// plan.
PyObject* get_requests(PyObject* self, void*) {
  return guard(
      [&] { return embedded_request_tuples(borrow_embedded_format_plan(self).requests).release(); });
}
PyObject* get_notices(PyObject* self, void*) {
  return guard(
      [&] { return embedded_notice_tuples(borrow_embedded_format_plan(self).notices).release(); });
}

// A type slot stores its function as void*, and a function pointer converts to that only through
// reinterpret_cast.
template <class F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

// The instance size and the dealloc slot must name the same boxed type as cast_checked and
// new_boxed use, or the plan would be read or destroyed with the wrong layout.
PyTypeObject* build_embedded_format_plan() {
  return TypeBuilder("builtins._EmbeddedFormatPlan", sizeof(Boxed<EmbeddedFormatPlan>))
      .doc("", "Opaque source-bound handle used to finish an embedded-formatting pass.")
      .getter("id", get_id)
      .getter("formatted_source", get_formatted_source)
      .getter("requests", get_requests)
      .getter("notices", get_notices)
      .slot(Py_tp_dealloc, fn(dealloc_plain<EmbeddedFormatPlan>))
      .build();
}

// ---------------------------------------------------------------- prepare

const char kPrepareDoc[] =
    "prepare_embedded_format(source)\n"
    "--\n"
    "\n"
    "Prepare structural Nuvio output and discover safe embedded provider regions.";

constexpr Param kPrepareParams[] = {{"source"}};
constexpr Signature kPrepareSig{nullptr, "prepare_embedded_format", kPrepareParams};

PyObject* prepare_embedded_format_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
  PyObject* a[1];
  bind_fastcall(kPrepareSig, args, nargs, kwnames, a);
  // The view does not own the text; the caller's argument keeps the string alive until the call
  // ends.
  const std::string_view source = with_argument("source", [&] { return str_view(a[0]); });
  auto plan = tfmt::prepare_embedded_plan(source);
  if (!plan) raise_template_format_error(plan.error());
  // The plan is moved into the new Python object, which is what finish_embedded_format later takes
  // back as its first argument.
  return new_boxed(embedded_format_plan_cell().get(), std::move(plan.value()));
}

// ---------------------------------------------------------------- finish

const char kFinishDoc[] =
    "finish_embedded_format(plan, results)\n"
    "--\n"
    "\n"
    "Validate provider replies and atomically compose the prepared plan.";

constexpr Param kFinishParams[] = {{"plan"}, {"results"}};
constexpr Signature kFinishSig{nullptr, "finish_embedded_format", kFinishParams};

// One reply as read from its tuple, before its shape is checked.
struct RawReply {
  // The strings are owned copies, so a reply no longer depends on its Python tuple once it has
  // been read. The first three are required; the optional ones stand for items that may be None.
  std::string status, plan_id, region_id;
  std::optional<std::string> text, provider_identity, message;
};

// Only None becomes nullopt. An empty str still goes through to_string and stays present, distinct
// from a missing value.
std::optional<std::string> optional_str(PyObject* o) {
  if (o == Py_None) return std::nullopt;
  return to_string(o);
}

RawReply read_reply(PyObject* item) {
  // This check must come first, because PyTuple_GET_SIZE and PyTuple_GET_ITEM do no type check of
  // their own. A tuple subclass passes, a list does not.
  if (!PyTuple_Check(item)) raise_cast_error(item, "tuple");
  const Py_ssize_t n = PyTuple_GET_SIZE(item);
  // The length must match exactly: five items raise "expected tuple of length 6, but got tuple of
  // length 5".
  if (n != 6)
    raise(PyExc_ValueError,
          "expected tuple of length 6, but got tuple of length " + std::to_string(n));
  RawReply r;
  r.status = to_string(PyTuple_GET_ITEM(item, 0));
  r.plan_id = to_string(PyTuple_GET_ITEM(item, 1));
  r.region_id = to_string(PyTuple_GET_ITEM(item, 2));
  r.text = optional_str(PyTuple_GET_ITEM(item, 3));
  r.provider_identity = optional_str(PyTuple_GET_ITEM(item, 4));
  r.message = optional_str(PyTuple_GET_ITEM(item, 5));
  return r;
}

PyObject* finish_embedded_format_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kFinishSig, args, nargs, kwnames, a);
  // The written return type matters: without it the lambda would return a copy of the whole plan
  // and not a reference to the one inside a[0].
  const EmbeddedFormatPlan& plan =
      with_argument("plan", [&]() -> const EmbeddedFormatPlan& { return borrow_embedded_format_plan(a[0]); });
  // Every reply is read before any is examined.
  std::vector<RawReply> raw =
      with_argument("results", [&] { return to_vector<RawReply>(a[1], read_reply); });

  std::vector<tfmt::EmbeddedResult> replies;
  replies.reserve(raw.size());
  for (RawReply& r : raw) {
    // The raw reply is not used again, so its strings are moved out; status is only read. The
    // first reply refused here ends the call before finish_embedded_plan runs.
    auto reply = tfmt::make_embedded_result(r.status, std::move(r.plan_id), std::move(r.region_id),
                                            std::move(r.text), std::move(r.provider_identity),
                                            std::move(r.message));
    if (!reply) {
      // Does not return, so the value() below is reached only for an accepted reply.
      provider_invalid_error(reply.error());
    }
    replies.push_back(std::move(reply.value()));
  }

  auto done = tfmt::finish_embedded_plan(plan, replies);
  if (!done) raise_template_format_error(done.error());
  const tfmt::EmbeddedComposition& out = done.value();
  Ref identities = new_list(out.provider_identities.size());
  for (size_t k = 0; k < out.provider_identities.size(); ++k)
    PyList_SET_ITEM(identities.get(), static_cast<Py_ssize_t>(k),
                    new_str(out.provider_identities[k]).release());
  // The result is (text, notices, provider identities), with the notices in the same tuple form as
  // the plan's notices getter.
  return tuple_of({new_str(out.text), embedded_notice_tuples(out.notices), identities}).release();
}

// A Python function object keeps a pointer to its PyMethodDef, so these records have static
// lifetime.
PyMethodDef g_prepare_def =
    fastcall_def<prepare_embedded_format_impl>("prepare_embedded_format", kPrepareDoc);
PyMethodDef g_finish_def =
    fastcall_def<finish_embedded_format_impl>("finish_embedded_format", kFinishDoc);

}  // namespace

// Wraps a bare message as a ProviderInvalid error, setting nothing but message and kind. It never
// returns, because raise_template_format_error always throws.
void provider_invalid_error(std::string_view message) {
  tfmt::FormatError e;
  e.message = std::string(message);
  e.kind = tfmt::FormatErrorKind::ProviderInvalid;
  raise_template_format_error(e);
}

void add_embedded_format_items(PyObject* m) {
  add_function(m, &g_prepare_def);
  add_function(m, &g_finish_def);
  add_class(m, embedded_format_plan_cell());
}

}  // namespace nv::binding
