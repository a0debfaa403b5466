// Failure constructors, newline handling, columns and the small helpers
// the walk shares.
#include "template_formatter/support.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/newlines.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "python_syntax/format_support.h"
#include "template_parser/lang.h"
#include "template_parser/parser.h"

namespace nv::tfmt {

const char* format_error_code(FormatErrorKind kind) {
  switch (kind) {
    case FormatErrorKind::Syntax: return "nuvio.format.syntax";
    case FormatErrorKind::Suppression: return "nuvio.format.suppression";
    case FormatErrorKind::Invariant: return "nuvio.format.invariant";
    case FormatErrorKind::ProviderInvalid: return "nuvio.format.provider-invalid";
    case FormatErrorKind::Verification: return "nuvio.format.invariant";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is left without a case.
  return "nuvio.format.invariant";
}

FormatError from_parse_error(const tpl::ParseError& error) {
  tpl::ParseDiagnostic d = tpl::parse_error_to_diagnostic(error);
  FormatError e;
  e.kind = FormatErrorKind::Syntax;
  e.message = d.message;
  // A range needs both ends; with just one of them the error goes out without a range.
  if (d.start_index && d.end_index) e.range = ByteRange{*d.start_index, *d.end_index};
  // Moved last: the message and both indexes are read from `d` above, and would be lost if the
  // move came first.
  e.diagnostic = std::move(d);
  return e;
}

// Sets no range, unlike the invariant and suppression failures: the message alone has to tell what
// went wrong. Both this kind and Invariant map to the same code string.
FormatError verification_error(std::string message) {
  FormatError e;
  e.kind = FormatErrorKind::Verification;
  e.message = std::move(message);
  return e;
}

FormatError invariant_error(std::string message, std::optional<ByteRange> range) {
  FormatError e;
  e.kind = FormatErrorKind::Invariant;
  e.message = std::move(message);
  e.range = range;
  return e;
}

FormatError suppression_error(std::string message, ByteRange range) {
  FormatError e;
  e.kind = FormatErrorKind::Suppression;
  e.message = std::move(message);
  e.range = range;
  return e;
}

std::string parse_failure_text(const tpl::ParseError& error) {
  std::string out = "Parse error: ";
  if (error.is_value()) out += error.value_error().message;
  else out += error.render();
  return out;
}

// ---------------------------------------------------------------- newlines

std::string_view detect_newline(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') return "\n";
    // A CR needs a look at the next byte: "a\r\nb" gives "\r\n", while a CR that is the last byte,
    // or has another character after it, gives "\r".
    if (text[i] == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? "\r\n" : "\r";
  }
  return "\n";
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  const std::string_view lf = newlines_to_lf(text, out);
  // The view handed back need not lie in `out`; when it points elsewhere its bytes are copied, so
  // the returned string owns its text either way.
  if (lf.data() != out.data()) out.assign(lf);
  return out;
}

namespace {
constexpr uint64_t kByteOnes = 0x0101010101010101ull, kByteHigh = 0x8080808080808080ull;

// The high bit of a byte is set where `w` has a CR or LF byte, and possibly
// in bytes above one (the borrow of the subtraction): whether there is one
// is exact, which byte is not.
inline uint64_t line_break_bits(uint64_t w) {
  // The XOR turns a matching byte into zero, and subtracting one from zero sets its high bit. The
  // inexact case: an LF with 0x0B in the byte above leaves 0x00 and 0x01, the borrow makes the
  // upper one 0xFF, and its bit is set too. So callers may test the result against zero but must
  // not take positions from it.
  const uint64_t lf = w ^ (kByteOnes * '\n'), cr = w ^ (kByteOnes * '\r');
  return (((lf - kByteOnes) & ~lf) | ((cr - kByteOnes) & ~cr)) & kByteHigh;
}

// The number of UTF-8 continuation bytes (10xxxxxx) in `w`.
inline uint64_t continuation_bytes(uint64_t w) {
  // One bit per such byte at the byte's bottom; the multiply sums them
  // into the top byte (at most 8, no carry).
  return (((w & ~(w << 1) & kByteHigh) >> 7) * kByteOnes) >> 56;
}
}  // namespace

bool contains_line_break(std::string_view text) {
  // Eight bytes at a time; the tail byte by byte.
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (line_break_bits(w)) return true;
  }
  // At most seven bytes are left, too few for another whole word to be loaded without reading past
  // the end.
  for (; i < n; ++i)
    if (p[i] == '\n' || p[i] == '\r') return true;
  return false;
}

TextMeasure measure_text(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t continuation = 0, breaks = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    continuation += continuation_bytes(w);
    // Collected rather than returned on, because the character count needs the whole text even
    // after a break is found.
    breaks |= line_break_bits(w);
  }
  bool line_break = breaks != 0;
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    continuation += (c & 0xC0) == 0x80;
    line_break = line_break || c == '\n' || c == '\r';
  }
  // Each character has exactly one byte that is not a continuation byte, so the difference is the
  // character count: "é\n" is 3 bytes with 1 continuation byte, hence 2 characters and a line
  // break.
  return TextMeasure{n - continuation, line_break};
}

