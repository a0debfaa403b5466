/*
 * Builds a hash index over every output of a catalog's manifest, and answers lookups by locale,
 * message id and optional attribute. The OutputIndex constructor walks the manifest once,
 * recording each output with its parameters, message and ready-made JSON tail, and enters it in an
 * open-addressed table. Work on the message pattern waits until find first returns that output:
 * look_through then fills in its text, prepared pattern or flat pieces, under one mutex. The index
 * keeps pointers into the view it was built from, so the catalog behind catalog_view must outlive
 * it unchanged.
 */
#include "i18n/runtime_view.h"

#include <array>
#include <cstring>
#include <map>

#include "base/digest.h"
#include "i18n/compiled_catalog.h"
#include "json/writer.h"

namespace nv::i18n {

namespace {

// A hash of a text, eight bytes at a time.
uint64_t text_hash(std::string_view s, uint64_t h) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  auto load = [](const char* p, size_t n) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  };
  const char* p = s.data();
  size_t n = s.size();
  // The length goes in first, because the short tails below repeat bytes: without it "a" and "aa"
  // would load the same words.
  h ^= n * kMul;
  for (; n > 16; p += 8, n -= 8) {
    h = (h ^ load(p, 8)) * kMul;
    h ^= h >> 29;
  }
  // The last 0 to 16 bytes as two words that may overlap (no loop over
  // single bytes: ids and locales are short).
  uint64_t a = 0, b = 0;
  // The two loads together cover every remaining byte. With n = 11 they read bytes 0 to 7 and 3 to
  // 10.
  if (n >= 8) {
    a = load(p, 8);
    b = load(p + n - 8, 8);
  } else if (n >= 4) {
    a = load(p, 4);
    b = load(p + n - 4, 4);
  } else if (n > 0) {
    // For one to three bytes the first, middle and last are taken, which misses none: n = 3 reads
    // 0, 1, 2 and n = 2 reads 0, 1, 1.
    a = static_cast<unsigned char>(p[0]) | static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
        static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  h = (h ^ a) * kMul;
  h ^= h >> 29;
  h = (h ^ b) * kMul;
  return h ^ (h >> 32);
}

// A hash of the locale, the message id and the attribute, if any: the
// outputs of one message with thousands of attributes spread over the
// table instead of sharing one run of slots.
uint64_t output_hash(std::string_view locale, std::string_view message_id, const std::string_view* attribute) {
  uint64_t h = text_hash(message_id, text_hash(locale, 0x243F6A8885A308D3ull));
  // A null attribute and an empty one hash differently, so "msg" and "msg." stay distinct outputs.
  // The constructor must split ids by the same rule, or find would probe from another slot.
  return attribute ? text_hash(*attribute, h ^ 0x13198A2E03707344ull) : h;
}

// Byte equality of short texts, in place.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool same_output_id(std::string_view id, std::string_view message_id, const std::string_view* attribute) {
  // The sizes are compared before any byte, which keeps the reads below, the one at the dot
  // included, inside the id.
  if (!attribute) return id.size() == message_id.size() && same_bytes(id.data(), message_id.data(), id.size());
  return id.size() == message_id.size() + 1 + attribute->size() &&
         same_bytes(id.data(), message_id.data(), message_id.size()) && id[message_id.size()] == '.' &&
         same_bytes(id.data() + message_id.size() + 1, attribute->data(), attribute->size());
}

// The characters and the widest code point of well-formed UTF-8.
void count_utf8(std::string_view s, size_t& chars, uint32_t& widest) {
  chars = 0;
  widest = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1Fu;
      len = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0Fu;
      len = 3;
    } else {
      cp = c & 0x07u;
      len = 4;
    }
    // The lead byte gives the top bits and each following byte adds six: C3 A9 starts as 3 and
    // becomes (3 << 6) | 0x29 = 0xE9. The bound on i + k stops a cut-off last sequence from being
    // read past the end.
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    if (cp > widest) widest = cp;
    ++chars;
    i += len;
  }
}

