// The parser context: root tokens, error placement, and foreign spans
// (claiming, placement in start tags and in text).
#include "base/ascii.h"
#include "template_parser/parser_context.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/debug_quote.h"
#include "template_parser/names.h"

namespace nv::tpl {

// ---------------------------------------------------------------- RootIndex

namespace {

constexpr uint64_t kLowBits = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The number of bytes of `m` whose high bit is set, for a mask with no other
// bits (one multiply sums the bytes' flags into the top byte; the target may
// lack a population-count instruction).
inline uint64_t count_high_bits(uint64_t m) { return ((m >> 7) * kLowBits) >> 56; }

// The line and column after the bytes [p, e) from `lc`: "\n" starts a new
// line, every other byte that begins a character moves one column.  Eight
// bytes at a time: a word's newlines and continuation bytes are counted
// with bit masks, and only the part after its last newline counts towards
// the column.
LineCol advance_line_col(LineCol lc, const char* p, const char* e) {
  while (e - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t x = w ^ (kLowBits * '\n');
    // High bit of each byte that equals "\n" (exact: no carry crosses bytes).
    const uint64_t nl = ~(((x & ~kHighBits) + ~kHighBits) | x) & kHighBits;
    // High bit of each continuation byte (10xxxxxx).
    const uint64_t cont = w & ~(w << 1) & kHighBits;
    if (nl) {
      lc.line += count_high_bits(nl);
      const int last = (63 - std::countl_zero(nl)) >> 3;  // byte index, little-endian
      const uint64_t after = last == 7 ? 0 : ~0ULL << ((last + 1) * 8);
      lc.column = 1 + static_cast<uint64_t>(7 - last) - count_high_bits(cont & after);
    } else {
      lc.column += 8 - count_high_bits(cont);
    }
    p += 8;
  }
  for (; p < e; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      ++lc.line;
      lc.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++lc.column;
    }
  }
  return lc;
}

}  // namespace

RootIndex::RootIndex(std::string_view text) : text_(text) {
  // A mark at the first character boundary of every block.
  marks_.reserve(text.size() / kStride + 1);
  LineCol lc;
  size_t pos = 0;
  for (size_t block = 0; block * kStride < text.size(); ++block) {
    const size_t target = block * kStride;
    if (target > pos) {
      lc = advance_line_col(lc, text.data() + pos, text.data() + target);
      pos = target;
    }
    // (Continuation bytes move neither line nor column.)
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    if (pos >= text.size()) break;
    marks_.push_back({pos, lc});
  }
  if (marks_.empty()) marks_.push_back({0, LineCol{}});
}

LineCol RootIndex::walk_to(size_t offset) {
  if (offset > text_.size()) offset = text_.size();
  Mark from = last_;
  // Most queries lie just after the previous one; the others start from the
  // nearest mark (or the previous query, when it is nearer).
  if (offset < last_.pos || offset - last_.pos >= kStride) {
    size_t k = std::min(offset / kStride, marks_.size() - 1);
    while (k > 0 && marks_[k].pos > offset) --k;
    if (!(last_.pos <= offset && last_.pos > marks_[k].pos)) from = marks_[k];
  }
  const LineCol lc = advance_line_col(from.lc, text_.data() + from.pos, text_.data() + offset);
  // Only character boundaries may start a later walk.
  if ((offset == text_.size() || (static_cast<unsigned char>(text_[offset]) & 0xC0) != 0x80))
    last_ = Mark{offset, lc};
  return lc;
}

size_t AngleLookup::before(size_t pos) {
  size_t from = 0;
  size_t result = std::string_view::npos;
  if (have_ && pos >= last_pos_) {
    from = last_pos_;
    result = last_result_;
  }
  for (size_t i = pos; i > from; --i) {
    const char c = root_[i - 1];
    if (c == '<' || c == '>') {
      result = i - 1;
      break;
    }
  }
  have_ = true;
  last_pos_ = pos;
  last_result_ = result;
  return result;
}

// ---------------------------------------------------------------- context

BuildLists::BuildLists(std::shared_ptr<const std::string> text_owner)
    : uses(std::make_shared<ListStore<Token>>()),
      comments(std::make_shared<ListStore<Comment>>()),
      slots(std::make_shared<ListStore<StaticNamedSlot>>()) {
  uses->text_owner = text_owner;
  comments->text_owner = text_owner;
  slots->text_owner = std::move(text_owner);
}

BuildLists& ParserContext::lists() const {
  if (state->lists) return *state->lists;
  if (!state->spare_lists) state->spare_lists.emplace(state->text_owner);
  return *state->spare_lists;
}

