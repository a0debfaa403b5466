#include "html_transform/scan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "html_transform/tag_names.h"

namespace nv::html {
namespace {

constexpr size_t npos = std::string_view::npos;

using scan_internal::kStops;
using scan_internal::kTagNameStop;
using scan_internal::kAttrNameStop;
using scan_internal::kUnquotedValueStop;
using scan_internal::kSpaceBit;
using scan_internal::run_to_stop;

inline bool is_tag_name_stop(unsigned char c) { return kStops[c] & kTagNameStop; }

// An appropriate end tag of `name` at `lt` (the RCDATA, RAWTEXT and
// script data end tag open and end tag name states): "</", the name
// ignoring ASCII case, then whitespace, "/" or ">" (a name running into
// the end of the input ends nothing).
bool is_appropriate_end_tag(std::string_view text, size_t lt, std::string_view name) {
  const size_t j = lt + 2 + name.size();
  if (j >= text.size() || text[lt + 1] != '/') return false;
  if (!ascii_iequals(text.substr(lt + 2, name.size()), name)) return false;
  return is_tag_name_stop(static_cast<unsigned char>(text[j]));
}

// The RCDATA and RAWTEXT states (and their less-than sign states): text
// up to the first appropriate end tag of `name` at or after `from`, or
// the end of the input.
size_t rcdata_or_rawtext_end(std::string_view text, size_t from, std::string_view name) {
  for (size_t i = from;;) {
    size_t lt = find_byte(text, i, '<');
    if (lt == npos) return text.size();
    if (is_appropriate_end_tag(text, lt, name)) return lt;
    i = lt + 1;
  }
}

// The script data double escape start and end states: the letters from
// `i` on end at `j`; true when they spell the script element's name and a
// tag-name stop follows them.
bool spells_script_at(std::string_view text, size_t i, size_t* j) {
  size_t k = i;
  while (k < text.size() && is_ascii_letter(static_cast<unsigned char>(text[k]))) ++k;
  *j = k;
  return k < text.size() && is_tag_name_stop(static_cast<unsigned char>(text[k])) &&
         id_of(find_html_tag(text.substr(i, k - i))) == TagId::Script;
}

// The script data states of the tokenizer, as the standard names them.
// The less-than sign, end tag open, end tag name, escape start and double
// escape start and end states are read where a "<" is met, below.
enum class ScriptState : uint8_t {
  ScriptData,
  ScriptDataEscaped,
  ScriptDataEscapedDash,
  ScriptDataEscapedDashDash,
  ScriptDataDoubleEscaped,
  ScriptDataDoubleEscapedDash,
  ScriptDataDoubleEscapedDashDash,
};

// Script data: the appropriate end tag of `name` ends it, except inside an
// escaped stretch ("<!--" up to "-->") where a "<script" opens a doubly
// escaped one that only its own "</script" closes.
size_t script_body_end(std::string_view text, size_t from, std::string_view name) {
  using S = ScriptState;
  const size_t n = text.size();
  S state = S::ScriptData;
  size_t i = from;
  while (i < n) {
    const char c = text[i];
    switch (state) {
      case S::ScriptData: {
        // Up to the first "<": an end tag ends the body, "<!--" (script
        // data escape start and escape start dash) escapes what follows.
        const size_t lt = find_byte(text, i, '<');
        if (lt == npos) return n;
        if (is_appropriate_end_tag(text, lt, name)) return lt;
        if (text.compare(lt, 4, "<!--") == 0) {
          state = S::ScriptDataEscapedDashDash;
          i = lt + 4;
        } else {
          i = lt + 1;
        }
        break;
      }
      case S::ScriptDataEscaped:
      case S::ScriptDataEscapedDash:
      case S::ScriptDataEscapedDashDash:
        if (c == '-') {
          state = state == S::ScriptDataEscaped ? S::ScriptDataEscapedDash : S::ScriptDataEscapedDashDash;
          ++i;
        } else if (c == '>' && state == S::ScriptDataEscapedDashDash) {
          state = S::ScriptData;
          ++i;
        } else if (c == '<') {
          // Script data escaped less-than sign: an end tag ends the body;
          // "<script" and a tag-name stop (double escape start) escapes
          // it doubly.
          if (is_appropriate_end_tag(text, i, name)) return i;
          state = S::ScriptDataEscaped;
          size_t j;
          if (i + 1 < n && is_ascii_letter(static_cast<unsigned char>(text[i + 1])) &&
              spells_script_at(text, i + 1, &j)) {
            state = S::ScriptDataDoubleEscaped;
            i = j + 1;
          } else {
            i += 1;
          }
        } else {
          state = S::ScriptDataEscaped;
          ++i;
        }
        break;
      case S::ScriptDataDoubleEscaped:
      case S::ScriptDataDoubleEscapedDash:
      case S::ScriptDataDoubleEscapedDashDash:
        if (c == '-') {
          state = state == S::ScriptDataDoubleEscaped ? S::ScriptDataDoubleEscapedDash
                                                      : S::ScriptDataDoubleEscapedDashDash;
          ++i;
        } else if (c == '>' && state == S::ScriptDataDoubleEscapedDashDash) {
          state = S::ScriptData;
          ++i;
        } else if (c == '<') {
          // Script data double escaped less-than sign: "</script" and a
          // tag-name stop (double escape end) returns to the escaped state.
          state = S::ScriptDataDoubleEscaped;
          size_t j;
          if (i + 1 < n && text[i + 1] == '/' && spells_script_at(text, i + 2, &j)) {
            state = S::ScriptDataEscaped;
            i = j + 1;
          } else {
            i += 1;
          }
        } else {
          state = S::ScriptDataDoubleEscaped;
          ++i;
        }
        break;
    }
  }
  return n;
}

}  // namespace

size_t find_bytes(std::string_view text, size_t from, std::string_view needle) {
  if (from > text.size()) return npos;
  return text.find(needle, from);
}

// The first `quote` at or after `from`, or npos: sixteen bytes at a time
// where they lie within the text (most values are short), then memchr.
inline size_t closing_quote(std::string_view text, size_t from, char quote) {
#if defined(__SSE2__)
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  // (A constant for either quote, not a broadcast of the byte.)
  const __m128i q = quote == '"' ? _mm_set1_epi8('"') : _mm_set1_epi8('\'');
  for (int k = 0; k < 4 && from + 16 <= text.size(); ++k, from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, q)));
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  return find_byte(text, from, quote);
}

