#include "i18n/result.h"

#include <array>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/digest.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace nv::i18n {

using namespace nv::json;

// Document texts ---------------------------------------------------------------

namespace {

// From this length on, a document's buffer is a mapping of its own in
// large pages (when the system has them: else in ordinary ones).
constexpr size_t kMappedDocument = size_t{4} << 20;
constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr size_t kPage = size_t{4} << 10;

// A mapping of whole large pages, at a large page's boundary, for `size`
// bytes: mapped with one large page more and trimmed to it.  Null when the
// system gives none.
char* map_document(size_t size, size_t& length) {
  length = (size + kLargePage - 1) / kLargePage * kLargePage;
  void* p = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > start) munmap(p, aligned - start);
  const size_t tail = start + length + kLargePage - (aligned + length);
  if (tail) munmap(reinterpret_cast<void*>(aligned + length), tail);
  // Only advice: ordinary pages serve as well.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(aligned);
}
#endif

}  // namespace

DocumentText::DocumentText(size_t size) : size_(size) {
  if (size == 0) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size >= kMappedDocument) {
    size_t length = 0;
    if (char* p = map_document(size, length)) {
      data_ = p;
      mapped_ = length;
      return;
    }
  }
#endif
  data_ = static_cast<char*>(std::malloc(size));
  if (!data_) throw std::bad_alloc();
}

DocumentText::~DocumentText() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped_) {
    munmap(data_, mapped_);
    return;
  }
#endif
  std::free(data_);
}

void DocumentText::grow(size_t size, size_t keep) {
  if (size <= size_) return;
  keep = std::min(keep, size_);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped_) {
    // The mapping is made longer where it stands, or moved whole: its
    // pages are not copied.
    const size_t length = (size + kLargePage - 1) / kLargePage * kLargePage;
    void* p = mremap(data_, mapped_, length, MREMAP_MAYMOVE);
    if (p != MAP_FAILED) {
      data_ = static_cast<char*>(p);
      mapped_ = length;
      size_ = size;
      madvise(data_, length, MADV_HUGEPAGE);
      return;
    }
  }
  if (size >= kMappedDocument) {
    // A long text moves from the heap into a mapping.
    DocumentText bigger(size);
    if (keep) std::memcpy(bigger.data_, data_, keep);
    swap(bigger);
    return;
  }
#endif
  char* p = static_cast<char*>(std::realloc(data_, size));
  if (!p) throw std::bad_alloc();
  data_ = p;
  size_ = size;
}

void DocumentText::cut(size_t size) {
  if (size >= size_) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapped_) {
    // The whole pages after the text are given back.
    const size_t length = std::max(kPage, (size + kPage - 1) / kPage * kPage);
    if (length < mapped_) {
      munmap(data_ + length, mapped_ - length);
      mapped_ = length;
    }
    size_ = size;
    return;
  }
#endif
  // A buffer on the heap keeps its room: a short one, whose room was
  // asked for by a close estimate, and given back whole, comes again from
  // the heap as it stands for the next one.
  size_ = size;
}

// Writing ---------------------------------------------------------------------
//
// The writers of the result's members are templates over the output: a
// text, or a count of the bytes the text would get (so that the document
// is written into a buffer of its exact size).

namespace {

struct SizeCount {
  size_t n = 0;
  size_t size() const { return n; }
  SizeCount& operator+=(char) {
    ++n;
    return *this;
  }
  SizeCount& operator+=(std::string_view s) {
    n += s.size();
    return *this;
  }
};

using json::write_bool;
using json::write_null;
using json::write_string;
using json::write_u64;
void write_string(SizeCount& out, std::string_view text) { out.n += written_string_size(text); }
void write_u64(SizeCount& out, uint64_t v) { out.n += written_u64_size(v); }
void write_bool(SizeCount& out, bool v) { out.n += v ? 4 : 5; }
void write_null(SizeCount& out) { out.n += 4; }

// A text written into a DocumentText that is made longer whenever a write
// needs more room than is left (a string makes room for the most its
// escapes can take), and cut to its length at the end.
class GrowingText {
 public:
  explicit GrowingText(size_t capacity) : doc_(capacity), out_{doc_.data(), doc_.data()} {}
  size_t size() const { return out_.size(); }
  // Where the text starts; it may move when the buffer grows.
  const char* const& start() const { return out_.start; }
  void room(size_t n) {
    if (doc_.size() - out_.size() < n) [[unlikely]]
      grow(n);
  }
  size_t room_left() const { return doc_.size() - out_.size(); }
  RawOut& raw() { return out_; }
  [[gnu::always_inline]] GrowingText& operator+=(char c) {
    room(1);
    out_ += c;
    return *this;
  }
  [[gnu::always_inline]] GrowingText& operator+=(std::string_view s) {
    room(s.size());
    out_ += s;
    return *this;
  }
  DocumentText finish() && {
    doc_.cut(out_.size());
    return std::move(doc_);
  }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    const size_t used = out_.size();
    doc_.grow(std::max(doc_.size() * 2, used + n), used);
    out_ = RawOut{doc_.data(), doc_.data() + used};
  }
  DocumentText doc_;
  RawOut out_;
};

