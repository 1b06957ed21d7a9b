/*
 * Tests what happens to the bearer token when fetch_destinations meets a redirect. The token goes
 * with the redirect only when the target has the same host name and port; another port or another
 * name for the same computer gets no Authorization header. A redirect loop is cut off after ten
 * follows, and an ftp Location is refused; both failures come back as the default host's "Could
 * not reach" text.
 */
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "vesk/account/account_calls.hpp"
#include "vesk/account/default_site.hpp"

namespace vesk::account {
namespace {

using fake::Reply;

// A bodiless reply that carries only Location; it defaults to 302, and the tests also pass 301 and
// 307.
Reply redirect_to(const std::string& location, int status = 302) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", location);
  return reply;
}

class RedirectAuthTest : public AccountFixture {};

// The second fake server listens on another port of the same loopback host, and the landing answer
// coming back shows the redirect was followed.
TEST_F(RedirectAuthTest, TheTokenDoesNotFollowToAnotherPort) {
  auto other = Start();
  ASSERT_TRUE(other);
  SignIn();
  server_->script("/api/destinations/", redirect_to(other->site() + "/landing/"));
  other->script("/landing/", Reply::json(200, {{"landed", true}}));
  auto answer = fetch_destinations(Settings());
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, (AccountAnswer{200, {{"landed", true}}}));
  auto requests = other->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
}

TEST_F(RedirectAuthTest, TheTokenDoesNotFollowToAnotherHostName) {
  auto other = Start();
  ASSERT_TRUE(other);
  SignIn();
  // The same computer and port, but by another name.
  server_->script(
      "/api/destinations/",
      redirect_to("http://localhost:" + std::to_string(server_->port()) + "/landing/", 307));
  // The landing path is on server_ itself, so both requests are recorded there, in order.
  server_->script("/landing/", Reply::json(200, Json::object()));
  ASSERT_TRUE(fetch_destinations(Settings()));
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request has the token from SignIn and the second, sent by the name localhost, has
  // none, so origins are compared by host name, not by address.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].path, "/landing/");
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
}

TEST_F(RedirectAuthTest, ASameOriginRedirectKeepsTheToken) {
  SignIn();
  // A relative Location resolves against the same site, so the token stays on the second request.
  server_->script("/api/destinations/", redirect_to("/api/whoami/", 301));
  auto answer = fetch_destinations(Settings());
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer token-1");
}

TEST_F(RedirectAuthTest, AtMostTenRedirectsAreFollowed) {
  SignIn();
  server_->script("/api/destinations/", redirect_to("/api/destinations/"));
  auto answer = fetch_destinations(Settings());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "Could not reach " + std::string(kDefaultAccountHost) + ".");
  // Eleven hits: the first request plus ten followed redirects; the eleventh redirect is not
  // followed and the call fails.
  EXPECT_EQ(server_->count("/api/destinations/"), 11);
}

// The ftp target is not followed, so the call ends in the same unreachable text.
TEST_F(RedirectAuthTest, PlainHttpElsewhereIsNeverFollowed) {
  SignIn();
  server_->script("/api/destinations/", redirect_to("ftp://127.0.0.1/x"));
  auto answer = fetch_destinations(Settings());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "Could not reach " + std::string(kDefaultAccountHost) + ".");
}

}  // namespace
}  // namespace vesk::account
