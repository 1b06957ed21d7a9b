/*
 * Checks that to_lower_hex writes two lowercase digits per byte and gives an empty string for no
 * bytes.
 */
#include "vesk/base/hex.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(HexTest, LowerHexOfBytes) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_lower_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_lower_hex({}), "");
}

}  // namespace
}  // namespace vesk