Result<Token, ParseError> ParserContext::root_token(uint64_t start, uint64_t end) const {
  const std::string_view r = root();
  if (!is_valid_root_range(r, start, end)) {
    return Err{ParseError::value("Invalid UTF-8 token range in root template: " +
                                 std::to_string(start) + ".." + std::to_string(end))};
  }
  Token t;
  t.content = TokenText::borrowed(r.substr(start, end - start));
  t.start_index = start;
  t.end_index = end;
  t.line_col = state->index.at(start);
  return t;
}

Token ParserContext::pair_token(const GrammarPair& pair) const {
  const uint64_t start = saturating_add(pair.start(), source_offset);
  const uint64_t end = saturating_add(pair.end(), source_offset);
  // root_token's check and token, built in place: the parser makes one of
  // these for most pairs.
  const std::string_view r = root();
  if (!is_valid_root_range(r, start, end)) [[unlikely]] {
    throw InvariantViolation("grammar pair " + std::string(rule_name(pair.rule())) + " at " +
                             std::to_string(start) + ".." + std::to_string(end) +
                             " lies outside the root template");
  }
  return Token{TokenText::borrowed(std::string_view(r.data() + start, end - start)), start, end,
               state->index.at(start)};
}

ParseError ParserContext::error_at(uint64_t start, uint64_t end, std::string message) const {
  return error_at_root_range(root(), start, end, std::move(message));
}

ParseError ParserContext::error_at_pair(const GrammarPair& pair, std::string message) const {
  return error_at_source_range(root(), source_offset, pair.start(), pair.end(), std::move(message));
}

std::string quoted_provider(std::string_view provider) {
  std::string out;
  append_debug_quoted(out, provider);
  return out;
}

// ---------------------------------------------------------------- spans

size_t first_span_ending_after(const std::vector<ForeignSpan>& spans, uint64_t pos) {
  // Spans are ordered and disjoint, so their ends are ordered too.
  return static_cast<size_t>(
      std::partition_point(spans.begin(), spans.end(),
                           [&](const ForeignSpan& s) { return s.end_byte <= pos; }) -
      spans.begin());
}

bool intersects_foreign_span(const std::vector<ForeignSpan>& spans, uint64_t start, uint64_t end) {
  const size_t i = first_span_ending_after(spans, start);
  return i < spans.size() && spans[i].start_byte < end;
}

