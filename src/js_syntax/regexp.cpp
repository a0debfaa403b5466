// Regular-expression pattern validation.  One left-to-right scan with an
// explicit stack of open groups (no recursion on the pattern's nesting);
// a first scan counts the capturing groups and collects their names, since
// back references may point forward.
#include "js_syntax/regexp.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/utf8.h"
#include "js_syntax/lexer.h"

namespace nv::js {
namespace {

// Decides whether a pattern is well formed under its flags and gives the first error found as a
// message; no matcher is built. validate_regexp makes one Validator per call, whose run() gathers
// group totals and names before the checking scan consumes the terms from left to right. The parse
// methods share one cursor, pos_, and a failed check throws Fail, which unwinds from any depth to
// validate_regexp. The u or v flag turns leniencies, such as a literal '{', into errors. The name
// tables serve the \p{...} checks and are compared exactly, case included.
constexpr const char* kBinaryProperties[] = {
    "ASCII", "ASCII_Hex_Digit", "AHex", "Alphabetic", "Alpha", "Any", "Assigned", "Bidi_Control",
    "Bidi_C", "Bidi_Mirrored", "Bidi_M", "Case_Ignorable", "CI", "Cased", "Changes_When_Casefolded",
    "CWCF", "Changes_When_Casemapped", "CWCM", "Changes_When_Lowercased", "CWL",
    "Changes_When_NFKC_Casefolded", "CWKCF", "Changes_When_Titlecased", "CWT",
    "Changes_When_Uppercased", "CWU", "Dash", "Default_Ignorable_Code_Point", "DI", "Deprecated", "Dep",
    "Diacritic", "Dia", "Emoji", "Emoji_Component", "EComp", "Emoji_Modifier", "EMod",
    "Emoji_Modifier_Base", "EBase", "Emoji_Presentation", "EPres", "Extended_Pictographic", "ExtPict",
    "Extender", "Ext", "Grapheme_Base", "Gr_Base", "Grapheme_Extend", "Gr_Ext", "Hex_Digit", "Hex",
    "IDS_Binary_Operator", "IDSB", "IDS_Trinary_Operator", "IDST", "ID_Continue", "IDC", "ID_Start",
    "IDS", "Ideographic", "Ideo", "Join_Control", "Join_C", "Logical_Order_Exception", "LOE",
    "Lowercase", "Lower", "Math", "Noncharacter_Code_Point", "NChar", "Pattern_Syntax", "Pat_Syn",
    "Pattern_White_Space", "Pat_WS", "Quotation_Mark", "QMark", "Radical", "Regional_Indicator", "RI",
    "Sentence_Terminal", "STerm", "Soft_Dotted", "SD", "Terminal_Punctuation", "Term",
    "Unified_Ideograph", "UIdeo", "Uppercase", "Upper", "Variation_Selector", "VS", "White_Space",
    "space", "XID_Continue", "XIDC", "XID_Start", "XIDS",
};
// Properties that can match sequences of several code points. property_escape accepts them only
// with the v flag and only as \p, since a complement of strings is not defined.
constexpr const char* kStringProperties[] = {
    "Basic_Emoji", "Emoji_Keycap_Sequence", "RGI_Emoji_Modifier_Sequence", "RGI_Emoji_Flag_Sequence",
    "RGI_Emoji_Tag_Sequence", "RGI_Emoji_ZWJ_Sequence", "RGI_Emoji",
};
// Serves both spellings of a category: the bare \p{Lu} and the value in \p{gc=Lu} or
// \p{General_Category=Lu}.
constexpr const char* kGeneralCategories[] = {
    "C", "Other", "Cc", "Control", "cntrl", "Cf", "Format", "Cn", "Unassigned", "Co", "Private_Use",
    "Cs", "Surrogate", "L", "Letter", "LC", "Cased_Letter", "Ll", "Lowercase_Letter", "Lm",
    "Modifier_Letter", "Lo", "Other_Letter", "Lt", "Titlecase_Letter", "Lu", "Uppercase_Letter", "M",
    "Mark", "Combining_Mark", "Mc", "Spacing_Mark", "Me", "Enclosing_Mark", "Mn", "Nonspacing_Mark",
    "N", "Number", "Nd", "Decimal_Number", "digit", "Nl", "Letter_Number", "No", "Other_Number", "P",
    "Punctuation", "punct", "Pc", "Connector_Punctuation", "Pd", "Dash_Punctuation", "Pe",
    "Close_Punctuation", "Pf", "Final_Punctuation", "Pi", "Initial_Punctuation", "Po",
    "Other_Punctuation", "Ps", "Open_Punctuation", "S", "Symbol", "Sc", "Currency_Symbol", "Sk",
    "Modifier_Symbol", "Sm", "Math_Symbol", "So", "Other_Symbol", "Z", "Separator", "Zl",
    "Line_Separator", "Zp", "Paragraph_Separator", "Zs", "Space_Separator",
};
// Scripts added after the Unicode version of the system's ICU.
constexpr const char* kNewerScripts[] = {
    "Garay", "Gara", "Gurung_Khema", "Gukh", "Kirat_Rai", "Krai", "Ol_Onal", "Onao", "Sunuwar", "Sunu",
    "Todhri", "Todr", "Tulu_Tigalari", "Tutg", "Beria_Erfe", "Berf", "Chisoi", "Chis", "Sidetic", "Sidt",
    "Tai_Yo", "Tayo", "Tolong_Siki", "Tols",
};

template <size_t N>
bool in_list(const char* const (&list)[N], std::string_view s) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}

// ICU looks names up loosely, ignoring case, underscores, hyphens and spaces, while ECMAScript
// wants the exact spelling. The lookup therefore only finds the script's number, and the text must
// then equal one of the names ICU lists for it: "Latin" and "Latn" pass, "latin" does not.
bool is_script_name(const std::string& s) {
  if (in_list(kNewerScripts, s)) return true;
  int32_t v = u_getPropertyValueEnum(UCHAR_SCRIPT, s.c_str());
  if (v < 0) return false;
  for (int c = 0; c < 8; ++c) {
    const char* name = u_getPropertyValueName(UCHAR_SCRIPT, v, static_cast<UPropertyNameChoice>(c));
    if (!name) {
      // Choices 0 and 1 are the short and the long name, and either may be absent while later ones
      // exist. From 2 on come extra aliases, where a null marks the end of the list.
      if (c >= 2) break;
      continue;
    }
    if (s == name) return true;
  }
  return false;
}

bool is_syntax_char(char32_t c) {
  // strchr also finds the terminating zero of the string, so a NUL character has to be excluded
  // explicitly.
  return c < 128 && std::strchr("^$\\.*+?()[]{}|/", static_cast<int>(c)) && c != 0;
}
bool is_decimal(char32_t c) { return c >= '0' && c <= '9'; }
// Returns -1 for anything but a hex digit. Bytes of a multi-byte UTF-8 sequence fall outside the
// three ranges too, so callers may pass raw source bytes.
int hexval(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
// Setting bit 0x20 folds upper case onto lower case, so one range test covers both; '@' and '['
// become '`' and '{', which lie just outside it.
bool ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Thrown by fail() and caught in validate_regexp. It holds a bare pointer, so the message must
// outlive the unwinding; the callers here pass string literals.
struct Fail {
  const char* message;
};

// A class atom: one character, or a class escape (\d, \p{..}, a nested
// class or string alternatives in the sets mode), which cannot bound a range.
struct ClassAtom {
  // When false, cp is just a placeholder 0 and must not be compared as a range bound.
  bool is_char;
  char32_t cp;
  bool strings;  // may match strings (sets mode)
};

// Holds the state of one validation. Positions, group counts and the node tree are not reset
// between patterns, so an instance is good for a single run().
class Validator {
 public:
  Validator(std::string_view src, std::string_view flags) : src_(src) {
    unicode_ = flags.find('u') != std::string_view::npos;
    sets_ = flags.find('v') != std::string_view::npos;
    // Either flag selects code points over UTF-16 units and the strict escape rules. Tests that
    // concern both flags use umode_; sets_ guards what belongs to v alone.
    umode_ = unicode_ || sets_;
  }

  void run() {
    prescan();
    // Decides how \k is read: as a named reference if the pattern names a group anywhere or a
    // Unicode mode is on, otherwise as a plain 'k'. It depends on the names from prescan(), so it
    // must be set between the two scans.
    named_groups_ = !names_.empty() || umode_;
    pos_ = 0;
    parse_pattern();
  }

 private:
  // ---- input ---------------------------------------------------------------
  bool eof() const { return pos_ >= src_.size() && !pending_low_; }
  // The next character: a code point in the Unicode modes, a UTF-16 code
  // unit otherwise.
  char32_t peek_char() {
    // The low half of a split character comes before the byte at pos_, which already points past
    // the whole character.
    if (pending_low_) return pending_low_;
    // The end value lies beyond any code point, so it fails the digit, letter and syntax tests
    // without a separate end check.
    if (pos_ >= src_.size()) return 0xFFFFFFFF;
    size_t p = pos_;
    char32_t cp = decode_utf8(src_, p);
    // Shows just the high half and leaves the state alone; take() is what records the low half.
    if (!umode_ && cp > 0xFFFF) return 0xD800 + ((cp - 0x10000) >> 10);
    return cp;
  }
  char32_t take() {
    if (pending_low_) {
      char32_t c = pending_low_;
      pending_low_ = 0;
      return c;
    }
    size_t p = pos_;
    char32_t cp = decode_utf8(src_, p);
    pos_ = p;
    if (!umode_ && cp > 0xFFFF) {
      // Outside the Unicode modes a character above U+FFFF counts as two units. For U+1F600 this
      // call returns 0xD83D and keeps 0xDE00 for the next one. Zero can mean "none pending"
      // because low halves start at 0xDC00.
      pending_low_ = 0xDC00 + ((cp - 0x10000) & 0x3FF);
      return 0xD800 + ((cp - 0x10000) >> 10);
    }
    return cp;
  }
  // False while a low half is pending, since the byte at pos_ is then not yet the next character.
  // Comparing one byte is enough for ASCII: UTF-8 continuation and lead bytes are all 0x80 or
  // above.
  bool at(char c) { return !pending_low_ && pos_ < src_.size() && src_[pos_] == c; }
  bool at2(const char* s) { return !pending_low_ && src_.substr(pos_, 2) == std::string_view(s, 2); }
  bool eat(char c) {
    if (!at(c)) return false;
    // Moves by one byte, so c has to be ASCII.
    ++pos_;
    return true;
  }
  [[noreturn]] static void fail(const char* m) { throw Fail{m}; }

  // ---- first scan: capturing groups and their names --------------------------
  void prescan() {
    bool in_class = false;
    int class_depth = 0;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\\') {
        // Skips the backslash and one byte, so an escaped '(' or '[' is not counted. If the
        // escaped character is longer, its remaining bytes cannot equal any ASCII character tested
        // here. The position may pass the end, which the loop condition handles.
        pos_ += 2;
        continue;
      }
      if (in_class) {
        // With v, classes nest and each '[' needs its own ']'. Without it a '[' inside a class is
        // an ordinary character, so "[[]" ends at its first ']'.
        if (c == '[' && sets_) ++class_depth;
        if (c == ']' && --class_depth == 0) in_class = false;
        ++pos_;
        continue;
      }
      if (c == '[') {
        in_class = true;
        class_depth = 1;
      } else if (c == '(') {
        // A bare "(" captures, and so does "(?<name>". The forms "(?:", "(?=", "(?!", "(?<=",
        // "(?<!" and modifier groups do not count.
        if (src_.substr(pos_, 2) != "(?") {
          ++groups_;
        } else if (src_.substr(pos_, 3) == "(?<" && pos_ + 3 < src_.size() && src_[pos_ + 3] != '=' &&
                   src_[pos_ + 3] != '!') {
          ++groups_;
          pos_ += 3;
          std::string name;
          // A bad name is passed over here without an error; the checking scan reaches the same
          // spot and fails there. Repeated names collapse in the set, while groups_ counts each
          // group.
          if (group_name_tail(name)) names_.insert(name);
          continue;
        }
      }
      ++pos_;
    }
  }

