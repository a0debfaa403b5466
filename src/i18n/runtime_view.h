// What message resolution and the browser artifact read of a compiled
// catalog: its revisions, manifest, bundle texts, the joined bundle text and
// a lookup of its checked Fluent bundles.  The view borrows everything from
// the catalog that made it; the catalog never changes while a view exists.
//
// `OutputIndex` is what a catalog knows about each of its outputs: the
// entry, its bundle and message looked up once, the contract as a flat
// list and the digests of its Slot names, made with the catalog; and what
// its value pattern is (the text of one that holds no placeable, or the
// pattern looked through), made when the output is first looked up, once.
// Resolution reads it in place of the maps.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fluent/resolver.h"
#include "i18n/result.h"

namespace nv::i18n {

class OutputIndex;

struct CatalogView {
  std::string_view revision;
  std::string_view formats_revision;
  const Manifest* manifest = nullptr;
  const StringMap* artifacts = nullptr;
  // Every artifact text in key order, joined with "\n".
  std::string_view artifact_sources;
  // The checked bundle of a bundle key, or null.
  const fluent::Bundle* (*find_bundle)(const void* ctx, std::string_view key) = nullptr;
  const void* bundle_ctx = nullptr;
  // The outputs looked up in advance (optional: without it resolution reads
  // the maps above).
  const OutputIndex* index = nullptr;
  // Optional: for each manifest output in manifest order, its bundle and
  // message (null when missing), already looked up.
  const std::vector<std::pair<const fluent::Bundle*, const fluent::Message*>>* output_messages = nullptr;

  const fluent::Bundle* bundle(std::string_view key) const {
    return find_bundle ? find_bundle(bundle_ctx, key) : nullptr;
  }
};

// The wire type a contract's source type asks for.
enum class SourceKind : uint8_t { Str, Int, Decimal, Datetime, Slot, Scalar, Unsupported };
SourceKind source_kind_of(std::string_view source_type);

struct IndexedParam {
  std::string_view name;
  SourceKind kind;
};

struct IndexedOutput {
  size_t number = 0;  // its place in the index, from 0
  std::string_view locale;
  std::string_view output_id;
  const ManifestEntry* entry = nullptr;
  // Null when the manifest points to a missing bundle, message or value.
  const fluent::Bundle* bundle = nullptr;
  const fluent::Message* message = nullptr;
  std::span<const IndexedParam> params;  // the contract, in its order (held by the index)
  // The rest of the fields below `json_tail` are set when the output is
  // first looked up (`OutputIndex::find` and `at` give it set).
  // The contract's "Slot" parameters in order, and for each its marker with
  // the random digits still zero ("__NUVIO_SLOT_" + 32 zeros + "_" + the
  // SHA-256 hex of the name + "__").
  std::vector<std::string_view> slot_names;
  std::vector<std::string> slot_markers;
  // The value pattern has text elements only: `text` is what it formats to
  // (a view of the bundle's resource, or of a text the index holds).
  bool text_only = false;
  std::string_view text;
  // The resolution JSON after its "text" or "segments" member: the
  // requested locale is the output's own, so all of it is fixed (outputs
  // with the same fields share one).
  const std::string* json_tail = nullptr;
  // Otherwise the value pattern looked through once, when it can be.
  std::shared_ptr<const fluent::PreparedPattern> prepared;
  // A prepared value pattern made of text and `{ NUVIO_TEXT($x) }` for
  // parameters of the contract only: its pieces in order.  Such a text is
  // the pieces' texts with each argument between isolation marks (the
  // catalog's NUVIO_TEXT), which a caller may build without formatting.
  struct FlatPiece {
    std::string_view text;  // a text piece's UTF-8
    int32_t param = -1;     // or the index in `params` of the argument placed here
    size_t chars = 0;       // a text piece's characters
    uint32_t widest = 0;    // and its widest code point
    // A text piece below U+10000 throughout as 16-bit units (else empty).
    std::u16string_view units;
  };
  bool flat = false;
  std::vector<FlatPiece> flat_pieces;
};

class OutputIndex {
 public:
  // Looks every output of `view` up (its manifest and bundles must outlive
  // the index).
  explicit OutputIndex(const CatalogView& view);
  OutputIndex(const OutputIndex&) = delete;
  // The 16-bit units of well-formed UTF-8 below U+10000, kept with the
  // index (while an output is looked through).
  std::u16string_view keep_units(std::string_view utf8) const;
  OutputIndex& operator=(const OutputIndex&) = delete;

  // The output `message_id` (+ "." + `attribute`) of `locale`, or null.
  const IndexedOutput* find(std::string_view locale, std::string_view message_id,
                            const std::string_view* attribute) const;
  size_t size() const { return outputs_.size(); }
  const IndexedOutput& at(size_t number) const {
    if (!looked_[number].load(std::memory_order_acquire)) look_through(number);
    return outputs_[number];
  }
  // Offsets in the joined artifact text of each "__NUVIO_SLOT_", where alone
  // a Slot marker could occur in it.
  const std::vector<size_t>& marker_prefixes() const { return marker_prefixes_; }

 private:
  // Sets the value pattern's fields of an output, once, under the lock
  // (the fields of other outputs and the ones set before are never
  // touched, so readers of a looked-through output need no lock).
  void look_through(size_t number) const;
  void look_through_value(IndexedOutput& o) const;

  mutable std::vector<IndexedOutput> outputs_;
  std::vector<IndexedParam> params_;  // every output's contract, one after another
  std::unique_ptr<std::atomic<bool>[]> looked_;
  mutable std::mutex looking_;
  mutable std::deque<std::string> texts_;  // joined texts of patterns of several text elements
  std::deque<std::string> tails_;
  mutable std::deque<std::u16string> units_;  // the 16-bit units of flat text pieces
  // Open addressing: output number + 1 (0 empty) and the high half of
  // its hash, which settles most probes without comparing texts.
  struct Slot {
    uint32_t number = 0;
    uint32_t tag = 0;
  };
  std::vector<Slot> slots_;
  uint64_t mask_ = 0;
  std::vector<size_t> marker_prefixes_;
};

struct CompiledCatalog;
// The view of a compiled catalog (valid while the catalog lives).
CatalogView catalog_view(const CompiledCatalog& catalog, const OutputIndex* index = nullptr);

// The members of a resolution document after its text: requested and
// selected locale, owner, owner source locale, layer, path, fallback flag.
void write_resolution_tail_fields(std::string& out, std::string_view requested_locale,
                                  std::string_view selected_locale, std::string_view owner,
                                  std::string_view owner_source_locale, std::string_view selected_layer,
                                  std::string_view selected_path, bool used_fallback);

}  // namespace nv::i18n
