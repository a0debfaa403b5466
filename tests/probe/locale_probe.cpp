// Test-only extension: exposes the locale cores (number, percent, currency,
// unit, list and relative-day formatting, the input parsers, plural rules
// and the parser artifact) to pytest, for tests against the CLDR archive,
// Python's decimal module and other oracles until the catalog methods land.
// Every function returns ("ok", value) or ("err", code, message).
#include <map>

#include "base/utf8.h"
#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "locale/data.h"
#include "locale/locale_id.h"
#include "locale/number_format.h"
#include "locale/number_parse.h"
#include "locale/plural.h"
#include "locale/text_format.h"

using namespace nv::py;
using namespace nv::locale;

namespace {

// The items of an initializer_list are const, so their references cannot be moved out.
// PyTuple_SET_ITEM steals the reference it is given, hence the Py_INCREF first: the tuple then
// owns one reference and each Ref in the list still drops its own.
Ref tuple(std::initializer_list<Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const Ref& r : items) {
    PyObject* o = r.get();
    Py_INCREF(o);
    PyTuple_SET_ITEM(t.get(), i++, o);
  }
  return t;
}

// Turns a core's outcome into the Python tuple: two items on success, three on failure, so a test
// can branch on the first item. A core's failure is returned as data here and does not become a
// Python exception.
PyObject* result(const nv::Result<std::string, I18nFailure>& r) {
  if (!r) return tuple({new_str("err"), new_str(r.error().code), new_str(r.error().message)}).release();
  return tuple({new_str("ok"), new_str(r.value())}).release();
}

// Must run before the first use of a[], since the handlers index the argument array without any
// other bound. The usage text doubles as the TypeError message. Keyword names are not looked at by
// these handlers, so arguments count by position.
void need(Py_ssize_t nargs, Py_ssize_t n, const char* sig) {
  if (nargs != n) raise(PyExc_TypeError, sig);
}

// The view does not own its characters, so the Python object has to outlive it. That holds for
// call arguments, which the caller keeps referenced until the handler returns.
std::string_view s(PyObject* o) { return str_view(o); }

// The value arrives as text and not as a Python number, so its digits and scale reach the core
// without passing through a double. The percent, currency, unit and relative-time handlers do the
// same.
PyObject* format_number_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 3, "format_number(locale, profile, value)");
  return result(format_number_core(s(a[0]), s(a[1]), s(a[2])));
}
PyObject* format_percent_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 3, "format_percent(locale, profile, value)");
  return result(format_percent_core(s(a[0]), s(a[1]), s(a[2])));
}
PyObject* format_currency_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 4, "format_currency(locale, profile, value, currency)");
  return result(format_currency_core(s(a[0]), s(a[1]), s(a[2]), s(a[3])));
}
PyObject* format_unit_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 5, "format_unit(locale, profile, width, value, unit)");
  std::string_view w = s(a[2]);
  // Only "long" and "short" are matched; every other word selects Narrow, so a misspelled width
  // raises no error here.
  UnitWidth width = w == "long" ? UnitWidth::Long : w == "short" ? UnitWidth::Short : UnitWidth::Narrow;
  return result(format_unit_core(s(a[0]), s(a[1]), width, s(a[3]), s(a[4])));
}
PyObject* format_list_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 5, "format_list(locale, profile, kind, length, values)");
  // Two words are decoded with a fallback: anything but "or" means And, and any length other than
  // "wide" or "short" means Narrow.
  ListKind kind = s(a[2]) == "or" ? ListKind::Or : ListKind::And;
  std::string_view l = s(a[3]);
  ListLength length = l == "wide" ? ListLength::Wide : l == "short" ? ListLength::Short : ListLength::Narrow;
  // The values are gathered into a named local because the core call below needs them alive while
  // it builds the list text.
  auto values = to_string_vector(a[4]);
  return result(format_list_core(s(a[0]), s(a[1]), kind, length, values));
}
PyObject* format_relative_time_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 4, "format_relative_time(locale, profile, value, unit)");
  return result(format_relative_time_core(s(a[0]), s(a[1]), s(a[2]), s(a[3])));
}
PyObject* parse_number_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 4, "parse_number_json(locale, profile, notation, input)");
  // Scientific notation has to be asked for by its exact word; any other word gives the plain
  // Decimal mode.
  NumberNotation notation =
      s(a[2]) == "decimal_or_scientific" ? NumberNotation::DecimalOrScientific : NumberNotation::Decimal;
  return result(parse_number_json_core(s(a[0]), s(a[1]), notation, s(a[3])));
}
PyObject* parse_percent_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 4, "parse_percent_json(locale, profile, affix, input)");
  // Only "omit" lifts the affix requirement; every other word means Required.
  PercentAffixMode mode = s(a[2]) == "omit" ? PercentAffixMode::Omit : PercentAffixMode::Required;
  return result(parse_percent_json_core(s(a[0]), s(a[1]), mode, s(a[3])));
}

