/*
 * Checks ULID minting and form, the device id form, the text form of Hlc stamps, their order, and
 * the tick and receive rules that move a clock forward. The tables pin the behaviour at
 * MAX_CLOCK_MS with count 65535, where a stamp stays put instead of overflowing. They also cover a
 * "now" past that ceiling, which is clamped and never moves a clock back.
 */
#include "vesk/cite/store/id.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vesk::cite {
namespace {

const std::string kDev = "0123456789ab";

TEST(IdTest, UlidTimeBounds) {
  // Time 0 gives ten zeros for the time part, then sixteen characters from the alphabet without I,
  // L, O and U.
  std::regex form("^0{10}[0-9A-HJKMNP-TV-Z]{16}$");
  EXPECT_TRUE(std::regex_match(*mint_ulid(0), form));
  // 281474976710655 is the largest 48-bit value, the last time allowed; one more is refused.
  EXPECT_TRUE(mint_ulid(281474976710655ULL)->starts_with("7ZZZZZZZZZ"));
  auto past = mint_ulid(281474976710656ULL);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text, "a time past the 48 bits a ULID has");
  // Two ids minted at the same time differ, so the rest of the id is not set by time alone.
  EXPECT_NE(*mint_ulid(5), *mint_ulid(5));
}

TEST(IdTest, UlidAndDeviceIdForms) {
  // Only the form is checked, so 26 Z's pass. The refusals are 25 or 27 long, lower case, or use
  // I, L, O or U.
  EXPECT_TRUE(is_ulid(std::string(26, 'Z')));
  for (const char* bad :
       {"0000000000000000000000000", "000000000000000000000000000", "0000000000000000000000000a",
        "0000000000000000000000000I", "0000000000000000000000000L", "0000000000000000000000000O",
        "0000000000000000000000000U"}) {
    EXPECT_FALSE(is_ulid(bad)) << bad;
  }
  EXPECT_TRUE(is_device_id(*mint_device_id()));
  EXPECT_TRUE(is_device_id("abcdef012345"));
  // A device id is exactly twelve lower-case hex digits.
  for (const char* bad : {"ABCDEF012345", "abcdef01234", "abcdef0123456", "abcdeg012345"}) {
    EXPECT_FALSE(is_device_id(bad)) << bad;
  }
}

TEST(IdTest, StampTextForm) {
  // A stamp prints as UTC time to the millisecond, a dash, the count as four lower-case hex
  // digits, a dash and the device id. Count 10 prints as 000a.
  EXPECT_EQ(print_hlc({kDev, 0, 10}), "1970-01-01T00:00:00.000Z-000a-" + kDev);
  EXPECT_EQ(print_hlc({kDev, MAX_CLOCK_MS, 0xFFFF}), "9999-12-31T23:59:59.999Z-ffff-" + kDev);
  // Printing then parsing gives the same stamp back at both ends of the range and in between.
  for (Hlc h : {Hlc{kDev, 0, 0}, Hlc{kDev, 951782400123, 7}, Hlc{kDev, MAX_CLOCK_MS, 0xFFFF}}) {
    auto back = parse_hlc(print_hlc(h));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, h);
  }
}

TEST(IdTest, ParseRefusesWhatIsNotAStamp) {
  const std::string bad[] = {
      "1970-01-01T00:00:00.000Z-000A-" + kDev,  // upper-case count
      "2021-02-30T00:00:00.000Z-0000-" + kDev,  // 30 February
      "1971-02-29T00:00:00.000Z-0000-" + kDev,  // not a leap year
      "1970-01-01T24:00:00.000Z-0000-" + kDev,  // hour 24
      "1970-01-01T00:00:60.000Z-0000-" + kDev,  // leap second
      "1969-12-31T23:59:59.999Z-0000-" + kDev,  // before 1970
      "1970-01-01T00:00:00.000Z-0000-" + kDev + "0",
      "1970-01-01T00:00:00.00\xC3\xA9-0000-" + kDev.substr(1),  // 25th byte inside a character
      "1970-01-01T00:00:00.000Z-0000-ABCDEF012345",
      "1970-01-01T00:00:00.000Z-00000" + kDev,
  };
  for (const auto& text : bad) {
    auto r = parse_hlc(text);
    ASSERT_FALSE(r.ok()) << text;
    // Every refusal has one message with the whole text appended.
    EXPECT_EQ(r.error().text, "not a clock stamp: " + text);
  }
  // 2000 is a leap year, so its 29 February parses.
  EXPECT_TRUE(parse_hlc("2000-02-29T00:00:00.000Z-0000-" + kDev).ok());
}

