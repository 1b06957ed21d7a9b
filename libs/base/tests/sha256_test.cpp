/*
 * Checks sha256_hex against fixed lower-case digests, and that feeding Sha256 in pieces and then
 * finishing gives the same digest as sha256 over the whole text.
 */
#include "vesk/base/sha256.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Sha256Test, KnownDigestsAsLowerHex) {
  struct Case {
    std::string_view bytes;
    std::string_view hex;
  };
  for (const Case& c : {
           Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           Case{std::string_view("\0\xff", 2),
                "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
       }) {
    auto hex = sha256_hex(c.bytes);
    ASSERT_TRUE(hex.ok());
    EXPECT_EQ(*hex, c.hex) << c.hex;
  }
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  const std::string whole(200000, 'x');
  Sha256 hash;
  hash.update("");
  // The split gives pieces of 65536 and 134464 bytes, after an empty update that must change
  // nothing.
  hash.update(std::string_view(whole).substr(0, 65536));
  hash.update(std::string_view(whole).substr(65536));
  auto pieces = hash.finish();
  auto at_once = sha256(whole);
  ASSERT_TRUE(pieces.ok());
  ASSERT_TRUE(at_once.ok());
  EXPECT_EQ(*pieces, *at_once);
}

}  // namespace
}  // namespace vesk