void write_string(GrowingText& out, std::string_view text) {
  if (out.room_left() / 6 <= text.size()) out.room(written_string_size(text));
  json::write_string(out.raw(), text);
}
void write_u64(GrowingText& out, uint64_t v) {
  out.room(20);
  json::write_u64(out.raw(), v);
}
void write_bool(GrowingText& out, bool v) { out += v ? std::string_view("true") : std::string_view("false"); }
void write_null(GrowingText& out) { out += std::string_view("null"); }

template <class Out>
void write_string_map_to(const StringMap& map, Out& out) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    write_string(out, k);
    out += ':';
    write_string(out, v);
  }
  out += '}';
}

}  // namespace

void write_string_map(const StringMap& map, std::string& out) { write_string_map_to(map, out); }

void write_bundle_entry(const std::map<std::string, BundleEntry>& map, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [k, e] : map) {
    if (!first) out += ',';
    first = false;
    write_string(out, k);
    out += ":{\"bundle_locale\":";
    write_string(out, e.bundle_locale);
    out += ",\"internal_id\":";
    write_string(out, e.internal_id);
    out += ",\"contract\":";
    write_string_map(e.contract, out);
    out += '}';
  }
  out += '}';
}

namespace {

template <class Out>
void write_parameter_interface_to(const ParameterInterface& iface, Out& out) {
  out += '{';
  bool first = true;
  for (const auto& [name, p] : iface) {
    if (!first) out += ',';
    first = false;
    write_string(out, name);
    out += ":{\"type_name\":";
    write_string(out, p.type_name);
    out += ",\"direct\":";
    write_bool(out, p.direct);
    out += ",\"declarations\":[";
    for (size_t i = 0; i < p.declarations.size(); ++i) {
      const auto& d = p.declarations[i];
      if (i) out += ',';
      out += "{\"path\":";
      write_string(out, d.path);
      out += ",\"start\":";
      write_u64(out, d.start);
      out += ",\"end\":";
      write_u64(out, d.end);
      out += ",\"line\":";
      write_u64(out, d.line);
      out += ",\"column\":";
      write_u64(out, d.column);
      out += ",\"description\":";
      if (d.description) {
        write_string(out, *d.description);
      } else {
        write_null(out);
      }
      out += ",\"annotated\":";
      write_bool(out, d.annotated);
      out += '}';
    }
    out += "]}";
  }
  out += '}';
}

}  // namespace

void write_parameter_interface(const ParameterInterface& iface, std::string& out) {
  write_parameter_interface_to(iface, out);
}

namespace {

// The contract and interface members of manifest entries that share both
// with the entry at the same place in the locale before, written once:
// into one text, later entries copy them from where they were written.
class SharedShapeTexts {
 public:
  // `in_place`: the output keeps all it was given (not a digest's buffer
  // that is emptied on the way).
  explicit SharedShapeTexts(bool in_place) : in_place_(in_place) {}
  void next_locale() {
    before_.swap(now_);
    now_.clear();
  }
  template <class Out>
  void write(const ManifestEntry& e, Out& out) {
    const void* c = e.contract.identity();
    const void* i = e.interface.identity();
    const size_t at = now_.size();
    Written w{c, i, out.size(), 0};
    if (in_place_ && (c || i) && at < before_.size() && before_[at].contract == c && before_[at].interface == i) {
      append_from_self(out, before_[at].from, before_[at].to);
    } else {
      out += ",\"contract\":";
      write_string_map_to(e.contract.get(), out);
      out += ",\"interface\":";
      write_parameter_interface_to(e.interface.get(), out);
    }
    w.to = out.size();
    now_.push_back(w);
  }