// The tokenizer's states from a tag's name to its end, as the standard
// names them, are the labels below (the tag open state, which decides
// that a tag begins, is read_markup's).  Each state reads its run of
// bytes in one loop and jumps to the next state; double-quoted and
// single-quoted values share one state, told by the quote.

namespace {

// One attribute that find_tag_end read: noted in `scan`, and appended to
// `attributes` when given.  `Plain`: there is neither a list nor a wanted
// name, so the name's first byte alone is looked at.
template <bool Plain>
inline void add_attribute(StartTagScan& scan, std::string_view text, std::vector<AttributeSpan>* attributes,
                          std::string_view wanted, size_t name_begin, size_t name_end, ByteRange value,
                          bool has_value) {
  const std::string_view name(text.data() + name_begin, name_end - name_begin);
  // Most names begin with no byte a framework name begins with: one test.
  if ((kStops[static_cast<unsigned char>(name[0])] & scan_internal::kFrameworkBit) && is_framework_attribute(name))
    scan.has_framework_attribute = true;
  if constexpr (!Plain) {
    if (attributes) attributes->push_back(AttributeSpan{{name_begin, name_end}, value, has_value});
    if (!wanted.empty() && name.size() == wanted.size() && ascii_iequals(name, wanted))
      scan.wanted_value = value;
  }
}

#if defined(__SSE2__)
// The bytes of `v` equal to `quote` (a double or a single quote).
inline unsigned quotes_in(__m128i v, char quote) {
  const __m128i q = quote == '"' ? _mm_set1_epi8('"') : _mm_set1_epi8('\'');
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, q)));
}
#endif