  // Reads "name>" after "<"; false when it is not a valid group name.
  bool group_name_tail(std::string& name) {
    bool first = true;
    for (;;) {
      if (pos_ >= src_.size()) return false;
      if (src_[pos_] == '>') {
        ++pos_;
        // Rejects the empty name "<>".
        return !first;
      }
      char32_t cp;
      if (src_[pos_] == '\\') {
        ++pos_;
        if (!eat('u')) return false;
        if (!unicode_escape_any_mode(cp)) return false;
      } else {
        size_t p = pos_;
        cp = decode_utf8(src_, p);
        pos_ = p;
      }
      if (first ? !(js_id_start(cp)) : !(js_id_continue(cp))) return false;
      append_utf8(name, cp);
      first = false;
    }
  }

  // After "\u" inside a group name: \u{...} or \uXXXX, joining a surrogate
  // pair written as two escapes.
  bool unicode_escape_any_mode(char32_t& cp) {
    if (eat('{')) {
      uint32_t v = 0;
      bool any = false;
      while (pos_ < src_.size() && hexval(src_[pos_]) >= 0) {
        v = v * 16 + hexval(src_[pos_++]);
        // Testing after each digit keeps v within 0x10FFFF before the next multiplication by 16,
        // so a long run of digits cannot overflow 32 bits.
        if (v > 0x10FFFF) return false;
        any = true;
      }
      if (!any || !eat('}')) return false;
      cp = v;
      return true;
    }
    uint32_t v;
    if (!hex4(v)) return false;
    cp = v;
    if (v >= 0xD800 && v <= 0xDBFF && src_.substr(pos_, 2) == "\\u") {
      size_t save = pos_;
      pos_ += 2;
      uint32_t lo;
      if (hex4(lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
      } else {
        // The second escape is not a low surrogate, so it is put back to be read on its own and
        // the first stands as a lone surrogate.
        pos_ = save;
      }
    }
    return true;
  }
  // Moves pos_ only when all four digits are present, so after a failure the caller still stands
  // at the first character.
  bool hex4(uint32_t& v) {
    if (pos_ + 4 > src_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hexval(src_[pos_ + i]);
      if (h < 0) return false;
      v = v * 16 + h;
    }
    pos_ += 4;
    return true;
  }

  // ---- the pattern -----------------------------------------------------------
  struct Group {
    bool lookaround;  // lookahead or lookbehind
    bool lookbehind;
  };

  // The pattern as a tree of disjunctions (the pattern and each group)
  // and their alternatives.  Two groups of the same name are allowed when
  // their lowest common ancestor is a disjunction (they sit in different
  // alternatives).  Checking each occurrence against the previous one is
  // enough, and a union-find that merges every closed node into its parent
  // finds that ancestor: it is the deepest still-open node above the
  // previous occurrence.
  uint32_t new_node(uint32_t parent, bool alternative) {
    // The id is the index into three parallel arrays: parent, kind and union-find link. A node
    // starts as its own representative, which is what marks it as open.
    uint32_t id = static_cast<uint32_t>(tree_parent_.size());
    tree_parent_.push_back(parent);
    tree_alt_.push_back(alternative);
    uf_.push_back(id);
    return id;
  }
  // Linking a node to its parent makes find_open climb past it. Close a node only when nothing
  // more can be added beneath it.
  void close_node(uint32_t id) { uf_[id] = tree_parent_[id]; }
  uint32_t find_open(uint32_t id) {
    uint32_t root = id;
    while (uf_[root] != root) root = uf_[root];
    // Second pass: points every node on the path straight at the root found above, so later
    // lookups over deep, closed groups stay short.
    while (uf_[id] != root) {
      uint32_t next = uf_[id];
      uf_[id] = root;
      id = next;
    }
    return root;
  }

  void parse_pattern() {
    // The root disjunction is node 0 and names itself as parent; it stays open until the end,
    // which gives find_open a place to stop.
    uint32_t root = new_node(0, false);
    alt_ = new_node(root, true);
    bool can_quantify = false;   // the last term is an atom
    while (!eof()) {
      char32_t c = peek_char();
      switch (c) {
        case '|': {
          take();
          // The next alternative hangs under the same disjunction. Closing the old one lets a name
          // used in it appear again in the new one.
          uint32_t disjunction = tree_parent_[alt_];
          close_node(alt_);
          alt_ = new_node(disjunction, true);
          can_quantify = false;
          continue;
        }
        case '(': {
          take();
          Group g{false, false};
          if (eat('?')) {
            // Lookbehind must be tested before the plain '<' below, or "(?<=" would be read as the
            // start of a group name.
            if (at2("<=") || at2("<!")) {
              pos_ += 2;
              g.lookaround = g.lookbehind = true;
            } else if (eat('=') || eat('!')) {
              g.lookaround = true;
            } else if (eat('<')) {
              std::string name;
              if (!group_name_tail(name)) fail("Invalid capture group name");
              // A name may repeat only in another alternative.
              auto [it, fresh] = last_named_.emplace(name, alt_);
              if (!fresh) {
                // In "(?<a>x)|(?<a>y)" the first a sits in alternative 1, which the '|' has
                // closed, so find_open gives the root disjunction and the name is allowed. In
                // "(?<a>x)(?<a>y)" alternative 1 is still open, so find_open returns it and the
                // pattern fails.
                if (tree_alt_[find_open(it->second)]) fail("Duplicate capture group name");
                it->second = alt_;
              }
            } else if (!eat(':')) {
              modifiers();
            }
          }
          stack_.push_back(g);
          uint32_t disjunction = new_node(alt_, false);
          alt_ = new_node(disjunction, true);
          can_quantify = false;
          continue;
        }
        case ')': {
          take();
          if (stack_.empty()) fail("Unmatched ')'");
          Group g = stack_.back();
          stack_.pop_back();
          uint32_t disjunction = tree_parent_[alt_];
          // The last alternative and the group's disjunction both end here, and alt_ returns to
          // the alternative around the group. The parent has to be read before alt_ changes.
          close_node(alt_);
          close_node(disjunction);
          alt_ = tree_parent_[disjunction];
          // Lookbehinds are never quantified, lookaheads only without the
          // Unicode modes.
          can_quantify = !g.lookbehind && (!g.lookaround || !umode_);
          continue;
        }
        case '^':
        case '$':
          take();
          can_quantify = false;
          continue;
        case '*':
        case '+':
        case '?':
          // Covers a quantifier at the start of the pattern, after '|', '(' or an assertion, and
          // directly after another quantifier, as in "a**".
          if (!can_quantify) fail("Nothing to repeat");
          take();
          // A following '?' makes the quantifier lazy and belongs to it; left in place it would be
          // taken for a second quantifier.
          eat('?');
          can_quantify = false;
          continue;
        case '{': {
          size_t save = pos_;
          if (braced_quantifier()) {
            if (!can_quantify) fail("Nothing to repeat");
            eat('?');
            can_quantify = false;
            continue;
          }
          // braced_quantifier() may have consumed part of the text, as in "{2x". Without a Unicode
          // mode the '{' is then a literal character and the rest is read again from just after
          // it.
          pos_ = save;
          if (umode_) fail("Lone quantifier brackets");
          take();
          can_quantify = true;
          continue;
        }
        case '}':
        case ']':
          if (umode_) fail("Lone quantifier brackets");
          take();
          can_quantify = true;
          continue;
        case '[':
          take();
          if (sets_) class_set(true);
          else class_ranges();
          can_quantify = true;
          continue;
        case '\\': {
          take();
          can_quantify = atom_escape();
          continue;
        }
        default:
          take();
          can_quantify = true;
          continue;
      }
    }
    // Alternatives need no closing at the end; only groups without their ')' are an error.
    if (!stack_.empty()) fail("Unterminated group");
  }

  // After "(?": modifier flags "ims-ims:".
  void modifiers() {
    unsigned add = 0, remove = 0;
    auto flag_bit = [](char c) -> unsigned { return c == 'i' ? 1 : c == 'm' ? 2 : c == 's' ? 4 : 0; };
    while (pos_ < src_.size() && flag_bit(src_[pos_])) {
      unsigned b = flag_bit(src_[pos_++]);
      if (add & b) fail("Repeated flag in modifiers");
      add |= b;
    }
    bool dash = eat('-');
    if (dash) {
      while (pos_ < src_.size() && flag_bit(src_[pos_])) {
        unsigned b = flag_bit(src_[pos_++]);
        if ((remove | add) & b) fail("Repeated flag in modifiers");
        remove |= b;
      }
      if (!add && !remove) fail("Invalid group");
    } else if (!add) {
      fail("Invalid group");
    }
    if (!eat(':')) fail("Invalid group");
  }

  // "{n}", "{n,}" or "{n,m}" with n <= m; false (without failing) when the
  // text is not a quantifier.
  bool braced_quantifier() {
    if (!eat('{')) return false;
    size_t a = pos_;
    while (pos_ < src_.size() && is_decimal(src_[pos_])) ++pos_;
    // A lower bound is required, so "{,5}" is not a quantifier.
    if (pos_ == a) return false;
    std::string_view lo = src_.substr(a, pos_ - a);
    std::string_view hi;
    bool has_hi = false;
    if (eat(',')) {
      size_t b = pos_;
      while (pos_ < src_.size() && is_decimal(src_[pos_])) ++pos_;
      hi = src_.substr(b, pos_ - b);
      has_hi = !hi.empty();
    }
    if (!eat('}')) return false;
    // Here the text has the form of a quantifier, so wrong order is an error in every mode and not
    // a reason to fall back to literal text.
    if (has_hi && greater(lo, hi)) fail("numbers out of order in {} quantifier");
    return true;
  }
  // Compares decimal strings without converting them, so bounds of any length work with no
  // overflow. After leading zeros are stripped the longer one is larger, and equal lengths compare
  // digit by digit: "010" against "9" becomes "10" against "9" and is greater.
  static bool greater(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() > b.size();
    return a > b;
  }

  // After '\' outside a class; returns whether the atom can be quantified.
  bool atom_escape() {
    if (eof()) fail("\\ at end of pattern");
    char32_t c = peek_char();
    // Outside a class these are word-boundary assertions, which take no quantifier.
    if (c == 'b' || c == 'B') {
      take();
      return false;
    }
    if (c >= '1' && c <= '9') {
      size_t a = pos_;
      while (pos_ < src_.size() && is_decimal(src_[pos_])) ++pos_;
      std::string_view digits = src_.substr(a, pos_ - a);
      // groups_ is the total for the whole pattern, so "\1(a)" is a valid forward reference. With
      // three groups "\10" is not a reference, and the digits are read again under the legacy
      // rules below.
      bool valid = !greater(digits, std::to_string(groups_));
      if (!valid) {
        if (umode_) fail("Invalid escape");
        pos_ = a;  // a legacy octal escape or an identity escape
        take();
        while (pos_ < src_.size() && src_[pos_] >= '0' && src_[pos_] <= '7' && pos_ - a < 3) ++pos_;
      }
      return true;
    }
    if (c == 'k') {
      // Old patterns without named groups may use \k as an ordinary character, with no "<name>"
      // after it.
      if (!named_groups_) {
        take();
        return true;
      }
      take();
      if (!eat('<')) fail("Invalid named reference");
      std::string name;
      if (!group_name_tail(name)) fail("Invalid named reference");
      // names_ was filled by the first scan, so a reference may come before its group or inside
      // it.
      if (!names_.count(name)) fail("Invalid named capture referenced");
      return true;
    }
    if (c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W') {
      take();
      return true;
    }
    if ((c == 'p' || c == 'P') && umode_) {
      take();
      bool strings = property_escape(c == 'P');
      (void)strings;
      return true;
    }
    character_escape(false);
    return true;
  }

  // \p{...} after the letter; returns whether it may match strings.
  bool property_escape(bool negated) {
    if (!eat('{')) fail("Invalid property name");
    size_t a = pos_;
    while (pos_ < src_.size() && src_[pos_] != '}') {
      char c = src_[pos_];
      // Beyond the syntax, this keeps NUL bytes out of the name, which is later passed to ICU as a
      // C string.
      if (!(ascii_letter(static_cast<unsigned char>(c)) || is_decimal(c) || c == '_' || c == '='))
        fail("Invalid property name");
      ++pos_;
    }
    if (pos_ >= src_.size()) fail("Invalid property name");
    std::string body(src_.substr(a, pos_ - a));
    ++pos_;
    size_t eq = body.find('=');
    if (eq != std::string::npos) {
      // Splits at the first '='. A second one stays in the value and matches no known name, so it
      // fails.
      std::string name = body.substr(0, eq), value = body.substr(eq + 1);
      if (name == "General_Category" || name == "gc") {
        if (!in_list(kGeneralCategories, value)) fail("Invalid property name");
      } else if (name == "Script" || name == "sc" || name == "Script_Extensions" || name == "scx") {
        if (!is_script_name(value)) fail("Invalid property name");
      } else {
        fail("Invalid property name");
      }
      return false;
    }
    if (in_list(kGeneralCategories, body) || in_list(kBinaryProperties, body)) return false;
    if (sets_ && in_list(kStringProperties, body)) {
      if (negated) fail("Invalid property name");
      return true;
    }
    fail("Invalid property name");
  }

  // A character escape after '\' (the escape letter not yet taken); returns
  // the character it stands for.  `in_class` allows \- in the Unicode modes.
  char32_t character_escape(bool in_class) {
    char32_t c = take();
    switch (c) {
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'v': return '\v';
      case 'c': {
        char32_t n = peek_char();
        if (ascii_letter(n)) {
          take();
          // Gives the control code: 'J' is 74 and 'j' is 106, and both leave 10, the line feed.
          return n % 32;
        }
        if (umode_) fail("Invalid unicode escape");
        // Legacy rule for classes alone: "[\c1]" gives 49 % 32 = 17 and "[\c_]" gives 95 % 32 =
        // 31.
        if (in_class && (is_decimal(n) || n == '_')) {
          take();
          return n % 32;
        }
        // "\c" stands for a backslash followed by "c".
        --pos_;
        return '\\';
      }
      case '0':
        // \0 is NUL when no digit follows. Otherwise the Unicode modes reject it and the legacy
        // mode goes on to read an octal number.
        if (!is_decimal(peek_char())) return 0;
        if (umode_) fail("Invalid decimal escape");
        [[fallthrough]];
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        if (umode_) fail("Invalid class escape");
        uint32_t v = c - '0';
        for (int i = 0; i < 2 && pos_ < src_.size() && src_[pos_] >= '0' && src_[pos_] <= '7'; ++i) {
          uint32_t nv = v * 8 + (src_[pos_] - '0');
          // An octal escape has at most three digits and a value of at most 255. "\101" gives 1,
          // 8, 65. "\400" reaches 4, then 32, and stops since 256 is too large; the last '0' is
          // left as a separate character.
          if (nv > 0377) break;
          v = nv;
          ++pos_;
        }
        return v;
      }
      case 'x': {
        if (pos_ + 2 <= src_.size() && hexval(src_[pos_]) >= 0 && hexval(src_[pos_ + 1]) >= 0) {
          char32_t v = hexval(src_[pos_]) * 16 + hexval(src_[pos_ + 1]);
          pos_ += 2;
          return v;
        }
        if (umode_) fail("Invalid escape");
        // Without two hex digits the escape is just the letter, and whatever follows it is read as
        // ordinary text.
        return 'x';
      }
      case 'u': {
        size_t save = pos_;
        if (umode_) {
          char32_t cp;
          if (!unicode_escape_any_mode(cp)) fail("Invalid Unicode escape");
          return cp;
        }
        uint32_t v;
        if (hex4(v)) return v;
        pos_ = save;
        return 'u';
      }
      default:
        if (umode_) {
          if (is_syntax_char(c) || (in_class && c == '-')) return c;
          fail("Invalid escape");
        }
        if (c == 'k' && named_groups_) fail("Invalid named reference");
        return c;
    }
  }

