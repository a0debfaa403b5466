// TagRules, ForeignSpan, ParseOptions and ParseDiagnostic, with the readers
// that parse_template and format_template use for their arguments.
//
// None of these classes defines a comparison: they compare and hash by
// identity.  ForeignSpan and ParseDiagnostic are immutable and never
// borrowed; TagRules and ParseOptions are only ever borrowed shared.
#include "binding/syntax_tree_support.h"

namespace nv::binding {

using namespace st;
using py::Boxed;
using py::Param;
using py::Signature;
using py::TypeBuilder;

namespace {

// ---------------------------------------------------------------- TagRules

std::vector<std::vector<std::string>> extract_groups(PyObject* obj) {
  // Nests two converters: the outer one walks the groups and to_string_vector reads the names in a
  // group. [["id", "n-id"], ["data"]] becomes two vectors, of sizes 2 and 1.
  return py::to_vector<std::vector<std::string>>(obj, py::to_string_vector);
}

// Reads a dict from slot name to field names. A key with an empty list is kept as an entry with an
// empty vector, which differs from a missing key: the first is a known empty shape, the second an
// unknown one. The map orders entries by name, so the dict's insertion order is lost.
std::map<std::string, std::vector<std::string>, std::less<>> extract_slot_data_fields(
    PyObject* obj) {
  py::require_dict(obj);
  std::map<std::string, std::vector<std::string>, std::less<>> out;
  py::for_each_dict_item(obj, [&](PyObject* key, PyObject* value) {
    // The key is converted before the value, so a bad key is reported first. If two keys were to
    // yield the same string, insert_or_assign would let the later entry win.
    std::string k = py::to_string(key);
    out.insert_or_assign(std::move(k), py::to_string_vector(value));
  });
  return out;
}

constexpr Param kRulesParams[] = {{"allowed_attrs", false},
                                  {"required_attrs", false},
                                  {"allowed_slots", false},
                                  {"required_slots", false},
                                  {"slot_data_fields", false}};
constexpr Signature kRulesSig{"TagRules", "__new__", kRulesParams};

// Starts from default-constructed rules and overwrites just the supplied parts. The two `allowed_`
// arguments accept None as well as omission, whereas the other three test for omission alone.
PyObject* tag_rules_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<5> a(kRulesSig, args, kwargs);
    tpl::TagRules r;
    // Omission and None both leave the field unset, which means no restriction. An empty list
    // passes the test and is stored, which means that no attribute is allowed, so the two cases
    // must not be merged.
    if (a[0] && a[0] != Py_None)
      r.allowed_attrs = py::with_argument("allowed_attrs", [&] { return extract_groups(a[0]); });
    if (a[1])
      r.required_attrs = py::with_argument("required_attrs", [&] { return extract_groups(a[1]); });
    // Same distinction as for `allowed_attrs`: None means any slot name, [] means no fills.
    if (a[2] && a[2] != Py_None)
      r.allowed_slots =
          py::with_argument("allowed_slots", [&] { return py::to_string_vector(a[2]); });
    if (a[3])
      r.required_slots =
          py::with_argument("required_slots", [&] { return py::to_string_vector(a[3]); });
    // The conversion runs in full before the assignment, so an error in one entry does not leave a
    // partly filled map in the rules.
    if (a[4])
      r.slot_data_fields =
          py::with_argument("slot_data_fields", [&] { return extract_slot_data_fields(a[4]); });
    return py::new_boxed(type, std::move(r));
  });
}

