// A session kept open while several devices and processes write to its library
// must always hold what a replay from scratch gives.
#include <gtest/gtest.h>

#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/session.hpp"
#include "vesk/testing/session_property.hpp"

namespace vesk::cite {
namespace {

using vesk::testing::SessionPropertyTest;

TEST_P(SessionPropertyTest, StateIsAlwaysWhatAFullReplayGives) {
  Session session(library_);
  Session other_process(library_);
  RunSteps(
      session, other_process, {.plain_calls = true, .changed_logs = 15},
      [&](std::size_t step, std::uint64_t now) { ExpectSessionIsFullReplay(session, now, step); });
  if (HasFatalFailure()) return;
  // Replaying afresh is for doubt and for equal stamps across logs, not the rule.
  EXPECT_LT(session.whole_readings(), 60u) << "doubts: " << logs_changed_;
}

INSTANTIATE_TEST_SUITE_P(Seeds, SessionPropertyTest, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace vesk::cite