 private:
  static void append_from_self(std::string& out, size_t from, size_t to) { out.append(out, from, to - from); }
  static void append_from_self(SizeCount& out, size_t from, size_t to) { out.n += to - from; }
  static void append_from_self(GrowingText& out, size_t from, size_t to) {
    out.room(to - from);
    append_from_self(out.raw(), from, to);
  }
  static void append_from_self(RawOut& out, size_t from, size_t to) {
    std::memcpy(out.p, out.start + from, to - from);
    out.p += to - from;
  }
  struct Written {
    const void* contract;
    const void* interface;
    size_t from, to;
  };
  bool in_place_;
  std::vector<Written> before_, now_;
};

// The writers of the two long members call `after` after every element, so
// that a digest can take the text in pieces.

// One locale's member of the manifest: its key and its outputs.
template <class Out, class After>
void write_manifest_locale(std::string_view locale, const std::map<std::string, ManifestEntry>& outputs, Out& out,
                           After&& after, SharedShapeTexts& shapes) {
  write_string(out, locale);
  out += ":{";
  shapes.next_locale();
  bool first = true;
  for (const auto& [name, e] : outputs) {
    if (!first) out += ',';
    first = false;
    write_string(out, name);
    out += ":{\"owner\":";
    write_string(out, e.owner);
    out += ",\"owner_source_locale\":";
    write_string(out, e.owner_source_locale);
    out += ",\"definition_path\":";
    write_string(out, e.definition_path);
    out += ",\"definition_start\":";
    write_u64(out, e.definition_start);
    out += ",\"definition_end\":";
    write_u64(out, e.definition_end);
    out += ",\"definition_line\":";
    write_u64(out, e.definition_line);
    out += ",\"definition_column\":";
    write_u64(out, e.definition_column);
    out += ",\"bundle_locale\":";
    write_string(out, e.bundle_locale);
    out += ",\"internal_id\":";
    write_string(out, e.internal_id);
    shapes.write(e, out);
    out += ",\"selected_layer\":";
    write_string(out, e.selected_layer);
    out += ",\"selected_path\":";
    write_string(out, e.selected_path);
    out += '}';
    after();
  }
  out += '}';
}

template <class Out, class After>
void write_manifest_entries_with(const Manifest& manifest, Out& out, After&& after, SharedShapeTexts& shapes) {
  out += '{';
  bool first_locale = true;
  for (const auto& [locale, outputs] : manifest) {
    if (!first_locale) out += ',';
    first_locale = false;
    write_manifest_locale(locale, outputs, out, after, shapes);
  }
  out += '}';
}

template <class Out, class After>
void write_manifest_entries_with(const Manifest& manifest, Out& out, After&& after) {
  SharedShapeTexts shapes(false);
  write_manifest_entries_with(manifest, out, after, shapes);
}

template <class Out, class After>
void write_source_map_entries_with(const std::vector<SourceMapEntry>& list, Out& out, After&& after) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    const SourceMapEntry& e = list[i];
    if (i) out += ',';
    out += "{\"output\":";
    write_string(out, e.output);
    out += ",\"internal_id\":";
    write_string(out, e.internal_id);
    out += ",\"authored_path\":";
    write_string(out, e.authored_path);
    out += ",\"authored_start\":";
    write_u64(out, e.authored_start);
    out += ",\"authored_end\":";
    write_u64(out, e.authored_end);
    out += ",\"authored_line\":";
    write_u64(out, e.authored_line);
    out += ",\"authored_column\":";
    write_u64(out, e.authored_column);
    out += ",\"generated_locale\":";
    write_string(out, e.generated_locale);
    out += ",\"generated_start\":";
    write_u64(out, e.generated_start);
    out += ",\"generated_end\":";
    write_u64(out, e.generated_end);
    out += ",\"generated_line\":";
    write_u64(out, e.generated_line);
    out += ",\"generated_column\":";
    write_u64(out, e.generated_column);
    out += ",\"kind\":";
    write_string(out, e.kind);
    out += ",\"detail\":";
    if (e.detail) {
      write_string(out, *e.detail);
    } else {
      write_null(out);
    }
    out += '}';
    after();
  }
  out += ']';
}

}  // namespace

void write_manifest_entries(const Manifest& manifest, std::string& out) {
  write_manifest_entries_with(manifest, out, [] {});
}

void write_source_map_entries(const std::vector<SourceMapEntry>& list, std::string& out) {
  write_source_map_entries_with(list, out, [] {});
}

namespace {

template <class Out>
void write_compile_stats_to(const CompileStats& s, Out& out) {
  out += "{\"parsed_catalogs\":";
  write_u64(out, s.parsed_catalogs);
  out += ",\"reused_catalogs\":";
  write_u64(out, s.reused_catalogs);
  out += ",\"invalidated_catalogs\":";
  write_u64(out, s.invalidated_catalogs);
  out += ",\"evicted_catalogs\":";
  write_u64(out, s.evicted_catalogs);
  out += ",\"linked_outputs\":";
  write_u64(out, s.linked_outputs);
  out += '}';
}

}  // namespace

void write_compile_stats(const CompileStats& s, std::string& out) { write_compile_stats_to(s, out); }

namespace {

using ResultSpans = SealedResult::Spans;
using Span = SealedResult::Span;

// A digest that follows the writer: the revision input's pieces are
// digested out of the text as the writer reports progress, while the bytes
// just written are still in the cache.  The input is the covered members in
// their revision order, which the document order reaches member by member
// (the formats come after the diagnostics there, and wait for them).  The
// spans are the writer's own, filled as it goes: a member not begun yet
// starts at kUnwritten, and one being written ends there.
class FollowingDigest {
 public:
  static constexpr size_t kUnwritten = SIZE_MAX;
  // `text`: where the text starts, read anew at each step (it may move).
  FollowingDigest(Sha256& sha, const ResultSpans& spans, const char* const& text)
      : sha_(sha),
        pieces_{&spans.compiler_version, &spans.artifacts, &spans.manifest,        &spans.source_maps,
                &spans.diagnostics,      &spans.formats,   &spans.formats_revision},
        text_(text) {
    sha_.update("[");
  }
  // After an element: digested once enough is new since the last time.
  void note(size_t written) {
    if (written - seen_ >= kStep) advance(written);
  }
  // Digests every covered byte before `written` not digested yet.
  void advance(size_t written) {
    seen_ = written;
    while (next_ < pieces_.size()) {
      const Span& s = *pieces_[next_];
      if (s.from == kUnwritten) return;
      if (!begun_) {
        at_ = s.from;
        begun_ = true;
      }
      const size_t to = std::min(written, s.to);
      if (to > at_) {
        sha_.update(std::string_view(text_ + at_, to - at_));
        at_ = to;
      }
      if (s.to == kUnwritten || at_ < s.to) return;
      begun_ = false;
      sha_.update(++next_ == pieces_.size() ? "]" : ",");
    }
  }
  bool done() const { return next_ == pieces_.size(); }

