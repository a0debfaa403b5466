// List, unit and relative-day formatting over the compiled-in CLDR data.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "locale/number_format.h"

namespace nv::locale {

enum class ListKind : uint8_t { And, Or };
enum class ListLength : uint8_t { Wide, Short, Narrow };
enum class UnitWidth : uint8_t { Long, Short, Narrow };

struct ListPatternTexts {
  std::string start, middle, end, pair;
  // Each pattern "a{0}b{1}c" cut at its placeholders (start, middle, end,
  // pair), when all four have that shape: lists are then written front to
  // back without intermediate strings.
  bool flat = false;
  std::string cut[4][3];
  // With flat patterns, the texts between two values: the closing part of
  // one pattern joined to the opening part of the next (start then middle,
  // start then end, middle then middle, middle then end).
  std::string start_middle, start_end, middle_middle, middle_end;
};

struct ListPatterns {
  std::shared_ptr<const ListPatternTexts> texts;
  // Conjunction variants chosen by the element that follows.
  enum class Variant : uint8_t { None, SpanishAnd, SpanishOr, Hebrew } variant = Variant::None;
};

Result<ListPatterns, std::string> load_list_patterns(const LocaleId& id, ListKind kind, ListLength length);
std::string join_list(const ListPatterns& p, const std::vector<std::string>& values);
// The same over views of the caller's texts (no copy of the values).
std::string join_list_views(const ListPatterns& p, const std::vector<std::string_view>& values);

// The steps after the profile lookup.
Result<std::string, I18nFailure> format_list_core(std::string_view locale, std::string_view profile, ListKind kind,
                                                  ListLength length, const std::vector<std::string>& values);
// format_list_core over views of the caller's texts (no copy of the values).
Result<std::string, I18nFailure> format_list_views_core(std::string_view locale, std::string_view profile,
                                                        ListKind kind, ListLength length,
                                                        const std::vector<std::string_view>& values);
// format_list_views_core appending the list to `out` (a caller's buffer,
// reused from call to call).
Result<Unit, I18nFailure> append_list_views(std::string& out, std::string_view locale, std::string_view profile,
                                            ListKind kind, ListLength length,
                                            std::span<const std::string_view> values);
// format_unit_core appending the text to `out`.
Result<Unit, I18nFailure> append_unit_text(std::string& out, std::string_view locale, std::string_view profile,
                                           UnitWidth width, std::string_view value, std::string_view unit);
Result<std::string, I18nFailure> format_unit_core(std::string_view locale, std::string_view profile,
                                                  UnitWidth width, std::string_view value, std::string_view unit);
Result<std::string, I18nFailure> format_relative_time_core(std::string_view locale, std::string_view profile,
                                                           std::string_view value, std::string_view unit);

}  // namespace nv::locale
