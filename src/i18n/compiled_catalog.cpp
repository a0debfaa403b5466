// Reading a compile result back into a checked catalog, and the custom
// message functions that its bundles carry.
#include "i18n/compiled_catalog.h"

#include <algorithm>
#include <cmath>

#include "base/digest.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "fluent/parser.h"
#include "i18n/bidi_controls.h"
#include "i18n/invariant_error.h"
#include "i18n/message_function_writers.h"
#include "i18n/tagged_args.h"
#include "locale/number_format.h"
#include "locale/plural.h"

namespace nv::i18n {

namespace {

using fluent::Value;

std::string list_text(const std::vector<std::string>& errors) { return fluent::join_errors(errors); }

}  // namespace

I18nDiagnostic artifact_locale_error(std::string_view key, std::string_view description) {
  return I18nDiagnostic::simple("I18N_ARTIFACT_LOCALE",
                                "invalid artifact locale " + quoted(key) + ": " + std::string(description));
}
I18nDiagnostic fluent_locale_error(std::string_view key, std::string_view description) {
  return I18nDiagnostic::simple("I18N_ARTIFACT_LOCALE",
                                "invalid Fluent locale " + quoted(key) + ": " + std::string(description));
}
I18nDiagnostic artifact_source_error(const std::vector<std::string>& errors) {
  return I18nDiagnostic::simple("I18N_ARTIFACT_SOURCE", "invalid linked artifact: " + list_text(errors));
}
I18nDiagnostic artifact_conflict_error(const std::vector<std::string>& errors) {
  return I18nDiagnostic::simple("I18N_ARTIFACT_CONFLICT", "artifact resource conflict: " + list_text(errors));
}

static constexpr std::string_view kIsolateOpen = "\xE2\x81\xA8";
static constexpr std::string_view kIsolateClose = "\xE2\x81\xA9";

Value nuvio_text_function(const std::vector<Value>& p, const fluent::NamedValues& n) {
  if (!n.empty() || p.empty()) return Value::error();
  // A string argument is read in place; a number's text is made.
  std::optional<std::string> made;
  std::string_view t;
  if (p[0].kind == Value::Kind::String) {
    t = p[0].string;
  } else {
    made = fluent::value_text(p[0]);
    if (!made) return Value::error();
    t = *made;
  }
  if (!is_isolatable_text(t)) return Value::error();
  Value v;
  v.kind = Value::Kind::String;
  v.string.reserve(t.size() + kIsolateOpen.size() + kIsolateClose.size());
  v.string += kIsolateOpen;
  v.string += t;
  v.string += kIsolateClose;
  return v;
}

Value slot_function(const std::vector<Value>& p, const fluent::NamedValues& n) {
  if (!n.empty() || p.empty()) return Value::error();
  if (p[0].kind != Value::Kind::String) {
    // A number has a text, but never one of a slot marker.
    auto t = fluent::value_text(p[0]);
    if (!t || !has_slot_marker_shape(*t)) return Value::error();
    return Value::of_string(*t);
  }
  if (!has_slot_marker_shape(p[0].string)) return Value::error();
  return Value::of_string(p[0].string);
}

Value number_function(const FormatRegistrySpec& formats, const std::string& locale, const std::vector<Value>& p,
                      const fluent::NamedValues& n) {
  if (p.empty()) return Value::error();
  auto t = fluent::value_text(p[0]);
  if (!t) return Value::error();
  const Value* profile = nullptr;
  for (const auto& [name, v] : n)
    if (name == "profile") {
      profile = &v;
      break;
    }
  if (!profile) return Value::error();
  auto pt = fluent::value_text(*profile);
  if (!pt || n.size() != 1) return Value::error();
  if (formats.number.find(*pt) == formats.number.end()) return Value::error();
  auto r = locale::format_number_core(locale, *pt, *t);
  if (!r) return Value::error();
  std::string out;
  out += kIsolateOpen;
  out += r.value();
  out += kIsolateClose;
  return Value::of_string(std::move(out));
}

// The most digits after the point that the browser runtime's number
// format takes (Intl.NumberFormat refuses more).
constexpr size_t kMaxLiteralFractionDigits = 20;

// A number literal placeable is written as the browser runtime writes it:
// the runtime reads the literal as the nearest double (parseFloat) and
// formats that double with the locale's number format, with exactly the
// fraction digits that the literal writes.  So the double's shortest
// decimal that reads back is written in the locale's decimal format (its
// separators, grouping and digits), padded with zeros to the literal's
// fraction digits, and an infinite value as the locale's infinity sign:
// in en "-007.50" is "-7.50", 9007199254740993 "9,007,199,254,740,992",
// 1.0000000000000001 "1.0000000000000000", -0.00 "-0.00".  A literal with
// more fraction digits than the browser takes is declined.
bool write_number_literal(const std::string& locale, std::string_view literal, std::string& out) {
  const size_t point = literal.find('.');
  const size_t fraction = point == std::string_view::npos ? 0 : literal.size() - point - 1;
  if (fraction > kMaxLiteralFractionDigits) return false;
  // The integer part is written without its leading zeros ("007" is 7).
  const size_t sign = !literal.empty() && literal[0] == '-' ? 1 : 0;
  size_t first = sign;
  while (first + 1 < literal.size() && literal[first] == '0' && literal[first + 1] >= '0' &&
         literal[first + 1] <= '9')
    ++first;
  // A literal of at most 15 significant digits below 1e308 is itself the
  // shortest decimal of its nearest double (two such decimals never share
  // a double), so its own digits are written as they stand.
  const size_t integer_digits = (point == std::string_view::npos ? literal.size() : point) - first;
  size_t significant = 0, pending = 0;
  bool seen = false;
  for (size_t i = first; i < literal.size(); ++i) {
    if (literal[i] == '.') continue;
    if (literal[i] != '0') {
      significant += pending + 1;
      pending = 0;
      seen = true;
    } else if (seen) {
      ++pending;
    }
  }
  if (significant <= 15 && integer_digits <= 308) {
    if (first == sign) return static_cast<bool>(locale::append_number_text(out, locale, "", literal));
    std::string text(literal.substr(0, sign));
    text += literal.substr(first);
    return static_cast<bool>(locale::append_number_text(out, locale, "", text));
  }
  auto value = fluent::parse_number_literal(literal);
  if (!value) return false;
  if (std::isinf(value->number))
    return static_cast<bool>(locale::append_infinity_text(out, locale, "", value->number < 0));
  std::string text = locale::fluent_number_text(value->number);
  const size_t shortest_point = text.find('.');
  const size_t shortest = shortest_point == std::string::npos ? 0 : text.size() - shortest_point - 1;
  // The nearest double of a literal with at most 20 fraction digits is
  // zero or at least 1e-20, a normal double, whose shortest decimal never
  // needs more fraction digits than the literal; the browser would round
  // otherwise, so such a text is declined rather than written differently.
  if (shortest > fraction) return false;
  if (fraction > shortest) {
    if (shortest_point == std::string::npos) text += '.';
    text.append(fraction - shortest, '0');
  }
  return static_cast<bool>(locale::append_number_text(out, locale, "", text));
}

Result<Unit, I18nDiagnostic> build_verification_bundle(fluent::Bundle& bundle, const locale::LocaleId& id,
                                                       const std::string& formats_revision,
                                                       const FormatRegistrySpec& formats) {
  if (!bundle.add_function("NUVIO_TEXT", nuvio_text_function, nuvio_text_writer))
    throw CatalogInvariantError("NUVIO_TEXT registration failed");
  if (!bundle.add_function("SLOT", slot_function, slot_writer))
    throw CatalogInvariantError("SLOT registration failed");
  struct NumberData {
    std::string formats_revision;
    FormatRegistrySpec formats;
    std::string locale;
  };
  auto data = std::make_shared<const NumberData>(NumberData{formats_revision, formats, locale::write_locale(id)});
  if (!bundle.add_function(
          "NUMBER",
          [data](const std::vector<Value>& p, const fluent::NamedValues& n) {
            return number_function(data->formats, data->locale, p, n);
          },
          [data](std::span<const Value* const> p, const fluent::NamedValues& n, std::string& out) {
            return number_writer(data->formats, data->locale, p, n, out);
          }))
    throw CatalogInvariantError("NUMBER registration failed");
  bundle.set_number_literal_writer(
      [data](std::string_view literal, std::string& out) { return write_number_literal(data->locale, literal, out); });
  auto rules = locale::load_bundle_plural_rules(id, locale::write_locale(id));
  if (!rules) return Err{I18nDiagnostic::simple(rules.error().code, rules.error().message)};
  auto pair = std::make_shared<const std::pair<locale::PluralRules, locale::PluralRules>>(std::move(rules).value());
  if (!bundle.add_function("NUVIO_PLURAL", [pair](const std::vector<Value>& p, const fluent::NamedValues& n) {
        std::optional<std::string> value;
        if (!p.empty()) value = fluent::value_text(p[0]);
        std::vector<locale::PluralNamedArg> named;
        named.reserve(n.size());
        for (const auto& [name, v] : n) named.push_back({name, fluent::value_text(v)});
        auto r = locale::nuvio_plural(pair->first, pair->second, !p.empty(), value, named);
        if (!r) return Value::error();
        return Value::of_string(std::move(*r));
      },
      [pair](std::span<const Value* const> p, const fluent::NamedValues& n, std::string& out) {
        return nuvio_plural_writer(pair->first, pair->second, p, n, out);
      }))
    throw CatalogInvariantError("NUVIO_PLURAL registration failed");
  return Unit{};
}

namespace {
Result<CompiledCatalog, I18nDiagnostic> build_compiled_catalog_from(std::string_view text, const SealedResult* sealed);
}  // namespace

Result<CompiledCatalog, I18nDiagnostic> build_compiled_catalog(std::string_view text) {
  return build_compiled_catalog_from(text, nullptr);
}

Result<CompiledCatalog, I18nDiagnostic> build_compiled_catalog(const SealedResult& sealed) {
  return build_compiled_catalog_from(sealed.text(), &sealed);
}

namespace {

fluent::ParseResult parse_artifact(std::shared_ptr<const std::string> source) {
  fluent::ParseOptions options;
  options.max_nesting = fluent::kBundleNestingLimit;
  return fluent::parse_resource(std::move(source), options);
}

Result<CompiledCatalog, I18nDiagnostic> build_compiled_catalog_from(std::string_view text, const SealedResult* sealed) {
  // A. Reading.
  CompileResult doc;
  std::string contents_revision;
  json::Error error;
  if (!(sealed ? read_sealed_compile_result(*sealed, doc, contents_revision, error)
               : read_compile_result_with_revision(text, doc, contents_revision, error)))
    return Err{I18nDiagnostic::simple("I18N_ARTIFACT_JSON", "invalid compiled artifact: " + error.text())};
  // B. Versions.
  if (doc.schema_version != 1)
    return Err{I18nDiagnostic::simple("I18N_ARTIFACT_VERSION", "expected compiled schema 1, got " +
                                                                   std::to_string(doc.schema_version))};
  if (doc.compiler_version != "0.1.0")
    return Err{I18nDiagnostic::simple("I18N_COMPILER_VERSION", "artifact compiler version " +
                                                                   quoted(doc.compiler_version) +
                                                                   " does not match runtime version " +
                                                                   quoted("0.1.0"))};
  // C. Registry.
  auto compiled = compile_format_profiles(doc.formats);
  NV_RETURN_IF_ERROR(compiled);
  CompiledRegistry formats = std::move(compiled).value();
  if (formats.formats_revision != doc.formats_revision)
    return Err{I18nDiagnostic::simple("I18N_FORMAT_REVISION",
                                      "compiled format registry revision does not match its contents")};
  // D. Result revision.
  // The revision of the contents read covers the formats revision as read,
  // which step C found equal to the one compiled.
  if (contents_revision != doc.revision)
    return Err{I18nDiagnostic::simple("I18N_ARTIFACT_REVISION",
                                      "compiled artifact revision does not match its semantic contents")};
  // E. Manifest, first pass.  Each output's bundle is noted as the place
  // of its key among the artifacts' keys, and its internal id, for step H.
  std::vector<std::string_view> artifact_keys;
  artifact_keys.reserve(doc.artifacts.size());
  for (const auto& [key, t] : doc.artifacts) artifact_keys.push_back(key);
  size_t count = 0;
  for (const auto& [loc, outputs] : doc.manifest) count += outputs.size();
  std::vector<uint32_t> bundle_numbers;
  std::vector<const std::string*> ids;
  bundle_numbers.reserve(count);
  ids.reserve(count);
  // Outputs mostly come in runs of one bundle, and of one contract and
  // interface (values that cannot change while they are held): the last
  // ones are tried first.
  size_t last_number = artifact_keys.size();
  const void* same_contract = nullptr;
  const void* same_interface = nullptr;
  for (const auto& [loc, outputs] : doc.manifest) {
    if (auto d = locale::validate_locale(loc, "artifact manifest locale"))
      return Err{I18nDiagnostic::simple(d->code, d->message)};
    for (const auto& [output, e] : outputs) {
      if (last_number == artifact_keys.size() || artifact_keys[last_number] != e.bundle_locale) {
        auto at = std::lower_bound(artifact_keys.begin(), artifact_keys.end(), std::string_view(e.bundle_locale));
        if (at == artifact_keys.end() || *at != e.bundle_locale)
          return Err{I18nDiagnostic::simple("I18N_ARTIFACT_MANIFEST", "manifest output " + quoted(output) +
                                                                          " selects missing bundle " +
                                                                          quoted(e.bundle_locale))};
        last_number = static_cast<size_t>(at - artifact_keys.begin());
      }
      bundle_numbers.push_back(static_cast<uint32_t>(last_number));
      ids.push_back(&e.internal_id);
      const bool checked_shape = same_contract && same_contract == e.contract.identity() &&
                                 same_interface && same_interface == e.interface.identity();
      bool same = checked_shape || e.contract.size() == e.interface.size();
      if (same && !checked_shape) {
        auto c = e.contract.begin();
        for (auto it = e.interface.begin(); it != e.interface.end(); ++it, ++c)
          if (c->first != it->first || c->second != it->second.type_name) {
            same = false;
            break;
          }
      }
      if (!same)
        return Err{I18nDiagnostic::simple("I18N_ARTIFACT_INTERFACE",
                                          "manifest output " + quoted(output) + " has conflicting contract metadata")};
      same_contract = e.contract.identity();
      same_interface = e.interface.identity();
      if (e.owner.empty() || e.owner_source_locale.empty() || e.definition_path.empty() ||
          !(e.definition_start < e.definition_end) || e.internal_id.empty() || e.selected_layer.empty() ||
          e.selected_path.empty())
        return Err{I18nDiagnostic::simple("I18N_ARTIFACT_MANIFEST", "manifest output " + quoted(output) +
                                                                        " has incomplete ownership metadata")};
    }
  }
  // The keys stand in the artifacts, which step G takes apart.
  const size_t bundle_count = artifact_keys.size();
  artifact_keys.clear();
  // F. Copies.
  CompiledCatalog cat;
  cat.artifacts = doc.artifacts;
  {
    size_t total = 0;
    for (const auto& [k, t] : doc.artifacts) total += t.size() + 1;
    cat.joined_artifacts.reserve(total);
    bool first = true;
    for (const auto& [k, t] : doc.artifacts) {
      if (!first) cat.joined_artifacts += '\n';
      first = false;
      cat.joined_artifacts += t;
    }
  }
  // G. Bundles, in key order.  Each text is moved into its resource.
  std::vector<const fluent::Bundle*> bundle_list;  // in key order
  bundle_list.reserve(doc.artifacts.size());
  while (!doc.artifacts.empty()) {
    auto node = doc.artifacts.extract(doc.artifacts.begin());
    const std::string& key = node.key();
    auto parsed = locale::parse_locale(key);
    if (!parsed) return Err{artifact_locale_error(key, locale::locale_error_text(parsed.error()))};
    locale::LocaleId lang = parsed.value();
    lang.ext.reset();
    auto fl = fluent::parse_language_identifier(locale::write_locale(lang));
    if (!fl) return Err{fluent_locale_error(key, fl.error())};
    auto bundle = std::make_shared<fluent::Bundle>(std::move(fl).value());
    bundle->set_use_isolating(false);
    auto vb = build_verification_bundle(*bundle, parsed.value(), formats.formats_revision, formats.registry);
    NV_RETURN_IF_ERROR(vb);
    fluent::ParseResult pr = parse_artifact(std::make_shared<const std::string>(std::move(node.mapped())));
    if (!pr.errors.empty()) {
      std::vector<std::string> errs;
      for (const auto& e : pr.errors) errs.push_back(fluent::describe_parse_error(e));
      return Err{artifact_source_error(errs)};
    }
    auto errs = bundle->add_resource(std::make_shared<const fluent::Resource>(std::move(pr.resource)));
    if (!errs.empty()) return Err{artifact_conflict_error(errs)};
    bundle_list.push_back(bundle.get());
    cat.fluent_bundles.emplace(key, std::move(bundle));
  }
  // H. Internal messages, looked up and then checked in order.
  if (bundle_list.size() != bundle_count) throw CatalogInvariantError("manifest bundle vanished");
  cat.output_messages.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const fluent::Bundle* b = bundle_list[bundle_numbers[i]];
    cat.output_messages[i] = {b, b->get_message(*ids[i])};
  }
  for (size_t i = 0; i < count; ++i) {
    const fluent::Message* m = cat.output_messages[i].second;
    if (m && m->value) continue;
    for (const auto& [loc, outputs] : doc.manifest) {
      if (i >= outputs.size()) {
        i -= outputs.size();
        continue;
      }
      auto it = outputs.begin();
      std::advance(it, i);
      return Err{I18nDiagnostic::simple("I18N_ARTIFACT_MANIFEST", "manifest output " + quoted(it->first) + " for " +
                                                                      quoted(loc) +
                                                                      " selects missing internal message " +
                                                                      quoted(it->second.internal_id))};
    }
    throw CatalogInvariantError("manifest output vanished");
  }
  // I. Assembly.
  cat.revision = std::move(doc.revision);
  cat.formats_revision = std::move(formats.formats_revision);
  cat.formats = std::move(formats.registry);
  cat.manifest = std::move(doc.manifest);
  return cat;
}

}  // namespace

}  // namespace nv::i18n