 private:
  static constexpr size_t kStep = size_t{1} << 16;
  Sha256& sha_;
  std::array<const Span*, 7> pieces_;
  const char* const& text_;
  size_t next_ = 0;
  size_t at_ = 0;
  bool begun_ = false;
  size_t seen_ = 0;
};

// Writes the result document with `revision` in its place and notes where
// each revision-covered member was written.  The two short members that
// other files write come as texts.
template <class Out>
void write_members_to(const CompileResult& r, std::string_view revision, std::string_view formats,
                      std::string_view diagnostics, Out& out, ResultSpans& at, SharedShapeTexts& shapes,
                      FollowingDigest* digest = nullptr) {
  auto member = [&](Span& span, auto&& write) {
    span.from = out.size();
    if (digest) span.to = FollowingDigest::kUnwritten;
    write();
    span.to = out.size();
    if (digest) digest->advance(out.size());
  };
  auto after = [&] {
    if (digest) digest->note(out.size());
  };
  out += "{\"schema_version\":";
  write_u64(out, r.schema_version);
  out += ",\"compiler_version\":";
  member(at.compiler_version, [&] { write_string(out, r.compiler_version); });
  out += ",\"revision\":";
  at.revision_at = out.size() + 1;
  write_string(out, revision);
  out += ",\"artifacts\":";
  member(at.artifacts, [&] { write_string_map_to(r.artifacts, out); });
  out += ",\"manifest\":";
  member(at.manifest, [&] { write_manifest_entries_with(r.manifest, out, after, shapes); });
  out += ",\"source_maps\":";
  member(at.source_maps, [&] { write_source_map_entries_with(r.source_maps, out, after); });
  out += ",\"stats\":";
  write_compile_stats_to(r.stats, out);
  out += ",\"formats\":";
  member(at.formats, [&] { out += formats; });
  out += ",\"formats_revision\":";
  member(at.formats_revision, [&] { write_string(out, r.formats_revision); });
  out += ",\"diagnostics\":";
  member(at.diagnostics, [&] { out += diagnostics; });
  out += '}';
}

// A first length for the sealed document's buffer, from the lengths of
// the artifacts and the numbers of entries: mostly a little more than the
// document takes (the buffer grows when it is less).
size_t first_document_room(const CompileResult& r, size_t formats, size_t diagnostics) {
  size_t n = 1024 + formats + diagnostics + r.compiler_version.size() + r.formats_revision.size();
  for (const auto& [key, text] : r.artifacts) n += key.size() + text.size() + text.size() / 8 + 8;
  size_t entries = 0;
  for (const auto& [locale, outputs] : r.manifest) {
    n += locale.size() + 8;
    entries += outputs.size();
  }
  return n + entries * 512 + r.source_maps.size() * 384;
}

}  // namespace

size_t written_compile_result_size(const CompileResult& r) {
  std::string formats, diagnostics;
  write_format_profiles(r.formats, formats);
  write_compiler_diagnostics(r.diagnostics, diagnostics);
  SizeCount size;
  ResultSpans at;
  SharedShapeTexts shapes(true);
  write_members_to(r, r.revision, formats, diagnostics, size, at, shapes);
  return size.n;
}

std::string write_compile_result(const CompileResult& r) {
  // Counted first, then written into a text of its size.
  std::string formats, diagnostics;
  write_format_profiles(r.formats, formats);
  write_compiler_diagnostics(r.diagnostics, diagnostics);
  SizeCount size;
  ResultSpans at;
  SharedShapeTexts counted(true), written(true);
  write_members_to(r, r.revision, formats, diagnostics, size, at, counted);
  std::string out(size.n, '\0');
  RawOut raw{out.data(), out.data()};
  write_members_to(r, r.revision, formats, diagnostics, raw, at, written);
  if (raw.size() != size.n) throw std::logic_error("compile result written with another size than counted");
  return out;
}

