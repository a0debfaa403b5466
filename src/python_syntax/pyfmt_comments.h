// Placement of the comments of a parsed expression on its nodes.
//
// Every comment token outside f- and t-string literals is attached to
// exactly one place: before a node (leading), after a node (trailing), just
// after the opening bracket of a node (open), inside a node that has no
// child at its position (dangling), or beside one of a node's own tokens
// (an operator, keyword, comma, colon, dot or bracket): after it when the
// comment ends that token's line, before it when the comment has a line of
// its own.  The formatter prints each attached comment once, between the
// same two tokens as in the source and on a line of its own exactly when it
// had one; a comment inside an f- or t-string travels with the string's
// text.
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

// Comments beside one of a node's own tokens.
struct TokenComments {
  std::vector<uint32_t> before;  // on lines of their own, just before the token
  std::vector<uint32_t> after;   // ending the token's line
};

// Significant (non-trivia) tokens of a parse, for look-ups by position.
class TokenIndex {
 public:
  explicit TokenIndex(const std::vector<Token>& tokens);
  // The first significant token starting at or after `pos`, or null.
  const Token* next(uint32_t pos) const;
  // The last significant token ending at or before `pos`, or null.
  const Token* prev(uint32_t pos) const;
  // How many brackets the source nests at its deepest.
  uint32_t max_bracket_depth() const { return max_depth_; }

 private:
  std::vector<const Token*> sig_;
  uint32_t max_depth_ = 0;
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
  // The comments beside the token that starts at `pos`, or null.
  const TokenComments* at_token(uint32_t pos) const {
    auto it = tokens_at_.find(pos);
    return it == tokens_at_.end() ? nullptr : &it->second;
  }
  // Whether a comment ends the line of the token before the one at `pos`
  // (it is printed at the end of that line, so the token at `pos` starts
  // the next one).
  bool eol_before(uint32_t pos) const;
  // Whether a comment lies next to `inner` within `outer` (its grouping
  // parentheses) or beside them: between the token before `outer` and
  // `inner`'s first token, or between `inner`'s last token and the token
  // after `outer`.  Parentheses that the layout would add around `inner`,
  // or take away, would change that comment's neighbours.
  bool around(Range outer, Range inner) const;
  // Whether a comment lies in [start, end).
  bool any_in(uint32_t start, uint32_t end) const;
  std::string_view text(uint32_t i) const;

 private:
  void place(uint32_t index);
  NodeComments& at(const void* key) { return map_[key]; }

  const ParsedExpression& p_;
  const TokenIndex& tokens_;
  std::unordered_map<const void*, NodeComments> map_;
  std::unordered_map<uint32_t, TokenComments> tokens_at_;
  std::unordered_map<const Expr*, std::vector<Child>> kids_;
  std::unordered_map<const Expr*, std::vector<std::pair<Range, const void*>>> parts_;
};

// The key under which comments of a call argument or dict item start.
inline const void* arg_key(const Arg* a) { return a; }

}  // namespace nv::pysyn::fmt
