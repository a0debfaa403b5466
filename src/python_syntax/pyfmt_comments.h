// Placement of the comments of a parsed expression on its nodes.
//
// Every comment token outside f- and t-string literals is attached to
// exactly one place: before a node (leading), after a node (trailing), just
// after the opening bracket of a node (open), or inside a node that has no
// child at its position (dangling).  The formatter prints each attached
// comment once; a comment inside an f- or t-string travels with the
// string's text.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "python_syntax/ast.h"
#include "python_syntax/parser.h"

namespace nv::pysyn::fmt {

struct Comment {
  Range range;
  bool own_line;  // only white space before it on its line
};

struct NodeComments {
  std::vector<uint32_t> leading;   // indices into CommentMap::comments
  std::vector<uint32_t> trailing;
  std::vector<uint32_t> open;      // end-of-line comments after the node's opening bracket
  std::vector<uint32_t> paren_open;  // ... after its grouping parenthesis
  std::vector<uint32_t> dangling;  // inside, with no child to attach to
};

// Significant (non-trivia) tokens of a parse, for look-ups by position.
class TokenIndex {
 public:
  explicit TokenIndex(const std::vector<Token>& tokens);
  // The first significant token starting at or after `pos`, or null.
  const Token* next(uint32_t pos) const;
  // The last significant token ending at or before `pos`, or null.
  const Token* prev(uint32_t pos) const;

 private:
  std::vector<const Token*> sig_;
};

class CommentMap {
 public:
  // `root` must be the parse's root; `outer` the range of the brackets
  // that enclose it (the wrapper's), in which comments before and after the
  // root lie.
  CommentMap(const ParsedExpression& p, const TokenIndex& tokens);

  // A child of a node as placement sees it: what it covers (a keyword
  // argument covers `k=`) and its expression.
  struct Child {
    Range r;
    Expr* e;
  };

  std::vector<Comment> comments;
  const NodeComments* find(const void* key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  std::string_view text(uint32_t i) const;

 private:
  void place(uint32_t index);
  NodeComments& at(const void* key) { return map_[key]; }

  const ParsedExpression& p_;
  const TokenIndex& tokens_;
  std::unordered_map<const void*, NodeComments> map_;
  std::unordered_map<const Expr*, std::vector<Child>> kids_;
  std::unordered_map<const Expr*, std::vector<std::pair<Range, const void*>>> parts_;
};

// The key under which comments of a call argument or dict item start.
inline const void* arg_key(const Arg* a) { return a; }

}  // namespace nv::pysyn::fmt