// The seal, with `written` run once the text is written and digested.  The
// revision input is made of the same texts as the members: each is written
// once, into a buffer that grows as it fills, and digested where it
// stands; then the digest takes the place held for it.
SealedResult seal_result(const CompileResult& r, const std::function<void()>& written) {
  std::string formats, diagnostics;
  write_format_profiles(r.formats, formats);
  write_compiler_diagnostics(r.diagnostics, diagnostics);
  SealedResult sealed;
  ResultSpans& at = sealed.spans_;
  for (Span* s : {&at.compiler_version, &at.artifacts, &at.manifest, &at.source_maps, &at.formats,
                  &at.formats_revision, &at.diagnostics})
    *s = Span{FollowingDigest::kUnwritten, FollowingDigest::kUnwritten};
  GrowingText out(first_document_room(r, formats.size(), diagnostics.size()));
  Sha256 sha;
  FollowingDigest digest(sha, at, out.start());
  SharedShapeTexts shapes(true);
  write_members_to(r, std::string(64, '0'), formats, diagnostics, out, at, shapes, &digest);
  digest.advance(out.size());
  if (!digest.done()) throw std::logic_error("compile result digested short of its members");
  sealed.text_ = std::move(out).finish();
  if (written) written();
  sealed.revision_ = sha.finish_hex();
  std::memcpy(sealed.text_.data() + at.revision_at, sealed.revision_.data(), 64);
  return sealed;
}

SealedResult seal_compile_result(const CompileResult& r) { return seal_result(r, {}); }

SealedResult seal_compile_result(CompileResult&& r) {
  // Once written, the result is freed.
  return seal_result(r, [&r] { CompileResult spent = std::move(r); });
}

std::string write_sealed_compile_result(const CompileResult& r) { return std::string(seal_compile_result(r).text()); }

std::string write_result_revision_input(std::string_view compiler_version, const StringMap& artifacts,
                                        const Manifest& manifest, const std::vector<SourceMapEntry>& source_maps,
                                        const std::vector<CompilerDiagnostic>& diagnostics,
                                        const FormatRegistrySpec& formats, std::string_view formats_revision) {
  std::string out;
  out.reserve(128);
  out += '[';
  write_string(out, compiler_version);
  out += ',';
  write_string_map(artifacts, out);
  out += ',';
  write_manifest_entries(manifest, out);
  out += ',';
  write_source_map_entries(source_maps, out);
  out += ',';
  write_compiler_diagnostics(diagnostics, out);
  out += ',';
  write_format_profiles(formats, out);
  out += ',';
  write_string(out, formats_revision);
  out += ']';
  return out;
}

namespace {

// The revision input taken in pieces of about 64 KiB, never as one text.
class PieceDigest {
 public:
  PieceDigest() { buf_.reserve(1 << 17); }
  std::string& buf() { return buf_; }
  void flush() {
    if (buf_.size() < (1 << 16)) return;
    sha_.update(buf_);
    buf_.clear();
  }
  // A text that stands elsewhere, taken as it is.
  void take(std::string_view text) {
    sha_.update(buf_);
    buf_.clear();
    sha_.update(text);
  }
  std::string finish() {
    sha_.update(buf_);
    return sha_.finish_hex();
  }

 private:
  Sha256 sha_;
  std::string buf_;
};

void digest_head(PieceDigest& d, std::string_view compiler_version) {
  d.buf() += '[';
  write_string(d.buf(), compiler_version);
  d.buf() += ',';
}

void digest_artifacts(PieceDigest& d, const StringMap& artifacts) {
  std::string& buf = d.buf();
  buf += '{';
  bool first = true;
  for (const auto& [k, v] : artifacts) {
    if (!first) buf += ',';
    first = false;
    write_string(buf, k);
    buf += ':';
    write_string(buf, v);
    d.flush();
  }
  buf += '}';
}

void digest_manifest(PieceDigest& d, const Manifest& manifest) {
  write_manifest_entries_with(manifest, d.buf(), [&] { d.flush(); });
}

void digest_source_maps(PieceDigest& d, const std::vector<SourceMapEntry>& source_maps) {
  write_source_map_entries_with(source_maps, d.buf(), [&] { d.flush(); });
}

void digest_tail(PieceDigest& d, const std::vector<CompilerDiagnostic>& diagnostics,
                 const FormatRegistrySpec& formats, std::string_view formats_revision) {
  std::string& buf = d.buf();
  buf += ',';
  write_compiler_diagnostics(diagnostics, buf);
  buf += ',';
  write_format_profiles(formats, buf);
  buf += ',';
  write_string(buf, formats_revision);
  buf += ']';
}

}  // namespace

std::string result_revision(std::string_view compiler_version, const StringMap& artifacts, const Manifest& manifest,
                            const std::vector<SourceMapEntry>& source_maps,
                            const std::vector<CompilerDiagnostic>& diagnostics, const FormatRegistrySpec& formats,
                            std::string_view formats_revision) {
  PieceDigest d;
  digest_head(d, compiler_version);
  digest_artifacts(d, artifacts);
  d.buf() += ',';
  digest_manifest(d, manifest);
  d.buf() += ',';
  digest_source_maps(d, source_maps);
  digest_tail(d, diagnostics, formats, formats_revision);
  return d.finish();
}