PyTypeObject* build_tag_rules() {
  using T = tpl::TagRules;
  // The field types chosen in tpl::TagRules decide what Python reads back, so an unset
  // `allowed_attrs` shows as None and an empty one as a list.
  return TypeBuilder("builtins.TagRules", sizeof(Boxed<T>))
      .doc("TagRules(allowed_attrs=None, required_attrs=..., allowed_slots=None, "
           "required_slots=..., slot_data_fields=...)",
           "Attribute validation rules for special tags\n\n"
           "Used to define custom attribute validation rules for user-defined tags.\n\n"
           "# Examples\n\n"
           "```python\n"
           "rules = {\n"
           "    \"my-tag\": TagRules(\n"
           "        allowed_attrs=[[\"id\", \"n-id\"]],\n"
           "        required_attrs=[[\"id\", \"n-id\"]],\n"
           "        allowed_slots=[\"default\"],\n"
           "        required_slots=[\"default\"],\n"
           "    ),\n"
           "}\n"
           "parse_template('<my-tag id=\"x\"></my-tag>', user_rules=rules)\n"
           "```")
      .getter("allowed_attrs", get_field<T, &T::allowed_attrs>,
              "Allowed attributes as a list of lists. The inner lists are mutually exclusive\n"
              "alternatives (\"one of\").\n\n"
              "- `None`: any attribute is allowed.\n"
              "- `[]`: no attribute is allowed.\n"
              "- `[[\"n-name\", \"name\"]]`: either `n-name` or `name` is allowed, but not both.\n"
              "- `[[\"n-name\", \"name\"], [\"data\"]]`: as above, and `data` is allowed too.")
      .getter("required_attrs", get_field<T, &T::required_attrs>,
              "Required attributes as a list of lists. At least one name from each inner list\n"
              "must be present.\n\n"
              "- `[]`: nothing is required.\n"
              "- `[[\"id\", \"n-id\"]]`: at least one of `id` or `n-id` is required.\n"
              "- `[[\"id\", \"n-id\", \"n-bind\"], [\"data\"]]`: at least one of `id`, `n-id` or\n"
              "  `n-bind` is required; `data` can be present as well.")
      .getter("allowed_slots", get_field<T, &T::allowed_slots>,
              "Allowed slot names for `n-fill` tags.\n\n"
              "- `None`: any slot name is allowed.\n"
              "- `[]`: no slots are allowed (the component cannot have fills).\n"
              "- `[\"default\", \"footer\"]`: only these two slots are allowed.")
      .getter("required_slots", get_field<T, &T::required_slots>,
              "Required slot names.\n\n"
              "- `[]`: no slots are required.\n"
              "- `[\"default\"]`: the default slot is required, either as an explicit `n-fill`\n"
              "  named `default` or as body content.\n"
              "- `[\"default\", \"footer\"]`: both slots are required.")
      .getter("slot_data_fields", get_field<T, &T::slot_data_fields>,
              "Statically known slot-data fields, keyed by slot name.\n\n"
              "- A missing key means the slot's data shape is unknown and is not checked.\n"
              "- An empty list means the slot has a known, empty data shape.\n"
              "- Explicit fields in a direct `n-fill` `data` binding must belong to the list\n"
              "  of the effective statically named slot.")
      .slot(Py_tp_new, fn(tag_rules_new))
      .slot(Py_tp_repr, fn(repr_borrowed<T>))
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<T>))
      .build();
}

// ---------------------------------------------------------------- ForeignSpan

// Byte offsets refuse bool outright and report every other failure with one
// fixed message.
uint64_t extract_byte_offset(const char* name, PyObject* obj) {
  // bool is a subclass of int in Python, so without this test True would be read as offset 1.
  // Comparing the exact type is enough because bool cannot be subclassed.
  if (Py_TYPE(obj) == &PyBool_Type)
    py::raise(PyExc_TypeError, std::string(name) + " must be an integer, not bool");
  // For -1 or for 2**64, which does not fit in 64 bits, the converter's own error is replaced by
  // one TypeError that names the argument. The name is passed in because callers do not wrap this
  // function in with_argument. Exceptions other than PyErrSet are not caught.
  try {
    return py::to_u64(obj);
  } catch (const py::PyErrSet&) {
    // PyErrSet signals that a Python error is already pending. It is cleared first so that the new
    // TypeError replaces it cleanly.
    PyErr_Clear();
    py::raise(PyExc_TypeError, std::string(name) + " must be a non-negative integer");
  }
}

constexpr Param kSpanParams[] = {{"start_byte"}, {"end_byte"}, {"provider"}, {"ordinal", false},
                                 {"may_control_body", false}};
constexpr Signature kSpanSig{"ForeignSpan", "__new__", kSpanParams};

