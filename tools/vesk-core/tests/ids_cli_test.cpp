/*
 * Runs the id and clock commands of the command line and checks what they print and how they exit.
 * Ok and Failed, from the shared fixture, run one command and return its parsed output or its
 * error message. Stamp turns a printed stamp back into an Hlc, so that stamps compare by device,
 * ms and count. --now sets the wall time a command sees, and tick and receive weigh it against the
 * stamps they are given.
 */
#include <regex>

#include "cli_test.hpp"
#include "vesk/cite/store/id.hpp"

namespace vesk::core::testing {
namespace {

using cite::Hlc;
const std::string kDev = "0123456789ab";
// The largest clock time, as text to pass on the command line.
const std::string kMax = std::to_string(vesk::MAX_CLOCK_MS);

using IdsCliTest = CliTest;

// value() fails the test if the text is not a stamp.
Hlc Stamp(const vesk::Json& text) { return cite::parse_hlc(text.get<std::string>()).value(); }

TEST_F(IdsCliTest, MintUlidKeepsToFortyEightBitsOfTime) {
  // At 0 ms the 48-bit time is ten zeros, followed by sixteen more characters from the same
  // alphabet, which leaves out I, L, O and U.
  std::regex form("^0{10}[0-9A-HJKMNP-TV-Z]{16}$");
  EXPECT_TRUE(std::regex_match(Ok({"mint-ulid", "--ms", "0"}).get<std::string>(), form));
  // 281474976710655 is 2^48 − 1, the largest time that fits, and it gives 7ZZZZZZZZZ; one more is
  // refused.
  EXPECT_TRUE(
      Ok({"mint-ulid", "--ms", "281474976710655"}).get<std::string>().starts_with("7ZZZZZZZZZ"));
  EXPECT_EQ(Failed({"mint-ulid", "--ms", "281474976710656"}), "a time past the 48 bits a ULID has");
  EXPECT_TRUE(std::regex_match(Ok({"--now", "0", "mint-ulid"}).get<std::string>(), form));
  EXPECT_TRUE(
      std::regex_match(Ok({"mint-device-id"}).get<std::string>(), std::regex("^[0-9a-f]{12}$")));
}

TEST_F(IdsCliTest, TickFollowsTheStampTable) {
  // Each case gives the wall time, the last stamp's ms and count, and the stamp tick must give.
  // When now is not past ms, the count goes up by one (999 or 1000 against 1000 with count 5 gives
  // 6). When now is past ms, ms moves to now and count restarts at 0. A full count of 65535 rolls
  // ms on by one. At the largest clock time the stamp stays as it is, even with a small now.
  struct Case {
    std::string now, ms, count;
    Hlc to;
  } cases[] = {
      {"999", "1000", "5", {kDev, 1000, 6}},
      {"1000", "1000", "5", {kDev, 1000, 6}},
      {"1001", "1000", "5", {kDev, 1001, 0}},
      {"1000", "1000", "65535", {kDev, 1001, 0}},
      {kMax, kMax, "65535", {kDev, vesk::MAX_CLOCK_MS, 65535}},
      {"5", kMax, "65535", {kDev, vesk::MAX_CLOCK_MS, 65535}},
  };
  for (const auto& c : cases) {
    auto out = Ok({"--now", c.now, "tick", "--dev", kDev, "--ms", c.ms, "--count", c.count});
    EXPECT_EQ(Stamp(out), c.to) << c.now << " " << c.ms << " " << c.count;
  }
}

TEST_F(IdsCliTest, ReceiveMovesPastTheEntryAndNow) {
  auto out = Ok({"--now", "5000", "receive", "--dev", kDev, "--entry-dev", "ffffffffffff",
                 "--entry-ms", "6000", "--entry-count", "4"});
  // The entry's 6000 ms is past the now of 5000, so the stamp takes that ms and one past the
  // entry's count: 4 becomes 5.
  EXPECT_EQ(Stamp(out), (Hlc{kDev, 6000, 5}));
  // Now 7000 is the latest time given, so ms takes it and the count restarts at 0.
  out = Ok({"--now", "7000", "receive", "--dev", kDev, "--ms", "10", "--entry-dev", kDev});
  EXPECT_EQ(Stamp(out), (Hlc{kDev, 7000, 0}));
}

TEST_F(IdsCliTest, ParseHlcTakesOnlyTheTextPrintHlcWrites) {
  // 951782400123 ms prints as 2000-02-29T00:00:00.123Z, and count 10 prints as four lower-case hex
  // digits, 000a.
  auto printed = Ok({"print-hlc", "--dev", kDev, "--ms", "951782400123", "--count", "10"});
  EXPECT_EQ(printed, "2000-02-29T00:00:00.123Z-000a-" + kDev);
  EXPECT_EQ(Ok({"parse-hlc", printed.get<std::string>()}),
            (vesk::Json{{"device", kDev}, {"ms", 951782400123ULL}, {"count", 10}}));
  // Each text differs from a valid stamp only in the way its comment names, and each must be
  // refused with this exact message.
  for (const std::string& text : {
           "1970-01-01T00:00:00.000Z-000A-" + kDev,                  // upper-case count
           "2021-02-30T00:00:00.000Z-0000-" + kDev,                  // 30 February
           "1971-02-29T00:00:00.000Z-0000-" + kDev,                  // not a leap year
           "1970-01-01T24:00:00.000Z-0000-" + kDev,                  // hour 24
           "1970-01-01T00:00:60.000Z-0000-" + kDev,                  // second 60
           "1969-12-31T23:59:59.999Z-0000-" + kDev,                  // before 1970
           "1970-01-01T00:00:00.000Z-0000-" + kDev + "0",            // 43 bytes
           "1970-01-01T00:00:00.00\xc3\xa9-0000-" + kDev.substr(1),  // 25th byte inside "é"
       }) {
    EXPECT_EQ(Failed({"parse-hlc", text}), "not a clock stamp: " + text);
  }
}

TEST_F(IdsCliTest, UsageErrorsExitTwo) {
  // A missing --dev, a count past 16 bits, a non-number, an extra word, a missing argument, an
  // unknown command and a bad --now all exit 2.
  for (std::vector<std::string> args : {
           std::vector<std::string>{"tick", "--ms", "1"},
           {"tick", "--dev", kDev, "--count", "65536"},
           {"mint-ulid", "--ms", "x"},
           {"mint-ulid", "extra"},
           {"parse-hlc"},
           {"no-such-command"},
           {"--now", "soon", "tick", "--dev", kDev},
       }) {
    EXPECT_EQ(Run(args).exit_code, 2) << args[0];
  }
}

}  // namespace
}  // namespace vesk::core::testing
