// Submodule template_parser: the template syntax tree, the parser, the
// compiler and the browser-script analyses, with the language's name tables.
#include <initializer_list>

#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"

namespace nv::binding {
namespace {

using namespace nv::py;

Ref frozenset_of(std::initializer_list<const char*> names) {
  Ref set = Ref::steal(PyFrozenSet_New(nullptr));
  for (const char* n : names) {
    Ref s = new_str(n);
    check(PySet_Add(set.get(), s.get()) == 0);
  }
  return set;
}

void add_constants(PyObject* m) {
  Ref void_elements = frozenset_of({"area", "base", "br", "col", "embed", "hr", "img", "input",
                                    "link", "meta", "param", "source", "track", "wbr"});
  add(m, "HTML_VOID_ELEMENTS", void_elements.get());
  Ref reserved = frozenset_of(
      {"n-if", "n-elif", "n-else", "n-for", "n-empty", "n-raw", "n-fill", "n-slot"});
  add(m, "RESERVED_TAG_NAMES", reserved.get());
  Ref directives = frozenset_of({"n-if", "n-elif", "n-else", "n-for", "n-empty", "n-bind",
                                 "#n-key", "#n-ignore", "$n-props", "n-$n-props"});
  add(m, "NUVIO_DIRECTIVE_NAMES", directives.get());

  struct Row {
    const char* tag;
    std::initializer_list<const char*> attrs;
  };
  const Row rows[] = {
      {"n-if", {"cond"}},
      {"n-elif", {"cond"}},
      {"n-else", {}},
      {"n-for", {"each"}},
      {"n-empty", {}},
      {"n-raw", {}},
      {"n-fill", {"name", "n-name", "data", "fallback", "n-bind"}},
      {"n-slot",
       {"name", "n-name", "required", "n-required", "n-bind", "n-if", "n-elif", "n-else", "n-for",
        "n-empty"}},
  };
  Ref dict = Ref::steal(PyDict_New());
  for (const Row& row : rows) {
    Ref set = frozenset_of(row.attrs);
    check(PyDict_SetItemString(dict.get(), row.tag, set.get()) == 0);
  }
  Ref types = Ref::steal(PyImport_ImportModule("types"));
  Ref proxy_type = Ref::steal(PyObject_GetAttrString(types.get(), "MappingProxyType"));
  Ref proxy = Ref::steal(PyObject_CallOneArg(proxy_type.get(), dict.get()));
  add(m, "STRUCTURAL_TAG_ATTRIBUTE_NAMES", proxy.get());
}

}  // namespace

void fill_template_parser(PyObject* m) {
  // Functions, then classes, then constants, in the order of the public
  // surface.
  add_template_functions(m);
  add_browser_script_functions(m);
  add_syntax_tree_classes(m);
  add_constants(m);
}

}  // namespace nv::binding
