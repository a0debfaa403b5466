// Interned identifier names.  Every identifier the lexer reads gets a small
// integer id, so keyword tests and scope lookups compare integers.  The
// words the grammar knows have fixed ids, listed in `Word`.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "js_syntax/arena.h"

namespace nv::js {

using NameId = uint32_t;

// Fixed names.  The order matters: everything up to and including
// `kLastReserved` is a reserved word in module code (strict mode, module
// goal), so `is_reserved(id)` is one comparison.
enum Word : NameId {
  // Reserved words of the language.
  kw_await, kw_break, kw_case, kw_catch, kw_class, kw_const, kw_continue, kw_debugger,
  kw_default, kw_delete, kw_do, kw_else, kw_enum, kw_export, kw_extends, kw_false,
  kw_finally, kw_for, kw_function, kw_if, kw_import, kw_in, kw_instanceof, kw_new,
  kw_null, kw_return, kw_super, kw_switch, kw_this, kw_throw, kw_true, kw_try,
  kw_typeof, kw_var, kw_void, kw_while, kw_with, kw_yield,
  // Reserved in strict mode code only.
  kw_implements, kw_interface, kw_let, kw_package, kw_private, kw_protected, kw_public,
  kw_static,
  // Contextual words: identifiers with a meaning in some positions.
  w_as, w_async, w_from, w_get, w_set, w_of, w_meta, w_target, w_constructor,
  w_prototype, w_arguments, w_eval, w_accessor, w_proto, w_source,
  kFixedWordCount,
};
inline constexpr NameId kLastReserved = kw_static;
inline constexpr NameId kNoName = UINT32_MAX;

inline bool is_reserved(NameId id) { return id <= kLastReserved; }

class NameTable {
 public:
  NameTable();

  // The id of `name`, adding it when new.  `name` must outlive the table
  // (a view into the source or into the parse's arena).
  NameId intern(std::string_view name);
  std::string_view text(NameId id) const { return names_[id]; }
  size_t size() const { return names_.size(); }

 private:
  void rehash();

  std::vector<std::string_view> names_;
  std::vector<uint32_t> hashes_;
  std::vector<NameId> slots_;  // kNoName for empty
  uint32_t mask_ = 0;
};

}  // namespace nv::js