// Sets the flat pieces of `o` when its value pattern is text and
// `{ NUVIO_TEXT($x) }` for parameters of the contract only.
void flatten(IndexedOutput& o, const std::vector<fluent::PatternElement>& elements, const OutputIndex& index) {
  // Pieces are collected aside and handed over only at the end, so each early return leaves the
  // output not flat. "Hi { NUVIO_TEXT($name) }!" gives three pieces: text, parameter, text.
  std::vector<IndexedOutput::FlatPiece> pieces;
  for (const fluent::PatternElement& el : elements) {
    IndexedOutput::FlatPiece piece;
    if (auto* t = std::get_if<fluent::TextElement>(&el)) {
      piece.text = t->value.view();
      count_utf8(piece.text, piece.chars, piece.widest);
      // Units are kept only when each character fits one UTF-16 unit, which keep_units relies on,
      // having no branch for surrogate pairs.
      if (piece.widest <= 0xFFFF) piece.units = index.keep_units(piece.text);
      pieces.push_back(piece);
      continue;
    }
    const fluent::Expression& expr = *std::get<fluent::Placeable>(el).expression;
    auto* inl = std::get_if<fluent::InlineExpression>(&expr.value);
    if (!inl || inl->kind() != fluent::InlineKind::FunctionReference) return;
    const auto& call = std::get<fluent::FunctionReference>(inl->value);
    if (call.id.name.view() != "NUVIO_TEXT" || call.arguments.positional.size() != 1 ||
        !call.arguments.named.empty() ||
        call.arguments.positional[0].kind() != fluent::InlineKind::VariableReference)
      return;
    std::string_view name = std::get<fluent::VariableReference>(call.arguments.positional[0].value).id.name.view();
    for (size_t i = 0; i < o.params.size(); ++i)
      if (o.params[i].name == name) piece.param = static_cast<int32_t>(i);
    // A variable that the contract doesn't name rules out the flat form for the whole pattern.
    if (piece.param < 0) return;
    pieces.push_back(piece);
  }
  o.flat = true;
  o.flat_pieces = std::move(pieces);
}

}  // namespace

SourceKind source_kind_of(std::string_view t) {
  if (t == "str") return SourceKind::Str;
  if (t == "int") return SourceKind::Int;
  if (t == "Decimal") return SourceKind::Decimal;
  if (t == "datetime") return SourceKind::Datetime;
  if (t == "Slot") return SourceKind::Slot;
  if (t == "scalar") return SourceKind::Scalar;
  return SourceKind::Unsupported;
}

