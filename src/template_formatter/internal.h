// Helpers shared by the formatter's source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "template_formatter/formatter.h"

namespace nv::tfmt {

std::vector<std::string_view> split_lines(std::string_view normalized);
std::string_view trim_unicode(std::string_view s);
bool is_ascii_ws(char c);
bool all_ascii_ws(std::string_view s);
std::string_view trim_ascii_ws(std::string_view s);
bool ascii_ieq(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);
// start <= end <= size, both on character boundaries.
bool valid_slice(std::string_view text, uint64_t start, uint64_t end);

// Bodies and attribute templates nest at most this deep in one walk (the
// parser's element nesting bound, with room for attribute templates).
inline constexpr uint32_t kMaxWalkDepth = 600;

}  // namespace nv::tfmt
