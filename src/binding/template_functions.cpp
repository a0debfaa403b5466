// template_parser: parse_template (and, next to it, compile_template).
#include <optional>
#include <string_view>

#include "binding/runtime/args.h"
#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "binding/syntax_tree.h"
#include "binding/template_compile.h"
#include "template_parser/lang.h"
#include "template_parser/parser.h"

namespace nv::binding {
namespace {

using namespace nv::py;

// ---------------------------------------------------------------- parse_template

const char kParseTemplateDoc[] =
    "parse_template(input, lang=None, user_rules=None, *, options=None)\n"
    "--\n"
    "\n"
    "Parse a Nuvio template string into a Template AST.\n"
    "\n"
    "**Args:**\n"
    "\n"
    "- input (str): The template string to parse.\n"
    "- lang (str, optional): Expression language. One of \"python\" (default),\n"
    "  \"js\", \"php\", \"go\", \"rust\".\n"
    "- user_rules (dict[str, TagRules], optional): Custom validation rules\n"
    "  keyed by tag name.\n"
    "\n"
    "**Returns:**\n"
    "\n"
    "- Template: The parsed AST.\n"
    "\n"
    "**Raises:**\n"
    "\n"
    "- SyntaxError: If the template has invalid syntax.\n"
    "- ValueError: If an unknown language is specified or a semantic error occurs.";

// The order fixes the slots read below: a[0] is input, a[1] lang, a[2] user_rules and a[3]
// options. Only input is required, and options must be given by keyword.
constexpr Param kParseParams[] = {
    {"input"}, {"lang", false}, {"user_rules", false}, {"options", false, true}};
constexpr Signature kParseSig{nullptr, "parse_template", kParseParams};

// Raises a parse failure: SyntaxError or ValueError with the rendered
// message, carrying the diagnostic record as its `diagnostic` attribute.
[[noreturn]] void raise_parse_error(const tpl::ParseError& error) {
  tpl::ParseDiagnostic record = tpl::parse_error_to_diagnostic(error);
  PyObject* type = error.is_syntax() ? PyExc_SyntaxError : PyExc_ValueError;
  // The message has to be copied into a Python string before the record is moved into the
  // diagnostic object two lines down.
  Ref message = new_str(record.message);
  Ref exception = Ref::steal(PyObject_CallOneArg(type, message.get()));
  Ref diagnostic = make_parse_diagnostic_object(std::move(record));
  // As in raise_template_format_error, the reference is released and its ownership passes to the
  // callee.
  set_diagnostic_attribute(exception.get(), diagnostic.release());
  PyErr_SetObject(type, exception.get());
  throw PyErrSet{};
}

PyObject* parse_template_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  PyObject* a[4];
  bind_fastcall(kParseSig, args, nargs, kwnames, a);
  // Every argument is converted before the language is resolved, so a badly
  // typed argument is reported before an unknown language.
  const std::string_view input = with_argument("input", [&] { return str_view(a[0]); });
  // Stays empty both when lang is omitted and when it is None. The distinction from a named
  // language is needed again below, after the name has been resolved.
  std::optional<std::string_view> lang;
  if (a[1] && a[1] != Py_None) lang = with_argument("lang", [&] { return str_view(a[1]); });
  const tpl::UserTagRules user_rules = extract_user_tag_rules(a[2]);
  const std::optional<tpl::ParseOptions> options = extract_parse_options(a[3]);

  auto language = tpl::parse_language_name(lang);
  if (!language) raise(PyExc_ValueError, language.error());
  // Expressions are checked against the interpreter's digit limit as it
  // stands at this call, as safe_eval checks them.
  nv::safe_eval::HostLimits limits;
  limits.int_max_str_digits = int_max_str_digits();

  // The lambda lets result be initialized once from either parser entry, so both branches must
  // return the same type.
  auto result = [&] {
    if (!options) {
      // The null argument stands where compile_template passes its Python renderer; this path only
      // parses. The provider is released when the lambda returns, so the parsed result must not
      // point into it.
      const tpl::LanguageHandle provider =
          tpl::language_provider(language.value(), nullptr, limits);
      return tpl::parse_template_source(input, *provider, &user_rules);
    }
    // Without options the resolved language is used directly. With options, only a language the
    // caller named is passed: lang="js" gives a set value, while an omitted lang gives an empty
    // one and leaves the choice to parse_template_with_options.
    std::optional<tpl::TemplateLanguage> chosen;
    if (lang) chosen = language.value();
    return tpl::parse_template_with_options(input, chosen, &user_rules, *options, limits);
  }();
  // Throws, so the line below runs only with a parsed tree.
  if (!result) raise_parse_error(result.error());
  // Moves the tree out of the result into the new Python object, which avoids copying it.
  return new_template_object(std::move(result).value()).release();
}

PyMethodDef g_parse_template_def =
    fastcall_def<parse_template_impl>("parse_template", kParseTemplateDoc);

}  // namespace

// Registers parse_template first and compile_template second, which keeps the two next to each
// other in the module.
void add_template_functions(PyObject* m) {
  add_function(m, &g_parse_template_def);
  add_compile_template(m);
}

}  // namespace nv::binding