std::string compile_result_revision(const CompileResult& r) {
  return sha256_hex(write_result_revision_input(r.compiler_version, r.artifacts, r.manifest, r.source_maps,
                                                r.diagnostics, r.formats, r.formats_revision));
}

// Reading ---------------------------------------------------------------------

namespace {

constexpr std::array<FieldSpec, 7> kDeclFields = {{{"path"},
                                                   {"start"},
                                                   {"end"},
                                                   {"line"},
                                                   {"column"},
                                                   {"description", Presence::Optional},
                                                   {"annotated"}}};
constexpr RecordSpec kDeclSpec{"struct ParameterDeclarationMetadata", kDeclFields};
constexpr std::array<FieldSpec, 3> kParamFields = {{{"type_name"}, {"direct"}, {"declarations"}}};
constexpr RecordSpec kParamSpec{"struct ParameterMetadata", kParamFields};
constexpr std::array<FieldSpec, 13> kEntryFields = {{{"owner"},
                                                     {"owner_source_locale"},
                                                     {"definition_path"},
                                                     {"definition_start"},
                                                     {"definition_end"},
                                                     {"definition_line"},
                                                     {"definition_column"},
                                                     {"bundle_locale"},
                                                     {"internal_id"},
                                                     {"contract"},
                                                     {"interface"},
                                                     {"selected_layer"},
                                                     {"selected_path"}}};
constexpr RecordSpec kEntrySpec{"struct ManifestEntry", kEntryFields};
constexpr std::array<FieldSpec, 14> kSourceMapFields = {{{"output"},
                                                         {"internal_id"},
                                                         {"authored_path"},
                                                         {"authored_start"},
                                                         {"authored_end"},
                                                         {"authored_line"},
                                                         {"authored_column"},
                                                         {"generated_locale"},
                                                         {"generated_start"},
                                                         {"generated_end"},
                                                         {"generated_line"},
                                                         {"generated_column"},
                                                         {"kind"},
                                                         {"detail", Presence::Optional}}};
constexpr RecordSpec kSourceMapSpec{"struct SourceMapEntry", kSourceMapFields};
constexpr std::array<FieldSpec, 5> kStatsFields = {
    {{"parsed_catalogs"}, {"reused_catalogs"}, {"invalidated_catalogs"}, {"evicted_catalogs"}, {"linked_outputs"}}};
constexpr RecordSpec kStatsSpec{"struct CompileStats", kStatsFields};
constexpr std::array<FieldSpec, 10> kResultFields = {{{"schema_version"},
                                                      {"compiler_version"},
                                                      {"revision"},
                                                      {"artifacts"},
                                                      {"manifest"},
                                                      {"source_maps"},
                                                      {"stats"},
                                                      {"formats"},
                                                      {"formats_revision"},
                                                      {"diagnostics"}}};
constexpr RecordSpec kResultSpec{"struct CompileResult", kResultFields, false,
                                 "struct CompileResult with 10 elements"};

bool read_optional_string(Reader& r, std::optional<std::string>& out) {
  bool null = false;
  if (!r.read_null(null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return r.read_string(*out);
}

// Maps are written in key order, each key once.
template <class Map>
void note_key_order(Reader& r, const Map& map, const std::string& key) {
  if (!map.empty() && !(map.rbegin()->first < key)) r.mark_unwritten();
}

bool read_string_map(Reader& r, StringMap& out) {
  out.clear();
  return r.read_map([&](std::string&& k, Reader& in) {
    std::string v;
    if (!in.read_string(v)) return false;
    note_key_order(in, out, k);
    out.insert_or_assign(out.end(), std::move(k), std::move(v));
    return true;
  });
}

// The contract and interface of an entry as read: their texts when read
// in written form, so that an entry after it with the same texts can take
// the same values without reading them again.
struct ShapeRead {
  std::string_view contract_text, interface_text;
  Shared<StringMap> contract;
  Shared<ParameterInterface> interface;
};

template <class T, class Read>
bool read_shared(Reader& f, Shared<T>& out, std::string_view before, const Shared<T>* before_value,
                 std::string_view& text, Shared<T>& kept, Read&& read) {
  if (before_value && f.take_same(before)) {
    out = *before_value;
    text = before;
    kept = out;
    return true;
  }
  T value;
  if (!f.read_captured(text, [&] { return read(f, value); })) return false;
  if (!value.empty()) out = std::move(value);
  if (!text.empty()) kept = out;
  return true;
}

bool read_entry(Reader& r, ManifestEntry& e, const ShapeRead* before, ShapeRead& seen) {
  return r.read_record(kEntrySpec, [&](size_t i, Reader& f) {
    switch (i) {
      case 0: return f.read_string(e.owner);
      case 1: return f.read_string(e.owner_source_locale);
      case 2: return f.read_string(e.definition_path);
      case 3: return f.read_u64(e.definition_start);
      case 4: return f.read_u64(e.definition_end);
      case 5: return f.read_u64(e.definition_line);
      case 6: return f.read_u64(e.definition_column);
      case 7: return f.read_string(e.bundle_locale);
      case 8: return f.read_string(e.internal_id);
      case 9:
        return read_shared(f, e.contract, before ? before->contract_text : std::string_view(),
                           before ? &before->contract : nullptr, seen.contract_text, seen.contract,
                           [](Reader& in, StringMap& m) { return read_string_map(in, m); });
      case 10:
        return read_shared(f, e.interface, before ? before->interface_text : std::string_view(),
                           before ? &before->interface : nullptr, seen.interface_text, seen.interface,
                           [](Reader& in, ParameterInterface& m) { return read_parameter_interface(in, m); });
      case 11: return f.read_string(e.selected_layer);
      default: return f.read_string(e.selected_path);
    }
  });
}

}  // namespace

bool read_parameter_declarations(Reader& r, std::vector<ParameterDeclarationMetadata>& out) {
  out.clear();
  return r.read_seq([&](Reader& in) {
    ParameterDeclarationMetadata d;
    bool ok = in.read_record(kDeclSpec, [&](size_t i, Reader& f) {
      switch (i) {
        case 0: return f.read_string(d.path);
        case 1: return f.read_u64(d.start);
        case 2: return f.read_u64(d.end);
        case 3: return f.read_u64(d.line);
        case 4: return f.read_u64(d.column);
        case 5: return read_optional_string(f, d.description);
        default: return f.read_bool(d.annotated);
      }
    });
    if (ok) out.push_back(std::move(d));
    return ok;
  });
}

bool read_parameter_interface(Reader& r, ParameterInterface& out) {
  out.clear();
  return r.read_map([&](std::string&& name, Reader& in) {
    ParameterMetadata p;
    if (!in.read_record(kParamSpec, [&](size_t i, Reader& f) {
          if (i == 0) return f.read_string(p.type_name);
          if (i == 1) return f.read_bool(p.direct);
          return read_parameter_declarations(f, p.declarations);
        })) {
      return false;
    }
    note_key_order(in, out, name);
    out.insert_or_assign(out.end(), std::move(name), std::move(p));
    return true;
  });
}

bool read_manifest(Reader& r, Manifest& out) {
  out.clear();
  // Each locale mostly lists the outputs of the one before in the same
  // order, with the same contract and interface: the entry at the same
  // place there is the one to share with.
  std::vector<ShapeRead> before, now;
  return r.read_map([&](std::string&& locale, Reader& in) {
    std::map<std::string, ManifestEntry> outputs;
    now.clear();
    if (!in.read_map([&](std::string&& name, Reader& v) {
          ManifestEntry e;
          const size_t at = now.size();
          ShapeRead& seen = now.emplace_back();
          if (!read_entry(v, e, at < before.size() ? &before[at] : nullptr, seen)) return false;
          note_key_order(v, outputs, name);
          outputs.insert_or_assign(outputs.end(), std::move(name), std::move(e));
          return true;
        })) {
      return false;
    }
    before.swap(now);
    note_key_order(in, out, locale);
    out.insert_or_assign(out.end(), std::move(locale), std::move(outputs));
    return true;
  });
}

namespace {

// One entry into `e`, whose strings keep their buffers from entry to entry.
bool read_source_map_entry(Reader& in, SourceMapEntry& e) {
  return in.read_record(kSourceMapSpec, [&](size_t i, Reader& f) {
    switch (i) {
      case 0: return f.read_string(e.output);
      case 1: return f.read_string(e.internal_id);
      case 2: return f.read_string(e.authored_path);
      case 3: return f.read_u64(e.authored_start);
      case 4: return f.read_u64(e.authored_end);
      case 5: return f.read_u64(e.authored_line);
      case 6: return f.read_u64(e.authored_column);
      case 7: return f.read_string(e.generated_locale);
      case 8: return f.read_u64(e.generated_start);
      case 9: return f.read_u64(e.generated_end);
      case 10: return f.read_u64(e.generated_line);
      case 11: return f.read_u64(e.generated_column);
      case 12: return f.read_string(e.kind);
      default: return read_optional_string(f, e.detail);
    }
  });
}

}  // namespace

bool read_source_map_entries(Reader& r, std::vector<SourceMapEntry>& out) {
  out.clear();
  return r.read_seq([&](Reader& in) {
    SourceMapEntry e;
    bool ok = read_source_map_entry(in, e);
    if (ok) out.push_back(std::move(e));
    return ok;
  });
}

bool read_compile_stats(Reader& r, CompileStats& s) {
  return r.read_record(kStatsSpec, [&](size_t i, Reader& f) {
    switch (i) {
      case 0: return f.read_u64(s.parsed_catalogs);
      case 1: return f.read_u64(s.reused_catalogs);
      case 2: return f.read_u64(s.invalidated_catalogs);
      case 3: return f.read_u64(s.evicted_catalogs);
      default: return f.read_u64(s.linked_outputs);
    }
  });
}

namespace {

bool read_result_field(Reader& f, size_t i, CompileResult& out) {
  switch (i) {
    case 0: return f.read_u32(out.schema_version);
    case 1: return f.read_string(out.compiler_version);
    case 2: return f.read_string(out.revision);
    case 3: return read_string_map(f, out.artifacts);
    case 4: return read_manifest(f, out.manifest);
    case 5: return read_source_map_entries(f, out.source_maps);
    case 6: return read_compile_stats(f, out.stats);
    case 7: return read_format_profiles(f, out.formats);
    case 8: return f.read_string(out.formats_revision);
    default: return read_compiler_diagnostics(f, out.diagnostics);
  }
}

// Where a member's value stands in the text, and whether it is in written
// form (then its text is exactly what writing its values gives).
struct MemberSpan {
  size_t from = 0;
  size_t to = 0;
  bool written = false;
  std::string_view in(std::string_view text) const { return text.substr(from, to - from); }
};

template <class F>
bool read_spanned(Reader& r, MemberSpan& span, F&& read) {
  span.from = r.value_start();
  r.begin_written();
  bool ok = read();
  span.to = r.offset();
  span.written = r.written();
  return ok;
}

}  // namespace

bool read_compile_result_value(Reader& r, CompileResult& out) {
  out = CompileResult{};
  return r.read_record(kResultSpec, [&](size_t i, Reader& f) { return read_result_field(f, i, out); });
}

namespace {

bool read_with_revision(std::string_view text, const SealedResult* sealed, CompileResult& out,
                        std::string& contents_revision, Error& error) {
  out = CompileResult{};
  MemberSpan artifacts, manifest, maps;
  auto read = [&](Reader& r) {
    return r.read_record(kResultSpec, [&](size_t i, Reader& f) {
      switch (i) {
        case 3: return read_spanned(f, artifacts, [&] { return read_string_map(f, out.artifacts); });
        case 4: return read_spanned(f, manifest, [&] { return read_manifest(f, out.manifest); });
        case 5:
          return read_spanned(f, maps, [&] {
            SourceMapEntry e;
            return f.read_seq([&](Reader& in) { return read_source_map_entry(in, e); });
          });
        default: return read_result_field(f, i, out);
      }
    });
  };
  if (!read_document(text, read, error)) return false;
  if (sealed) {
    // The text is the one sealed, unchanged.  When the long members stand
    // in written form where the seal digested them, and the short ones
    // written again are the bytes digested there, the digest below would
    // take the sealed input piece by piece: the seal's digest is it.
    const ResultSpans& at = sealed->spans();
    auto same_span = [&](const MemberSpan& m, const Span& s) {
      return m.written && m.from == s.from && m.to == s.to;
    };
    auto same_text = [&](const Span& s, auto&& write) {
      std::string again;
      write(again);
      return text.substr(s.from, s.to - s.from) == again;
    };
    if (same_span(artifacts, at.artifacts) && same_span(manifest, at.manifest) && same_span(maps, at.source_maps) &&
        same_text(at.compiler_version, [&](std::string& t) { write_string(t, out.compiler_version); }) &&
        same_text(at.diagnostics, [&](std::string& t) { write_compiler_diagnostics(out.diagnostics, t); }) &&
        same_text(at.formats, [&](std::string& t) { write_format_profiles(out.formats, t); }) &&
        same_text(at.formats_revision, [&](std::string& t) { write_string(t, out.formats_revision); })) {
      contents_revision = sealed->revision();
      return true;
    }
  }
  // The long members in written form are digested as they stand; any other
  // is written again from its values, as result_revision does.
  PieceDigest d;
  digest_head(d, out.compiler_version);
  if (artifacts.written) {
    d.take(artifacts.in(text));
  } else {
    digest_artifacts(d, out.artifacts);
  }
  d.buf() += ',';
  if (manifest.written) {
    d.take(manifest.in(text));
  } else {
    digest_manifest(d, out.manifest);
  }
  d.buf() += ',';
  if (maps.written) {
    d.take(maps.in(text));
  } else {
    // The entries were checked but not kept: read them again (the same
    // text, read once already with less nesting budget left).
    std::vector<SourceMapEntry> list;
    Reader again(maps.in(text));
    if (!read_source_map_entries(again, list)) throw std::logic_error("source maps no longer read");
    digest_source_maps(d, list);
  }
  digest_tail(d, out.diagnostics, out.formats, out.formats_revision);
  contents_revision = d.finish();
  return true;
}

}  // namespace

bool read_compile_result_with_revision(std::string_view text, CompileResult& out, std::string& contents_revision,
                                       Error& error) {
  return read_with_revision(text, nullptr, out, contents_revision, error);
}

bool read_sealed_compile_result(const SealedResult& sealed, CompileResult& out, std::string& contents_revision,
                                Error& error) {
  return read_with_revision(sealed.text(), &sealed, out, contents_revision, error);
}

bool read_compile_result(std::string_view text, CompileResult& out, Error& error) {
  return read_document(text, [&](Reader& r) { return read_compile_result_value(r, out); }, error);
}

}  // namespace nv::i18n
