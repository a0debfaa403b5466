// Test-only fault injection into one format call, so that every
// verification failure (unreachable with a sound formatter) can be
// produced.  A call made with hooks (FormatCall) runs each hook that is
// set, which may change the text or plan it is given; the module's own
// calls set none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nv::tfmt {

struct EditPlan;

// `after_apply` sees every text that an application of a plan produces
// (with the number of applications before it in the call); `after_pass`
// sees every plan that a pass returns, with the text it was made for.
struct FaultHooks {
  std::function<void(std::string& text, uint64_t apply_count)> after_apply;
  std::function<void(std::string_view text, EditPlan& plan)> after_pass;
};

// The embedded-Python steps.  While any of these is set, the steps keep no
// answers (a hook may change what they see).
struct PythonFormatHooks {
  std::function<void(std::string& wrapper)> wrapper;           // before the module parse
  std::function<std::optional<std::string>()> provider_error;  // a formatter failure text
  std::function<void(std::string& printed)> printed;           // the printed module
  std::function<void(std::string& loop_wrapper)> loop_wrapper;  // before the clause parse
  std::function<void(std::string& formatted)> loop_formatted;   // F of the loop clause

  bool any() const { return wrapper || provider_error || printed || loop_wrapper || loop_formatted; }
};

struct TestHooks {
  FaultHooks faults;
  PythonFormatHooks python;
};

}  // namespace nv::tfmt
