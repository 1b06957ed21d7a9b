#include <gtest/gtest.h>

#include <chrono>

#include "account_fixture.hpp"
#include "vesk/account/account_calls.hpp"

namespace vesk::account {
namespace {

class SignOutTimeoutTest : public AccountFixture {};

// The one test that waits the real limit: the window waits as long.
TEST_F(SignOutTimeoutTest, AHangingSiteIsGivenUpAfterTheWaitAndTheAccountForgotten) {
  SignIn("token-1");
  server_->script("/api/sign-out/", fake::Reply::hanging());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sign_out(Settings(), SIGN_OUT_WAIT));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(3500));
  EXPECT_LE(took, std::chrono::milliseconds(6000));
  EXPECT_EQ(server_->count("/api/sign-out/"), 1);
  EXPECT_EQ(SettingsJson(), KeptKeys(SignedInSettings("token-1")));
}

}  // namespace
}  // namespace vesk::account