template <bool Plain>
void read_attributes(StartTagScan& scan, std::string_view text, std::string_view wanted,
                     std::vector<AttributeSpan>* attributes, size_t i) {
  const size_t n = text.size();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  // Past the tag name or the last attribute read: where added attributes
  // go, before any whitespace and stray "/" that follow.
  size_t after_last = i;
  // The attribute being read: its name, and its value once known.
  size_t name_begin, name_end;
  ByteRange value;
  bool has_value;
  char quote;
  // In a quoted value that begins at `i`: no quote lies before this.
  size_t quote_search_from;

before_attribute_name:
  // The byte's class tells whitespace, "/" and ">" (each the only bit of
  // its class) from the first byte of a name in one load.
  if (i >= n) goto end_of_input;
  {
    uint8_t cls = kStops[s[i]];
    while (cls == kSpaceBit) {
      if (++i >= n) goto end_of_input;
      cls = kStops[s[i]];
    }
    // "/" and ">" are read as after attribute name reads them.
    if (cls == scan_internal::kGtBit) goto emit_tag;
    if (cls == scan_internal::kSlashBit) goto self_closing_start_tag;
  }
  // Anything else, "=" too, is the first byte of a name.
  name_begin = i++;

  // attribute name state:
#if defined(__SSE2__)
  if (name_begin + 16 <= n) {
    // Most attributes are a short name, "=" and a quoted value: the block
    // at the name's start holds the name's end and often the value's
    // closing quote too, read from the same load.  (The name's first
    // byte is no stop, whatever it is.)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + name_begin));
    const size_t k = scan_internal::first_stop<kAttrNameStop>(
        s, name_begin, scan_internal::stop_candidates<kAttrNameStop>(v) & ~1u);
    if (k == 16) {
      i = run_to_stop<kAttrNameStop>(s, name_begin + 16, n);
    } else {
      i = name_begin + k;
      if (s[i] == '=' && i + 1 < n && (s[i + 1] == '"' || s[i + 1] == '\'')) {
        // "=" and a quote: the value's bytes follow the quote, up to the
        // first of the same quote (k + 2 is at most 17: the bits of the
        // sixteen bytes shift out).
        name_end = i;
        quote = static_cast<char>(s[i + 1]);
        i += 2;
        const unsigned closing = quotes_in(v, quote) >> (k + 2);
        if (closing != 0) {
          const size_t close = i + static_cast<size_t>(__builtin_ctz(closing));
          add_attribute<Plain>(scan, text, attributes, wanted, name_begin, name_end, {i, close}, true);
          i = after_last = close + 1;
          goto after_attribute_value_quoted;
        }
        quote_search_from = std::max(i, name_begin + 16);
        goto attribute_value_quoted;
      }
    }
  } else
#endif
  {
    i = run_to_stop<kAttrNameStop>(s, i, n);
  }
  name_end = i;
  if (i >= n) {
    value = {n, n};
    has_value = false;
    after_last = n;
    goto attribute_then_end_of_input;
  }
  if (s[i] == '=') {
    ++i;
    goto before_attribute_value;
  }

  // after attribute name state:
  while (i < n && kStops[s[i]] == kSpaceBit) ++i;
  if (i < n && s[i] == '=') {
    ++i;
    goto before_attribute_value;
  }
  // An attribute without a value; what follows starts anew.
  add_attribute<Plain>(scan, text, attributes, wanted, name_begin, name_end, {name_end, name_end}, false);
  after_last = name_end;
  goto before_attribute_name;

before_attribute_value:
  while (i < n && kStops[s[i]] == kSpaceBit) ++i;
  if (i >= n) {
    value = {n, n};
    has_value = true;
    after_last = n;
    goto attribute_then_end_of_input;
  }
  if (s[i] == '>') {
    // A missing value: the tag ends here, the attribute's value empty.
    // Text written before the ">" would become its value, so added
    // attributes go before this attribute.
    add_attribute<Plain>(scan, text, attributes, wanted, name_begin, name_end, {i, i}, true);
    scan.ends_awaiting_value = true;
    goto emit_tag;
  }
  if (s[i] != '"' && s[i] != '\'') goto attribute_value_unquoted;
  quote = static_cast<char>(s[i++]);
  quote_search_from = i;

attribute_value_quoted:  // the double-quoted and single-quoted states
  {
    const size_t close = closing_quote(text, quote_search_from, quote);
    if (close == npos) {
      value = {i, n};
      has_value = true;
      after_last = n;
      goto attribute_then_end_of_input;
    }
    add_attribute<Plain>(scan, text, attributes, wanted, name_begin, name_end, {i, close}, true);
    i = after_last = close + 1;
  }
after_attribute_value_quoted:
  // Whitespace, "/" and ">" as before attribute name reads them; anything
  // else starts the next attribute there too.
  if (i >= n) goto end_of_input;
  goto before_attribute_name;

attribute_value_unquoted: {
  const size_t begin = i;
  i = run_to_stop<kUnquotedValueStop>(s, i, n);
  add_attribute<Plain>(scan, text, attributes, wanted, name_begin, name_end, {begin, i}, true);
  after_last = i;
  scan.ends_in_unquoted_value = i < n && s[i] == '>';
  if (i >= n) goto end_of_input;
  goto before_attribute_name;
}

self_closing_start_tag:
  // At a "/": with ">" after it the tag ends; else the "/" is skipped.
  if (i + 1 < n && s[i + 1] == '>') {
    scan.self_closing = true;
    ++i;
    goto emit_tag;
  }
  ++i;
  goto before_attribute_name;

emit_tag:  // at the ">" that ends the tag
  scan.insert_at = after_last;
  scan.end = i + 1;
  scan.closed = true;
  return;

attribute_then_end_of_input:
  add_attribute<Plain>(scan, text, attributes, wanted, name_begin, name_end, value, has_value);
end_of_input:
  scan.insert_at = after_last;
  scan.end = n;
}

}  // namespace

