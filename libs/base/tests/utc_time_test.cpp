/*
 * Checks that millisecond UTC times format as zero-padded text with and without milliseconds, and
 * that parse_utc_millis reads back only the four-digit-year text the formatter writes and refuses
 * impossible dates.
 */
#include "vesk/base/utc_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vesk {
namespace {

TEST(UtcTimeTest, FormatsEveryPartZeroPaddedAndReadsItBack) {
  struct Case {
    std::uint64_t ms;
    const char* millis;
    const char* seconds;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z", "2024-02-29T23:59:59Z"},
      {1000000000007, "2001-09-09T01:46:40.007Z", "2001-09-09T01:46:40Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_utc_millis(c.ms), c.millis);
    // The seconds form drops the milliseconds rather than rounding: .999 on the leap day stays
    // 23:59:59 and does not become the next day.
    EXPECT_EQ(format_utc_seconds(c.ms), c.seconds);
    EXPECT_EQ(parse_utc_millis(c.millis), c.ms) << c.millis;
  }
}

TEST(UtcTimeTest, ReadsOnlyDaysTheCalendarHas) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"2000-02-29T00:00:00.000Z", true},  {"2024-02-29T12:00:00.000Z", true},
      {"1900-02-29T00:00:00.000Z", false}, {"2023-02-29T00:00:00.000Z", false},
      {"2024-02-30T00:00:00.000Z", false}, {"2024-04-31T00:00:00.000Z", false},
      {"2024-12-31T23:59:59.999Z", true},  {"2024-13-01T00:00:00.000Z", false},
      {"2024-01-00T00:00:00.000Z", false}, {"2024-01-01T24:00:00.000Z", false},
  };
  // 2000 is a leap year and 1900 is not, so the century rule is checked; hour 24 and day 0 are
  // refused too.
  for (const auto& c : cases) {
    const auto ms = parse_utc_millis(c.text);
    EXPECT_EQ(ms.has_value(), c.valid) << c.text;
    if (ms) {
      // Each accepted text formats back byte for byte, so the reader takes only the canonical
      // form.
      EXPECT_EQ(format_utc_millis(*ms), c.text);
    }
  }
}

TEST(UtcTimeTest, AYearPastFourDigitsIsWrittenWhole) {
  // One millisecond past the last one of year 9999 needs a fifth year digit.
  EXPECT_EQ(format_utc_millis(253402300800000), "10000-01-01T00:00:00.000Z");
  const std::string last = format_utc_millis(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(last, "584556019-04-03T14:25:51.615Z");
  // Not the shape the reader takes.
  EXPECT_EQ(parse_utc_millis("10000-01-01T00:00:00.000Z"), std::nullopt);
}

}  // namespace
}  // namespace vesk
