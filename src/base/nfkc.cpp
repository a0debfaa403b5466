/*
 * Normalises UTF-8 text to NFKC through ICU, with an ASCII shortcut in both entry points: ASCII
 * characters are already in NFKC form. Other text is converted to ICU's UTF-16 string, normalised
 * and converted back, and an ICU failure is thrown as std::runtime_error.
 */
#include "base/nfkc.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace nv {
namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

const icu::Normalizer2& nfkc_instance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || !n) throw std::runtime_error("NFKC normaliser unavailable");
  // ICU owns this shared instance, so it must not be deleted here or by a caller.
  return *n;
}

}  // namespace

std::string nfkc(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  const icu::Normalizer2& n = nfkc_instance();
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = n.normalize(in, status);
  if (U_FAILURE(status)) throw std::runtime_error("NFKC normalisation failed");
  std::string result;
  out.toUTF8String(result);
  return result;
}

bool is_nfkc(std::string_view utf8) {
  if (is_ascii(utf8)) return true;
  return nfkc(utf8) == utf8;
}

}  // namespace nv