// ---------------------------------------------------------------- columns

ColumnIndex::ColumnIndex(std::string_view text) : text_(text) {
  // Eight bytes at a time.  A byte of `x` is zero exactly where the high bit
  // of zero_bytes(x) is set (no borrow crosses bytes), so each CR or LF of
  // a word is found from its bit, lowest byte first.
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull,
                     kOnes = 0x0101010101010101ull;
  // Exact for each byte, which matters because every bit becomes an entry of `breaks_`. Adding
  // 0x7F to the low seven bits reaches the high bit unless they are all zero, and the sum is at
  // most 0xFE, so nothing carries into the next byte: 0x00 gives 0x7F and is marked, 0x01 gives
  // 0x80 and is not.
  auto zero_bytes = [&](uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; };
  uint64_t high_bits = 0;
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  // The lowest bits of a word are its first byte in memory only on a little-endian machine.
  // Elsewhere this loop is left out and the byte loop below scans the text from the start.
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      high_bits |= w;
      uint64_t hits = zero_bytes(w ^ (kOnes * '\n')) | zero_bytes(w ^ (kOnes * '\r'));
      while (hits) {
        // The marked bit is the top one of its byte, so dividing by eight gives the byte: an LF at
        // byte 2 sets bit 23, and 23 >> 3 is 2. Going from the lowest bit up keeps `breaks_`
        // ascending, as the binary searches need. A CR LF pair adds two entries.
        breaks_.push_back(i + (static_cast<unsigned>(__builtin_ctzll(hits)) >> 3));
        // Clears the lowest set bit, so the loop runs once per break in the word.
        hits &= hits - 1;
      }
    }
  }
  unsigned char high = (high_bits & kHigh) ? 0x80 : 0;
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    high |= c;
    if (c == '\n' || c == '\r') breaks_.push_back(i);
  }
  ascii_ = high < 0x80;
  if (ascii_) return;  // every byte is a character: no counts needed
  samples_.reserve(text.size() / 64 + 2);
  uint64_t cont = 0;
  for (size_t k = 0; k < text.size(); k += 64) {
    samples_.push_back(cont);
    const size_t end = std::min(text.size(), k + 64);
    for (size_t i = k; i < end; ++i)
      cont += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  }
  // One more entry after the last block, so that an offset equal to the size has a sample even
  // when the size is a multiple of 64: for 128 bytes, offset 128 reads samples_[2].
  samples_.push_back(cont);
}