// The tag's states after its name: out of line, so that a tag that is a
// name alone costs little.  Most callers want neither the attributes nor
// a value: they get a copy of the states without that work.
void scan_internal::read_after_name(StartTagScan& scan, std::string_view text, std::string_view wanted,
                                    std::vector<AttributeSpan>* attributes, size_t i) {
  const size_t n = text.size();
  if (i >= n) {  // the name ran to the end of the input
    scan.insert_at = scan.end = n;
    return;
  }
  if (attributes == nullptr && wanted.empty())
    read_attributes<true>(scan, text, {}, nullptr, i);
  else
    read_attributes<false>(scan, text, wanted, attributes, i);
}

RawTextEnd find_raw_text_body(std::string_view text, size_t from, std::string_view name,
                              TextBody body) {
  const size_t n = text.size();
  if (body == TextBody::PlainText || body == TextBody::Markup) return {n, n};
  const size_t body_end = body == TextBody::ScriptData ? script_body_end(text, from, name)
                                                       : rcdata_or_rawtext_end(text, from, name);
  if (body_end >= n) return {n, n};
  return {body_end, find_tag_end(text, body_end + 1, {}).end};
}

std::optional<size_t> find_raw_text_end(std::string_view text, size_t from, std::string_view name) {
  const TextBody body = text_body_of(name);
  if (body == TextBody::Markup) return std::nullopt;
  return find_raw_text_body(text, from, name, body).end;
}