// The offsets are converted last although they come first in the signature, so a call with both a
// bad provider and a bad offset reports the provider. The range is half-open: start 3 and end 7
// cover the four bytes 3 to 6.
PyObject* foreign_span_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<5> a(kSpanSig, args, kwargs);
    tpl::ForeignSpan s;
    s.provider = py::arg_str("provider", a[2]);
    // Omitted arguments keep the initial values of tpl::ForeignSpan, which have to agree with the
    // defaults in the documented signature.
    if (a[3]) s.ordinal = py::arg_u64("ordinal", a[3]);
    if (a[4]) s.may_control_body = py::arg_bool("may_control_body", a[4]);
    s.start_byte = extract_byte_offset("start_byte", a[0]);
    s.end_byte = extract_byte_offset("end_byte", a[1]);
    return py::new_boxed(type, std::move(s));
  });
}

// Getters and repr use the immutable variants, which skip borrowing. That holds only while nothing
// can change an instance, so adding a setter here would mean switching to the borrowed variants
// and changing extract_foreign_span too.
PyTypeObject* build_foreign_span() {
  using T = tpl::ForeignSpan;
  return TypeBuilder("builtins.ForeignSpan", sizeof(Boxed<T>))
      .doc("ForeignSpan(start_byte, end_byte, provider, ordinal=0, may_control_body=False)",
           "One half-open UTF-8 byte range whose syntax belongs to an external\n"
           "template provider.")
      .getter("start_byte", get_field_immutable<T, &T::start_byte>)
      .getter("end_byte", get_field_immutable<T, &T::end_byte>)
      .getter("provider", get_field_immutable<T, &T::provider>)
      .getter("ordinal", get_field_immutable<T, &T::ordinal>)
      .getter("may_control_body", get_field_immutable<T, &T::may_control_body>)
      .slot(Py_tp_new, fn(foreign_span_new))
      .slot(Py_tp_repr, fn(repr_immutable<T>))
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<T>))
      .build();
}

// ---------------------------------------------------------------- ParseOptions

constexpr Param kOptionsParams[] = {{"foreign_spans", false}, {"source_offset", false},
                                    {"root_source", false}};
constexpr Signature kOptionsSig{"ParseOptions", "__new__", kOptionsParams};

// Uses copy_immutable to match how the class is declared, unlike the record readers that go
// through copy_borrowed.
tpl::ForeignSpan extract_foreign_span(PyObject* obj) {
  return copy_immutable<tpl::ForeignSpan>(obj);
}

// With no arguments the result is a default-constructed tpl::ParseOptions.
PyObject* parse_options_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    Bound<3> a(kOptionsSig, args, kwargs);
    tpl::ParseOptions o;
    // None is not accepted as an omission here; to pass no spans, leave the argument out or give
    // an empty list.
    if (a[0])
      o.foreign_spans = py::with_argument("foreign_spans", [&] {
        return py::to_vector<tpl::ForeignSpan>(a[0], extract_foreign_span);
      });
    if (a[1]) o.source_offset = py::arg_u64("source_offset", a[1]);
    // None and omission both leave the root source unset, so the documented default
    // root_source=None can also be passed explicitly.
    if (a[2] && a[2] != Py_None) o.root_source = py::arg_str("root_source", a[2]);
    return py::new_boxed(type, std::move(o));
  });
}

PyTypeObject* build_parse_options() {
  using T = tpl::ParseOptions;
  return TypeBuilder("builtins.ParseOptions", sizeof(Boxed<T>))
      .doc("ParseOptions(foreign_spans=..., source_offset=0, root_source=None)",
           "Optional parser inputs. The default is exactly the pre-interop parser.")
      .getter("foreign_spans", get_field<T, &T::foreign_spans>)
      .getter("source_offset", get_field<T, &T::source_offset>,
              "Absolute byte origin of `input` inside `root_source`.")
      .getter("root_source", get_field<T, &T::root_source>,
              "Original outer source for a projected nested parse.")
      .slot(Py_tp_new, fn(parse_options_new))
      .slot(Py_tp_repr, fn(repr_borrowed<T>))
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<T>))
      .build();
}

// ---------------------------------------------------------------- ParseDiagnostic

