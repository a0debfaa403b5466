#include "i18n/resolve.h"

#include <cerrno>
#include <cstring>
#include <type_traits>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include "base/digest.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "i18n/bidi_controls.h"
#include "json/writer.h"

namespace nv::i18n {

namespace {

I18nDiagnostic fail(const char* code, std::string message) {
  return I18nDiagnostic::simple(code, std::move(message));
}

std::string output_id_of(std::string_view message_id, std::optional<std::string_view> attribute) {
  std::string id(message_id);
  if (attribute) {
    id += '.';
    id += *attribute;
  }
  return id;
}

// Steps 1 and 2: the output of the locale, before any argument is read.
Result<const ManifestEntry*, I18nDiagnostic> find_output(const CatalogView& catalog, std::string_view locale,
                                                         const std::string& output_id) {
  const ManifestEntry* entry = nullptr;
  if (catalog.manifest) {
    auto loc = catalog.manifest->find(std::string(locale));
    if (loc != catalog.manifest->end()) {
      auto out = loc->second.find(output_id);
      if (out != loc->second.end()) entry = &out->second;
    }
  }
  if (!entry) {
    return Err{fail("I18N_OUTPUT_MISSING", "no compiled output " + quoted(output_id) + " for " + quoted(locale))};
  }
  return entry;
}

// The wire type a source type needs; null for "scalar" and for unknown ones.
const char* wire_type_of(std::string_view source_type) {
  if (source_type == "str") return "str";
  if (source_type == "int") return "int";
  if (source_type == "Decimal") return "decimal";
  if (source_type == "datetime") return "datetime";
  if (source_type == "Slot") return "slot";
  return nullptr;
}

bool value_passes(std::string_view rule, std::string_view value) {
  if (rule == "str") return true;
  if (rule == "int") return is_canonical_integer(value);
  if (rule == "decimal") return is_canonical_decimal(value);
  if (rule == "datetime") return satisfies_datetime_rule(value);
  if (rule == "slot") return has_slot_marker_shape(value);
  return false;
}

std::string param(std::string_view name) {
  std::string s = "$";
  s += name;
  return s;
}

// Steps 4 to 10 with the arguments read.
Result<MessageResolution, I18nDiagnostic> resolve_checked(const CatalogView& catalog, std::string_view locale,
                                                          const std::string& output_id, const ManifestEntry& entry,
                                                          const TaggedArgs& args) {
  const StringMap& contract = entry.contract;
  bool same = contract.size() == args.size();
  if (same) {
    auto a = args.begin();
    for (const auto& [name, type] : contract) {
      if (a->first != name) {
        same = false;
        break;
      }
      ++a;
    }
  }
  if (!same) {
    std::vector<std::string_view> given;
    for (const auto& [name, arg] : args) given.push_back(name);
    std::vector<std::string_view> expected;
    for (const auto& [name, type] : contract) expected.push_back(name);
    return Err{fail("I18N_ARGUMENT_SET", "message " + quoted(output_id) + " expected args " +
                                             write_quoted_name_set(expected) + ", got " +
                                             write_quoted_name_set(given))};
  }
  fluent::Arguments fluent_args;
  auto a = args.begin();
  for (const auto& [name, source_type] : contract) {
    const TaggedArg& arg = (a++)->second;
    std::string_view rule;
    if (source_type == "scalar") {
      if (arg.type != "str" && arg.type != "int" && arg.type != "decimal") {
        return Err{fail("I18N_ARGUMENT_TAG",
                        param(name) + " expects a safe scalar wire type, got " + quoted(arg.type))};
      }
      rule = arg.type;
    } else if (const char* wire = wire_type_of(source_type)) {
      if (arg.type != wire) {
        return Err{fail("I18N_ARGUMENT_TAG",
                        param(name) + " expects wire type " + quoted(wire) + ", got " + quoted(arg.type))};
      }
      rule = wire;
    } else {
      return Err{fail("I18N_ARGUMENT_TYPE_UNSUPPORTED",
                      "unsupported source type " + quoted(source_type) + " for " + param(name))};
    }
    if (contains_bidi_control(arg.value)) {
      return Err{fail("I18N_ARGUMENT_BIDI", param(name) + " contains a prohibited bidi-control character")};
    }
    if (contains_paragraph_boundary(arg.value)) {
      return Err{fail("I18N_ARGUMENT_PARAGRAPH", param(name) + " contains a paragraph boundary")};
    }
    if (!value_passes(rule, arg.value)) {
      return Err{fail("I18N_ARGUMENT_VALUE", param(name) + " has an invalid " + source_type + " wire value")};
    }
    fluent_args.emplace_hint(fluent_args.end(), name, fluent::Value::of_string(arg.value));
  }
  const fluent::Bundle* bundle = catalog.bundle(entry.bundle_locale);
  if (!bundle) return Err{artifact_bundle_error()};
  const fluent::Message* message = bundle->get_message(entry.internal_id);
  if (!message) return Err{artifact_message_error()};
  if (!message->value) return Err{artifact_value_error()};
  std::vector<std::string> errors;
  std::string text = bundle->format_pattern(*message->value, &fluent_args, errors);
  if (!errors.empty()) return Err{fail("I18N_FORMAT", "message format failed: " + fluent::join_errors(errors))};
  MessageResolution r;
  r.text = std::move(text);
  r.requested_locale = locale;
  r.selected_locale = entry.bundle_locale;
  r.owner = entry.owner;
  r.owner_source_locale = entry.owner_source_locale;
  r.selected_layer = entry.selected_layer;
  r.selected_path = entry.selected_path;
  r.used_fallback = entry.bundle_locale != locale;
  return r;
}

void write_resolution_tail(std::string& out, const MessageResolution& r) {
  if (r.json_tail) {
    out += *r.json_tail;
    return;
  }
  write_resolution_tail_fields(out, r.requested_locale, r.selected_locale, r.owner, r.owner_source_locale,
                               r.selected_layer, r.selected_path, r.used_fallback);
}


// ---- the indexed road ------------------------------------------------------
//
// Resolution over the catalog's output index with the arguments read in
// place.  It only ever takes the successful road: anything that it does not
// handle (an escape in the arguments JSON, a member given twice, any failed
// check) sends the call to the map-based steps above, which then report the
// first failure exactly as they always do.

// One argument as views: into the arguments JSON, or into a marker.
struct ArgView {
  std::string_view name;
  std::string_view type;
  std::string_view value;
};

// Enough for every real message; more arguments take the map road.
constexpr size_t kMaxInPlaceArgs = 16;

// Room for `N` values that are written before they are read (the call's
// small arrays are not cleared first).
template <class T, size_t N>
struct Room {
  static_assert(std::is_trivially_destructible_v<T>);
  union {
    T at[N];
  };
  Room() {}
  T& operator[](size_t i) { return at[i]; }
  const T& operator[](size_t i) const { return at[i]; }
  T* data() { return at; }
};

class InPlaceReader {
 public:
  explicit InPlaceReader(std::string_view text) : p_(text.data()), n_(text.size()) {}

