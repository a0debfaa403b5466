/*
 * Answers character property queries by binary search in tables of code point ranges. A lookup
 * takes the last range that starts at or before the character; the yes/no properties then also
 * check where that range ends. The searches need tables sorted by first code point, without
 * overlaps.
 */
#include "base/unicode.h"

#include <algorithm>
#include <iterator>

namespace nv {
namespace {

struct CategoryRun {
  char32_t first, last;
  uint8_t category;
};
struct CodeRange {
  char32_t first, last;
};

#include "base/unicode_tables.inc"

template <size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
  // upper_bound finds the first range that starts after cp, so only the range before it can hold
  // cp; at begin() there is none.
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(table) && cp <= std::prev(it)->last;
}

}  // namespace

const char* unicode_version() { return NUVIO_UNICODE_VERSION; }

GeneralCategory general_category(char32_t cp) {
  if (cp > 0x10FFFF) return GeneralCategory::Cn;
  auto it = std::upper_bound(std::begin(kCategoryRuns), std::end(kCategoryRuns), cp,
                             [](char32_t c, const CategoryRun& r) { return c < r.first; });
  // Neither begin() nor `last` is checked: the runs must start at 0 and cover every code point up
  // to 0x10FFFF.
  return static_cast<GeneralCategory>(std::prev(it)->category);
}

const char* general_category_name(GeneralCategory gc) {
  static const char* const kNames[] = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
      "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So",
      "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co",
  };
  // The category value is the index, so kNames must keep the order of the GeneralCategory
  // enumerators.
  return kNames[static_cast<size_t>(gc)];
}

bool is_python_printable(char32_t cp) {
  switch (general_category(cp)) {
    case GeneralCategory::Cc: case GeneralCategory::Cf: case GeneralCategory::Cs:
    case GeneralCategory::Co: case GeneralCategory::Cn: case GeneralCategory::Zl:
    case GeneralCategory::Zp: case GeneralCategory::Zs:
      return cp == ' ';
    default:
      return true;
  }
}

bool is_grapheme_extend(char32_t cp) { return cp >= 0x300 && in_ranges(kGraphemeExtend, cp); }
bool is_xid_start(char32_t cp) {
  // Setting bit 0x20 folds upper case to lower, and the subtraction is unsigned, so one comparison
  // tests both ends: 'Z' gives 0x7A - 0x61 = 25 and passes, while '@' gives 0x60 - 0x61, which
  // wraps to a huge value.
  if (cp < 0x80) return (cp | 0x20) - 'a' < 26;
  return in_ranges(kXIDStart, cp);
}
bool is_xid_continue(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) - 'a' < 26 || cp - '0' < 10 || cp == '_';
  return in_ranges(kXIDContinue, cp);
}
bool is_id_start(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) - 'a' < 26;
  return in_ranges(kIDStart, cp);
}
bool is_id_continue(char32_t cp) {
  if (cp < 0x80) return (cp | 0x20) - 'a' < 26 || cp - '0' < 10 || cp == '_';
  return in_ranges(kIDContinue, cp);
}
bool is_white_space(char32_t cp) { return in_ranges(kWhiteSpace, cp); }
bool is_pattern_white_space(char32_t cp) { return in_ranges(kPatternWhiteSpace, cp); }
bool is_default_ignorable(char32_t cp) { return in_ranges(kDefaultIgnorableCodePoint, cp); }
bool is_bidi_control(char32_t cp) { return in_ranges(kBidiControl, cp); }
bool is_emoji_presentation(char32_t cp) { return in_ranges(kEmojiPresentation, cp); }
bool is_extended_pictographic(char32_t cp) { return in_ranges(kExtendedPictographic, cp); }

}  // namespace nv
