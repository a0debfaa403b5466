// Unicode locale identifiers (UTS #35, "-" as the only separator): the
// strict parser with its four error kinds, the canonical writer, the CLDR
// alias canonicaliser, likely subtags and the writing direction.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace nv::locale {

enum class LocaleParseError : uint8_t {
  InvalidLanguage,
  InvalidSubtag,
  InvalidExtension,
  DuplicatedExtension,
};

// "The given language subtag is invalid", "Invalid subtag", ...
const char* locale_error_text(LocaleParseError e);

struct OtherExtension {
  char singleton;                     // lower case, not 't', 'u' or 'x'
  std::vector<std::string> subtags;   // lower case
};

// The extensions of a parsed locale, every subtag in lower case.
struct LocaleExtensions {
  // -u-: attributes (sorted, unique) and keywords (sorted by key; the
  // first of two equal keys wins).  A value list may be empty ("true").
  bool has_unicode = false;
  std::vector<std::string> u_attributes;
  std::vector<std::pair<std::string, std::vector<std::string>>> u_keywords;

  // -t-: an optional language identifier and fields sorted by key.
  bool has_transform = false;
  std::string t_lang;  // written form of the tlang, or ""
  std::vector<std::pair<std::string, std::vector<std::string>>> t_fields;

  std::vector<OtherExtension> others;  // sorted by singleton
  bool has_private = false;
  std::vector<std::string> private_use;
};

// A parsed locale, every subtag in canonical case.
struct LocaleId {
  std::string language;               // "und" for the unknown language
  std::string script;                 // "" or four letters, title case
  std::string region;                 // "" or two letters upper / three digits
  std::vector<std::string> variants;  // lower case, sorted, unique
  // Absent when the locale has no extension; never changed after parsing
  // (canonicalisation leaves extensions as written).
  std::shared_ptr<const LocaleExtensions> ext;

  // The value of a -u- keyword ("nu" ...), or nothing; a keyword without
  // value gives "".
  std::optional<std::string> unicode_keyword(std::string_view key) const;
};

Result<LocaleId, LocaleParseError> parse_locale(std::string_view text);

// Writes the locale in canonical form.
std::string write_locale(const LocaleId& id);

// The CLDR alias replacement of language, script, region and variant
// subtags.  Extension values are left as written.
void canonicalize_aliases(LocaleId& id);

// Likely subtags: the "lk/" table (language, language-region, und-region,
// language-script, ...).  Returns the full likely locale text or nothing.
std::optional<std::string_view> likely_subtags(std::string_view key);

// The likely script of a locale (its own, then language+region, language,
// region), or "".
std::string likely_script(const LocaleId& id);

// "ltr", "rtl" or nullptr.
const char* script_direction(std::string_view script);

// Canonicalisation as the Python functions run it.  Fails with a full
// message ("locale must not be empty", "invalid Unicode locale identifier ...").
Result<LocaleId, std::string> parse_canonical_locale(std::string_view text);
Result<std::string, std::string> canonicalize_locale(std::string_view text);
// Ok(nullptr) for no direction.
Result<const char*, std::string> locale_direction(std::string_view text);

// The first data locale (in the compiled CLDR data) that a parsed locale
// falls back to; "und" at the end.
std::string data_locale_for(const LocaleId& id);
// The language part of a locale used for plural rules (language, then the
// plural tables' own keys such as "pt-PT").
std::string plural_locale_key(const LocaleId& id, bool ordinal);

// The diagnostic of the compiler's locale check: nothing when `locale` is
// valid and canonical.
struct LocaleDiagnostic {
  const char* code;
  std::string message;
};
std::optional<LocaleDiagnostic> validate_locale(std::string_view locale, std::string_view context);

// Text between double quotes with the debug escapes.
std::string quoted(std::string_view text);

}  // namespace nv::locale