  // An object of name to ["type","value"] or {"type":..,"value":..}, names
  // sorted and each once, strings without escapes.  False: take the map road.
  bool read_args(ArgView* out, size_t& count) {
    count = 0;
    ws();
    if (!eat('{')) return false;
    ws();
    if (!eat('}')) {
      for (;;) {
        if (count == kMaxInPlaceArgs) return false;
        ArgView& a = out[count++];
        if (!str(a.name)) return false;
        ws();
        if (!eat(':')) return false;
        ws();
        if (!tagged(a)) return false;
        ws();
        if (eat(',')) {
          ws();
          continue;
        }
        if (eat('}')) break;
        return false;
      }
    }
    ws();
    if (i_ != n_) return false;
    // Sorted by name as the map is; a name given twice takes the map road,
    // which keeps the later member.
    for (size_t i = 1; i < count; ++i) {
      for (size_t j = i; j > 0 && out[j].name < out[j - 1].name; --j) std::swap(out[j], out[j - 1]);
    }
    for (size_t i = 1; i < count; ++i)
      if (out[i].name == out[i - 1].name) return false;
    return true;
  }

  // An array of strings without escapes, as a sorted set (duplicates
  // dropped).  False: take the reader's road.
  bool read_names(std::string_view* out, size_t& count) {
    count = 0;
    ws();
    if (!eat('[')) return false;
    ws();
    if (!eat(']')) {
      for (;;) {
        if (count == kMaxInPlaceArgs) return false;
        if (!str(out[count++])) return false;
        ws();
        if (eat(',')) {
          ws();
          continue;
        }
        if (eat(']')) break;
        return false;
      }
    }
    ws();
    if (i_ != n_) return false;
    for (size_t i = 1; i < count; ++i) {
      for (size_t j = i; j > 0 && out[j] < out[j - 1]; --j) std::swap(out[j], out[j - 1]);
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
      if (kept == 0 || out[i] != out[kept - 1]) out[kept++] = out[i];
    count = kept;
    return true;
  }

 private:
  void ws() {
    while (i_ < n_ && (p_[i_] == ' ' || p_[i_] == '\n' || p_[i_] == '\t' || p_[i_] == '\r')) ++i_;
  }
  bool eat(char c) {
    if (i_ < n_ && p_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool str(std::string_view& out) {
    if (!eat('"')) return false;
    size_t start = i_;
    bool ascii = true;
    while (i_ < n_) {
      unsigned char c = static_cast<unsigned char>(p_[i_]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      ascii &= c < 0x80;
      ++i_;
    }
    if (i_ == n_) return false;
    out = std::string_view(p_ + start, i_ - start);
    ++i_;
    return ascii || utf8_valid(out);
  }
  bool tagged(ArgView& a) {
    if (eat('[')) {
      ws();
      if (!str(a.type)) return false;
      ws();
      if (!eat(',')) return false;
      ws();
      if (!str(a.value)) return false;
      ws();
      return eat(']');
    }
    if (!eat('{')) return false;
    std::string_view key;
    ws();
    if (!str(key) || key != "type") return false;
    ws();
    if (!eat(':')) return false;
    ws();
    if (!str(a.type)) return false;
    ws();
    if (!eat(',')) return false;
    ws();
    if (!str(key) || key != "value") return false;
    ws();
    if (!eat(':')) return false;
    ws();
    if (!str(a.value)) return false;
    ws();
    return eat('}');
  }

  const char* p_;
  size_t n_;
  size_t i_ = 0;
};

// Step 5 for one argument: true when it passes every check.
// Short texts compared in place (the library call costs more than the
// comparison of a few bytes).
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

enum class Wire : uint8_t { Str, Int, Decimal, Datetime, Slot };

bool argument_passes(SourceKind kind, std::string_view type, std::string_view value) {
  Wire wire;
  switch (kind) {
    case SourceKind::Scalar:
      if (same_text(type, "str")) wire = Wire::Str;
      else if (same_text(type, "int")) wire = Wire::Int;
      else if (same_text(type, "decimal")) wire = Wire::Decimal;
      else return false;
      break;
    case SourceKind::Str:
      if (!same_text(type, "str")) return false;
      wire = Wire::Str;
      break;
    case SourceKind::Int:
      if (!same_text(type, "int")) return false;
      wire = Wire::Int;
      break;
    case SourceKind::Decimal:
      if (!same_text(type, "decimal")) return false;
      wire = Wire::Decimal;
      break;
    case SourceKind::Datetime:
      if (!same_text(type, "datetime")) return false;
      wire = Wire::Datetime;
      break;
    case SourceKind::Slot:
      if (!same_text(type, "slot")) return false;
      wire = Wire::Slot;
      break;
    default:
      return false;
  }
  // Every bidi control is outside ASCII, and the ASCII paragraph boundaries
  // are five bytes: an ASCII value is settled in one pass.
  bool ascii = true;
  size_t i = 0;
  // Eight bytes at a time while none is below U+0020 or above U+007F.
  for (; i + 8 <= value.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, value.data() + i, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    if (((w - kOnes * 0x20) | w) & kHigh) break;
  }
  for (char ch : value.substr(i)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    if (c == 0x0A || c == 0x0D || c == 0x1C || c == 0x1D || c == 0x1E) return false;
  }
  if (!ascii && (contains_bidi_control(value) || contains_paragraph_boundary(value))) return false;
  switch (wire) {
    case Wire::Str: return true;
    case Wire::Int: return is_canonical_integer(value);
    case Wire::Decimal: return is_canonical_decimal(value);
    case Wire::Datetime: return satisfies_datetime_rule(value);
    case Wire::Slot: return has_slot_marker_shape(value);
  }
  return false;
}

void fill_resolution(MessageResolution& r, std::string_view locale, const ManifestEntry& entry) {
  r.requested_locale = locale;
  r.selected_locale = entry.bundle_locale;
  r.owner = entry.owner;
  r.owner_source_locale = entry.owner_source_locale;
  r.selected_layer = entry.selected_layer;
  r.selected_path = entry.selected_path;
  r.used_fallback = entry.bundle_locale != locale;
}

// The formatted text of the thread's latest resolution.
struct ThreadText {
  std::string text;
  fluent::FormatScratch scratch;
  // The arguments of the call as the resolver reads them; their strings
  // keep their room from call to call.
  std::vector<fluent::ArgumentEntry> entries;
  bool busy = false;
};
thread_local ThreadText t_text;
// A buffer grown past this by one huge text is let go at the next use.
constexpr size_t kThreadTextKeep = 1 << 16;

// Steps 4 to 10 over views; false when any check fails or the resolver
// reports an error (the map road then says which).
bool resolve_indexed(const IndexedOutput& o, std::string_view locale, const ArgView* args, size_t count,
                     MessageResolution& r) {
  if (count != o.params.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    const IndexedParam& p = o.params[i];
    if (!same_text(args[i].name, p.name) || !argument_passes(p.kind, args[i].type, args[i].value)) return false;
  }
  if (!o.bundle) return false;
  if (o.text_only) {
    r.catalog_text = &o.text;
    r.catalog_text_output = o.number;
  } else {
    // The thread's buffers keep their room from call to call; a function
    // that resolves from inside its body uses lists and a text of its own.
    ThreadText& buffer = t_text;
    auto format = [&](std::vector<fluent::ArgumentEntry>& entries, std::string* text) {
      if (entries.size() < count) entries.resize(count);
      for (size_t i = 0; i < count; ++i) {
        fluent::ArgumentEntry& e = entries[i];
        e.name = o.params[i].name;
        e.value.kind = fluent::Value::Kind::String;
        e.value.string.assign(args[i].value);
      }
      fluent::ArgumentList view(entries.data(), count);
      bool done = false;
      if (o.prepared) {
        if (text) {
          done = fluent::format_prepared(*o.prepared, view, *text, buffer.scratch);
          if (done) r.thread_text = text;
        } else {
          done = fluent::format_prepared(*o.prepared, view, r.text);
        }
      }
      if (!done) {
        r.text.clear();
        // The general resolver, which names the errors of a failing call.
        std::vector<std::string> errors;
        r.text = o.bundle->format_pattern(*o.message->value, view, errors);
        if (!errors.empty()) return false;
      }
      return true;
    };
    if (!buffer.busy) {
      struct Hold {
        ThreadText& b;
        explicit Hold(ThreadText& t) : b(t) { b.busy = true; }
        ~Hold() { b.busy = false; }
      } hold(buffer);
      if (buffer.text.capacity() > kThreadTextKeep) std::string().swap(buffer.text);
      buffer.text.clear();
      bool ok = format(buffer.entries, &buffer.text);
      // One huge argument does not stay with the thread.
      for (fluent::ArgumentEntry& e : buffer.entries)
        if (e.value.string.capacity() > kThreadTextKeep) std::string().swap(e.value.string);
      if (!ok) return false;
    } else {
      std::vector<fluent::ArgumentEntry> entries;
      if (!format(entries, nullptr)) return false;
    }
  }
  fill_resolution(r, locale, *o.entry);
  r.json_tail = o.json_tail;
  return true;
}

bool try_resolve_indexed(const CatalogView& catalog, std::string_view locale, std::string_view message_id,
                         std::string_view args_json, std::optional<std::string_view> attribute,
                         MessageResolution& r) {
  if (!catalog.index) return false;
  const IndexedOutput* o = catalog.index->find(locale, message_id, attribute ? &*attribute : nullptr);
  if (!o) return false;
  Room<ArgView, kMaxInPlaceArgs> args;
  size_t count = 0;
  if (!(args_json == "{}" || InPlaceReader(args_json).read_args(args.data(), count))) return false;
  return resolve_indexed(*o, locale, args.data(), count, r);
}
}  // namespace

bool flat_arguments(const IndexedOutput& o, std::string_view args_json, std::string_view* values) {
  if (!o.flat || !o.bundle) return false;
  Room<ArgView, kMaxInPlaceArgs> args;
  size_t count = 0;
  if (!(args_json == "{}" || InPlaceReader(args_json).read_args(args.data(), count))) return false;
  if (count != o.params.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    const IndexedParam& p = o.params[i];
    if (!same_text(args[i].name, p.name) || !argument_passes(p.kind, args[i].type, args[i].value)) return false;
    values[i] = args[i].value;
  }
  // NUVIO_TEXT refuses a value with a bidi control or a paragraph boundary;
  // the argument check above has refused every such value already.
  return true;
}

bool format_indexed(const IndexedOutput& o, std::string_view args_json, std::string& own, std::string_view& text) {
  if (o.text_only && o.params.empty() && args_json.size() == 2 && args_json[0] == '{' && args_json[1] == '}') {
    if (!o.bundle) return false;
    text = o.text;
    return true;
  }
  Room<ArgView, kMaxInPlaceArgs> args;
  size_t count = 0;
  if (!(args_json == "{}" || InPlaceReader(args_json).read_args(args.data(), count))) return false;
  MessageResolution r;
  if (!resolve_indexed(o, {}, args.data(), count, r)) return false;
  if (!r.catalog_text && !r.thread_text) own = std::move(r.text);
  text = r.catalog_text ? *r.catalog_text : r.thread_text ? std::string_view(*r.thread_text) : std::string_view(own);
  return true;
}

I18nDiagnostic artifact_bundle_error() {
  return fail("I18N_ARTIFACT_BUNDLE", "manifest points to a missing bundle");
}
I18nDiagnostic artifact_message_error() {
  return fail("I18N_ARTIFACT_MESSAGE", "manifest points to a missing message");
}
I18nDiagnostic artifact_value_error() {
  return fail("I18N_ARTIFACT_VALUE", "linked internal message has no value");
}
I18nDiagnostic internal_json_error(const json::Error& e) { return fail("I18N_INTERNAL_JSON", e.text()); }

Result<MessageResolution, I18nDiagnostic> resolve_message_borrowed(const CatalogView& catalog, std::string_view locale,
                                                                   std::string_view message_id,
                                                                   std::string_view args_json,
                                                                   std::optional<std::string_view> attribute) {
  {
    MessageResolution r;
    if (try_resolve_indexed(catalog, locale, message_id, args_json, attribute, r)) return r;
  }
  std::string output_id = output_id_of(message_id, attribute);
  auto entry = find_output(catalog, locale, output_id);
  NV_RETURN_IF_ERROR(entry);
  auto args = read_tagged_args(args_json);
  if (!args) return Err{fail("I18N_ARGUMENT_JSON", "invalid message args: " + args.error().text())};
  return resolve_checked(catalog, locale, output_id, *entry.value(), args.value());
}

Result<MessageResolution, I18nDiagnostic> resolve_message(const CatalogView& catalog, std::string_view locale,
                                                          std::string_view message_id, std::string_view args_json,
                                                          std::optional<std::string_view> attribute) {
  auto r = resolve_message_borrowed(catalog, locale, message_id, args_json, attribute);
  if (r && (r->catalog_text || r->thread_text)) {
    r->text = r->text_view();
    r->catalog_text = nullptr;
    r->thread_text = nullptr;
  }
  return r;
}

std::string write_resolution_json(const MessageResolution& r) {
  std::string out;
  std::string_view text = r.text_view();
  out.reserve(128 + text.size());
  out += "{\"text\":";
  json::write_string(out, text);
  write_resolution_tail(out, r);
  return out;
}

// ---- rich resolution -------------------------------------------------------

namespace {

struct SlotView {
  std::string_view name;
  std::string_view marker;
};
struct SegmentView {
  bool is_slot;
  std::string_view text;
};

// The segments of `text` cut at the markers (slots in name order); the
// name of the first slot never seen when one is missing.
const std::string_view* split_segments(std::string_view text, const SlotView* slots, size_t count,
                                       std::vector<SegmentView>& segments) {
  // The next occurrence of each marker at or after the cut; found again only
  // once the cut has passed it, so the text is searched once per marker hit.
  struct Next {
    const SlotView* slot;
    size_t at;
    bool seen = false;
  };
  Next inline_next[8];
  std::vector<Next> more;
  Next* next = inline_next;
  if (count > 8) {
    more.resize(count);
    next = more.data();
  }
  for (size_t i = 0; i < count; ++i) next[i] = {&slots[i], text.find(slots[i].marker)};
  size_t pos = 0;
  while (pos < text.size()) {
    Next* best = nullptr;
    for (size_t i = 0; i < count; ++i) {
      Next& n = next[i];
      if (n.at != std::string_view::npos && n.at < pos) n.at = text.find(n.slot->marker, pos);
      if (n.at == std::string_view::npos || n.slot->marker.empty()) continue;
      if (!best || n.at < best->at) best = &n;  // names ascend: ties keep the smaller
    }
    if (!best) {
      segments.push_back({false, text.substr(pos)});
      break;
    }
    if (best->at > pos) segments.push_back({false, text.substr(pos, best->at - pos)});
    segments.push_back({true, best->slot->name});
    best->seen = true;
    pos = best->at + best->slot->marker.size();
  }
  for (size_t i = 0; i < count; ++i)
    if (!next[i].seen) return &next[i].slot->name;
  return nullptr;
}

// `split_segments` for markers of the full shape, which all begin with
// "__NUVIO_SLOT_": one scan for that prefix finds the earliest occurrence of
// any marker (at a tie, the first slot in name order).
// The offset of the next "__NUVIO_SLOT_" in `text` at or after `from`, or
// npos: the library search steps byte by byte, this one from "_" to "_".
size_t find_marker_prefix(std::string_view text, size_t from) {
  constexpr std::string_view kPrefix = "__NUVIO_SLOT_";
  const char* base = text.data();
  const size_t n = text.size();
  while (from + kPrefix.size() <= n) {
    const void* hit = std::memchr(base + from, '_', n - kPrefix.size() + 1 - from);
    if (!hit) return std::string_view::npos;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
    if (std::memcmp(base + at, kPrefix.data(), kPrefix.size()) == 0) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

const std::string_view* split_at_markers(std::string_view text, const SlotView* slots, size_t count,
                                         std::vector<SegmentView>& segments) {
  constexpr std::string_view kPrefix = "__NUVIO_SLOT_";
  bool seen_inline[kMaxInPlaceArgs] = {};
  uint64_t heads[kMaxInPlaceArgs];
  for (size_t i = 0; i < count; ++i) std::memcpy(&heads[i], slots[i].marker.data() + kPrefix.size(), 8);
  size_t pos = 0;
  size_t scan = 0;
  while (pos < text.size()) {
    const SlotView* hit = nullptr;
    size_t at = std::string_view::npos;
    for (size_t p = find_marker_prefix(text, scan); p != std::string_view::npos; p = find_marker_prefix(text, p + 1)) {
      if (p + kSlotMarkerLength > text.size()) break;  // no marker fits from here on
      uint64_t random_head;
      std::memcpy(&random_head, text.data() + p + kPrefix.size(), 8);
      for (size_t i = 0; i < count; ++i) {
        // The first random digits tell the markers apart; the whole marker
        // then decides.
        if (random_head == heads[i] &&
            std::memcmp(text.data() + p, slots[i].marker.data(), kSlotMarkerLength) == 0) {
          hit = &slots[i];
          seen_inline[i] = true;
          break;
        }
      }
      if (hit) {
        at = p;
        break;
      }
    }
    if (!hit) {
      segments.push_back({false, text.substr(pos)});
      break;
    }
    if (at > pos) segments.push_back({false, text.substr(pos, at - pos)});
    segments.push_back({true, hit->name});
    pos = at + hit->marker.size();
    scan = pos;
  }
  for (size_t i = 0; i < count; ++i)
    if (!seen_inline[i]) return &slots[i].name;
  return nullptr;
}

I18nDiagnostic required_slot_missing(std::string_view name) {
  return fail("I18N_REQUIRED_SLOT_MISSING", "resolved rich message omitted required Slot $" + std::string(name));
}

template <class Segments>
void write_rich_json_into(std::string& out, const Segments& segments, const MessageResolution& r) {
  out.clear();
  size_t room = 128 + (r.json_tail ? r.json_tail->size() : 0);
  for (const auto& s : segments) room += s.text.size() + 32;
  out.reserve(room);
  out += "{\"segments\":[";
  bool first = true;
  for (const auto& s : segments) {
    if (!first) out += ',';
    first = false;
    if (s.is_slot) {
      out += "{\"type\":\"slot\",\"name\":";
    } else {
      out += "{\"type\":\"text\",\"value\":";
    }
    json::write_string(out, s.text);
    out += '}';
  }
  out += ']';
  write_resolution_tail(out, r);
}

template <class Segments>
std::string write_rich_json(const Segments& segments, const MessageResolution& r) {
  std::string out;
  write_rich_json_into(out, segments, r);
  return out;
}

// The thread's rich resolution JSON and its segments, which keep their
// room from call to call (both are written only after the text is made).
struct ThreadRich {
  std::string json;
  std::vector<SegmentView> segments;
};
thread_local ThreadRich t_rich;

}  // namespace

Result<std::vector<RichSegment>, I18nDiagnostic> split_rich_segments(std::string_view text, const SlotMap& slots) {
  std::vector<SlotView> views;
  views.reserve(slots.size());
  for (const auto& [name, marker] : slots) views.push_back({name, marker});
  std::vector<SegmentView> cut;
  if (const std::string_view* missing = split_segments(text, views.data(), views.size(), cut))
    return Err{required_slot_missing(*missing)};
  std::vector<RichSegment> segments;
  segments.reserve(cut.size());
  for (const SegmentView& c : cut) segments.push_back({c.is_slot, std::string(c.text)});
  return segments;
}

std::string write_rich_resolution_json(const std::vector<RichSegment>& segments, const MessageResolution& r) {
  return write_rich_json(segments, r);
}

namespace {

std::string os_error_text(int err) {
  std::string s = std::strerror(err);
  s += " (os error ";
  s += std::to_string(err);
  s += ')';
  return s;
}

// The random device, once the kernel's pool is ready.
bool urandom_bytes(uint8_t* out, size_t n, std::string& error) {
  int ready = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
  if (ready < 0) {
    error = os_error_text(errno);
    return false;
  }
  pollfd p{ready, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, -1);
    if (r >= 0) break;
    if (errno != EINTR) {
      error = os_error_text(errno);
      ::close(ready);
      return false;
    }
  }
  ::close(ready);
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = os_error_text(errno);
    return false;
  }
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, out + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      ::close(fd);
      return false;
    }
    if (r == 0) {
      error = "unexpected end of file on /dev/urandom";
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(r);
  }
  ::close(fd);
  return true;
}

}  // namespace

bool os_random_bytes(uint8_t* out, size_t n, std::string& error) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::getrandom(out + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return urandom_bytes(out + done, n - done, error);
      error = os_error_text(errno);
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

std::string make_slot_marker(const uint8_t (&random)[16], std::string_view name) {
  std::string m;
  m.reserve(kSlotMarkerLength);
  m += "__NUVIO_SLOT_";
  m += to_hex(random, 16);
  m += '_';
  m += sha256_hex(name);
  m += "__";
  return m;
}

namespace {

// The legacy steps below, over the maps.
Result<std::string, I18nDiagnostic> resolve_rich_mapped(const CatalogView& catalog, std::string_view locale,
                                                        std::string_view message_id, std::string_view args_json,
                                                        std::string_view slot_names_json,
                                                        std::optional<std::string_view> attribute,
                                                        const RandomSource& random);

bool marker_in_sources(const CatalogView& catalog, std::string_view marker) {
  std::string_view sources = catalog.artifact_sources;
  for (size_t at : catalog.index->marker_prefixes())
    if (sources.substr(at, marker.size()) == marker) return true;
  return false;
}

// Rich resolution over the output index.  Until a marker is drawn, anything
// it does not take in place goes to the map road with the same inputs;
// after that, a failed check is reported by the map-based steps over the
// same merged arguments.
Result<std::string_view, I18nDiagnostic> resolve_rich_indexed(const CatalogView& catalog, const IndexedOutput& o,
                                                              std::string_view locale, std::string_view message_id,
                                                              std::string_view args_json,
                                                              std::string_view slot_names_json,
                                                              std::optional<std::string_view> attribute,
                                                              const RandomSource& random, std::string& out,
                                                              std::vector<SegmentView>& segments) {
  auto mapped = [&]() -> Result<std::string_view, I18nDiagnostic> {
    auto r = resolve_rich_mapped(catalog, locale, message_id, args_json, slot_names_json, attribute, random);
    NV_RETURN_IF_ERROR(r);
    out = std::move(r).value();
    return std::string_view(out);
  };
  const size_t k = o.slot_names.size();
  Room<std::string_view, kMaxInPlaceArgs> given;
  size_t given_count = 0;
  if (!InPlaceReader(slot_names_json).read_names(given.data(), given_count) || given_count != k) return mapped();
  for (size_t i = 0; i < k; ++i)
    if (given[i] != o.slot_names[i]) return mapped();
  Room<ArgView, kMaxInPlaceArgs> caller;
  size_t count = 0;
  if (!(args_json == "{}" || InPlaceReader(args_json).read_args(caller.data(), count))) return mapped();
  if (count + k > kMaxInPlaceArgs) return mapped();
  for (size_t i = 0; i < count; ++i)
    for (std::string_view slot : o.slot_names)
      if (caller[i].name == slot) return mapped();

  // Markers.  The first candidate of every slot comes from one draw of the
  // source; should that draw fail with several slots, each slot draws alone
  // so that the failure is met where a draw per slot meets it.
  char markers[kMaxInPlaceArgs][kSlotMarkerLength];
  Room<SlotView, kMaxInPlaceArgs> slots;
  uint8_t batch[16 * kMaxInPlaceArgs];
  bool batched = false;
  std::string error;
  if (k > 1) batched = random(batch, 16 * k, error);
  for (size_t i = 0; i < k; ++i) {
    char* m = markers[i];
    const std::string& fixed = o.slot_markers[i];
    std::memcpy(m, fixed.data(), fixed.size());  // a library copy: the size is the template's
    std::string_view marker(m, kSlotMarkerLength);
    for (int attempt = 0;; ++attempt) {
      if (attempt == kSlotMarkerAttempts) {
        return Err{fail("I18N_SLOT_MARKER_COLLISION", "could not create a collision-free Slot marker")};
      }
      uint8_t one[16];
      const uint8_t* bytes = one;
      if (attempt == 0 && batched) {
        bytes = batch + 16 * i;
      } else if (!random(one, 16, error)) {
        return Err{fail("I18N_RANDOM", "could not create a Slot marker: " + error)};
      }
      static const char kDigits[] = "0123456789abcdef";
      // Through locals: the marker's bytes could alias the source's.
      uint8_t drawn[16];
      std::memcpy(drawn, bytes, 16);
      char hex[32];
      for (size_t b = 0; b < 16; ++b) {
        hex[2 * b] = kDigits[drawn[b] >> 4];
        hex[2 * b + 1] = kDigits[drawn[b] & 15];
      }
      std::memcpy(m + 13, hex, 32);
      bool collides = marker_in_sources(catalog, marker);
      for (size_t a = 0; !collides && a < count; ++a) collides = caller[a].value.find(marker) != std::string_view::npos;
      for (size_t a = 0; !collides && a < i; ++a) collides = slots[a].marker.find(marker) != std::string_view::npos;
      if (!collides) break;
    }
    slots[i] = {o.slot_names[i], marker};
  }
  // The caller's arguments and the slot arguments, by name.
  Room<ArgView, kMaxInPlaceArgs> merged;
  size_t n = 0;
  {
    size_t a = 0, b = 0;
    while (a < count || b < k) {
      if (b == k || (a < count && caller[a].name < slots[b].name)) {
        merged[n++] = caller[a++];
      } else {
        merged[n++] = {slots[b].name, "slot", slots[b].marker};
        ++b;
      }
    }
  }
  MessageResolution r;
  if (!resolve_indexed(o, locale, merged.data(), n, r)) {
    TaggedArgs args;
    for (size_t i = 0; i < n; ++i)
      args.emplace(std::string(merged[i].name), TaggedArg{std::string(merged[i].type), std::string(merged[i].value)});
    auto checked = resolve_checked(catalog, locale, output_id_of(message_id, attribute), *o.entry, args);
    NV_RETURN_IF_ERROR(checked);
    r = std::move(checked).value();
  }
  segments.clear();
  if (const std::string_view* missing = split_at_markers(r.text_view(), slots.data(), k, segments))
    return Err{required_slot_missing(*missing)};
  write_rich_json_into(out, segments, r);
  // A huge text does not stay with the thread.
  if (segments.capacity() > 4096) std::vector<SegmentView>().swap(segments);
  return std::string_view(out);
}

}  // namespace

Result<std::string, I18nDiagnostic> resolve_rich_message(const CatalogView& catalog, std::string_view locale,
                                                         std::string_view message_id, std::string_view args_json,
                                                         std::string_view slot_names_json,
                                                         std::optional<std::string_view> attribute,
                                                         const RandomSource& random) {
  if (catalog.index) {
    if (const IndexedOutput* o = catalog.index->find(locale, message_id, attribute ? &*attribute : nullptr)) {
      std::string out;
      std::vector<SegmentView> segments;
      auto r = resolve_rich_indexed(catalog, *o, locale, message_id, args_json, slot_names_json, attribute, random,
                                    out, segments);
      NV_RETURN_IF_ERROR(r);
      return out;
    }
  }
  return resolve_rich_mapped(catalog, locale, message_id, args_json, slot_names_json, attribute, random);
}

Result<std::string_view, I18nDiagnostic> resolve_rich_message_borrowed(const CatalogView& catalog,
                                                                       std::string_view locale,
                                                                       std::string_view message_id,
                                                                       std::string_view args_json,
                                                                       std::string_view slot_names_json,
                                                                       std::optional<std::string_view> attribute,
                                                                       const RandomSource& random) {
  ThreadRich& buffer = t_rich;
  if (buffer.json.capacity() > kThreadTextKeep) std::string().swap(buffer.json);
  if (catalog.index) {
    if (const IndexedOutput* o = catalog.index->find(locale, message_id, attribute ? &*attribute : nullptr))
      return resolve_rich_indexed(catalog, *o, locale, message_id, args_json, slot_names_json, attribute, random,
                                  buffer.json, buffer.segments);
  }
  auto r = resolve_rich_mapped(catalog, locale, message_id, args_json, slot_names_json, attribute, random);
  NV_RETURN_IF_ERROR(r);
  buffer.json = std::move(r).value();
  return std::string_view(buffer.json);
}

namespace {

Result<std::string, I18nDiagnostic> resolve_rich_mapped(const CatalogView& catalog, std::string_view locale,
                                                         std::string_view message_id, std::string_view args_json,
                                                         std::string_view slot_names_json,
                                                         std::optional<std::string_view> attribute,
                                                         const RandomSource& random) {
  std::string output_id = output_id_of(message_id, attribute);
  auto found = find_output(catalog, locale, output_id);
  NV_RETURN_IF_ERROR(found);
  const ManifestEntry& entry = *found.value();
  std::set<std::string_view> expected;
  for (const auto& [name, type] : entry.contract)
    if (type == "Slot") expected.insert(name);
  auto given = read_name_set(slot_names_json);
  if (!given) return Err{fail("I18N_SLOT_NAMES_JSON", "invalid Slot-name set: " + given.error().text())};
  bool same = expected.size() == given->size();
  if (same) {
    auto g = given->begin();
    for (std::string_view e : expected) {
      if (*g++ != e) {
        same = false;
        break;
      }
    }
  }
  if (!same) {
    return Err{fail("I18N_SLOT_SET", "message " + quoted(output_id) + " expected Slots " +
                                         write_quoted_name_set(expected) + ", got " +
                                         write_quoted_name_set(given.value()))};
  }
  auto read = read_tagged_args(args_json);
  if (!read) return Err{fail("I18N_ARGUMENT_JSON", "invalid message args: " + read.error().text())};
  TaggedArgs& args = read.value();
  for (const auto& [name, arg] : args) {
    if (expected.count(name)) {
      return Err{fail("I18N_SLOT_ARGUMENT_COLLISION", "Slot names must not also appear in scalar message arguments")};
    }
  }
  SlotMap slots;
  for (std::string_view name : expected) {
    std::string marker;
    // The name's digest, the same in every candidate for this name.
    const std::string digest = sha256_hex(name);
    for (int attempt = 0;; ++attempt) {
      if (attempt == kSlotMarkerAttempts) {
        return Err{fail("I18N_SLOT_MARKER_COLLISION", "could not create a collision-free Slot marker")};
      }
      uint8_t bytes[16];
      std::string error;
      if (!random(bytes, sizeof bytes, error)) {
        return Err{fail("I18N_RANDOM", "could not create a Slot marker: " + error)};
      }
      marker.clear();
      marker.reserve(kSlotMarkerLength);
      marker += "__NUVIO_SLOT_";
      marker += to_hex(bytes, 16);
      marker += '_';
      marker += digest;
      marker += "__";
      bool collides = catalog.artifact_sources.find(marker) != std::string_view::npos;
      for (auto it = args.begin(); !collides && it != args.end(); ++it)
        collides = it->second.value.find(marker) != std::string::npos;
      if (!collides) break;
    }
    args.insert_or_assign(std::string(name), TaggedArg{"slot", marker});
    slots.emplace(std::string(name), std::move(marker));
  }
  // The merged map is what the JSON of the caller's arguments and the Slot
  // arguments reads back as; it is checked and formatted like any other.
  auto resolution = resolve_checked(catalog, locale, output_id, entry, args);
  NV_RETURN_IF_ERROR(resolution);
  auto segments = split_rich_segments(resolution->text, slots);
  NV_RETURN_IF_ERROR(segments);
  return write_rich_resolution_json(segments.value(), resolution.value());
}

}  // namespace

}  // namespace nv::i18n
