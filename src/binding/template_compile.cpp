// template_parser: compile_template, the entry of the template compiler.
#include "binding/template_compile.h"

#include <optional>
#include <string>
#include <string_view>

#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "binding/syntax_tree.h"
#include "template_compiler/compiler.h"
#include "template_parser/lang.h"

namespace nv::binding {
namespace {

using namespace nv::py;

const char kCompileTemplateDoc[] =
    "compile_template(template, lang=None)\n"
    "--\n"
    "\n"
    "Compile a parsed Template AST into host-language source code.\n"
    "\n"
    "For Python (the default), the output is a `generate_template()` function\n"
    "that returns a list of runtime node objects.\n"
    "\n"
    "**Args:**\n"
    "\n"
    "- template (Template): The parsed AST from `parse_template`.\n"
    "- lang (str, optional): Target language. One of \"python\" (default),\n"
    "  \"js\", \"php\", \"go\", \"rust\".\n"
    "\n"
    "**Returns:**\n"
    "\n"
    "- str: The generated source code.\n"
    "\n"
    "**Raises:**\n"
    "\n"
    "- ValueError: If compilation fails or an unknown language is specified.";

constexpr Param kParams[] = {{"template"}, {"lang", false}};
constexpr Signature kSig{nullptr, "compile_template", kParams};

PyObject* compile_template_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kSig, args, nargs, kwnames, a);
  // The tree is copied under a shared borrow that ends here; the compiler
  // works on the copy, so the caller's object is never changed.
  tpl::Template tree = with_argument("template", [&] { return extract_template(a[0]); });
  std::optional<std::string_view> lang;
  if (a[1] && a[1] != Py_None) lang = with_argument("lang", [&] { return str_view(a[1]); });
  auto language = tpl::parse_language_name(lang);
  if (!language) raise(PyExc_ValueError, language.error());
  // The provider is held to the end of the call; the Python one renders
  // with the compiler's own renderer.
  const tpl::LanguageHandle provider =
      tpl::language_provider(language.value(), &tplc::render_python_program);

  auto lowered = tplc::compile_elements(std::move(tree));
  if (!lowered) {
    const tplc::CompileError& e = lowered.error();
    raise(e.kind == tplc::CompileError::Kind::Syntax ? PyExc_SyntaxError : PyExc_ValueError,
          "Compile error: " + e.message);
  }
  auto source = provider->generate_code(std::move(lowered.value()));
  if (!source) raise(PyExc_ValueError, "Compile error: " + source.error());
  return new_str(*source).release();
}

PyMethodDef g_compile_template_def =
    fastcall_def<compile_template_impl>("compile_template", kCompileTemplateDoc);

}  // namespace

void add_compile_template(PyObject* m) { add_function(m, &g_compile_template_def); }

}  // namespace nv::binding
