// The error of a broken invariant of the translation code.
#pragma once

#include <stdexcept>

namespace nv::i18n {

// A fault of the program, never a diagnostic; the binding layer turns it
// into its internal-failure exception.
class CatalogInvariantError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace nv::i18n
