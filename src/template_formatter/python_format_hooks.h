// Test-only ways into the embedded-Python steps.  Fault injection, per
// thread, so that every verification failure of those steps (unreachable
// with a sound Python formatter) can be produced: each hook, when set, may
// change the text it is given.  And the printing step on its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "python_syntax/pyfmt.h"

namespace nv::tfmt {

struct PythonFormatHooks {
  std::function<void(std::string& wrapper)> wrapper;           // before the module parse
  std::function<std::optional<std::string>()> provider_error;  // a formatter failure text
  std::function<void(std::string& printed)> printed;           // the printed module
  std::function<void(std::string& loop_wrapper)> loop_wrapper;  // before the clause parse
  std::function<void(std::string& formatted)> loop_formatted;   // F of the loop clause
};
void set_python_format_hooks(PythonFormatHooks hooks);
void clear_python_format_hooks();

// The Python formatter's printing of a parsed wrapper module as the
// embedded-Python steps print it (without the hooks), for the tests that
// compare it with the reference formatter's.
Result<std::string, std::string> print_python_wrapper(const pysyn::ParsedModule& wrapper,
                                                      const pysyn::FormatOptions& options);

// Whether a new attribute value can be written back under its quoting: a
// quoted value may not hold its quote at all (the template grammar ends it
// at the first one and knows no escapes); an unquoted one no white space,
// "/", "=" or ">".
bool value_fits_quoting(std::string_view text, const std::optional<char32_t>& quote);

}  // namespace nv::tfmt