// parser_artifact(formats_revision, [(name, notation)], [(name, affix)], locale)
PyObject* parser_artifact_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 4, "parser_artifact(formats_revision, number, percent, locale)");
  // std::map keeps the names sorted, so the order of the pairs in the Python sequence does not
  // affect the order in which the artifact builder iterates them.
  std::map<std::string, NumberNotation> number;
  std::map<std::string, PercentAffixMode> percent;
  for_each_sequence_item(
      a[1], [](size_t) {},
      [&](PyObject* item) {
        // PySequence_GetItem returns a new reference, which is why it is stolen into a Ref and not
        // merely borrowed.
        Ref name = Ref::steal(PySequence_GetItem(item, 0));
        Ref word = Ref::steal(PySequence_GetItem(item, 1));
        // Assignment through operator[] lets a later pair replace an earlier one with the same
        // name: [("n", "decimal"), ("n", "decimal_or_scientific")] leaves one entry,
        // DecimalOrScientific.
        number[to_string(name.get())] = to_string(word.get()) == "decimal_or_scientific"
                                            ? NumberNotation::DecimalOrScientific
                                            : NumberNotation::Decimal;
      });
  for_each_sequence_item(
      a[2], [](size_t) {},
      [&](PyObject* item) {
        Ref name = Ref::steal(PySequence_GetItem(item, 0));
        Ref word = Ref::steal(PySequence_GetItem(item, 1));
        percent[to_string(name.get())] =
            to_string(word.get()) == "omit" ? PercentAffixMode::Omit : PercentAffixMode::Required;
      });
  return result(build_browser_parser_artifact(s(a[0]), number, percent, s(a[3])));
}

// symbols(locale) -> ("ok", (decimal, grouping, minus_prefix, minus_suffix,
// plus_prefix, plus_suffix, numbering_system, digits, primary, secondary))
PyObject* symbols_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 1, "symbols(locale)");
  auto id = parse_format_locale(s(a[0]));
  // Wrapping the error in nv::Err converts it to the string result that result() takes, so a
  // failure of either step has the same three-item shape as a formatting failure.
  if (!id) return result(nv::Err{id.error()});
  auto sy = load_number_parse_data(id.value(), "p");
  if (!sy) return result(nv::Err{sy.error()});
  const LocaleNumberSymbols& y = sy.value();
  // The digits are code points, so they are joined into one UTF-8 string in their stored order.
  // For example U+0663 is appended as the two bytes D9 A3, yet is still one character in the
  // Python string.
  std::string digits;
  for (char32_t c : y.digits) nv::append_utf8(digits, c);
  // Built by hand because result() can carry only a string, while the value here is a nested
  // tuple. Tests unpack it by position, so a new field belongs at the end.
  return tuple({new_str("ok"),
                tuple({new_str(y.decimal), new_str(y.grouping), new_str(y.minus_prefix), new_str(y.minus_suffix),
                       new_str(y.plus_prefix), new_str(y.plus_suffix), new_str(y.numbering_system),
                       new_str(digits), new_u64(y.primary_group), new_u64(y.secondary_group)})})
      .release();
}

// plural_category(locale, ordinal, value)
PyObject* plural_category_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 3, "plural_category(locale, ordinal, value)");
  auto id = parse_format_locale(s(a[0]));
  if (!id) return result(nv::Err{id.error()});
  // Comparing with 1 accepts any truthy Python object as the ordinal flag, not just True.
  auto rules = load_plural_rules(id.value(), PyObject_IsTrue(a[1]) == 1);
  // Rule loading reports a bare string without a code, so the code is supplied here to fit the
  // ("err", code, message) shape. The checks run in the order locale, rules, value, and the first
  // failure is the one reported.
  if (!rules) return result(nv::Err{I18nFailure{"I18N_PLURAL_DATA", rules.error()}});
  auto d = parse_format_value(s(a[2]));
  if (!d) return result(nv::Err{d.error()});
  return result(std::string(plural_category(rules.value(), plural_operands(d.value()))));
}

