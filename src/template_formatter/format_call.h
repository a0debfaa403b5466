// The state of one format call, and the driver's steps that run in it.
//
// A call parses the same texts several times over (three pass loops, two
// contract projections, a reparse and a fresh pass over the output), and
// asks the embedded-Python steps the same questions in each: what it learns
// is kept for the call's own later steps, in the one object made for the
// call and dropped with it.  Nothing is kept between calls, so each call is
// a pure function of its arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "template_formatter/edit_plan.h"
#include "template_formatter/formatter.h"
#include "template_formatter/projection.h"
#include "template_formatter/python_format.h"
#include "template_formatter/test_hooks.h"
#include "template_parser/ast.h"
#include "template_parser/parse_error.h"
#include "template_parser/parse_options.h"

namespace nv::tfmt {

using ParseResult = Result<tpl::Template, tpl::ParseError>;

// The trees parsed while one template is formatted and verified.  A parse is
// a pure function of its text and options, so the verification reads the
// tree of a text it has parsed before instead of parsing it again: the three
// runs and the contract projections parse the input and the output with the
// same options.  Only the first few texts are kept (the input, the output and
// what lies between in an ordinary run); a long oscillating run parses the
// rest afresh.
class ParseMemo {
 public:
  std::shared_ptr<const ParseResult> get(std::string_view text, const tpl::ParseOptions& options);
  // Drops the trees of `text` (a holder keeps its tree while it holds it).
  void forget(std::string_view text);

 private:
  static constexpr size_t kCapacity = 6;
  struct Entry {
    std::string text;
    tpl::ParseOptions options;
    std::shared_ptr<const ParseResult> tree;
  };
  std::vector<Entry> entries_;
};

struct WalkScratch;  // working lists a walk reuses across its bodies (walk.cpp)
struct WalkScratchDeleter {
  void operator()(WalkScratch* s) const;
};

// Made by the driver for one call and handed to every pass, walk and
// embedded-Python step of it.
class FormatCall {
 public:
  explicit FormatCall(TestHooks hooks = {});
  FormatCall(const FormatCall&) = delete;
  FormatCall& operator=(const FormatCall&) = delete;

  // Empty in every call but a test's.
  const TestHooks hooks;
  ParseMemo parses;
  ProjectionMemo projections;
  PythonSteps python;  // reads `hooks` and fills `projections`
  // The working lists of the walks: the passes of a call run one after
  // another, so one set serves them all.
  WalkScratch& walk_scratch() { return *walk_scratch_; }

  // The after_apply hook on a text that an application produced.
  void after_apply(std::string& text) {
    if (hooks.faults.after_apply) hooks.faults.after_apply(text, applications_);
    ++applications_;
  }
  // The after_pass hook on a plan that a pass made for `text`.
  void after_pass(std::string_view text, EditPlan& plan) const {
    if (hooks.faults.after_pass) hooks.faults.after_pass(text, plan);
  }

 private:
  std::unique_ptr<WalkScratch, WalkScratchDeleter> walk_scratch_;
  uint64_t applications_ = 0;
};

// format_template_source within `call`.
FormatResult<std::string> format_template_source(FormatCall& call, std::string_view text,
                                                 const tpl::ParseOptions& options);
// The same, also handing out the plan of the verification's pass over the
// output (made with the output's spans, which are none when `options` holds
// none): the bodies and protected ranges of the output, in its own
// coordinates.
FormatResult<std::string> format_template_source(FormatCall& call, std::string_view text,
                                                 const tpl::ParseOptions& options,
                                                 EditPlan& output_plan);

// The result of `run_format_passes`.
struct FormatRun {
  std::string text;
  EditPlan plan;               // the plan of the first pass
  tpl::ParseOptions options;   // the spans of `text`, no root source, offset 0
};

// Passes until the text is stable, within the pass limit.
FormatResult<FormatRun> run_format_passes(FormatCall& call, std::string_view text,
                                          const tpl::ParseOptions& local_options);

}  // namespace nv::tfmt
