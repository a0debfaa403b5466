// The two diagnostic records of the translation side.
//
// `I18nDiagnostic` ends a call: it reaches Python as an `I18nCompileError`
// whose `diagnostic_json` is the error document written here.
// `CompilerDiagnostic` is a finding that a successful compile lists in its
// result ("nuvio.i18n.missing-param-type").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace nv::i18n {

struct RelatedLocation {
  std::string message;
  std::string path;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t line = 0;
  uint64_t column = 0;
};

struct I18nDiagnostic {
  std::string code;  // "I18N_..."
  std::string message;
  std::optional<std::string> path;
  std::optional<uint64_t> start;
  std::optional<uint64_t> end;
  std::optional<uint64_t> line;
  std::optional<uint64_t> column;
  std::optional<std::string> message_id;
  std::vector<RelatedLocation> related;

  static I18nDiagnostic simple(std::string code, std::string message) {
    I18nDiagnostic d;
    d.code = std::move(code);
    d.message = std::move(message);
    return d;
  }
};

// Appends one member holding an optional unsigned integer (null when absent).
void write_json_optional_integer_entry(json::ObjectState& obj, std::string_view name,
                                       const std::optional<uint64_t>& value);

// The error document of `diagnostic_json`: code, message, path, start, end,
// line, column, message_id, related, every member always written.
std::string write_error_document(const I18nDiagnostic& d);
// The fallback text used if the error document could not be written.
std::string error_document_fallback(const I18nDiagnostic& d);

// A reader or writer error as the diagnostic "I18N_FORMAT_PROFILE_JSON".
I18nDiagnostic json_error_text(const json::Error& e);

struct CompilerDiagnostic {
  std::string code;
  std::string severity;
  std::string message;
  std::string path;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t line = 0;
  uint64_t column = 0;
  std::string message_id;
  bool operator==(const CompilerDiagnostic&) const = default;
};

void write_compiler_diagnostics(const std::vector<CompilerDiagnostic>& list, std::string& out);
bool read_compiler_diagnostics(json::Reader& r, std::vector<CompilerDiagnostic>& out);

}  // namespace nv::i18n
