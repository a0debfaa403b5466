// Submodule template_parser: the template syntax tree, the parser, the
// compiler and the browser-script analyses, with the language's name tables.
#include <span>
#include <string_view>

#include "binding/runtime/exceptions.h"
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "template_parser/names.h"

namespace nv::binding {
namespace {

using namespace nv::py;

// The constants are built from the parser's own name tables, so what is
// published can never drift from what the parser checks.
void add_constants(PyObject* m) {
  auto frozenset_of_names = [](std::span<const std::string_view> names) {
    Ref set = Ref::steal(PyFrozenSet_New(nullptr));
    for (std::string_view n : names) {
      Ref s = new_str(n);
      check(PySet_Add(set.get(), s.get()) == 0);
    }
    return set;
  };
  Ref void_elements = frozenset_of_names(tpl::HTML_VOID_ELEMENTS());
  add(m, "HTML_VOID_ELEMENTS", void_elements.get());
  Ref reserved = frozenset_of_names(tpl::RESERVED_TAG_NAMES());
  add(m, "RESERVED_TAG_NAMES", reserved.get());
  Ref directives = frozenset_of_names(tpl::NUVIO_DIRECTIVE_NAMES());
  add(m, "NUVIO_DIRECTIVE_NAMES", directives.get());

  Ref dict = Ref::steal(PyDict_New());
  for (const tpl::StructuralTagAttributeRow& row : tpl::STRUCTURAL_TAG_ATTRIBUTE_ROWS()) {
    Ref set = frozenset_of_names(row.names);
    Ref key = new_str(row.tag);
    check(PyDict_SetItem(dict.get(), key.get(), set.get()) == 0);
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
