#include "vesk/app/commands/sign_in_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "async_fixture.hpp"
#include "vesk/testing/raw_client.hpp"

namespace vesk::app {
namespace {

using vesk::testing::RawClient;
using vesk::testing::round_trip;

constexpr std::string_view kCode = "GET /callback?code=c1&state=s1 HTTP/1.1\r\n\r\n";
constexpr std::string_view kCallback = R"(ok {"code":"c1","state":"s1","error":null})";

class SignInCommandsTest : public testing::AsyncCommandFixture {
 protected:
  std::uint16_t Begin() {
    const std::string answer = Wait("begin_sign_in");
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return answer.starts_with("ok ") ? static_cast<std::uint16_t>(std::stoi(answer.substr(3))) : 0;
  }
};

// The second begin closes the first listener; the wait is on the second. A
// parked listener accepts nobody, but a browser that comes early queues and is
// answered once the wait begins.
TEST_F(SignInCommandsTest, ASecondBeginReplacesTheFirstListener) {
  const std::uint16_t first = Begin();
  const std::uint16_t second = Begin();
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_FALSE(RawClient(first).connected());
  RawClient early(second);
  ASSERT_TRUE(early.connected());
  early.send_bytes(kCode);
  EXPECT_EQ(Wait("await_sign_in"), kCallback);
  EXPECT_NE(early.read_all().find("You are signed in"), std::string::npos);
}

TEST_F(SignInCommandsTest, OnlyOneWaitTakesTheListener) {
  EXPECT_EQ(Wait("await_sign_in"), "the sign-in was not started");
  const std::uint16_t port = Begin();
  auto a = Start("await_sign_in");
  auto b = Start("await_sign_in");
  round_trip(port, kCode);
  std::multiset<std::string> answers{a.get(), b.get()};
  EXPECT_EQ(answers,
            (std::multiset<std::string>{std::string(kCallback), "the sign-in was not started"}));
}

// A wait holds its thread for up to 300 s; the dispatcher of this fixture has
// one thread, so other tasks get through only because the pool grows.
TEST_F(SignInCommandsTest, AWaitLeavesRoomForOtherTasks) {
  const std::uint16_t port = Begin();
  auto waiting = Start("await_sign_in");
  for (;;) {  // until the wait has taken its listener out of the state
    auto guard = app_.pending_sign_in.lock();
    ASSERT_TRUE(guard);
    if (!**guard) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto other = Start("begin_sign_in");
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(other.get().starts_with("ok "));
  // Cancelling drops the new listener only; the running wait goes on.
  EXPECT_EQ(Outcome("cancel_sign_in"), "ok null");
  round_trip(port, kCode);
  EXPECT_EQ(waiting.get(), kCallback);
}

TEST_F(SignInCommandsTest, CancelDropsTheParkedListener) {
  const std::uint16_t port = Begin();
  EXPECT_EQ(Outcome("cancel_sign_in"), "ok null");
  EXPECT_FALSE(RawClient(port).connected());
  EXPECT_EQ(Wait("await_sign_in"), "the sign-in was not started");
}

TEST_F(SignInCommandsTest, ABrokenStateRefusesEveryCommand) {
  try {
    auto guard = app_.pending_sign_in.lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  for (const char* name : {"begin_sign_in", "await_sign_in", "cancel_sign_in"}) {
    EXPECT_EQ(Wait(name), "poisoned lock: another task failed inside") << name;
  }
}

}  // namespace
}  // namespace vesk::app