// nuvio_plural(locale, value_or_None, [(name, text_or_None)], has_positional)
PyObject* nuvio_plural_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 4, "nuvio_plural(locale, value, named, has_positional)");
  auto id = parse_format_locale(s(a[0]));
  if (!id) return result(nv::Err{id.error()});
  auto card = load_plural_rules(id.value(), false);
  auto ord = load_plural_rules(id.value(), true);
  // None leaves the optional unset, whereas an empty string is a value that is present; the two
  // reach nuvio_plural as different inputs.
  std::optional<std::string> value;
  if (a[1] != Py_None) value = to_string(a[1]);
  // A vector, unlike the maps in parser_artifact_impl, keeps the given order and any repeated
  // names.
  std::vector<PluralNamedArg> named;
  for_each_sequence_item(
      a[2], [](size_t) {},
      [&](PyObject* item) {
        Ref name = Ref::steal(PySequence_GetItem(item, 0));
        Ref text = Ref::steal(PySequence_GetItem(item, 1));
        PluralNamedArg arg{to_string(name.get()), std::nullopt};
        if (text.get() != Py_None) arg.text = to_string(text.get());
        named.push_back(std::move(arg));
      });
  auto r = nuvio_plural(card.value(), ord.value(), PyObject_IsTrue(a[3]) == 1, value, named);
  // No result maps to None and success to a bare string, so this handler uses the ok/err tuple
  // only for a locale that does not parse.
  if (!r) Py_RETURN_NONE;
  return new_str(*r).release();
}

// Returns the normalized text itself, or None when the core yields nothing; there is no ok/err
// tuple.
PyObject* normalize_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 1, "normalize_decimal_literal(text)");
  auto r = normalize_decimal_literal(s(a[0]));
  if (!r) Py_RETURN_NONE;
  return new_str(*r).release();
}

PyObject* fluent_number_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 1, "fluent_number_text(value)");
  double v = PyFloat_AsDouble(a[0]);
  // PyFloat_AsDouble signals failure with -1.0, which is also a legitimate input. Only a pending
  // exception tells them apart, so a real -1.0 goes on to be formatted.
  if (v == -1.0 && PyErr_Occurred()) rethrow_python_error();
  return new_str(fluent_number_text(v)).release();
}

// The sense is inverted compared with the other handlers: the core returns a failure if there is
// one, so None means the locale was accepted and a (code, message) pair means it was refused.
PyObject* validate_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 2, "validate_locale(locale, context)");
  auto r = validate_locale(s(a[0]), s(a[1]));
  if (!r) Py_RETURN_NONE;
  return tuple({new_str(r->code), new_str(r->message)}).release();
}

// Returns a plain (digits, rounding) pair with no error form.
PyObject* fraction_impl(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject*) {
  need(n, 1, "currency_fraction(code)");
  auto f = currency_fraction(s(a[0]));
  return tuple({new_u64(static_cast<uint64_t>(f.digits)), new_u64(static_cast<uint64_t>(f.rounding))}).release();
}

// Takes no argument and checks no count, so extra ones are ignored.
PyObject* version_impl(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  return new_str(cldr_version()).release();
}

// The handler is a template argument, so every table row gets its own fastcall_def instantiation,
// bound at compile time.
template <PyObject* (*Impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyMethodDef def(const char* name) { return fastcall_def<Impl>(name, nullptr); }

// CPython keeps pointers into this table for the function objects it creates, so it must have
// static storage. The all-null row ends the scan and has to stay last. The strings are the names
// Python sees.
PyMethodDef g_methods[] = {
    def<format_number_impl>("format_number"),
    def<format_percent_impl>("format_percent"),
    def<format_currency_impl>("format_currency"),
    def<format_unit_impl>("format_unit"),
    def<format_list_impl>("format_list"),
    def<format_relative_time_impl>("format_relative_time"),
    def<parse_number_impl>("parse_number_json"),
    def<parse_percent_impl>("parse_percent_json"),
    def<parser_artifact_impl>("parser_artifact"),
    def<symbols_impl>("symbols"),
    def<plural_category_impl>("plural_category"),
    def<nuvio_plural_impl>("nuvio_plural"),
    def<normalize_impl>("normalize_decimal_literal"),
    def<validate_impl>("validate_locale"),
    def<fluent_number_impl>("fluent_number_text"),
    def<fraction_impl>("currency_fraction"),
    def<version_impl>("cldr_version"),
    {nullptr, nullptr, 0, nullptr},
};

// A size of 0 declares that the module has no per-module state.
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_locale_probe", nullptr, 0, g_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The import system looks for PyInit_ followed by the module name, whose own leading underscore
// gives the double one. C linkage and default visibility keep that symbol findable in the shared
// library.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__locale_probe(void) {
  return PyModule_Create(&g_def);
}
