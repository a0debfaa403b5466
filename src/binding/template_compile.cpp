// template_parser: compile_template, the entry of the template compiler.
#include "binding/template_compile.h"

#include <optional>
#include <string>

#include "binding/runtime/args.h"
#include "binding/runtime/registry.h"
#include "binding/syntax_tree.h"
#include "template_compiler/compiler.h"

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

// The target languages and their code generation.
enum class Target { Python, Php, JavaScript, Go, Rust };

std::optional<Target> target_of(std::string_view lang) {
  if (lang == "python") return Target::Python;
  if (lang == "php") return Target::Php;
  if (lang == "js" || lang == "javascript") return Target::JavaScript;
  if (lang == "go") return Target::Go;
  if (lang == "rust") return Target::Rust;
  return std::nullopt;
}

Result<std::string, std::string> generate_code(Target t, tpl::CodeValueList&& values) {
  switch (t) {
    case Target::Python: return tplc::render_python_program(std::move(values));
    case Target::Php: return Err(std::string("PHP code generation is not yet implemented"));
    case Target::JavaScript: return Err(std::string("JavaScript code generation is not yet implemented"));
    case Target::Go: return Err(std::string("Go code generation is not yet implemented"));
    case Target::Rust: return Err(std::string("Rust code generation is not yet implemented"));
  }
  return Err(std::string("unknown target"));
}

PyObject* compile_template_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  PyObject* a[2];
  bind_fastcall(kSig, args, nargs, kwnames, a);
  // The tree is copied under a shared borrow that ends here; the compiler
  // works on the copy, so the caller's object is never changed.
  tpl::Template tree = with_argument("template", [&] { return extract_template(a[0]); });
  Target target = Target::Python;
  if (a[1] && a[1] != Py_None) {
    std::string lang = arg_str("lang", a[1]);
    auto t = target_of(lang);
    if (!t)
      raise(PyExc_ValueError,
            "Unknown language: '" + lang + "'. Supported: python, js, php, go, rust");
    target = *t;
  }
  auto lowered = tplc::compile_elements(std::move(tree));
  if (!lowered) {
    const tplc::CompileError& e = lowered.error();
    raise(e.kind == tplc::CompileError::Kind::Syntax ? PyExc_SyntaxError : PyExc_ValueError,
          "Compile error: " + e.message);
  }
  auto source = generate_code(target, std::move(*lowered));
  if (!source) raise(PyExc_ValueError, "Compile error: " + source.error());
  return new_str(*source).release();
}

PyMethodDef g_compile_template_def =
    fastcall_def<compile_template_impl>("compile_template", kCompileTemplateDoc);

}  // namespace

void add_compile_template(PyObject* m) { add_function(m, &g_compile_template_def); }

}  // namespace nv::binding
