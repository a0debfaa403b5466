// Fillers of the seven submodules, one file each; module.cpp calls them in
// the order of start-up.
#pragma once

#include "binding/runtime/py.h"

namespace nv::tfmt {
struct FormatError;
}

namespace nv::binding {

void fill_ownership(PyObject* m);
void fill_html_transform(PyObject* m);
void fill_client_graph(PyObject* m);
void fill_i18n(PyObject* m);
void fill_safe_eval(PyObject* m);
void fill_template_formatter(PyObject* m);
void fill_template_parser(PyObject* m);

// Pieces of template_parser, each in its own file.
void add_template_functions(PyObject* m);        // parse_template, compile_template
void add_browser_script_functions(PyObject* m);  // analyze_browser_source, ...
void add_syntax_tree_classes(PyObject* m);       // ParseDiagnostic, Token, ... ParseOptions

// Pieces of i18n.
void add_locale_functions(PyObject* m);  // locale_direction, canonicalize_locale
// Pieces of template_formatter.
void add_embedded_format_items(PyObject* m);  // prepare_embedded_format, finish_embedded_format,
                                              // _EmbeddedFormatPlan
// Raise a formatter failure as TemplateFormatError with its code, message,
// range and diagnostic; and one with code "nuvio.format.provider-invalid",
// the message, and `range` and `diagnostic` None.
[[noreturn]] void raise_template_format_error(const tfmt::FormatError& error);
[[noreturn]] void provider_invalid_error(std::string_view message);

}  // namespace nv::binding
