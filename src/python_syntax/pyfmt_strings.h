// Written forms of literals in the formatter's style: number spelling,
// string prefixes and escapes (quotes are kept as written).
#pragma once

#include <string>
#include <string_view>

namespace nv::pysyn::fmt {

// `0XFF` -> `0xFF`, `0xabc` -> `0xABC`, `1E5` -> `1e5`, `1e+5` -> `1e5`,
// `.5` -> `0.5`, `5.` -> `5.0`, `2J` -> `2j`.
std::string normalize_number(std::string_view written);

// Lower-cases `F`, `B` and `T`; drops `u`/`U`, which changes nothing in
// Python 3; keeps the case of `r`/`R`; orders a raw prefix first
// (`bR` -> `Rb`).
std::string normalize_prefix(std::string_view prefix);

// Normalises the body of a string literal written with `quote` (one
// character) and the given raw/bytes flags: escapes of the other quote
// are dropped (not in triple-quoted or raw strings), hex digits of `\x`,
// `\u` and `\U` escapes are lower-cased and `\N{...}` names upper-cased.
// When `escape_quote` is set, unescaped occurrences of `quote` are escaped
// (merging parts written with other quotes); `escape_braces` doubles `{`
// and `}` (a plain part merged into an f-string).  Line breaks are
// reduced to line feeds.
std::string normalize_body(std::string_view body, char quote, bool triple, bool raw, bool bytes,
                           bool escape_quote, bool escape_braces);

}  // namespace nv::pysyn::fmt