OutputIndex::OutputIndex(const CatalogView& view) {
  // The JSON tail of each distinct set of fields, written once.
  using TailKey = std::array<std::string_view, 6>;
  // The map's keys are views into the manifest's strings, so looking up a repeated set of fields
  // copies no text.
  std::map<TailKey, const std::string*> tails;
  // Neighbouring outputs mostly share their fields: the last key is tried
  // before the map.
  TailKey last_key{};
  const std::string* last_tail = nullptr;
  size_t count = 0;
  if (view.manifest)
    for (const auto& [locale, outputs] : *view.manifest) count += outputs.size();
  looked_ = std::make_unique<std::atomic<bool>[]>(count);
  // The capacity is a power of two, so that a mask can replace the modulo, and at least four times
  // the count: 5 outputs give 32 slots. The table is therefore never full, and the probe loops
  // here and in find end at an empty slot.
  size_t cap = 16;
  while (cap < count * 4) cap *= 2;
  slots_.assign(cap, Slot{});
  mask_ = cap - 1;
  if (view.manifest) {
    outputs_.reserve(count);
    // Where each output's contract starts in `params_`, until it stops
    // growing.
    std::vector<uint32_t> params_from;
    params_from.reserve(count);
    // The messages found beforehand are matched by position alone, so they must stand in the
    // manifest's iteration order. With a differing size they are ignored and each message is
    // looked up through its bundle.
    const auto* found = view.output_messages && view.output_messages->size() == count ? view.output_messages : nullptr;
    for (const auto& [locale, outputs] : *view.manifest) {
      for (const auto& [id, entry] : outputs) {
        const size_t number = outputs_.size();
        IndexedOutput& o = outputs_.emplace_back();
        o.number = number;
        o.locale = locale;
        o.output_id = id;
        o.entry = &entry;
        params_from.push_back(static_cast<uint32_t>(params_.size()));
        for (const auto& [name, type] : entry.contract) {
          SourceKind k = source_kind_of(type);
          params_.push_back({name, k});
          if (k == SourceKind::Slot) {
            o.slot_names.push_back(name);
            o.slot_markers.push_back("__NUVIO_SLOT_" + std::string(32, '0') + "_" + sha256_hex(name) + "__");
          }
        }
        const fluent::Bundle* b = found ? (*found)[number].first : view.bundle(entry.bundle_locale);
        if (b) {
          const fluent::Message* m = found ? (*found)[number].second : b->get_message(entry.internal_id);
          // A message without a value leaves both pointers as they were, and look_through_value
          // then has nothing to do for this output.
          if (m && m->value) {
            o.bundle = b;
            o.message = m;
          }
        }
        // The fallback flag needs no place in the key, since it follows from the first two
        // members.
        TailKey key{locale, entry.bundle_locale, entry.owner, entry.owner_source_locale, entry.selected_layer,
                    entry.selected_path};
        if (!last_tail || key != last_key) {
          auto [at, fresh] = tails.try_emplace(key, nullptr);
          if (fresh) {
            std::string& t = tails_.emplace_back();
            write_resolution_tail_fields(t, locale, entry.bundle_locale, entry.owner, entry.owner_source_locale,
                                         entry.selected_layer, entry.selected_path, entry.bundle_locale != locale);
            // The address is kept here and in every output that shares the tail, so the strings in
            // tails_ must not move as it grows.
            at->second = &t;
          }
          last_key = key;
          last_tail = at->second;
        }
        o.json_tail = last_tail;
        // Entered while its texts are at hand.  Message ids hold no ".", so
        // the first one starts the attribute.
        const std::string_view whole(id);
        const size_t dot = whole.find('.');
        const std::string_view attribute = dot == std::string_view::npos ? std::string_view() : whole.substr(dot + 1);
        uint64_t h = output_hash(locale, whole.substr(0, dot), dot == std::string_view::npos ? nullptr : &attribute);
        // The low bits of the hash choose the slot, the high 32 become the tag. Collisions step to
        // the next slot and wrap at the end. The number is stored plus one because 0 marks an
        // empty slot.
        uint64_t at = h & mask_;
        while (slots_[at].number) at = (at + 1) & mask_;
        slots_[at] = Slot{static_cast<uint32_t>(number + 1), static_cast<uint32_t>(h >> 32)};
      }
    }
    // Spans are set only now because params_ may reallocate while it grows. With starts 0, 2, 2
    // and three parameters in all, the outputs get two, none and one.
    for (size_t i = 0; i < outputs_.size(); ++i) {
      const size_t to = i + 1 < outputs_.size() ? params_from[i + 1] : params_.size();
      outputs_[i].params = std::span<const IndexedParam>(params_.data() + params_from[i], to - params_from[i]);
    }
  }
  std::string_view sources = view.artifact_sources;
  // Collects the offset of each marker prefix in the joined sources, in ascending order.
  for (size_t at = sources.find("__NUVIO_SLOT_"); at != std::string_view::npos;
       at = sources.find("__NUVIO_SLOT_", at + 1))
    marker_prefixes_.push_back(at);
}

void OutputIndex::look_through(size_t number) const {
  std::lock_guard<std::mutex> lock(looking_);
  // Another thread may have done the work while this one waited for the lock. Relaxed order is
  // enough here, as the mutex already orders the two.
  if (looked_[number].load(std::memory_order_relaxed)) return;
  look_through_value(outputs_[number]);
  // The release store comes after all fields are written and pairs with the acquire load in find,
  // so a reader that sees true also sees the finished output without locking.
  looked_[number].store(true, std::memory_order_release);
}

