// A session kept open while several devices and processes write to its library
// must always hold what a replay from scratch gives.
#include <gtest/gtest.h>

#include "session_property_fixture.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/session.hpp"

namespace vesk::cite {
namespace {

using testing::kStart;
using testing::SessionPropertyTest;

TEST_P(SessionPropertyTest, StateIsAlwaysWhatAFullReplayGives) {
  Session session(library_);
  Session other_process(library_);
  std::uint64_t now = kStart;
  std::uint64_t doubts = 0;  // steps after which nothing can be proved unchanged
  for (std::size_t step = 0; step < 300; ++step) {
    now += writes_.Pick(20);
    switch (writes_.Pick(10)) {
      case 0:
      case 1:
      case 2:
        OtherDeviceAppends(now);
        break;
      case 3:
        if (writes_.Chance(30)) {
          SameStampAgain();
        } else {
          StaleProcessAppends(now);
        }
        break;
      case 4:
        SessionOperates(other_process, now);
        break;
      case 5:
        // A plain call, reading the logs for itself.
        ASSERT_TRUE(cite::set_rating(library_, writes_.Work(), 1, now));
        break;
      case 6:
        if (writes_.Chance(15)) {
          SomeoneChangesALog();
          ++doubts;
          break;
        }
        [[fallthrough]];
      default:
        SessionOperates(session, now);
        break;
    }
    if (writes_.Chance(20)) {
      auto clock = cite::library_clock(library_, now);
      ASSERT_TRUE(clock);
      stale_clock_ = *clock;
    }
    ExpectSessionIsFullReplay(session, now, step);
    if (HasFatalFailure()) return;
  }
  // Replaying afresh is for doubt and for equal stamps across logs, not the rule.
  EXPECT_LT(session.whole_readings(), 60u) << "doubts: " << doubts;
}

INSTANTIATE_TEST_SUITE_P(Seeds, SessionPropertyTest, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace vesk::cite
