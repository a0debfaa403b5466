/*
 * Gives each distinct identifier a small integer id through an open-addressing hash table, so that
 * later code can compare ids instead of text. The constructor seeds the table with the fixed
 * words, whose ids are therefore their positions in the list; later names get the next free id.
 * Text and hash are stored by id, while the slots hold only ids.
 */
#include "js_syntax/names.h"

namespace nv::js {
namespace {

// Must stay in the order of `Word`: the first entry gets id 0, which is `kw_await`, the second id
// 1.
constexpr std::string_view kFixed[kFixedWordCount] = {
    "await", "break", "case", "catch", "class", "const", "continue", "debugger",
    "default", "delete", "do", "else", "enum", "export", "extends", "false",
    "finally", "for", "function", "if", "import", "in", "instanceof", "new",
    "null", "return", "super", "switch", "this", "throw", "true", "try",
    "typeof", "var", "void", "while", "with", "yield",
    "implements", "interface", "let", "package", "private", "protected", "public",
    "static",
    "as", "async", "from", "get", "set", "of", "meta", "target", "constructor",
    "prototype", "arguments", "eval", "accessor", "__proto__", "source",
};

inline uint32_t hash_bytes(std::string_view s) {
  // FNV-1a; names are short.
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

NameTable::NameTable() {
  slots_.assign(256, kNoName);
  mask_ = 255;
  names_.reserve(256);
  hashes_.reserve(256);
  for (std::string_view w : kFixed) intern(w);
}

NameId NameTable::intern(std::string_view name) {
  uint32_t h = hash_bytes(name);
  uint32_t i = h & mask_;
  for (;;) {
    NameId id = slots_[i];
    if (id == kNoName) break;
    if (hashes_[id] == h && names_[id] == name) return id;
    i = (i + 1) & mask_;
  }
  NameId id = static_cast<NameId>(names_.size());
  names_.push_back(name);
  hashes_.push_back(h);
  slots_[i] = id;
  // The table stays at most half full, so a probe reaches an empty slot: the 129th name grows 256
  // slots to 512.
  if (names_.size() * 2 > slots_.size()) rehash();
  return id;
}

void NameTable::rehash() {
  size_t cap = slots_.size() * 2;
  slots_.assign(cap, kNoName);
  mask_ = static_cast<uint32_t>(cap - 1);
  for (NameId id = 0; id < names_.size(); ++id) {
    uint32_t i = hashes_[id] & mask_;
    while (slots_[i] != kNoName) i = (i + 1) & mask_;
    slots_[i] = id;
  }
}

}  // namespace nv::js
