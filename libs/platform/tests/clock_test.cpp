#include "vesk/platform/clock.hpp"

#include <gtest/gtest.h>

namespace vesk::platform {
namespace {

TEST(ClockTest, ASetClockIsReadAndOneBefore1970ReadsAsZero) {
  // 2020-01-01: any real clock of a machine that builds this is later.
  EXPECT_GT(unix_time_ms(), 1577836800000u);
  {
    ScopedClock clock(1234);
    EXPECT_EQ(unix_time_ms(), 1234u);
    {
      ScopedClock before_1970(-1);
      EXPECT_EQ(unix_time_ms(), 0u);
    }
    EXPECT_EQ(unix_time_ms(), 1234u);
  }
  EXPECT_GT(unix_time_ms(), 1577836800000u);
}

}  // namespace
}  // namespace vesk::platform
