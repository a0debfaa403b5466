/*
 * Decodes character references and sorts text into whitespace, NUL and the rest, working on raw
 * bytes that have not been decoded beforehand. Two lookups do the reading: numeric_ref for "&#"
 * forms, and longest_named_ref for names found in a sorted table. decode_attribute_value builds a
 * new string from them, while next_text_char only reports a class and an offset. whitespace_prefix
 * and has_other_char step through a text by calling next_text_char at each "&" and class the other
 * bytes themselves. Nothing is kept between calls.
 */
#include "html_transform/char_refs.h"

#include <algorithm>
#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"

namespace nv::html {
namespace {

// The name excludes the "&" and includes the ";" where the reference has one; `second` is 0 when
// the reference stands for a single code point.
struct NamedRef {
  std::string_view name;
  uint32_t first, second;
};

// The included entries must be in ascending byte order of name, because longest_named_ref searches
// them by bisection.
constexpr NamedRef kNamedRefs[] = {
#include "html_transform/named_char_refs.inc"
};
// Bounds the search: an entry with a longer name could not be found.
constexpr size_t kLongestName = 32;

// Setting bit 0x20 folds upper case onto lower case without letting neighbours in: "@" becomes
// "`", just below "a", and "[" becomes "{", just above "z".
bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// The longest name of the table that `text` begins with, or null.
const NamedRef* longest_named_ref(std::string_view text) {
  const NamedRef* begin = std::begin(kNamedRefs);
  const NamedRef* end = std::end(kNamedRefs);
  // Trying the longest prefix first makes a longer name win over a shorter one that it begins
  // with.
  for (size_t len = std::min(kLongestName, text.size()); len > 0; --len) {
    const std::string_view want = text.substr(0, len);
    const NamedRef* it = std::lower_bound(begin, end, want,
                                          [](const NamedRef& r, std::string_view w) { return r.name < w; });
    if (it != end && it->name == want) return it;
  }
  return nullptr;
}

// The Windows-1252 reading of the numeric references 0x80 to 0x9F (0:
// the number stands for itself).
constexpr uint32_t kC1[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                              0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// A numeric reference at `i` ("&#"): its code point after the standard's
// replacements, and the offset past it; false when no digit follows.
bool numeric_ref(std::string_view text, size_t i, uint32_t* cp, size_t* end) {
  size_t j = i + 2;
  const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
  if (hex) ++j;
  const size_t digits = j;
  uint64_t value = 0;
  for (; j < text.size(); ++j) {
    const unsigned char c = static_cast<unsigned char>(text[j]);
    uint32_t d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
    else break;
    value = value * (hex ? 16 : 10) + d;
    // Clamping at each digit keeps the value small enough that the next multiplication cannot
    // overflow, however many digits follow.
    if (value > 0x10FFFF) value = 0x110000;  // too large whatever follows
  }
  // "&#;" and "&#x;" end here with `cp` and `end` unset, so callers may read them only after true.
  if (j == digits) return false;
  if (j < text.size() && text[j] == ';') ++j;
  *end = j;
  // For example, "&#128;" is 0x80, whose entry kC1[0] gives U+20AC, while "&#129;" finds 0 in
  // kC1[1] and stays U+0081.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *cp = 0xFFFD;
  } else if (value >= 0x80 && value <= 0x9F && kC1[value - 0x80]) {
    *cp = kC1[value - 0x80];
  } else {
    *cp = static_cast<uint32_t>(value);
  }
  return true;
}

bool is_tree_whitespace(uint32_t cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0C || cp == 0x0D || cp == 0x20;
}

}  // namespace

std::string decode_attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    // Only a raw CR is turned into LF; "&#13;" is decoded further down and keeps its CR.
    if (c == '\r') {
      out.push_back('\n');
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '\0') {
      out.append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    uint32_t cp;
    size_t end;
    if (i + 1 < raw.size() && raw[i + 1] == '#') {
      if (numeric_ref(raw, i, &cp, &end)) {
        append_utf8(out, cp);
        i = end;
        continue;
      }
    } else if (const NamedRef* ref = longest_named_ref(raw.substr(i + 1))) {
      end = i + 1 + ref->name.size();
      // In an attribute value, a name without its ";" that runs on into
      // "=" or a letter or digit is no reference.
      const bool runs_on = !ref->name.ends_with(';') && end < raw.size() &&
                           (raw[end] == '=' || is_ascii_alnum(static_cast<unsigned char>(raw[end])));
      if (!runs_on) {
        append_utf8(out, ref->first);
        if (ref->second) append_utf8(out, ref->second);
        i = end;
        continue;
      }
    }
    // No reference was read, so only the "&" is copied and the bytes after it are handled as
    // ordinary input.
    out.push_back('&');
    ++i;
  }
  return out;
}

// `i` must be below text.size(), since the byte there is read unchecked.
size_t next_text_char(std::string_view text, size_t i, CharClass* cls) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '&') {
    uint32_t cp;
    size_t end;
    if (i + 1 < text.size() && text[i + 1] == '#') {
      if (numeric_ref(text, i, &cp, &end)) {
        *cls = is_tree_whitespace(cp) ? CharClass::Whitespace : CharClass::Other;
        return end;
      }
    } else if (const NamedRef* ref = longest_named_ref(text.substr(i + 1))) {
      *cls = !ref->second && is_tree_whitespace(ref->first) ? CharClass::Whitespace : CharClass::Other;
      // Unlike in an attribute value, a name without ";" counts here even when a letter, digit or
      // "=" follows.
      return i + 1 + ref->name.size();
    }
    *cls = CharClass::Other;
    return i + 1;
  }
  *cls = c == 0 ? CharClass::Null : is_tree_whitespace(c) ? CharClass::Whitespace : CharClass::Other;
  return i + 1;
}

size_t whitespace_prefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_tree_whitespace(c)) {
      ++i;
      continue;
    }
    if (c != '&') break;
    CharClass cls;
    const size_t end = next_text_char(text, i, &cls);
    if (cls != CharClass::Whitespace) break;
    // The whole reference is counted, so " &#32;x" gives 1 + 5 = 6.
    i = end;
  }
  return i;
}

// "&#0;" makes this true, because numeric_ref turns it into U+FFFD, whereas a raw NUL is passed
// over.
bool has_other_char(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0 || is_tree_whitespace(c)) {
      ++i;
      continue;
    }
    if (c != '&') return true;
    CharClass cls;
    i = next_text_char(text, i, &cls);
    if (cls == CharClass::Other) return true;
  }
  return false;
}

// Looking at raw bytes is enough: a numeric reference to 0 decodes to U+FFFD, so "&" never begins
// a NUL.
bool has_non_null_char(std::string_view text) {
  return text.find_first_not_of('\0') != std::string_view::npos;
}

}  // namespace nv::html
