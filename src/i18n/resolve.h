// Message resolution: one compiled output for a requested locale with typed,
// checked arguments, formatted through the output's checked bundle; the
// resolution JSON; and rich resolution, which cuts the text at random Slot
// markers into text and slot segments.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "i18n/diagnostic.h"
#include "i18n/runtime_view.h"
#include "i18n/tagged_args.h"

namespace nv::i18n {

struct MessageResolution {
  std::string text;
  // Set instead of `text` by `resolve_message_borrowed` when the text is a
  // fixed text of the catalog.
  const std::string_view* catalog_text = nullptr;
  size_t catalog_text_output = 0;  // the number of its output in the index
  // The JSON members after the text, written in advance by the catalog (or
  // null: written from the fields).
  const std::string* json_tail = nullptr;
  // Set instead of `text` by `resolve_message_borrowed` when the text was
  // written into the calling thread's buffer: valid until the thread's next
  // resolution.
  const std::string* thread_text = nullptr;
  std::string_view text_view() const {
    if (catalog_text) return *catalog_text;
    if (thread_text) return *thread_text;
    return text;
  }
  std::string_view requested_locale;
  std::string_view selected_locale;
  std::string_view owner;
  std::string_view owner_source_locale;
  std::string_view selected_layer;
  std::string_view selected_path;
  bool used_fallback = false;
};

Result<MessageResolution, I18nDiagnostic> resolve_message(const CatalogView& catalog, std::string_view locale,
                                                          std::string_view message_id, std::string_view args_json,
                                                          std::optional<std::string_view> attribute);

// The same, but the text of an output whose pattern holds no placeable is
// left in the catalog (`catalog_text`), and a formatted text may stay in the
// thread's buffer (`thread_text`): read the text with `text_view()` before
// the thread resolves again.
Result<MessageResolution, I18nDiagnostic> resolve_message_borrowed(const CatalogView& catalog, std::string_view locale,
                                                                   std::string_view message_id,
                                                                   std::string_view args_json,
                                                                   std::optional<std::string_view> attribute);

// The successful road of a resolution's text over one output of the index,
// for `format`: true with `text` set (the output's fixed text, the thread's
// buffer as with `resolve_message_borrowed`, or `own`), or false when the
// arguments JSON is not read in place or any check or the formatting fails;
// `resolve_message_borrowed` then reports what failed.
bool format_indexed(const IndexedOutput& output, std::string_view args_json, std::string& own,
                    std::string_view& text);

// For an output with flat pieces: reads the arguments JSON in place and
// checks every argument as the indexed road does; true with each argument's
// value at its parameter's index in `values` (room for the contract), or
// false (the general road then reports what failed).  Each value may stand
// between isolation marks (it holds no bidi control or paragraph boundary).
bool flat_arguments(const IndexedOutput& output, std::string_view args_json, std::string_view* values);

// {"text":...,"requested_locale":...,...,"used_fallback":bool}
std::string write_resolution_json(const MessageResolution& r);

I18nDiagnostic artifact_bundle_error();
I18nDiagnostic artifact_message_error();
I18nDiagnostic artifact_value_error();
// "I18N_INTERNAL_JSON" with the error's text.
I18nDiagnostic internal_json_error(const json::Error& e);

// ---- rich resolution -----------------------------------------------------

struct RichSegment {
  bool is_slot = false;
  std::string text;  // a text segment's value, or a slot segment's name
  bool operator==(const RichSegment&) const = default;
};

// Slot name to its marker.
using SlotMap = std::map<std::string, std::string, std::less<>>;

Result<std::vector<RichSegment>, I18nDiagnostic> split_rich_segments(std::string_view text, const SlotMap& slots);
std::string write_rich_resolution_json(const std::vector<RichSegment>& segments, const MessageResolution& r);

// Fills `out` with `n` random bytes, or returns false with the system's
// description of the failure in `error`.
using RandomSource = std::function<bool(uint8_t* out, size_t n, std::string& error)>;
// getrandom(2), repeated until filled and on EINTR; where the call does not
// exist, /dev/urandom once /dev/random reports readiness.
bool os_random_bytes(uint8_t* out, size_t n, std::string& error);

// "__NUVIO_SLOT_" + hex(random 16) + "_" + sha256_hex(name) + "__".
std::string make_slot_marker(const uint8_t (&random)[16], std::string_view name);
inline constexpr size_t kSlotMarkerLength = 112;
inline constexpr int kSlotMarkerAttempts = 32;

// The rich resolution JSON.  `random` is the operating system's source in
// the module; only test builds hand in another.
Result<std::string, I18nDiagnostic> resolve_rich_message(const CatalogView& catalog, std::string_view locale,
                                                         std::string_view message_id, std::string_view args_json,
                                                         std::string_view slot_names_json,
                                                         std::optional<std::string_view> attribute,
                                                         const RandomSource& random);
// The same JSON, left in the calling thread's buffer: read it before the
// thread's next rich resolution.
Result<std::string_view, I18nDiagnostic> resolve_rich_message_borrowed(const CatalogView& catalog,
                                                                       std::string_view locale,
                                                                       std::string_view message_id,
                                                                       std::string_view args_json,
                                                                       std::string_view slot_names_json,
                                                                       std::optional<std::string_view> attribute,
                                                                       const RandomSource& random);

}  // namespace nv::i18n
