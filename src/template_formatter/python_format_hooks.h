// Test-only fault injection into the embedded-Python steps, per thread, so
// that every verification failure of those steps (unreachable with a sound
// Python formatter) can be produced.  Each hook, when set, may change the
// text it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Whether a new attribute value can be written back under its quoting: a
// quoted value may not hold its quote at all (the template grammar ends it
// at the first one and knows no escapes); an unquoted one no white space,
// "/", "=" or ">".
bool value_fits_quoting(std::string_view text, const std::optional<char32_t>& quote);

}  // namespace nv::tfmt