TEST(IdTest, StampOrder) {
  // Stamps order by time, then count, then device id as text; an id that is a prefix of another
  // sorts first.
  EXPECT_LT((Hlc{kDev, 1, 5}), (Hlc{kDev, 2, 0}));
  EXPECT_LT((Hlc{kDev, 1, 0}), (Hlc{kDev, 1, 1}));
  EXPECT_LT((Hlc{"0123456789aa", 1, 1}), (Hlc{kDev, 1, 1}));
  EXPECT_LT((Hlc{"abc", 1, 1}), (Hlc{"abcd", 1, 1}));
}

TEST(IdTest, TickTable) {
  struct Case {
    Hlc from;
    std::uint64_t now;
    Hlc to;
  } cases[] = {
      {{kDev, 1000, 5}, 999, {kDev, 1000, 6}},
      {{kDev, 1000, 5}, 1000, {kDev, 1000, 6}},
      {{kDev, 1000, 5}, 1001, {kDev, 1001, 0}},
      {{kDev, 1000, 65535}, 1000, {kDev, 1001, 0}},
      {{kDev, MAX_CLOCK_MS, 65535}, MAX_CLOCK_MS, {kDev, MAX_CLOCK_MS, 65535}},
      {{kDev, MAX_CLOCK_MS, 65535}, 3, {kDev, MAX_CLOCK_MS, 65535}},
      {{kDev, 0, 0}, MAX_CLOCK_MS + 5, {kDev, MAX_CLOCK_MS, 0}},
      // Now past the end of time never moves a clock back.
      {{kDev, MAX_CLOCK_MS, 5}, MAX_CLOCK_MS + 5, {kDev, MAX_CLOCK_MS, 6}},
  };
  // When now is not ahead, the count goes up by one; a later now sets count 0. Count 65535 rolls
  // into the next millisecond. At the ceiling with a full count the stamp stays. A now past the
  // ceiling is clamped to it.
  for (const auto& c : cases) EXPECT_EQ(tick(c.from, c.now), c.to) << print_hlc(c.from);
}

TEST(IdTest, ReceiveTable) {
  const std::string other = "ffffffffffff";
  struct Case {
    Hlc clock;
    Hlc entry;
    std::uint64_t now;
    Hlc to;
  } cases[] = {
      {{kDev, 10, 3}, {other, 10, 7}, 5, {kDev, 10, 8}},  // both equal: max count + 1
      {{kDev, 10, 3}, {other, 9, 7}, 5, {kDev, 10, 4}},   // clock latest
      {{kDev, 9, 3}, {other, 10, 7}, 5, {kDev, 10, 8}},   // entry latest
      {{kDev, 9, 3}, {other, 10, 7}, 11, {kDev, 11, 0}},  // now latest
      {{kDev, 0, 0}, {other, 6000, 4}, 5000, {kDev, 6000, 5}},
      {{kDev, 10, 65535}, {other, 10, 2}, 5, {kDev, 11, 0}},  // roll-over
      {{kDev, MAX_CLOCK_MS, 65535}, {other, MAX_CLOCK_MS, 1}, 5, {kDev, MAX_CLOCK_MS, 65535}},
      {{kDev, MAX_CLOCK_MS, 5}, {other, 10, 1}, MAX_CLOCK_MS + 5, {kDev, MAX_CLOCK_MS, 6}},
      {{kDev, 10, 5}, {other, 10, 1}, MAX_CLOCK_MS + 5, {kDev, MAX_CLOCK_MS, 0}},
  };
  // The new time is the largest of clock, entry and now. The count follows whichever is latest: on
  // a tie of clock and entry, the larger count plus one (3 and 7 give 8). The result always keeps
  // the clock's own device.
  for (const auto& c : cases) EXPECT_EQ(receive(c.clock, c.entry, c.now), c.to);
}

}  // namespace
}  // namespace vesk::cite