uint64_t ColumnIndex::continuation_before(uint64_t offset) const {
  if (ascii_) return 0;
  // The sample covers the whole blocks before, and at most 63 bytes are read after it: offset 130
  // takes samples_[2] and looks at bytes 128 and 129. `offset` must not exceed the text's size.
  uint64_t k = offset / 64;
  uint64_t n = samples_[k];
  for (uint64_t i = k * 64; i < offset; ++i)
    if ((static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++n;
  return n;
}

namespace {

// The position just after the last CR or LF in [floor, offset) of `p`, or
// npos when there is none: eight bytes at a time, and a word that has one
// of them is looked at byte by byte from its end.
size_t line_start_after(const char* p, size_t floor, size_t offset) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = offset;
  // The bound keeps the load from reaching below `floor`, which may be the start of the text.
  while (i >= floor + 8) {
    uint64_t w;
    std::memcpy(&w, p + i - 8, 8);
    const uint64_t lf = w ^ (kOnes * '\n'), cr = w ^ (kOnes * '\r');
    // Leaves `i` where it is: the bits don't tell reliably which byte matched, so the loop below
    // finds the last break of this word.
    if ((((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHigh) break;
    i -= 8;
  }
  for (; i > floor; --i)
    if (p[i - 1] == '\n' || p[i - 1] == '\r') return i;
  return std::string_view::npos;
}

}  // namespace

// The characters of [start, offset), a stretch of one line.
uint64_t ColumnIndex::chars_between(uint64_t start, uint64_t offset) const {
  if (ascii_) return offset - start;
  // Short stretches are counted directly; a longer one takes the difference of two sampled counts,
  // which reads fewer than 128 bytes however long the line is.
  if (offset - start <= 256) return count_chars(text_.substr(start, offset - start));
  return (offset - start) - (continuation_before(offset) - continuation_before(start));
}

FormatResult<uint64_t> ColumnIndex::column(uint64_t offset) const {
  if (offset > text_.size() || !is_char_boundary(text_, offset))
    return Err{invariant_error("layout position is not valid UTF-8 source", ByteRange{offset, offset})};
  uint64_t line;
  // The search covers only the bytes since the last query. With last offset 10 on a line starting
  // at 8, asking for 14 with an LF at 11 finds start 12, so column 2 in ASCII text. The initial
  // pair 0, 0 is valid as it stands, since the first line starts at 0.
  if (offset >= last_offset_) {
    // No CR or LF between the last position and this one: the same line.
    const size_t start = line_start_after(text_.data(), last_offset_, offset);
    line = start == std::string_view::npos ? last_start_ : start;
  } else {
    // Most lines are short: the line's start is looked for directly in the
    // bytes before, and only a long line goes to the index.
    const uint64_t floor = offset > 256 ? offset - 256 : 0;
    size_t start = line_start_after(text_.data(), floor, offset);
    // The search went back to the start of the text without a break, so this is the first line.
    // With a floor above 0 the same answer only means that the line is longer than 256 bytes.
    if (start == std::string_view::npos && floor == 0) start = 0;
    if (start != std::string_view::npos) {
      line = start;
    } else {
      // Finds the first break at or after `offset`, so the entry before it is the one that ended
      // the previous line. An offset that sits on a break belongs to the line which that break
      // ends.
      auto it = std::lower_bound(breaks_.begin(), breaks_.end(), offset);
      line = it == breaks_.begin() ? 0 : *(it - 1) + 1;
    }
  }
  // The two fields describe one position and must change together; a failed query returns earlier
  // and leaves them as they were.
  last_offset_ = offset;
  last_start_ = line;
  return chars_between(line, offset);
}

FormatResult<uint64_t> ColumnIndex::suffix(uint64_t offset) const {
  if (offset > text_.size() || !is_char_boundary(text_, offset))
    return Err{invariant_error("expression suffix is not valid UTF-8 source", ByteRange{offset, offset})};
  // An offset on a break finds that break itself, so the suffix there is 0. On the last line the
  // text's end takes its place.
  auto it = std::lower_bound(breaks_.begin(), breaks_.end(), offset);
  const uint64_t end = it == breaks_.end() ? text_.size() : *it;
  return (end - offset) - (continuation_before(end) - continuation_before(offset));
}

bool ColumnIndex::breaks_between(uint64_t start, uint64_t end) const {
  // The first break at or after `start` decides: if it is not before `end`, no later one can be.
  auto it = std::lower_bound(breaks_.begin(), breaks_.end(), start);
  return it != breaks_.end() && *it < end;
}

uint64_t ColumnIndex::line_indent(uint64_t offset) const {
  auto it = std::lower_bound(breaks_.begin(), breaks_.end(), offset);
  uint64_t i = it == breaks_.begin() ? 0 : *(it - 1) + 1;
  const uint64_t line = i;
  while (i < offset && (text_[i] == ' ' || text_[i] == '\t')) ++i;
  // Bytes and characters agree here, as only spaces and tabs were passed; a tab counts as one.
  return i - line;
}

std::string interpolation_text(std::string_view formatted, uint64_t column,
                               std::string_view newline, bool source_was_multiline) {
  // Stays on one line only when both the source and the formatted text do; an expression written
  // over several lines keeps the block form even if it would now fit on one.
  if (!source_was_multiline && !contains_line_break(formatted)) {
    std::string out = "{{ ";
    out.append(nv::trim_white_space(formatted));
    out += " }}";
    return out;
  }
  // Line feeds only from here on: split_lines breaks at nothing else, and the wanted newline is
  // put in as the lines are joined.
  std::string norm = normalize_newlines(formatted);
  std::string out = "{{";
  out.append(newline);
  // With column 4, the expression's lines get 6 spaces and the closing braces 4, lining up with
  // the opening ones.
  append_python_lines(out, norm, column + 2, newline, true);
  out.append(newline);
  out.append(column, ' ');
  out += "}}";
  return out;
}

void append_python_lines(std::string& out, std::string_view text, uint64_t indent,
                         std::string_view newline, bool indent_first) {
  append_python_lines(out, text, indent, newline, indent_first,
                      pysyn::line_feeds_inside_literals(text));
}

void append_python_lines(std::string& out, std::string_view text, uint64_t indent,
                         std::string_view newline, bool indent_first,
                         const std::vector<bool>& in_literal) {
  const std::vector<std::string_view> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.append(newline);
    // Line `i` follows line feed `i - 1`, so that entry decides whether its leading blanks are
    // part of a value. `in_literal` must therefore have an entry for every line feed that starts a
    // line; the index is not checked.
    if (i ? !in_literal[i - 1] : indent_first) out.append(indent, ' ');
    out.append(lines[i]);
  }
}

// Empty lines in the middle are kept and a final line feed adds none: "a\n\nb" gives three lines,
// "a\n" one and "" none. The lines are views, so the text passed in must outlive them.
std::vector<std::string_view> split_lines(std::string_view norm) {
  std::vector<std::string_view> lines;
  size_t p = 0;
  while (p < norm.size()) {
    size_t q = norm.find('\n', p);
    if (q == std::string_view::npos) {
      lines.push_back(norm.substr(p));
      break;
    }
    lines.push_back(norm.substr(p, q - p));
    p = q + 1;
  }
  return lines;
}

std::string_view trim_ascii_ws(std::string_view s) {
  while (!s.empty() && is_ascii_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_ws(s.back())) s.remove_suffix(1);
  return s;
}

TemplateValueInner template_value_inner(std::string_view value) {
  size_t a = 0;
  while (a < value.size() && is_ascii_ws(value[a])) ++a;
  size_t b = value.size();
  while (b > a && is_ascii_ws(value[b - 1])) --b;
  std::string_view mid = value.substr(a, b - a);
  // The length test comes first because the positions are unsigned: for a text under three bytes
  // `size() - 3` would wrap. Five is the bare "<></>", whose inner text is empty. For " <>ab</> "
  // the blanks give a = 1, so the inner text is "ab" at offset 3.
  if (mid.size() >= 5 && mid.substr(0, 2) == "<>" && mid.substr(mid.size() - 3) == "</>")
    return TemplateValueInner{mid.substr(2, mid.size() - 5), a + 2, true};
  // Without a wrapper the value goes back untrimmed, so offset 0 stays true for it.
  return TemplateValueInner{value, 0, false};
}

FormatResult<tpl::ParseOptions> nested_foreign_spans(const std::vector<tpl::ForeignSpan>& spans,
                                                     uint64_t region_start,
                                                     uint64_t region_length) {
  // Compared by subtraction, since the sum itself could wrap and pass for a small end.
  if (region_start > UINT64_MAX - region_length)
    return Err{verification_error("nested template range overflows source offsets")};
  const uint64_t region_end = region_start + region_length;
  tpl::ParseOptions out;
  for (const tpl::ForeignSpan& s : spans) {
    // Spans that only touch the region are left out. For a region 100 to 150, a span 150 to 160 is
    // skipped, 140 to 160 fails below, and 110 to 120 becomes 10 to 20.
    if (!(s.start_byte < region_end && s.end_byte > region_start)) continue;
    if (s.start_byte < region_start || s.end_byte > region_end)
      return Err{invariant_error("foreign span crosses a nested template boundary",
                                 ByteRange{s.start_byte, s.end_byte})};
    tpl::ForeignSpan c = s;
    c.start_byte -= region_start;
    c.end_byte -= region_start;
    out.foreign_spans.push_back(std::move(c));
  }
  return out;
}

Result<tpl::Template, tpl::ParseError> reparse_template(std::string_view text,
                                                        const tpl::ParseOptions& options) {
  // An option beyond these three must be added to this test, or a call that sets nothing else
  // would lose it on the plain path.
  if (options.foreign_spans.empty() && !options.root_source && options.source_offset == 0)
    return tpl::parse_template_source(text, tpl::python_language(), nullptr);
  return tpl::parse_template_with_options(text, tpl::TemplateLanguage::Python, nullptr, options);
}

}  // namespace nv::tfmt
