// The compile result with its manifest, message interfaces, source maps,
// statistics and revision input.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/diagnostic.h"
#include "i18n/profiles.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nv::i18n {

using StringMap = std::map<std::string, std::string>;

// An immutable value that equal neighbours share: the outputs of one
// message hold one contract and one interface in every locale.  Copies
// share the instance; a change goes to a copy of its own first.  Reading
// sees a `const T&` (empty when nothing is held).
template <class T>
class Shared {
 public:
  Shared() = default;
  Shared(T value) : p_(std::make_shared<T>(std::move(value))) {}
  Shared& operator=(T value) {
    p_ = std::make_shared<T>(std::move(value));
    return *this;
  }

  const T& get() const { return p_ ? *p_ : none(); }
  operator const T&() const { return get(); }
  const T* operator->() const { return &get(); }
  // The instance held (null when empty): equal identities, equal values.
  const void* identity() const { return p_.get(); }
  // Whether another holder shares the instance.
  bool shared() const { return p_ && p_.use_count() > 1; }

  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  template <class K>
  auto find(const K& key) const {
    return get().find(key);
  }
  template <class K>
  size_t count(const K& key) const {
    return get().count(key);
  }

  // The value to change, held alone.
  T& edit() {
    if (!p_ || p_.use_count() > 1) p_ = std::make_shared<T>(get());
    return *p_;
  }
  template <class K>
  auto& operator[](K&& key) {
    return edit()[std::forward<K>(key)];
  }
  template <class... A>
  auto emplace(A&&... args) {
    return edit().emplace(std::forward<A>(args)...);
  }

  bool operator==(const Shared& o) const { return p_ == o.p_ || get() == o.get(); }

 private:
  static const T& none() {
    static const T nothing;
    return nothing;
  }
  std::shared_ptr<T> p_;
};

struct ParameterDeclarationMetadata {
  std::string path;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t line = 0;
  uint64_t column = 0;
  std::optional<std::string> description;
  bool annotated = false;
  bool operator==(const ParameterDeclarationMetadata&) const = default;
};

struct ParameterMetadata {
  std::string type_name;
  bool direct = false;
  std::vector<ParameterDeclarationMetadata> declarations;
  bool operator==(const ParameterMetadata&) const = default;
};

using ParameterInterface = std::map<std::string, ParameterMetadata>;

struct ManifestEntry {
  std::string owner;
  std::string owner_source_locale;
  std::string definition_path;
  uint64_t definition_start = 0;
  uint64_t definition_end = 0;
  uint64_t definition_line = 0;
  uint64_t definition_column = 0;
  std::string bundle_locale;
  std::string internal_id;
  Shared<StringMap> contract;
  Shared<ParameterInterface> interface;
  std::string selected_layer;
  std::string selected_path;
  bool operator==(const ManifestEntry&) const = default;
};

// Locale to output name to entry.
using Manifest = std::map<std::string, std::map<std::string, ManifestEntry>>;

struct SourceMapEntry {
  std::string output;
  std::string internal_id;
  std::string authored_path;
  uint64_t authored_start = 0;
  uint64_t authored_end = 0;
  uint64_t authored_line = 0;
  uint64_t authored_column = 0;
  std::string generated_locale;
  uint64_t generated_start = 0;
  uint64_t generated_end = 0;
  uint64_t generated_line = 0;
  uint64_t generated_column = 0;
  std::string kind;
  std::optional<std::string> detail;
  bool operator==(const SourceMapEntry&) const = default;
};

struct CompileStats {
  uint64_t parsed_catalogs = 0;
  uint64_t reused_catalogs = 0;
  uint64_t invalidated_catalogs = 0;
  uint64_t evicted_catalogs = 0;
  uint64_t linked_outputs = 0;
  bool operator==(const CompileStats&) const = default;
};

struct CompileResult {
  uint32_t schema_version = 1;
  std::string compiler_version = "0.1.0";
  std::string revision;
  StringMap artifacts;
  Manifest manifest;
  std::vector<SourceMapEntry> source_maps;
  CompileStats stats;
  FormatRegistrySpec formats;
  std::string formats_revision;
  std::vector<CompilerDiagnostic> diagnostics;
  bool operator==(const CompileResult&) const = default;
};

// A message entry of a browser artifact's "messages" map.
struct BundleEntry {
  std::string bundle_locale;
  std::string internal_id;
  StringMap contract;
};

