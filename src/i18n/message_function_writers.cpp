/*
 * Appends the result of a message function straight to the output when the call has the plain
 * shape handled here. The text, slot and number writers finish their checks before the first
 * append, so declining leaves the output untouched; the plural writer hands its output to
 * nuvio_plural_into. Only the first positional argument is read, and further ones are ignored.
 */
#include "i18n/message_function_writers.h"

#include "i18n/tagged_args.h"
#include "locale/number_format.h"

namespace nv::i18n {

namespace {

using fluent::Value;

// U+2068 and U+2069, the Unicode isolation marks that keep the direction of inserted text from
// affecting the text around it.
constexpr std::string_view kIsolateOpen = "\xE2\x81\xA8";
constexpr std::string_view kIsolateClose = "\xE2\x81\xA9";

}  // namespace

bool nuvio_text_writer(std::span<const Value* const> p, const fluent::NamedValues& n, std::string& out) {
  if (!n.empty() || p.empty() || p[0]->kind != Value::Kind::String) return false;
  std::string_view t = p[0]->string;
  if (!is_isolatable_text(t)) return false;
  // The extra 6 bytes are the two marks at three bytes each.
  out.reserve(out.size() + t.size() + 6);
  out += kIsolateOpen;
  out += t;
  out += kIsolateClose;
  return true;
}

bool slot_writer(std::span<const Value* const> p, const fluent::NamedValues& n, std::string& out) {
  if (!n.empty() || p.empty() || p[0]->kind != Value::Kind::String) return false;
  if (!has_slot_marker_shape(p[0]->string)) return false;
  out += p[0]->string;
  return true;
}

bool number_writer(const FormatRegistrySpec& formats, const std::string& locale, std::span<const Value* const> p,
                   const fluent::NamedValues& n, std::string& out) {
  if (p.empty() || p[0]->kind != Value::Kind::String) return false;
  if (n.size() != 1 || n[0].first != "profile" || n[0].second.kind != Value::Kind::String) return false;
  const std::string& profile = n[0].second.string;
  // The profile must be registered, though only its name is passed on.
  if (formats.number.find(profile) == formats.number.end()) return false;
  auto r = locale::format_number_core(locale, profile, p[0]->string);
  if (!r) return false;
  out += kIsolateOpen;
  out += r.value();
  out += kIsolateClose;
  return true;
}

bool nuvio_plural_writer(const locale::PluralRules& cardinal, const locale::PluralRules& ordinal,
                         std::span<const Value* const> p, const fluent::NamedValues& n, std::string& out) {
  std::string_view exact, mode;
  bool has_exact = false, has_mode = false;
  for (const auto& [name, v] : n) {
    if (v.kind != Value::Kind::String) return false;
    if (name == "exact") {
      // The first of several equal names wins: 1 then 2 gives 1.
      if (!has_exact) exact = v.string;
      has_exact = true;
    } else if (name == "mode") {
      if (!has_mode) mode = v.string;
      has_mode = true;
    } else {
      return false;
    }
  }
  if (p.empty() || p[0]->kind != Value::Kind::String) return false;
  // A null pointer tells an absent option from an empty one.
  return locale::nuvio_plural_into(cardinal, ordinal, p[0]->string, has_exact ? &exact : nullptr,
                                   has_mode ? &mode : nullptr, out);
}

}  // namespace nv::i18n
