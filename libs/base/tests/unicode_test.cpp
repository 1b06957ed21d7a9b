/*
 * Checks the text helpers on fixed UTF-8 cases: full case mapping, decomposition and composition,
 * trimming by the White_Space property, character properties, and how invalid bytes are judged,
 * replaced and stepped over.
 */
#include "vesk/base/unicode.hpp"

#include <gtest/gtest.h>

namespace vesk::unicode {
namespace {

TEST(UnicodeTest, FullLowerCaseMapping) {
  EXPECT_EQ(to_lower("ÄBC"), "äbc");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ lowers to two characters
  // A leading capital sigma lowers to the ordinary sigma, not to a final form.
  EXPECT_EQ(to_lower("ΣΑ"), "σα");
}

TEST(UnicodeTest, NormalisationForms) {
  EXPECT_EQ(decompose("é"), "e\xCC\x81");
  EXPECT_EQ(compose("e\xCC\x81"), "é");
  EXPECT_EQ(decompose("\xEA\xB0\x80"), "\xE1\x84\x80\xE1\x85\xA1");  // 가 becomes its jamo
}

TEST(UnicodeTest, TrimsWhiteSpaceByProperty) {
  // White space beyond ASCII is trimmed from both ends, while the inner space stays.
  EXPECT_EQ(trim_white_space("\xC2\xA0 a b\xE3\x80\x80\n"), "a b");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "a"),
            "\xE2\x80\x8B"
            "a");  // ZWSP is not White_Space
}

TEST(UnicodeTest, Properties) {
  EXPECT_TRUE(is_alphabetic(U'ß'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  // Numeric covers superscript digits and number letters, not only decimal digits.
  EXPECT_TRUE(is_numeric(U'²'));
  EXPECT_TRUE(is_numeric(U'Ⅻ'));
  EXPECT_TRUE(is_lowercase(U'é'));
  EXPECT_FALSE(is_lowercase(U'É'));
}

TEST(UnicodeTest, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_FALSE(is_valid_utf8("a\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
  // The one invalid byte becomes one replacement character, and the valid bytes around it are
  // copied.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  std::size_t pos = 0;
  // next_char decodes the character at pos and moves pos past all three of its bytes.
  EXPECT_EQ(next_char("\xE2\x82\xAC", pos), U'€');
  EXPECT_EQ(pos, 3u);
}

TEST(UnicodeTest, ValidUtf8IsShortestFormsWithoutSurrogatesUpToU10FFFF) {
  for (const char* good : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                           "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  for (const char* bad : {"\xff", "\xc3", "caf\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                          "\xf4\x90\x80\x80", "\xf0\x8f\xbf\xbf", "\x80", "\xe2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace vesk::unicode