namespace {

constexpr const char* kUnsupported = "FOREIGN_SPAN_UNSUPPORTED_POSITION: ";

std::string span_label(const ForeignSpan& s) {
  return "provider " + quoted_provider(s.provider) + " span " + std::to_string(s.start_byte) +
         ".." + std::to_string(s.end_byte);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool overlaps(uint64_t a_start, uint64_t a_end, uint64_t b_start, uint64_t b_end) {
  return a_start < b_end && a_end > b_start;
}

}  // namespace

Result<std::vector<ForeignSourcePart>, ParseError> claim_foreign_spans(const ParserContext& ctx,
                                                                       uint64_t a, uint64_t b) {
  std::vector<ForeignSourcePart> parts;
  ParseState& st = *ctx.state;
  const std::vector<ForeignSpan>& spans = st.foreign_spans;
  for (size_t i = first_span_ending_after(spans, a); i < spans.size(); ++i) {
    const ForeignSpan& s = spans[i];
    if (s.start_byte >= b) break;
    if (s.start_byte < a || s.end_byte > b) {
      return Err{ctx.error_at(std::max(s.start_byte, a), std::min(s.end_byte, b),
                              std::string(kUnsupported) + span_label(s) +
                                  " crosses a Nuvio source boundary")};
    }
    if (st.claimed[i]) continue;  // it already belongs to an inner construct
    st.claimed[i] = true;
    auto token = ctx.root_token(s.start_byte, s.end_byte);
    NV_RETURN_IF_ERROR(token);
    parts.push_back(ForeignSourcePart{std::move(token).value(), s.provider, s.ordinal,
                                      s.may_control_body});
  }
  return parts;
}

Result<std::vector<ForeignSourcePart>, ParseError> collect_start_tag_foreign_parts(
    const ParserContext& ctx, uint64_t tag_start, uint64_t tag_end, const Token& name,
    const std::vector<HtmlAttr>& attrs, bool self_closing) {
  auto claimed = claim_foreign_spans(ctx, tag_start, tag_end);
  if (!claimed) return claimed;
  std::vector<ForeignSourcePart> parts = std::move(claimed).value();
  const HtmlAttr* static_with_parts = nullptr;
  for (const HtmlAttr& a : attrs) {
    if (a.kind == HtmlAttrKind::Static && !a.foreign_parts.empty()) {
      static_with_parts = &a;
      break;
    }
  }
  if (parts.empty() && !static_with_parts) return parts;

  // Parts and attributes both come in source order and do not overlap among
  // themselves, so one forward walk over the attributes serves every part.
  size_t next_attr = 0;
  for (const ForeignSourcePart& p : parts) {
    const uint64_t ps = p.token.start_index, pe = p.token.end_index;
    while (next_attr < attrs.size() && attrs[next_attr].token.end_index <= ps) ++next_attr;
    const bool bad = overlaps(ps, pe, name.start_index, name.end_index) ||
                     (next_attr < attrs.size() &&
                      overlaps(ps, pe, attrs[next_attr].token.start_index,
                               attrs[next_attr].token.end_index));
    if (bad) {
      return Err{ctx.error_at_token(p.token,
                                    std::string(kUnsupported) +
                                        "foreign source cannot own a tag name, attribute name, "
                                        "or partial attribute")};
    }
  }

  if (starts_with(name.content, "n-")) {
    if (!parts.empty()) {
      return Err{ctx.error_at_token(parts.front().token,
                                    std::string(kUnsupported) +
                                        "foreign source cannot create or remove component "
                                        "inputs between attributes")};
    }
    return parts;
  }

  const Token& where = parts.empty() ? static_with_parts->foreign_parts.front().token
                                     : parts.front().token;
  for (const HtmlAttr& a : attrs) {
    const std::string_view key = a.key.content;
    if (a.kind != HtmlAttrKind::Static || starts_with(key, "@n-") || starts_with(key, ":n-") ||
        starts_with(key, "$n-") ||
        (key.size() >= 9 && ascii_iequals(key.substr(0, 9), "data-nev-"))) {
      return Err{ctx.error_at_token(where, std::string(kUnsupported) +
                                               "a foreign raw start tag cannot also use Nuvio "
                                               "dynamic or extension-owned attributes")};
    }
  }
  if (self_closing && !is_void_element_name(name.content)) {
    return Err{ctx.error_at_token(where, std::string(kUnsupported) +
                                             "foreign source on a non-void self-closing tag "
                                             "would bypass Nuvio's expansion semantics")};
  }
  return parts;
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the part overlaps the name of a tag that the root text opens
// before it (the tag-name guard).
bool part_owns_tag_name(std::string_view root, size_t angle, const ForeignSourcePart& part) {
  if (angle == std::string_view::npos || root[angle] == '>') return false;
  size_t j = angle + 1;
  if (j < root.size() && root[j] == '/') ++j;
  if (j >= root.size() || !is_ascii_letter(root[j])) return false;
  const size_t name_start = j;
  const uint64_t ps = part.token.start_index, pe = part.token.end_index;
  // Only whether the name reaches past the part's start matters.
  while (j < root.size() && j <= ps) {
    const char c = root[j];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>') break;
    ++j;
  }
  const size_t name_end = j;
  return ps < name_end && pe > name_start;
}

}  // namespace

Result<Unit, ParseError> split_text_at_foreign_parts(const ParserContext& ctx,
                                                     std::vector<TemplateElement>& elements,
                                                     Token text) {
  if (ctx.foreign_spans().empty()) {
    elements.emplace_back(Text{std::move(text)});
    return Unit{};
  }
  auto claimed = claim_foreign_spans(ctx, text.start_index, text.end_index);
  NV_RETURN_IF_ERROR(claimed);
  std::vector<ForeignSourcePart>& parts = claimed.value();
  if (parts.empty()) {
    elements.emplace_back(Text{std::move(text)});
    return Unit{};
  }
  const std::string_view root = ctx.root();
  uint64_t cursor = text.start_index;
  for (ForeignSourcePart& p : parts) {
    if (part_owns_tag_name(root, ctx.state->angles.before(p.token.start_index), p)) {
      return Err{ctx.error_at_token(
          p.token, std::string(kUnsupported) + "provider " + quoted_provider(p.provider) +
                       " span " + std::to_string(p.token.start_index) + ".." +
                       std::to_string(p.token.end_index) + " cannot own a tag name")};
    }
    if (cursor < p.token.start_index) {
      auto t = ctx.root_token(cursor, p.token.start_index);
      NV_RETURN_IF_ERROR(t);
      elements.emplace_back(Text{std::move(t).value()});
    }
    cursor = p.token.end_index;
    elements.emplace_back(std::move(p));
  }
  if (cursor < text.end_index) {
    auto t = ctx.root_token(cursor, text.end_index);
    NV_RETURN_IF_ERROR(t);
    elements.emplace_back(Text{std::move(t).value()});
  }
  return Unit{};
}

}  // namespace nv::tpl
