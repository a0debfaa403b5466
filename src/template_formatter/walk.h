// The element walk of one formatting pass: it reads the parsed template and
// records its decisions in an EditPlan (edit_plan.h); it never writes text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "template_formatter/edit_plan.h"
#include "template_formatter/format_call.h"
#include "template_formatter/protected_index.h"
#include "template_formatter/support.h"
#include "template_parser/ast.h"
#include "template_parser/parse_options.h"

namespace nv::tfmt {

// What one pass's walk shares with every body it walks and every step it
// calls: the call, the text of the pass and the indexes over it.  Made by
// format_pass for its plan.
struct PassState {
  PassState(FormatCall& call, std::string_view text, const std::vector<tpl::ForeignSpan>& foreign_spans,
            const std::vector<ProtectedRange>& protected_ranges);
  PassState(const PassState&) = delete;
  PassState& operator=(const PassState&) = delete;

  FormatCall& call;
  const std::string_view root_source;  // the text of the pass
  const std::string_view newline;      // detect_newline(root_source)
  const std::vector<tpl::ForeignSpan>& foreign_spans;
  const ColumnIndex columns;           // of root_source
  // Over the plan's protected ranges, which the walk adds to as it goes.
  ProtectedIndex protected_index;
};

// One pass over `text` and its tree: the sorted, merged plan.
// `start_tags_hint`: the start tags a caller expects (a pass over the same
// markup, another layout of it), so the plan's list grows in one step.
FormatResult<EditPlan> format_pass(FormatCall& call, std::string_view text, const tpl::Template& tree,
                                   const std::vector<tpl::ForeignSpan>& foreign_spans,
                                   size_t start_tags_hint = 0);

std::unique_ptr<WalkScratch, WalkScratchDeleter> make_walk_scratch();

}  // namespace nv::tfmt
