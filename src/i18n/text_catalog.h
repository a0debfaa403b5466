// TextCatalog: one checked Fluent source whose messages are plain text
// (values and attributes without placeables), served through a Fluent
// bundle for the catalog's language identifier.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fluent/resolver.h"

namespace nv::i18n {

struct TextCatalogError {
  enum class Kind : uint8_t {
    InvalidLocale,
    InvalidSource,
    UnsupportedExpression,
    UnsupportedTerm,
    DuplicateMessage,
    DuplicateAttribute,
    AuthoredBidiControl,
    InstallFailed,
    UnknownMessage,
    MissingPart,
    FormatFailed,
  };
  Kind kind;
  // The variant's texts in the order of its fields; `c` is the optional
  // attribute name of UnsupportedExpression and AuthoredBidiControl.
  std::string a;
  std::string b;
  std::optional<std::string> c;

  // The message that Python sees as the ValueError's text.
  std::string message() const;
};

struct TextCatalogEntry {
  std::string id;
  bool has_value = false;
  std::vector<std::string> attributes;  // sorted by bytes, unique
};

struct TextCatalogValue {
  std::string origin;
  std::unique_ptr<fluent::Bundle> bundle;
  std::map<std::string, TextCatalogEntry, std::less<>> messages;

  // The message value, or the named attribute's value.
  Result<std::string, TextCatalogError> format(std::string_view message_id,
                                               std::optional<std::string_view> attribute) const;
};

Result<TextCatalogValue, TextCatalogError> build_text_catalog(std::string_view locale, std::string_view source,
                                                             std::string_view origin);

}  // namespace nv::i18n