void OutputIndex::look_through_value(IndexedOutput& o) const {
  if (!o.message) return;
  const fluent::Bundle* b = o.bundle;
  const fluent::Message* m = o.message;
  const auto& elements = m->value->elements;
  // A pattern with no elements counts as text only and keeps its text as it was.
  o.text_only = true;
  for (const fluent::PatternElement& el : elements) {
    if (!std::holds_alternative<fluent::TextElement>(el)) {
      o.text_only = false;
      break;
    }
  }
  // A single element is viewed where it stands in the message. Several are joined into a string
  // owned by texts_, which must stay in place because the output keeps only a view of it.
  if (o.text_only && elements.size() == 1) {
    o.text = std::get<fluent::TextElement>(elements[0]).value.view();
  } else if (o.text_only && !elements.empty()) {
    std::string& joined = texts_.emplace_back();
    for (const fluent::PatternElement& el : elements) joined += std::get<fluent::TextElement>(el).value.view();
    o.text = joined;
  }
  if (!o.text_only) o.prepared = fluent::prepare_pattern(*b, *m->value);
  if (o.prepared && b->get_function("NUVIO_TEXT")) flatten(o, elements, *this);
}

std::u16string_view OutputIndex::keep_units(std::string_view s) const {
  // The caller must pass well-formed UTF-8 with no code point above 0xFFFF: continuation bytes are
  // read without a bounds check. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. The view returned
  // points into units_, which grows only under the lock of look_through.
  std::u16string& u = units_.emplace_back();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      u += static_cast<char16_t>(c);
      i += 1;
    } else if (c < 0xE0) {
      u += static_cast<char16_t>(((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu));
      i += 2;
    } else {
      u += static_cast<char16_t>(((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu));
      i += 3;
    }
  }
  return u;
}

const IndexedOutput* OutputIndex::find(std::string_view locale, std::string_view message_id,
                                       const std::string_view* attribute) const {
  uint64_t h = output_hash(locale, message_id, attribute);
  const uint32_t tag = static_cast<uint32_t>(h >> 32);
  for (uint64_t at = h & mask_;; at = (at + 1) & mask_) {
    const Slot& s = slots_[at];
    if (!s.number) return nullptr;
    // The tag spares most text comparisons. Equal tags prove nothing, so locale and id are still
    // compared in full.
    if (s.tag != tag) continue;
    const IndexedOutput& o = outputs_[s.number - 1];
    if (o.locale.size() == locale.size() && same_bytes(o.locale.data(), locale.data(), locale.size()) &&
        same_output_id(o.output_id, message_id, attribute)) {
      // The first lookup of an output pays for its pattern work, later ones only for this load.
      if (!looked_[o.number].load(std::memory_order_acquire)) look_through(o.number);
      return &o;
    }
  }
}

CatalogView catalog_view(const CompiledCatalog& c, const OutputIndex* index) {
  CatalogView v;
  v.revision = c.revision;
  v.formats_revision = c.formats_revision;
  v.manifest = &c.manifest;
  v.artifacts = &c.artifacts;
  v.artifact_sources = c.joined_artifacts;
  v.bundle_ctx = &c;
  // The lambda captures nothing and gets the catalog back through bundle_ctx. An unknown key
  // yields null.
  v.find_bundle = [](const void* ctx, std::string_view key) -> const fluent::Bundle* {
    const auto& bundles = static_cast<const CompiledCatalog*>(ctx)->fluent_bundles;
    auto it = bundles.find(std::string(key));
    return it == bundles.end() ? nullptr : it->second.get();
  };
  v.index = index;
  v.output_messages = &c.output_messages;
  return v;
}

void write_resolution_tail_fields(std::string& out, std::string_view requested_locale,
                                  std::string_view selected_locale, std::string_view owner,
                                  std::string_view owner_source_locale, std::string_view selected_layer,
                                  std::string_view selected_path, bool used_fallback) {
  // The text starts with a comma and ends by closing the object, so the caller must have opened it
  // and written at least one member.
  out += ",\"requested_locale\":";
  json::write_string(out, requested_locale);
  out += ",\"selected_locale\":";
  json::write_string(out, selected_locale);
  out += ",\"owner\":";
  json::write_string(out, owner);
  out += ",\"owner_source_locale\":";
  json::write_string(out, owner_source_locale);
  out += ",\"selected_layer\":";
  json::write_string(out, selected_layer);
  out += ",\"selected_path\":";
  json::write_string(out, selected_path);
  out += ",\"used_fallback\":";
  json::write_bool(out, used_fallback);
  out += '}';
}

}  // namespace nv::i18n