  // Class without the sets mode; the '[' is taken.
  void class_ranges() {
    // Negation does not affect which contents are valid, so the '^' is only skipped; it must go
    // first so it is not read as a member.
    eat('^');
    for (;;) {
      if (eof()) fail("Unterminated character class");
      if (eat(']')) return;
      ClassAtom a = class_atom();
      if (at('-')) {
        size_t save = pos_;
        take();
        if (at(']')) {  // a trailing '-' is a character
          // The '-' is already consumed, and the next turn sees the ']' and ends the class.
          continue;
        }
        if (eof()) fail("Unterminated character class");
        ClassAtom b = class_atom();
        // An escape such as \d cannot bound a range. Without a Unicode mode "[\d-x]" means the
        // three members \d, '-' and 'x', all consumed by now.
        if (!a.is_char || !b.is_char) {
          if (umode_) fail("Invalid character class");
          continue;
        }
        // Bounds are compared in the units of the current mode. A range from U+1F600 to U+1F601
        // passes with u, but without it the units are D83D, DE00, '-', D83D, DE01, and DE00 to
        // D83D is out of order.
        if (a.cp > b.cp) fail("Range out of order in character class");
        (void)save;
      }
    }
  }

  ClassAtom class_atom() {
    char32_t c = take();
    if (c != '\\') return {true, c, false};
    if (eof()) fail("\\ at end of pattern");
    char32_t e = peek_char();
    if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W') {
      take();
      return {false, 0, false};
    }
    if ((e == 'p' || e == 'P') && umode_) {
      take();
      property_escape(e == 'P');
      return {false, 0, false};
    }
    if (e == 'b') {
      take();
      // Inside a class \b is the backspace character, not the word-boundary assertion.
      return {true, '\b', false};
    }
    if (e == '-' && umode_) {
      take();
      return {true, '-', false};
    }
    if (!umode_ && e >= '1' && e <= '9') {
      // Octal or identity in a class.
      return {true, character_escape(true), false};
    }
    if (e == 'k' && !umode_) {
      take();
      return {true, 'k', false};
    }
    return {true, character_escape(true), false};
  }

  // ---- the sets mode (flag v) ------------------------------------------------
  static bool reserved_double(char32_t c) {
    // Punctuation that the v flag reserves when doubled. One alone is a plain member, so "[a&b]"
    // is valid while "[a!!b]" is not.
    return c < 128 && c && std::strchr("&!#$%*+,.:;<=>?@^`~", static_cast<int>(c));
  }
  static bool set_syntax(char32_t c) { return c < 128 && c && std::strchr("()[]{}/-\\|", static_cast<int>(c)); }
  static bool reserved_punct(char32_t c) { return c < 128 && c && std::strchr("&-!#%,:;<=>@`~", static_cast<int>(c)); }

  // One operand of a class set; returns false at ']'.
  bool set_operand(ClassAtom& out) {
    if (eof()) fail("Unterminated character class");
    if (at(']')) return false;
    char32_t c = peek_char();
    if (c == '[') {
      take();
      out = {false, 0, class_set(false)};
      return true;
    }
    if (c == '\\') {
      take();
      if (eof()) fail("\\ at end of pattern");
      char32_t e = peek_char();
      if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W') {
        take();
        out = {false, 0, false};
        return true;
      }
      if (e == 'p' || e == 'P') {
        take();
        out = {false, 0, property_escape(e == 'P')};
        return true;
      }
      if (e == 'q') {
        take();
        out = {false, 0, string_disjunction()};
        return true;
      }
      if (e == 'b') {
        take();
        out = {true, '\b', false};
        return true;
      }
      if (reserved_punct(e)) {
        take();
        out = {true, e, false};
        return true;
      }
      out = {true, character_escape(false), false};
      return true;
    }
    // c is ASCII here, so comparing the next byte is enough to detect a doubled character.
    if (reserved_double(c) && pos_ + 1 < src_.size() && static_cast<char32_t>(src_[pos_ + 1]) == c)
      fail("Invalid set operation in character class");
    if (set_syntax(c)) fail("Invalid character in character class");
    take();
    out = {true, c, false};
    return true;
  }

  // \q{...}: returns whether some alternative is not one character.
  bool string_disjunction() {
    if (!eat('{')) fail("Invalid escape");
    bool strings = false;
    int count = 0;
    for (;;) {
      if (eof()) fail("Unterminated character class");
      if (eat('}')) break;
      if (eat('|')) {
        if (count != 1) strings = true;
        count = 0;
        continue;
      }
      char32_t c = peek_char();
      if (c == '\\') {
        take();
        if (eof()) fail("\\ at end of pattern");
        char32_t e = peek_char();
        if (e == 'b') take();
        else if (reserved_punct(e)) take();
        else character_escape(false);
      } else {
        if (reserved_double(c) && pos_ + 1 < src_.size() && static_cast<char32_t>(src_[pos_ + 1]) == c)
          fail("Invalid set operation in character class");
        if (set_syntax(c)) fail("Invalid character in character class");
        take();
      }
      ++count;
    }
    // The last alternative has no '|' after it, so its count is checked here.
    if (count != 1) strings = true;
    return strings;
  }

  // After '['; returns whether the class may match strings.  Nested classes
  // recurse; their depth is bounded.
  bool class_set(bool outermost) {
    // The limit protects the native stack, since class_set and set_operand call each other once
    // per level. Each normal return lowers the counter again; a failure abandons the whole
    // Validator, so it need not.
    if (++class_depth_ > 256) fail("Character class nested too deeply");
    bool negated = eat('^');
    bool strings = false;
    enum { None, Union, Inter, Sub } op = None;
    ClassAtom first;
    // An empty class, "[]" or "[^]", is valid and matches no strings.
    if (!set_operand(first)) {
      take();
      --class_depth_;
      return false;
    }
    strings = first.strings;
    bool last_char_ok = first.is_char;
    char32_t last_cp = first.cp;
    for (;;) {
      if (eof()) fail("Unterminated character class");
      if (at(']')) {
        take();
        break;
      }
      if (at2("&&") || at2("--")) {
        bool inter = at('&');
        // Operators cannot be mixed at one level: "[ab&&c]" fails because "ab" already made it a
        // union, and "[a&&b--c]" fails on the second operator. A nested class such as "[[ab]&&c]"
        // is the way to combine them.
        if (op == Union) fail("Invalid set operation in character class");
        if (op != None && op != (inter ? Inter : Sub)) fail("Invalid set operation in character class");
        op = inter ? Inter : Sub;
        pos_ += 2;
        if (inter && at('&')) fail("Invalid set operation in character class");
        ClassAtom next;
        if (!set_operand(next)) fail("Invalid set operation in character class");
        // An intersection can hold strings only if every operand can. For a subtraction the first
        // operand alone decides, so strings stays unchanged.
        if (inter) strings = strings && next.strings;
        last_char_ok = false;
        continue;
      }
      if (op == Inter || op == Sub) fail("Invalid set operation in character class");
      if (at('-')) {
        take();
        ClassAtom hi;
        // The lower bound is the member read just before, already accepted as a single character.
        // The flag is cleared after a range, so "[a-c-e]" fails, as does "[a-]" where no upper
        // bound follows.
        if (!last_char_ok || !set_operand(hi) || !hi.is_char) fail("Invalid character class");
        if (last_cp > hi.cp) fail("Range out of order in character class");
        op = Union;
        last_char_ok = false;
        continue;
      }
      ClassAtom next;
      // The end and the ']' were handled above, so this call yields an operand or throws, and its
      // result needs no test.
      set_operand(next);
      op = Union;
      strings = strings || next.strings;
      last_char_ok = next.is_char;
      last_cp = next.cp;
    }
    (void)outermost;
    // Past this check a negated class reports false, so an enclosing class can treat it as a set
    // of single characters.
    if (negated && strings) fail("Negated character class may contain strings");
    --class_depth_;
    return strings;
  }

  std::string_view src_;
  size_t pos_ = 0;
  // Low surrogate still to be delivered by take(), or 0; used only outside the Unicode modes.
  char32_t pending_low_ = 0;
  bool unicode_ = false, sets_ = false, umode_ = false, named_groups_ = false;
  uint32_t groups_ = 0;
  std::unordered_set<std::string> names_;
  std::unordered_map<std::string, uint32_t> last_named_;  // name -> alternative of its last group
  std::vector<Group> stack_;
  // Parallel arrays indexed by node id, together with tree_alt_. tree_parent_ keeps the true
  // structure, while uf_ is rewritten as nodes close and paths shorten.
  std::vector<uint32_t> tree_parent_, uf_;
  std::vector<bool> tree_alt_;
  // The innermost open alternative, where the next term belongs.
  uint32_t alt_ = 0;
  int class_depth_ = 0;
};

}  // namespace

// Looks for u and v among the flags and ignores the rest, valid or not. message is written only on
// failure, and exceptions other than Fail, such as a failed allocation, pass through to the
// caller.
bool validate_regexp(std::string_view pattern, std::string_view flags, std::string& message) {
  try {
    Validator v(pattern, flags);
    v.run();
    return true;
  } catch (const Fail& f) {
    message = f.message;
    return false;
  }
}

}  // namespace nv::js
