// Code writer: renders an expression as one line of Python source.
//
// Parentheses are recomputed from precedence (the source's grouping
// parentheses are not kept), arguments are separated by ", ", call
// arguments keep their source order, and a tuple is parenthesised unless it
// stands at the top level.  String literals are written from their decoded
// value: a generated literal prefers single quotes, a literal from the
// source prefers the quote it was written with; the other quote is taken
// when the text holds the preferred quote and not the other, and when it
// holds both the preferred quote is kept and escaped.  Other characters are
// escaped as Python's repr() escapes them.  Names are written normalised
// (NFKC), except a name that normalises to a hard keyword, which keeps its
// source spelling (the normalised text would read as the keyword).
#pragma once

#include <string>

#include "python_syntax/ast.h"

namespace nv::pysyn {

std::string render_expression(const Expr* e);

// The deepest nesting of brackets ("(", "[", "{", also the braces of an
// f-string field) in render_expression(e), found without rendering.
// CPython's tokenizer refuses text nested more than 200 deep.
size_t rendered_bracket_depth(const Expr* e);

// How many levels deep CPython's parser (3.11 to 3.13) recurses to read
// render_expression(e), above what reading a lone name takes (about 25):
// the same figure for the three versions, from levels measured on them.
// Their parser stops at 6000 levels ("Parser stack overflowed", a
// MemoryError), so a text deeper than about 5975 here cannot be read.
size_t rendered_parser_depth(const Expr* e);

// A string literal for `value` (generalised UTF-8) with preferred quote `q`.
void write_string_literal(std::string& out, std::string_view value, char q, bool bytes);

}  // namespace nv::pysyn
