#include "html_transform/scan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "html_transform/tag_names.h"

namespace nv::html {
namespace {

constexpr size_t npos = std::string_view::npos;

// The bytes that end names and values inside a tag, one bit per class, so
// that each scanning loop tests one table entry per byte.
enum : uint8_t { kSpaceBit = 1, kSlashBit = 2, kGtBit = 4, kEqualsBit = 8 };
constexpr auto kStops = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c : {0x09u, 0x0Au, 0x0Cu, 0x0Du, 0x20u}) t[c] = kSpaceBit;
  t['/'] = kSlashBit;
  t['>'] = kGtBit;
  t['='] = kEqualsBit;
  return t;
}();
constexpr uint8_t kTagNameStop = kSpaceBit | kSlashBit | kGtBit;
constexpr uint8_t kAttrNameStop = kSpaceBit | kSlashBit | kGtBit | kEqualsBit;
constexpr uint8_t kUnquotedValueStop = kSpaceBit | kGtBit;

inline bool is_tag_name_stop(unsigned char c) { return kStops[c] & kTagNameStop; }

// An end tag of `name` at `lt`: "</", the name ignoring ASCII case, then
// whitespace, "/" or ">" (a name running into the end of the input ends
// nothing).
bool is_end_tag_of(std::string_view text, size_t lt, std::string_view name) {
  const size_t j = lt + 2 + name.size();
  if (j >= text.size() || text[lt + 1] != '/') return false;
  if (!ascii_iequals(text.substr(lt + 2, name.size()), name)) return false;
  return is_tag_name_stop(static_cast<unsigned char>(text[j]));
}

// The first end tag of `name` at or after `from`, or the end of the input.
size_t plain_body_end(std::string_view text, size_t from, std::string_view name) {
  for (size_t i = from;;) {
    size_t lt = find_byte(text, i, '<');
    if (lt == npos) return text.size();
    if (is_end_tag_of(text, lt, name)) return lt;
    i = lt + 1;
  }
}

// The letters from `i` on end at `j`; true when they spell "script" and a
// tag-name stop follows them.
bool spells_script_at(std::string_view text, size_t i, size_t* j) {
  size_t k = i;
  while (k < text.size() && is_ascii_letter(static_cast<unsigned char>(text[k]))) ++k;
  *j = k;
  return k < text.size() && is_tag_name_stop(static_cast<unsigned char>(text[k])) &&
         ascii_iequals(text.substr(i, k - i), "script");
}

// Script data: the end tag of `name` ends it, except inside an escaped
// stretch ("<!--" up to "-->") where a "<script" opens a doubly escaped
// one that only its own "</script" closes.
size_t script_body_end(std::string_view text, size_t from, std::string_view name) {
  enum class State { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  const size_t n = text.size();
  State st = State::Data;
  size_t i = from;
  while (i < n) {
    if (st == State::Data) {
      size_t lt = find_byte(text, i, '<');
      if (lt == npos) return n;
      if (is_end_tag_of(text, lt, name)) return lt;
      if (text.compare(lt, 4, "<!--") == 0) {
        st = State::EscapedDashDash;
        i = lt + 4;
      } else {
        i = lt + 1;
      }
      continue;
    }
    const char c = text[i];
    const bool doubly = st == State::Double || st == State::DoubleDash || st == State::DoubleDashDash;
    if (c == '-') {
      if (doubly)
        st = st == State::Double ? State::DoubleDash : State::DoubleDashDash;
      else
        st = st == State::Escaped ? State::EscapedDash : State::EscapedDashDash;
      ++i;
    } else if (c == '>' && (st == State::EscapedDashDash || st == State::DoubleDashDash)) {
      st = State::Data;
      ++i;
    } else if (c == '<' && !doubly) {
      if (is_end_tag_of(text, i, name)) return i;
      st = State::Escaped;
      size_t j;
      if (i + 1 < n && is_ascii_letter(static_cast<unsigned char>(text[i + 1])) &&
          spells_script_at(text, i + 1, &j)) {
        st = State::Double;
        i = j + 1;
      } else {
        i += 1;
      }
    } else if (c == '<') {
      st = State::Double;
      size_t j;
      if (i + 1 < n && text[i + 1] == '/' && spells_script_at(text, i + 2, &j)) {
        st = State::Escaped;
        i = j + 1;
      } else {
        i += 1;
      }
    } else {
      st = doubly ? State::Double : State::Escaped;
      ++i;
    }
  }
  return n;
}

}  // namespace

