/*
 * Builds a catalog of plain-text Fluent messages from one source and formats single values or
 * attributes from it. Building settles the locale first, then parses the source, checks its
 * entries in order while recording each message's ID and sorted attribute names, and last hands
 * the resource to a bundle; the first failing step ends it with an error. Formatting consults both
 * the recorded names and the bundle, and can pass no arguments because patterns with placeables
 * were refused during building.
 */
#include "i18n/text_catalog.h"

#include <algorithm>

#include "base/quoted.h"
#include "fluent/parser.h"
#include "i18n/bidi_controls.h"
#include "locale/locale_id.h"

namespace nv::i18n {

namespace {

using Kind = TextCatalogError::Kind;

// The meaning of `a`, `b` and `c` depends on the kind and must match what `message()` reads. For a
// duplicate attribute they are attribute, message and origin; for an unsupported expression they
// are origin, message and attribute.
TextCatalogError make(Kind k, std::string a, std::string b = {}, std::optional<std::string> c = std::nullopt) {
  return TextCatalogError{k, std::move(a), std::move(b), std::move(c)};
}

// Attribute "title" gives ".title"; no attribute gives nothing, so the error then names the
// message's own value.
std::string suffix(const std::optional<std::string>& attribute) {
  return attribute ? "." + *attribute : std::string();
}

// The first placeable or authored bidi control of a pattern decides.
std::optional<TextCatalogError> check_pattern(const fluent::Pattern& p, std::string_view origin,
                                              std::string_view id, std::optional<std::string> attribute) {
  // Elements are tested in source order, so a pattern with both problems reports whichever comes
  // first. Moving `attribute` inside the loop is fine because each move is followed by a return.
  for (const auto& el : p.elements) {
    if (std::holds_alternative<fluent::Placeable>(el)) {
      return make(Kind::UnsupportedExpression, std::string(origin), std::string(id), std::move(attribute));
    }
    if (contains_bidi_control(std::get<fluent::TextElement>(el).value.view())) {
      return make(Kind::AuthoredBidiControl, std::string(origin), std::string(id), std::move(attribute));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string TextCatalogError::message() const {
  switch (kind) {
    case Kind::InvalidLocale:
      return "invalid Fluent locale " + quoted(a) + ": " + b;
    case Kind::InvalidSource:
      return "invalid Fluent source in " + a + ": " + b;
    case Kind::UnsupportedExpression:
      return "unsupported Fluent expression in " + a + ", message " + quoted(b) + suffix(c) +
             "; TextCatalog accepts only text values and attributes";
    case Kind::UnsupportedTerm:
      return "unsupported Fluent term " + quoted(a) + " in " + b + "; use CatalogCompiler for linked terms";
    case Kind::DuplicateMessage:
      return "duplicate Fluent message ID " + quoted(a) + " in " + b;
    case Kind::DuplicateAttribute:
      return "duplicate Fluent attribute " + quoted(a) + " on message " + quoted(b) + " in " + c.value_or("");
    case Kind::AuthoredBidiControl:
      return "authored bidi-control character in " + a + ", message " + quoted(b) + suffix(c);
    case Kind::InstallFailed:
      return "could not install Fluent source " + a + ": " + b;
    case Kind::UnknownMessage:
      return "unknown Fluent message ID " + quoted(a);
    case Kind::MissingPart:
      return "message " + quoted(a) + " has no " + b;
    case Kind::FormatFailed:
      return "could not format Fluent message " + quoted(a) + ": " + b;
  }
  return {};
}

Result<TextCatalogValue, TextCatalogError> build_text_catalog(std::string_view locale, std::string_view source,
                                                             std::string_view origin) {
  auto parsed_locale = nv::locale::parse_locale(locale);
  if (!parsed_locale) {
    return Err{make(Kind::InvalidLocale, std::string(locale), nv::locale::locale_error_text(parsed_locale.error()))};
  }
  nv::locale::LocaleId id = std::move(parsed_locale).value();
  // Aliases are replaced before the locale is written out, so the bundle gets the canonical form,
  // while errors still quote the locale as the caller gave it.
  nv::locale::canonicalize_aliases(id);
  std::string canonical = nv::locale::write_locale(id);
  // The Fluent library has its own locale parser, which may refuse what the first one took; both
  // failures share one kind.
  auto language = fluent::parse_language_identifier(canonical);
  if (!language) return Err{make(Kind::InvalidLocale, std::string(locale), language.error())};

  fluent::ParseResult parsed = fluent::parse_resource(source);
  // Parse errors are gathered into one message, unlike the checks below, which stop at the first
  // problem.
  if (!parsed.errors.empty()) {
    std::vector<std::string> items;
    for (const auto& e : parsed.errors) items.push_back(fluent::describe_parse_error(e));
    return Err{make(Kind::InvalidSource, std::string(origin), fluent::join_errors(items))};
  }
  TextCatalogValue v;
  v.origin = std::string(origin);
  for (const auto& entry : parsed.resource.body) {
    if (const auto* term = std::get_if<fluent::Term>(&entry)) {
      return Err{make(Kind::UnsupportedTerm, std::string(term->id.name.view()), v.origin)};
    }
    if (std::holds_alternative<fluent::Junk>(entry)) {
      return Err{make(Kind::InvalidSource, v.origin, "source contains a Junk entry")};
    }
    const auto* m = std::get_if<fluent::Message>(&entry);
    if (!m) continue;  // comments are not checked
    std::string mid(m->id.name.view());
    // Tested before the patterns, so a repeated ID is reported as a duplicate even when its text
    // is also unacceptable. `emplace` below would otherwise silently keep the first entry.
    if (v.messages.count(mid)) return Err{make(Kind::DuplicateMessage, mid, v.origin)};
    if (m->value) {
      if (auto e = check_pattern(*m->value, v.origin, mid, std::nullopt)) return pass_error(std::move(e));
    }
    TextCatalogEntry te;
    te.id = mid;
    te.has_value = m->value.has_value();
    for (const auto& a : m->attributes) {
      std::string name(a.id.name.view());
      // A linear search, because the names stay in source order until the sort after this loop.
      if (std::find(te.attributes.begin(), te.attributes.end(), name) != te.attributes.end()) {
        return Err{make(Kind::DuplicateAttribute, name, mid, v.origin)};
      }
      // `name` is copied into the check, since it is still needed for the list afterwards.
      if (auto e = check_pattern(a.value, v.origin, mid, name)) return pass_error(std::move(e));
      te.attributes.push_back(std::move(name));
    }
    // `format` finds attributes by binary search, which needs this order.
    std::sort(te.attributes.begin(), te.attributes.end());
    v.messages.emplace(mid, std::move(te));
  }
  v.bundle = std::make_unique<fluent::Bundle>(std::move(language).value());
  // This moves the syntax tree out of `parsed`, so nothing may read its entries from here on. The
  // recorded IDs and names are strings of their own and are unaffected.
  auto resource = std::make_shared<const fluent::Resource>(std::move(parsed.resource));
  std::vector<std::string> errors = v.bundle->add_resource(resource);
  if (!errors.empty()) return Err{make(Kind::InstallFailed, v.origin, fluent::join_errors(errors))};
  return v;
}

Result<std::string, TextCatalogError> TextCatalogValue::format(std::string_view message_id,
                                                               std::optional<std::string_view> attribute) const {
  auto it = messages.find(message_id);
  // A value without a bundle is treated like an unknown message instead of being dereferenced.
  const fluent::Message* m = bundle ? bundle->get_message(message_id) : nullptr;
  if (it == messages.end() || !m) return Err{make(Kind::UnknownMessage, std::string(message_id))};
  const fluent::Pattern* pattern = nullptr;
  if (!attribute) {
    // A message may consist of attributes only; asking for its main value is then an error, not an
    // empty text.
    if (!m->value) return Err{make(Kind::MissingPart, std::string(message_id), "main value")};
    pattern = &*m->value;
  } else {
    const auto& names = it->second.attributes;
    if (!std::binary_search(names.begin(), names.end(), *attribute, std::less<>())) {
      return Err{make(Kind::MissingPart, std::string(message_id), "attribute " + quoted(*attribute))};
    }
    // The sorted list holds names only, so the pattern itself has to come from the bundle's
    // message. The null test after the loop covers a name that is listed but not found there.
    for (const auto& a : m->attributes) {
      if (a.id.name.view() == *attribute) {
        pattern = &a.value;
        break;
      }
    }
    if (!pattern) return Err{make(Kind::MissingPart, std::string(message_id), "attribute " + quoted(*attribute))};
  }
  std::vector<std::string> errors;
  std::string text = bundle->format_pattern(*pattern, nullptr, errors);
  // Any formatting error discards the text, so callers never receive a partial result.
  if (!errors.empty()) return Err{make(Kind::FormatFailed, std::string(message_id), fluent::join_errors(errors))};
  return text;
}

}  // namespace nv::i18n
