/*
 * Returns the formatter's identity, a string fixed at compile time.
 */
#include "python_syntax/pyfmt.h"

#ifndef NUVIO_PYFMT_BUILD_ID
#define NUVIO_PYFMT_BUILD_ID "0000000000"
#endif

namespace nv::pysyn {

std::string_view python_format_identity() {
  // Adjacent literals join, so the macro must be a string literal.
  return "nuvio-python-format@1.1.4+" NUVIO_PYFMT_BUILD_ID;
}

}  // namespace nv::pysyn