size_t find_bytes(std::string_view text, size_t from, std::string_view needle) {
  if (from > text.size()) return npos;
  return text.find(needle, from);
}

// The first `quote` at or after `from`, or npos: a short loop first, as
// most values are short, then memchr.
inline size_t closing_quote(std::string_view text, size_t from, char quote) {
  const size_t stop = std::min(text.size(), from + 24);
  for (size_t k = from; k < stop; ++k)
    if (text[k] == quote) return k;
  return find_byte(text, stop, quote);
}

StartTagScan find_tag_end(std::string_view text, size_t start, std::string_view wanted,
                          std::vector<AttributeSpan>* attributes) {
  const size_t n = text.size();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  StartTagScan scan;
  size_t i = start + 1;
  while (i < n && !(kStops[s[i]] & kTagNameStop)) ++i;
  scan.tag_name = {start + 1, i};
  if (i >= n) {
    scan.end = scan.insert_at = n;
    return scan;
  }
  if (s[i] == '>') {  // the most common tag: a name alone
    scan.insert_at = i;
    scan.end = i + 1;
    scan.closed = true;
    return scan;
  }
  for (;;) {
    // Between attributes: whitespace and stray slashes until a name or the
    // end of the tag.
    const size_t step_begin = i;
    for (;;) {
      if (i >= n) {
        scan.insert_at = step_begin;
        scan.end = n;
        return scan;
      }
      const unsigned char c = s[i];
      const uint8_t stop = kStops[c];
      if (stop == 0 || stop == kEqualsBit) break;
      if (stop == kSpaceBit) {
        ++i;
        continue;
      }
      if (c == '>') {
        scan.insert_at = step_begin;
        scan.end = i + 1;
        scan.closed = true;
        return scan;
      }
      // "/": the tag's end if ">" follows, else skipped
      if (i + 1 < n && s[i + 1] == '>') {
        scan.insert_at = step_begin;
        scan.end = i + 2;
        scan.closed = scan.self_closing = true;
        return scan;
      }
      ++i;
    }
    // Attribute name: its first byte is taken whatever it is ("=" too),
    // then it runs to the first attribute-name stop.
    const size_t name_begin = i++;
    while (i < n && !(kStops[s[i]] & kAttrNameStop)) ++i;
    const size_t name_end = i;
    const std::string_view name(text.data() + name_begin, name_end - name_begin);
    if (is_framework_attribute(name)) scan.has_framework_attribute = true;

    ByteRange value{name_end, name_end};
    bool has_value = false;
    bool awaiting = false;
    size_t next = name_end;
    if (name_end >= n) {
      value = {n, n};
      next = n;
    } else {
      size_t j = name_end;
      while (j < n && kStops[s[j]] == kSpaceBit) ++j;
      if (j < n && s[j] == '=') {
        has_value = true;
        ++j;
        while (j < n && kStops[s[j]] == kSpaceBit) ++j;
        if (j >= n) {
          value = {n, n};
          next = n;
        } else if (s[j] == '"' || s[j] == '\'') {
          const size_t close = closing_quote(text, j + 1, text[j]);
          if (close == npos) {
            value = {j + 1, n};
            next = n;
          } else {
            value = {j + 1, close};
            next = close + 1;
          }
        } else if (s[j] == '>') {
          // "=" and no value: the tag ends here with an empty one.
          value = {j, j};
          next = j;
          awaiting = true;
        } else {
          size_t k = j;
          while (k < n && !(kStops[s[k]] & kUnquotedValueStop)) ++k;
          value = {j, k};
          next = k;
          scan.ends_in_unquoted_value = k < n && s[k] == '>';
        }
      }
    }
    if (attributes) attributes->push_back(AttributeSpan{{name_begin, name_end}, value, has_value});
    if (!wanted.empty() && name.size() == wanted.size() && ascii_iequals(name, wanted))
      scan.wanted_value = value;
    if (awaiting) {
      scan.insert_at = step_begin;
      scan.end = next + 1;
      scan.closed = true;
      scan.ends_awaiting_value = true;
      return scan;
    }
    i = next;
    if (i >= n) {
      scan.end = scan.insert_at = n;
      return scan;
    }
  }
}

