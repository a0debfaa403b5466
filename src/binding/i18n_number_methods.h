// The number, percent, currency, unit, list and relative-time methods of
// CompiledCatalog, with the two input parsers and the browser parser
// artifact.  Each is a fast-call body (self, args, nargs, kwnames) run in
// the catalog method frame; the type builder of
// i18n_compiled_catalog.cpp registers them under the Python names below
// with the matching docstring.
#pragma once

#include "binding/runtime/py.h"

namespace nv::binding::i18n {

#define NV_CATALOG_NUMBER_METHOD(name) \
  PyObject* catalog_##name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
NV_CATALOG_NUMBER_METHOD(browser_parser_artifact_json)
NV_CATALOG_NUMBER_METHOD(format_number)
NV_CATALOG_NUMBER_METHOD(parse_number_json)
NV_CATALOG_NUMBER_METHOD(format_percent)
NV_CATALOG_NUMBER_METHOD(parse_percent_json)
NV_CATALOG_NUMBER_METHOD(format_currency)
NV_CATALOG_NUMBER_METHOD(format_relative_time)
NV_CATALOG_NUMBER_METHOD(format_list)
NV_CATALOG_NUMBER_METHOD(format_unit)
#undef NV_CATALOG_NUMBER_METHOD

inline constexpr char kBrowserParserArtifactJsonDoc[] = "browser_parser_artifact_json($self, locale)\n--\n\n";
inline constexpr char kFormatNumberDoc[] = "format_number($self, locale, profile, value)\n--\n\n";
inline constexpr char kParseNumberJsonDoc[] = "parse_number_json($self, locale, profile, input)\n--\n\n";
inline constexpr char kFormatPercentDoc[] = "format_percent($self, locale, profile, value)\n--\n\n";
inline constexpr char kParsePercentJsonDoc[] = "parse_percent_json($self, locale, profile, input)\n--\n\n";
inline constexpr char kFormatCurrencyDoc[] = "format_currency($self, locale, profile, value, currency)\n--\n\n";
inline constexpr char kFormatRelativeTimeDoc[] = "format_relative_time($self, locale, profile, value, unit)\n--\n\n";
inline constexpr char kFormatListDoc[] = "format_list($self, locale, profile, values)\n--\n\n";
inline constexpr char kFormatUnitDoc[] = "format_unit($self, locale, profile, value, unit)\n--\n\n";

}  // namespace nv::binding::i18n
