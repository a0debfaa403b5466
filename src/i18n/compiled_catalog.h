// The checked compiled catalog: a compile result document read back,
// checked (versions, format registry, revision, manifest, artifacts) and
// turned into one Fluent bundle per artifact, with the module's four
// custom message functions.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fluent/resolver.h"
#include "i18n/diagnostic.h"
#include "i18n/profiles.h"
#include "i18n/result.h"
#include "locale/locale_id.h"

namespace nv::i18n {

struct CompiledCatalog {
  std::string revision;
  std::string joined_artifacts;  // artifact texts in key order, "\n" between
  std::string formats_revision;
  FormatRegistrySpec formats;
  Manifest manifest;
  StringMap artifacts;
  std::map<std::string, std::shared_ptr<const fluent::Bundle>> fluent_bundles;
  // For each manifest output in manifest order, its bundle and message as
  // found when the manifest was checked against the bundles.
  std::vector<std::pair<const fluent::Bundle*, const fluent::Message*>> output_messages;
};

// Reads the result document again and checks it; the first failure is the
// one diagnostic returned.
Result<CompiledCatalog, I18nDiagnostic> build_compiled_catalog(std::string_view text);
// The same for a document just sealed (the checks and their texts are the
// same; the revision the seal digested is reused where it provably covers
// the members read).
Result<CompiledCatalog, I18nDiagnostic> build_compiled_catalog(const SealedResult& sealed);

// Registers NUVIO_TEXT, SLOT, NUMBER and NUVIO_PLURAL on a new bundle, and
// its writer of number literal placeables (`write_number_literal`).
Result<Unit, I18nDiagnostic> build_verification_bundle(fluent::Bundle& bundle, const locale::LocaleId& locale,
                                                       const std::string& formats_revision,
                                                       const FormatRegistrySpec& formats);

// The function bodies (also reached by tests).
fluent::Value nuvio_text_function(const std::vector<fluent::Value>& positional, const fluent::NamedValues& named);
fluent::Value slot_function(const std::vector<fluent::Value>& positional, const fluent::NamedValues& named);
fluent::Value number_function(const FormatRegistrySpec& formats, const std::string& locale,
                              const std::vector<fluent::Value>& positional, const fluent::NamedValues& named);
// Appends a number literal's text for a locale as the browser runtime
// writes it (the literal's nearest double in the locale's decimal format,
// with the fraction digits the literal writes); false when the literal
// cannot be formatted there (more than 20 fraction digits).
bool write_number_literal(const std::string& locale, std::string_view literal, std::string& out);


I18nDiagnostic artifact_locale_error(std::string_view key, std::string_view description);
I18nDiagnostic fluent_locale_error(std::string_view key, std::string_view description);
I18nDiagnostic artifact_source_error(const std::vector<std::string>& errors);
I18nDiagnostic artifact_conflict_error(const std::vector<std::string>& errors);

}  // namespace nv::i18n
