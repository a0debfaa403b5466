// Flags the tokenizer leaves on f-string and t-string middle tokens for the
// parser's decoder.
#pragma once
#include <cstdint>
namespace nv::pysyn {
inline constexpr uint8_t kMiddleSpec = 1;  // text of a format spec
inline constexpr uint8_t kMiddleRaw = 2;   // of a raw string
}  // namespace nv::pysyn