RawTextEnd find_raw_text_body(std::string_view text, size_t from, std::string_view name,
                              TextBody body) {
  const size_t n = text.size();
  if (body == TextBody::PlainText || body == TextBody::Markup) return {n, n};
  const size_t body_end = body == TextBody::ScriptData ? script_body_end(text, from, name)
                                                       : plain_body_end(text, from, name);
  if (body_end >= n) return {n, n};
  return {body_end, find_tag_end(text, body_end + 1, {}).end};
}

std::optional<size_t> find_raw_text_end(std::string_view text, size_t from, std::string_view name) {
  const TextBody body = text_body_of(name);
  if (body == TextBody::Markup) return std::nullopt;
  return find_raw_text_body(text, from, name, body).end;
}

Markup read_other_markup(std::string_view text, size_t lt, bool foreign_content) {
  const size_t n = text.size();
  Markup m;
  const auto up_to_gt = [&](size_t data_begin) {
    size_t gt = find_byte(text, data_begin, '>');
    m.closed = gt != npos;
    m.data = {data_begin, m.closed ? gt : n};
    m.end = m.closed ? gt + 1 : n;
  };
  if (lt + 1 >= n) {
    m.kind = MarkupKind::Text;
    m.end = n;
    return m;
  }
  const unsigned char c = static_cast<unsigned char>(text[lt + 1]);
  if (is_ascii_letter(c)) {
    m.kind = MarkupKind::StartTag;
    return m;
  }
  if (c == '/') {
    if (lt + 2 >= n) {
      m.kind = MarkupKind::Text;
      m.end = n;
    } else if (is_ascii_letter(static_cast<unsigned char>(text[lt + 2]))) {
      m.kind = MarkupKind::EndTag;
    } else if (text[lt + 2] == '>') {
      m.kind = MarkupKind::Nothing;
      m.end = lt + 3;
    } else {
      m.kind = MarkupKind::BogusComment;
      up_to_gt(lt + 2);
    }
    return m;
  }
  if (c == '?') {
    m.kind = MarkupKind::BogusComment;
    up_to_gt(lt + 1);
    return m;
  }
  if (c != '!') {
    m.kind = MarkupKind::Text;
    m.end = lt + 1;
    return m;
  }
  const std::string_view rest = text.substr(lt + 2);
  if (rest.starts_with("--")) {
    m.kind = MarkupKind::Comment;
    const size_t begin = lt + 4;
    // "<!-->" and "<!--->" close at once, empty.
    if (begin < n && text[begin] == '>') {
      m.data = {begin, begin};
      m.end = begin + 1;
      return m;
    }
    if (begin + 1 < n && text[begin] == '-' && text[begin + 1] == '>') {
      m.data = {begin, begin};
      m.end = begin + 2;
      return m;
    }
    for (size_t i = begin;;) {
      size_t dashes = find_bytes(text, i, "--");
      if (dashes == npos || dashes + 2 >= n) break;
      if (text[dashes + 2] == '>') {
        m.data = {begin, dashes};
        m.end = dashes + 3;
        return m;
      }
      if (text[dashes + 2] == '!' && dashes + 3 < n && text[dashes + 3] == '>') {
        m.data = {begin, dashes};
        m.end = dashes + 4;
        return m;
      }
      i = dashes + 1;
    }
    // Left open: the text runs to the end, less a closing sequence begun
    // there.
    size_t data_end = n;
    const std::string_view tail = text.substr(begin);
    if (tail.ends_with("--!"))
      data_end -= 3;
    else if (tail.ends_with("--"))
      data_end -= 2;
    else if (tail.ends_with("-"))
      data_end -= 1;
    m.data = {begin, data_end};
    m.end = n;
    m.closed = false;
    return m;
  }
  if (rest.size() >= 7 && ascii_iequals(rest.substr(0, 7), "DOCTYPE")) {
    m.kind = MarkupKind::Doctype;
    up_to_gt(lt + 9);
    return m;
  }
  if (foreign_content && rest.starts_with("[CDATA[")) {
    m.kind = MarkupKind::CData;
    const size_t begin = lt + 9;
    size_t close = find_bytes(text, begin, "]]>");
    m.closed = close != npos;
    m.data = {begin, m.closed ? close : n};
    m.end = m.closed ? close + 3 : n;
    return m;
  }
  m.kind = MarkupKind::BogusComment;
  up_to_gt(lt + 2);
  return m;
}

}  // namespace nv::html