PyTypeObject* build_parse_diagnostic() {
  using T = tpl::ParseDiagnostic;
  constexpr const char* kPositionNote = ", when the parser has a source position.";
  // The getters receive raw c_str() pointers, and CPython getter tables keep such pointers instead
  // of copying the text. Static storage keeps the strings valid after the function returns. The
  // order must match the six position getters below, from docs[0] for `start_index` to docs[5] for
  // `end_column`.
  static const std::string docs[] = {
      std::string("Inclusive UTF-8 byte offset") + kPositionNote,
      std::string("Exclusive UTF-8 byte offset") + kPositionNote,
      std::string("1-based start line") + kPositionNote,
      std::string("1-based start column") + kPositionNote,
      std::string("1-based end line") + kPositionNote,
      std::string("1-based end column") + kPositionNote,
  };
  // No Py_tp_new is set, so instances come from C++ through make_parse_diagnostic_object.
  return TypeBuilder("builtins.ParseDiagnostic", sizeof(Boxed<T>))
      .doc("",
           "Machine-readable details for one template parse failure.\n\n"
           "Indices are half-open UTF-8 byte offsets in the complete template source.\n"
           "Grammar position errors have an empty range, and line and column values are\n"
           "1-based, matching the grammar engine's rendered diagnostics.")
      .getter("code", get_field_immutable<T, &T::code>,
              "Stable identifier for the broad failure category.")
      .getter("message", get_field_immutable<T, &T::message>,
              "The same rendered text carried by the Python exception.")
      .getter("start_index", get_field_immutable<T, &T::start_index>, docs[0].c_str())
      .getter("end_index", get_field_immutable<T, &T::end_index>, docs[1].c_str())
      .getter("start_line", get_field_immutable<T, &T::start_line>, docs[2].c_str())
      .getter("start_column", get_field_immutable<T, &T::start_column>, docs[3].c_str())
      .getter("end_line", get_field_immutable<T, &T::end_line>, docs[4].c_str())
      .getter("end_column", get_field_immutable<T, &T::end_column>, docs[5].c_str())
      .slot(Py_tp_repr, fn(repr_immutable<T>))
      .slot(Py_tp_dealloc, fn(py::dealloc_plain<T>))
      .build();
}

}  // namespace

// ---------------------------------------------------------------- public

tpl::TagRules extract_tag_rules(PyObject* obj) { return copy_borrowed<tpl::TagRules>(obj); }

// Turns the `user_rules` dict into a map from tag name to rules. Omission and None give an empty
// map, so the caller needs no separate case for the absence of rules.
tpl::UserTagRules extract_user_tag_rules(PyObject* obj_or_null) {
  tpl::UserTagRules out;
  if (!obj_or_null || obj_or_null == Py_None) return out;
  // The wrapper spans the dict check and the whole walk, so a wrong container, key or value is
  // reported against `user_rules`. The lambda fills `out` by reference and returns nothing.
  py::with_argument("user_rules", [&] {
    py::require_dict(obj_or_null);
    py::for_each_dict_item(obj_or_null, [&](PyObject* key, PyObject* value) {
      std::string name = py::to_string(key);
      // The rules are read out as values, so the map does not depend on the Python TagRules
      // objects once this returns.
      out.insert_or_assign(std::move(name), extract_tag_rules(value));
    });
  });
  return out;
}

// Returns nullopt for omission and None instead of default options, so the caller can tell that no
// options were given from options left at their defaults.
std::optional<tpl::ParseOptions> extract_parse_options(PyObject* obj_or_null) {
  if (!obj_or_null || obj_or_null == Py_None) return std::nullopt;
  return py::with_argument("options", [&] { return copy_borrowed<tpl::ParseOptions>(obj_or_null); });
}

py::Ref new_foreign_span_object(tpl::ForeignSpan v) { return wrap(std::move(v)); }

// Within this file, the one place that creates a diagnostic object; its fields have to be complete
// beforehand because the class offers no way to set them later.
py::Ref make_parse_diagnostic_object(tpl::ParseDiagnostic v) { return wrap(std::move(v)); }

// The function-local static is built on first use and shared afterwards, so callers in other
// source files get the same cell whatever the initialisation order. The three accessors below work
// alike.
py::ClassCell& tag_rules_cell() {
  static py::ClassCell cell("TagRules", build_tag_rules);
  return cell;
}
py::ClassCell& foreign_span_cell() {
  static py::ClassCell cell("ForeignSpan", build_foreign_span);
  return cell;
}
py::ClassCell& parse_options_cell() {
  static py::ClassCell cell("ParseOptions", build_parse_options);
  return cell;
}
py::ClassCell& parse_diagnostic_cell() {
  static py::ClassCell cell("ParseDiagnostic", build_parse_diagnostic);
  return cell;
}

}  // namespace nv::binding
