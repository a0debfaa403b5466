/*
 * Checks the text and digest helpers against literal expected values, with non-ASCII strings given
 * as byte escapes so that the bytes are fixed. The UTF-8 tests go from validation through decoding
 * to positions, where byte offsets turn into characters, lines and columns. The later tests pin
 * Unicode properties, SHA-256 values and NFKC forms. Each test builds its own input, so they share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/nfkc.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace nv {
namespace {

TEST(Utf8, Validation) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},              // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xE2\x82", false},              // truncated
      {"\x80", false},                  // lone continuation
      {"abcdefgh\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
}

TEST(Utf8, DecodeAndBoundaries) {
  // Byte layout: a at 0, the two-byte character at 1..3, the four-byte one at 3..7, z at 7.
  std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";
  size_t pos = 0;
  // Each call reads one character at pos and moves pos past it: 0, 1, 3, then 7.
  EXPECT_EQ(decode_utf8(s, pos), U'a');
  EXPECT_EQ(decode_utf8(s, pos), U'\u00E9');
  EXPECT_EQ(decode_utf8(s, pos), U'\U0001F600');
  EXPECT_EQ(pos, 7u);
  EXPECT_TRUE(is_char_boundary(s, 1));
  EXPECT_FALSE(is_char_boundary(s, 2));
  EXPECT_FALSE(is_char_boundary(s, 5));
  // Offset 5 lies inside the four-byte character, so floor goes back to its start at 3 and ceil
  // goes on to its end at 7.
  EXPECT_EQ(floor_char_boundary(s, 5), 3u);
  EXPECT_EQ(ceil_char_boundary(s, 5), 7u);
  size_t back = 7;
  EXPECT_EQ(decode_utf8_before(s, back), U'\U0001F600');
  EXPECT_EQ(back, 3u);
  std::string out;
  for (char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(count_chars(out), 4u);
}

TEST(Utf8, LineColumn) {
  // Line starts are at 0, 4, 9 and 10. The CR at 2 counts as a column of its own, so the LF at 3
  // is column 4. The text is 11 bytes long, and an offset past that, such as 99, gives the
  // position of the end.
  std::string s = "ab\r\nc\xC3\xA9x\n\nz";
  LineIndex idx(s);
  struct Case {
    size_t offset;
    LineCol expect;
  } cases[] = {
      {0, {1, 1}}, {2, {1, 3}}, {3, {1, 4}}, {4, {2, 1}},
      {7, {2, 3}},  // after the two-byte character: column counts characters
      {9, {3, 1}}, {10, {4, 1}}, {11, {4, 2}}, {99, {4, 2}},
  };
  // The one-off lookup and the prebuilt index must agree on each offset.
  for (const auto& c : cases) {
    EXPECT_EQ(line_col_at(s, c.offset), c.expect) << c.offset;
    EXPECT_EQ(idx.at(c.offset), c.expect) << c.offset;
  }
  EXPECT_EQ(idx.line_start(2), 4u);
}

TEST(Unicode, Properties) {
  EXPECT_STREQ(unicode_version(), "17.0.0");
  EXPECT_EQ(general_category(U'A'), GeneralCategory::Lu);
  EXPECT_EQ(general_category(U'\u200B'), GeneralCategory::Cf);
  EXPECT_EQ(general_category(U'\u0301'), GeneralCategory::Mn);
  EXPECT_EQ(general_category(0x7F), GeneralCategory::Cc);
  EXPECT_EQ(general_category(0xE000), GeneralCategory::Co);
  EXPECT_EQ(general_category(0x10FFFF), GeneralCategory::Cn);
  // Assigned in Unicode 17.0 (Sidetic): unknown to older tables.
  EXPECT_EQ(general_category(0x10940), GeneralCategory::Lo);
  EXPECT_STREQ(general_category_name(general_category(U' ')), "Zs");
  EXPECT_TRUE(is_grapheme_extend(0x301));
  EXPECT_FALSE(is_grapheme_extend(U'a'));
  EXPECT_TRUE(is_xid_start(U'_') == false);
  EXPECT_TRUE(is_xid_continue(U'_'));
  EXPECT_TRUE(is_xid_start(U'\u00E9'));
  // U+2118 is a symbol by category, so an identifier test based on letter categories alone would
  // miss it.
  EXPECT_TRUE(is_id_start(U'\u2118'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
}

TEST(Digest, Sha256) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
}

// Digests taken at once agree with the incremental one at every length
// around the block and padding boundaries, short texts and long alike.
TEST(Digest, Sha256AtOnceMatchesIncremental) {
  std::string text;
  // The text holds n bytes at the top of each pass, because the append comes last; the first pass
  // hashes the empty text.
  for (size_t n = 0; n <= 1100; ++n) {
    Sha256 h;
    h.update(text);
    auto want = h.finish();
    EXPECT_EQ(sha256(text), want) << n;
    text += static_cast<char>((n * 131 + 7) & 0xFF);
  }
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // These 56 bytes leave no room for the padding byte and the eight-byte length in one 64-byte
  // block (56 + 1 + 8 = 65), so a second block is needed.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Nfkc, Normalises) {
  EXPECT_EQ(nfkc("abc"), "abc");
  EXPECT_EQ(nfkc("\xEF\xAC\x81"), "fi");            // U+FB01 ligature
  EXPECT_EQ(nfkc("\xE2\x84\x8C"), "H");             // U+210C black-letter H
  EXPECT_EQ(nfkc("e\xCC\x81"), "\xC3\xA9");          // e + combining acute
  EXPECT_TRUE(is_nfkc("caf\xC3\xA9"));
  EXPECT_FALSE(is_nfkc("\xEF\xAC\x81"));
}

}  // namespace
}  // namespace nv