namespace {

// The bogus comment state: the data from `data_begin` up to the first ">"
// (or the end of the input).
void bogus_comment(std::string_view text, size_t data_begin, Markup& m) {
  const size_t gt = find_byte(text, data_begin, '>');
  m.closed = gt != npos;
  m.data = {data_begin, m.closed ? gt : text.size()};
  m.end = m.closed ? gt + 1 : text.size();
}

// The comment start, comment start dash, comment, comment end dash,
// comment end and comment end bang states, from just past "<!--" at
// `begin`: the data up to "-->" or "--!>".
void comment(std::string_view text, size_t begin, Markup& m) {
  const size_t n = text.size();
  m.kind = MarkupKind::Comment;
  // Comment start and comment start dash: "<!-->" and "<!--->" close at
  // once, empty.
  if (begin < n && text[begin] == '>') {
    m.data = {begin, begin};
    m.end = begin + 1;
    return;
  }
  if (begin + 1 < n && text[begin] == '-' && text[begin + 1] == '>') {
    m.data = {begin, begin};
    m.end = begin + 2;
    return;
  }
  // Comment, comment end dash, comment end and comment end bang: the
  // first "--" followed by ">" or "!>".
  for (size_t i = begin;;) {
    size_t dashes = find_bytes(text, i, "--");
    if (dashes == npos || dashes + 2 >= n) break;
    if (text[dashes + 2] == '>') {
      m.data = {begin, dashes};
      m.end = dashes + 3;
      return;
    }
    if (text[dashes + 2] == '!' && dashes + 3 < n && text[dashes + 3] == '>') {
      m.data = {begin, dashes};
      m.end = dashes + 4;
      return;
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
}

// The markup declaration open state, at the "!" of "<!" at `lt` + 1.
void markup_declaration_open(std::string_view text, size_t lt, bool foreign_content, Markup& m) {
  const size_t n = text.size();
  const std::string_view rest = text.substr(lt + 2);
  if (rest.starts_with("--")) return comment(text, lt + 4, m);
  if (rest.size() >= 7 && ascii_iequals(rest.substr(0, 7), "DOCTYPE")) {
    // The DOCTYPE states: up to the first ">".
    m.kind = MarkupKind::Doctype;
    return bogus_comment(text, lt + 9, m);
  }
  if (foreign_content && rest.starts_with("[CDATA[")) {
    // The CDATA section states: up to "]]>".
    m.kind = MarkupKind::CData;
    const size_t begin = lt + 9;
    size_t close = find_bytes(text, begin, "]]>");
    m.closed = close != npos;
    m.data = {begin, m.closed ? close : n};
    m.end = m.closed ? close + 3 : n;
    return;
  }
  m.kind = MarkupKind::BogusComment;
  bogus_comment(text, lt + 2, m);
}

// The end tag open state, at the "/" of "</" at `lt` + 1.
void end_tag_open(std::string_view text, size_t lt, Markup& m) {
  const size_t n = text.size();
  if (lt + 2 >= n) {
    m.kind = MarkupKind::Text;  // "</" at the end of the input
    m.end = n;
  } else if (is_ascii_letter(static_cast<unsigned char>(text[lt + 2]))) {
    m.kind = MarkupKind::EndTag;
  } else if (text[lt + 2] == '>') {
    m.kind = MarkupKind::Nothing;
    m.end = lt + 3;
  } else {
    m.kind = MarkupKind::BogusComment;
    bogus_comment(text, lt + 2, m);
  }
}

}  // namespace

// The tag open state, at the "<" at `lt`.
Markup read_other_markup(std::string_view text, size_t lt, bool foreign_content) {
  const size_t n = text.size();
  Markup m;
  if (lt + 1 >= n) {
    m.kind = MarkupKind::Text;
    m.end = n;
    return m;
  }
  const unsigned char c = static_cast<unsigned char>(text[lt + 1]);
  if (is_ascii_letter(c)) {
    m.kind = MarkupKind::StartTag;
  } else if (c == '/') {
    end_tag_open(text, lt, m);
  } else if (c == '?') {
    m.kind = MarkupKind::BogusComment;
    bogus_comment(text, lt + 1, m);
  } else if (c == '!') {
    markup_declaration_open(text, lt, foreign_content, m);
  } else {
    m.kind = MarkupKind::Text;
    m.end = lt + 1;
  }
  return m;
}

std::string insert_at_places(std::string text, const std::vector<size_t>& places, std::string_view insert) {
  if (places.empty()) return text;
  std::string whole;
  whole.reserve(text.size() + places.size() * insert.size());
  size_t from = 0;
  for (size_t at : places) {
    whole.append(text, from, at - from);
    whole.append(insert);
    from = at;
  }
  whole.append(text, from, std::string::npos);
  return whole;
}

}  // namespace nv::html