void write_string_map(const StringMap& map, std::string& out);
void write_bundle_entry(const std::map<std::string, BundleEntry>& map, std::string& out);
void write_parameter_interface(const ParameterInterface& iface, std::string& out);
void write_manifest_entries(const Manifest& manifest, std::string& out);
void write_source_map_entries(const std::vector<SourceMapEntry>& list, std::string& out);
void write_compile_stats(const CompileStats& stats, std::string& out);
// The document (object form, ten members in declaration order).
std::string write_compile_result(const CompileResult& result);
// Its length in bytes, counted without writing it.
size_t written_compile_result_size(const CompileResult& result);
// The same document with its revision computed from the members as they
// are written (the `revision` field is ignored): equal to
// write_compile_result of the result with its revision recomputed, while
// writing every member once.
std::string write_sealed_compile_result(const CompileResult& result);

// A document's text in one buffer of its exact size.  The buffer is not
// filled before the writer fills it (a std::string would first write every
// byte of it, for a long document a cost of its own); once written it is
// only read.  A long one is mapped in large pages where the system offers
// them, so that writing it takes a few page faults instead of thousands.
// While it is being written, the buffer may be made longer (keeping what
// stands in it) and at last cut to the written length.
class DocumentText {
 public:
  DocumentText() = default;
  // Room for `size` bytes, all to be written through data().
  explicit DocumentText(size_t size);
  DocumentText(DocumentText&& o) noexcept { swap(o); }
  DocumentText& operator=(DocumentText&& o) noexcept {
    DocumentText(std::move(o)).swap(*this);
    return *this;
  }
  ~DocumentText();
  // Room for `size` bytes (at least the present size), the first `keep`
  // kept; data() may move.
  void grow(size_t size, size_t keep);
  // Cut to its first `size` bytes (at most the present size): a mapping
  // gives back its pages after them, a buffer on the heap keeps its room.
  void cut(size_t size);
  char* data() { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }

 private:
  void swap(DocumentText& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(mapped_, o.mapped_);
  }
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // the length of the mapping, or 0 for a heap buffer
};

// That document together with where its members stand and the revision
// digested from them.  The text cannot be changed in place: it is given
// away whole.
class SealedResult {
 public:
  struct Span {
    size_t from = 0, to = 0;
  };
  struct Spans {
    size_t revision_at = 0;
    Span compiler_version, artifacts, manifest, source_maps, formats, formats_revision, diagnostics;
  };
  std::string_view text() const { return text_.view(); }
  const Spans& spans() const { return spans_; }
  const std::string& revision() const { return revision_; }
  DocumentText take_text() && { return std::move(text_); }

 private:
  friend SealedResult seal_result(const CompileResult& result, const std::function<void()>& written);
  DocumentText text_;
  Spans spans_;
  std::string revision_;
};
SealedResult seal_compile_result(const CompileResult& result);
// The same, the result given away: it is freed as soon as it is written.
SealedResult seal_compile_result(CompileResult&& result);
// The revision input: [compiler version, artifacts, manifest, source maps,
// diagnostics, formats, formats revision].
std::string write_result_revision_input(std::string_view compiler_version, const StringMap& artifacts,
                                        const Manifest& manifest, const std::vector<SourceMapEntry>& source_maps,
                                        const std::vector<CompilerDiagnostic>& diagnostics,
                                        const FormatRegistrySpec& formats, std::string_view formats_revision);
// SHA-256 of that input, written and digested in pieces.
std::string result_revision(std::string_view compiler_version, const StringMap& artifacts, const Manifest& manifest,
                            const std::vector<SourceMapEntry>& source_maps,
                            const std::vector<CompilerDiagnostic>& diagnostics, const FormatRegistrySpec& formats,
                            std::string_view formats_revision);
// SHA-256 of the revision input of `result`, recomputed from its values.
std::string compile_result_revision(const CompileResult& result);

bool read_parameter_interface(json::Reader& r, ParameterInterface& out);
bool read_parameter_declarations(json::Reader& r, std::vector<ParameterDeclarationMetadata>& out);
bool read_manifest(json::Reader& r, Manifest& out);
bool read_source_map_entries(json::Reader& r, std::vector<SourceMapEntry>& out);
bool read_compile_stats(json::Reader& r, CompileStats& out);
bool read_compile_result_value(json::Reader& r, CompileResult& out);
// The whole text; the error's text goes into "invalid compiled artifact: {}".
bool read_compile_result(std::string_view text, CompileResult& out, json::Error& error);
// The same reading, except that the source maps are checked but not kept
// (`out.source_maps` stays empty); on success `contents_revision` is the
// revision of the contents read, equal to result_revision of them.  Long
// members read in written form are digested where they stand in `text`.
bool read_compile_result_with_revision(std::string_view text, CompileResult& out, std::string& contents_revision,
                                       json::Error& error);
// The same for a sealed document: where its members prove to be the bytes
// the seal digested, the seal's revision is theirs and is not taken again.
bool read_sealed_compile_result(const SealedResult& sealed, CompileResult& out, std::string& contents_revision,
                                json::Error& error);

}  // namespace nv::i18n
