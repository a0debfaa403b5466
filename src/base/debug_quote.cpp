/*
 * Turns arbitrary bytes into printable text in one pass, always going forward. Runs of plain ASCII
 * are copied whole; anything else is decoded one character at a time, then escaped by a fixed
 * order of rules or written back as UTF-8. The lossy copy shares that decoder, so both treat
 * malformed input alike.
 */
#include "base/debug_quote.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace nv {
namespace {

void append_hex_escape(std::string& out, char32_t cp) {
  static const char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out.push_back(buf[--n]);
  out.push_back('}');
}

// Escapes one character; `quote` is the delimiter in use (" or ').
void append_escaped(std::string& out, char32_t cp, char quote) {
  switch (cp) {
    case 0: out += "\\0"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  // Only the delimiter in use needs a backslash; the other quote falls through to the printable
  // ASCII test below.
  if (cp == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  if (cp >= 0x20 && cp < 0x7F) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (debug_escapes_as_unicode(cp)) {
    append_hex_escape(out, cp);
    return;
  }
  append_utf8(out, cp);
}

// Decodes strictly: a malformed sequence gives U+FFFD and advances one byte.
char32_t decode_checked(std::string_view text, size_t& pos) {
  size_t start = pos;
  size_t len = utf8_seq_len(static_cast<unsigned char>(text[pos]));
  // Each path moves pos forward, so callers' loops end. The length is checked against the text
  // before substr, which would otherwise cut the sequence short.
  if (len == 1 || start + len > text.size() || !utf8_valid(text.substr(start, len))) {
    pos = start + 1;
    return static_cast<unsigned char>(text[start]) < 0x80
               ? static_cast<char32_t>(text[start])
               : kReplacementChar;
  }
  return decode_utf8(text, pos);
}

}  // namespace

bool debug_escapes_as_unicode(char32_t cp) {
  // Tested before the category, because combining marks such as U+0301 (category Mn) would reach
  // the default case and be left unescaped.
  if (is_grapheme_extend(cp)) return true;
  switch (general_category(cp)) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
      return true;
    case GeneralCategory::Zs:
      return cp != U' ';
    default:
      return false;
  }
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      // Plain ASCII runs are copied as they are.
      size_t run = pos + 1;
      while (run < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[run]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
        ++run;
      }
      out.append(text, pos, run - pos);
      pos = run;
      continue;
    }
    append_escaped(out, decode_checked(text, pos), '"');
  }
  out.push_back('"');
}

void append_debug_quoted_char(std::string& out, char32_t cp) {
  out.push_back('\'');
  append_escaped(out, cp, '\'');
  out.push_back('\'');
}

void append_utf8_lossy(std::string& out, std::string_view text) {
  // Valid text, the common case, is appended whole; one bad sequence sends all of it through the
  // decoder.
  if (utf8_valid(text)) {
    out += text;
    return;
  }
  size_t pos = 0;
  while (pos < text.size()) append_utf8(out, decode_checked(text, pos));
}

}  // namespace nv
