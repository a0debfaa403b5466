// template_parser: the syntax-tree classes, with TagRules, ForeignSpan,
// ParseOptions and ParseDiagnostic.  The variant classes of TemplateElement
// and Node are reached as class attributes of their enumeration class and
// are not registered here.
#include "binding/runtime/registry.h"
#include "binding/submodules.h"
#include "binding/syntax_tree.h"

namespace nv::binding {

void add_syntax_tree_classes(PyObject* m) {
  py::ClassCell* const cells[] = {
      &parse_diagnostic_cell(), &token_cell(),          &comment_cell(),
      &html_attr_kind_cell(),   &fill_data_field_cell(), &fill_data_pattern_cell(),
      &html_attr_cell(),        &html_start_tag_cell(), &html_end_tag_cell(),
      &expr_cell(),             &text_cell(),           &foreign_source_part_cell(),
      &node_cell(),             &template_element_cell(), &static_named_slot_cell(),
      &template_cell(),         &tag_rules_cell(),      &foreign_span_cell(),
      &parse_options_cell(),
  };
  for (py::ClassCell* cell : cells) py::add_class(m, *cell);
}

}  // namespace nv::binding
