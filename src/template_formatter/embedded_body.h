// Checks and moves of embedded script and style bodies.
//
// A body is offered to an outside JavaScript or CSS provider at column zero
// and its reply is put back at the body's indentation.  That is only sound
// when re-indenting the body's lines cannot change what it means; these
// routines decide that and perform the move.  None of them fails.
#pragma once

#include <string>
#include <string_view>

namespace nv::tfmt {

// Moves a body to column zero: line endings become LF, leading and trailing
// blank lines (only space, tab, LF, form feed, CR) are dropped, the common
// indentation of spaces and tabs over the lines that are not blank is cut
// from every line at least that long, and the lines are joined with LF (no
// final LF).  A body without a non-blank line gives the empty text.
std::string dedent_embedded_body(std::string_view text);

// True when the body, read with the lexical rules of CSS (`is_css`) or
// JavaScript, holds a token whose value would change if the lines it spans
// were re-indented: a string with a raw or escaped line break, a block
// comment over a line break, an escaped line break in CSS, a template
// literal over a line break or with a line break (or a line comment, or a
// nested template literal) in a substitution, and in JavaScript a slash read
// as division followed by a quote later on its line (a regular expression
// that cannot be told apart from a division must not be reframed).
bool has_multiline_sensitive_token(std::string_view text, bool is_css);

// True when the (dedented) body starts with something that must stay at the
// very start of its file: a UTF-8 byte-order mark, for CSS an "@charset"
// (any ASCII case), for JavaScript a "#!" line.
bool has_position_sensitive_sentinel(std::string_view text, bool is_css);

}  // namespace nv::tfmt
